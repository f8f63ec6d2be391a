// Dialog data exchange between a settings page's controls and the settings store: each bound
// control shows the values its setting may take and stores what the user chose.
#include <algorithm>
#include <climits>
#include <cstring>
#include <strings.h>

#include "platform/ui/afxwin.h"
#include "workbench/capture_profiles.h"
#include "workbench/settings.h"

namespace {

constexpr char kSelectValid[] = "Please select valid value";
// A combo box bound to a range lists one item per value; a longer range belongs in an edit box.
constexpr int kMaxRangeItems = 1000;

enum class ControlKind { Edit, Combo, Check, Unsupported };

ControlKind KindOf(HWND control) {
  char name[32] = {};
  ::GetClassNameA(control, name, sizeof name);
  if (strcasecmp(name, "Edit") == 0) return ControlKind::Edit;
  if (strcasecmp(name, "ComboBox") == 0) return ControlKind::Combo;
  if (strcasecmp(name, "Button") != 0) return ControlKind::Unsupported;
  const LRESULT code = ::SendMessageA(control, WM_GETDLGCODE, 0, 0);
  if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON | DLGC_RADIOBUTTON))
    return ControlKind::Unsupported;
  return ControlKind::Check;
}

[[noreturn]] void FailWith(CDataExchange* dx, const char* text) {
  AfxMessageBox(text, MB_OK);
  dx->Fail();
}

// Typed units times the display divisor, held inside the int range (the store refuses what
// lies outside the setting's range).
int Scaled(int number, int scale) {
  const long long value = static_cast<long long>(number) * scale;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

int SaveEdit(CDataExchange* dx, int controlId, const SettingInfo& info) {
  int number = 0;
  DDX_Text(dx, controlId, number);
  const int scale = info.Scale > 0 ? info.Scale : 1;
  if (info.Minimum <= info.Maximum)
    DDV_MinMaxInt(dx, number, info.Minimum / scale, info.Maximum / scale);
  return Scaled(number, scale);
}

int SaveCombo(CDataExchange* dx, HWND combo) {
  const LRESULT selected = ::SendMessageA(combo, CB_GETCURSEL, 0, 0);
  if (selected == CB_ERR) FailWith(dx, kSelectValid);
  return static_cast<int>(static_cast<std::int32_t>(
      ::SendMessageA(combo, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0)));
}

void AddItem(HWND combo, CAppSettings* store, UINT id, int value) {
  const std::string text = store->Describe(id, value);
  const LRESULT index =
      ::SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  if (index >= 0)
    ::SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(index),
                   static_cast<LPARAM>(static_cast<std::uint32_t>(value)));
}

void LoadCombo(HWND combo, CAppSettings* store, UINT id, const SettingInfo& info, int value) {
  ::SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  if (info.Values) {
    for (int i = 0; i < info.Count; ++i) AddItem(combo, store, id, info.Values[i]);
  } else if (info.Minimum <= info.Maximum) {
    const long long last = std::min<long long>(info.Maximum,
                                               static_cast<long long>(info.Minimum) + kMaxRangeItems - 1);
    for (long long v = info.Minimum; v <= last; ++v) AddItem(combo, store, id, static_cast<int>(v));
  }
  // Every item carries its value, so the choice holds in a sorted list too.
  const int count = static_cast<int>(::SendMessageA(combo, CB_GETCOUNT, 0, 0));
  int selection = count > 0 ? 0 : -1;
  for (int i = 0; i < count; ++i) {
    const auto data = static_cast<std::int32_t>(::SendMessageA(combo, CB_GETITEMDATA, i, 0));
    if (data == value) {
      selection = i;
      break;
    }
  }
  ::SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
  ::EnableWindow(combo, count > 0 && !info.Fixed);
}

}  // namespace

void DDX_Setting(CDataExchange* dx, int controlId, CAppSettings* store, UINT id) {
  HWND control = dx->PrepareCtrl(controlId);
  const ControlKind kind = KindOf(control);
  if (kind == ControlKind::Unsupported) dx->Fail();
  if (kind == ControlKind::Edit) dx->PrepareEditCtrl(controlId);

  SettingInfo info;
  const bool known = store->GetInfo(id, &info);
  if (dx->m_bSaveAndValidate) {
    // A control that offers no choice is disabled and has nothing to store: a fixed range, a
    // list of one entry, or an unknown or empty list (a device that reports no standards).
    if (!known || info.Fixed) return;
    int value = 0;
    switch (kind) {
      case ControlKind::Edit: value = SaveEdit(dx, controlId, info); break;
      case ControlKind::Combo: value = SaveCombo(dx, control); break;
      default: value = ::SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0; break;
    }
    std::string error;
    if (!store->SetInt(id, value, &error)) FailWith(dx, error.c_str());
    return;
  }

  int value = 0;
  if (!store->GetInt(id, &value)) value = 0;
  switch (kind) {
    case ControlKind::Edit: {
      int shown = value / (info.Scale > 0 ? info.Scale : 1);
      DDX_Text(dx, controlId, shown);
      ::EnableWindow(control, !info.Fixed);
      break;
    }
    case ControlKind::Combo:
      LoadCombo(control, store, id, info, value);
      break;
    default:
      ::SendMessageA(control, BM_SETCHECK, value == 1 ? BST_CHECKED : BST_UNCHECKED, 0);
      ::EnableWindow(control, !info.Fixed);
      break;
  }
}
