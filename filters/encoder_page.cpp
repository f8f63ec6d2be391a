// The encoder property page.
#include "filters/encoder_page.h"

#include <cstdio>
#include <string>

#include "filters/module.h"
#include "platform/dshow/axextend.h"

namespace fenmoraif {

// Joins the encoder items to the connected filter and to the dialog that shows them. OnConnect
// takes two interfaces, OnInitDialog builds the items and their rows, and OnActivate fills the
// items from the device. Edits then reach the page through the SetDirty, RedrawRow and RefreshRows
// hooks, until OnApplyChanges writes the record back. The items must exist before OnActivate runs,
// and the interfaces stay valid only until OnDisconnect.
CUnknown* CNVDevicePage::CreateInstance(LPUNKNOWN outer, HRESULT* hr) {
  auto* page = new (std::nothrow) CNVDevicePage(outer);
  if (!page && hr) *hr = E_OUTOFMEMORY;
  return page;
}

CNVDevicePage::CNVDevicePage(LPUNKNOWN outer)
    : CBasePropertyPage("CNVDevicePage", outer, IDD_ENCODER_PAGE, IDS_PAGE_TITLE) {}

// Releases what a host that never disconnected left behind. After a normal disconnect both
// pointers are null and the call does nothing.
CNVDevicePage::~CNVDevicePage() { OnDisconnect(); }

HRESULT CNVDevicePage::OnConnect(IUnknown* object) {
  if (!object) return VFW_E_NEED_OWNER;
  HRESULT hr = object->QueryInterface(IID_IAvBoxDevice, reinterpret_cast<void**>(&Device));
  if (FAILED(hr)) {
    Device = nullptr;
    return hr;
  }
  hr = object->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&KsPropertySet));
  if (FAILED(hr)) {
    // Half a connection would read the settings and then fail on the standard.
    KsPropertySet = nullptr;
    // With KsPropertySet already null, this releases just the Device reference taken above.
    OnDisconnect();
  }
  return hr;
}

HRESULT CNVDevicePage::OnDisconnect() {
  if (Device) Device->Release();
  if (KsPropertySet) KsPropertySet->Release();
  Device = nullptr;
  KsPropertySet = nullptr;
  return S_OK;
}

HRESULT CNVDevicePage::OnActivate() {
  if (!Device) return E_NOINTERFACE;
  EncoderConfig config{};
  HRESULT hr = Device->GetEncoderConfig(0xFFF, &config);
  if (FAILED(hr)) return hr;
  TakeConfig(config);
  // Comes after TakeConfig, because the size from the record is what gets matched against the
  // standard's table. The result is ignored on purpose: without a standard the page still opens,
  // and the resolution row shows the bare size.
  ReadTvFormat();
  List.UpdateEditor();
  return hr;
}

HRESULT CNVDevicePage::OnDeactivate() { return S_OK; }

HRESULT CNVDevicePage::OnApplyChanges() {
  if (!Device) return E_NOINTERFACE;
  const EncoderConfig config = MakeConfig();
  HRESULT hr = Device->SetEncoderConfig(MakeMask(), &config);
  // After a failed write the page stays dirty, so the same values can be applied again.
  if (FAILED(hr))
    ShowErrorMessage(IDS_SET_PARAMS_FAILED, hr);
  else
    SetDirty(false);
  return hr;
}

INT_PTR CNVDevicePage::OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // The list sees each message first. A dialog procedure returns only whether it handled a
  // message, so the list's own result travels through DWLP_MSGRESULT.
  if (List.OnMessage(message, wParam, lParam, &result)) {
    SetWindowLongPtrA(m_Dlg, DWLP_MSGRESULT, result);
    return TRUE;
  }
  if (message == WM_INITDIALOG) {
    OnInitDialog();
  } else if (message == WM_COMMAND && LOWORD(wParam) == IDC_RESTORE_DEFAULTS) {
    RestoreDefaults();
    return TRUE;
  }
  return CBasePropertyPage::OnReceiveMessage(window, message, wParam, lParam);
}

void CNVDevicePage::OnInitDialog() {
  BuildItems();
  Editor.Label = GetDlgItem(m_Dlg, IDC_VALUE_LABEL);
  Editor.Combo = GetDlgItem(m_Dlg, IDC_VALUE_COMBO);
  Editor.Edit = GetDlgItem(m_Dlg, IDC_VALUE_EDIT);
  Editor.Spin = GetDlgItem(m_Dlg, IDC_VALUE_SPIN);
  List.Init(GetDlgItem(m_Dlg, IDC_PROPERTY_LIST), ModuleInstance(), IDB_PROPERTY_IMAGES, &Editor);
  if (Device) {
    AddGroup(IMAGE_VIDEO, "Video settings", ITEM_STANDARD, ITEM_CLOSED_GOP);
    AddGroup(IMAGE_AUDIO, "Audio settings", ITEM_AUDIO_FORMAT, ITEM_AUDIO_BITRATE);
    List.SelectItem(Item(ITEM_COMPRESSION));
  }
  // The editor shows only beside a selected item: none without a device.
  List.UpdateEditor();
}

// Adds a heading at level 0, which carries no item, and the items `first` to `last` inclusive
// below it at level 1. The ids of a group must therefore be consecutive.
void CNVDevicePage::AddGroup(int image, const char* title, int first, int last) {
  List.InsertItem(0, image, title, nullptr);
  for (int id = first; id <= last; ++id) List.InsertItem(1, ItemTable[id].Image, ItemTable[id].Name, Item(id));
}

void CNVDevicePage::SetDirty(bool dirty) {
  // The site hears of changes only: a second edit of a dirty page sends no further notice.
  if (dirty == static_cast<bool>(m_bDirty)) return;
  m_bDirty = dirty ? TRUE : FALSE;
  if (m_pPageSite) m_pPageSite->OnStatusChange(dirty ? PROPPAGESTATUS_DIRTY : PROPPAGESTATUS_CLEAN);
}

void CNVDevicePage::RedrawRow(CPropertyItem* item) { List.RedrawItem(item); }

void CNVDevicePage::RefreshRows() {
  if (List.Window()) RedrawWindow(List.Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  List.UpdateEditor();
}

void CNVDevicePage::ShowErrorMessage(UINT stringId, HRESULT hr) {
  // Both texts come through the one loader buffer: the message is formatted before the
  // caption is loaded.
  char text[512];
  const std::string format = LoadResString(stringId);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The resource text is the format and gets one unsigned argument, so it may hold at most one
  // conversion, of a kind such as %x. The compiler can't check this here.
  std::snprintf(text, sizeof text, format.c_str(), static_cast<unsigned>(hr));
#pragma GCC diagnostic pop
  const std::string caption = LoadResString(IDS_ERROR_CAPTION);
  MessageBoxA(m_Dlg, text, caption.c_str(), MB_OK);
}

// Queries the decoder anew on each call and keeps no reference to it. When the interface is
// missing, `*value` is left as it was, which is why ReadTvFormat starts from 0.
HRESULT CNVDevicePage::GetTvFormat(LONG* value) {
  if (!KsPropertySet) return E_NOINTERFACE;
  IAMAnalogVideoDecoder* decoder = nullptr;
  HRESULT hr = KsPropertySet->QueryInterface(IID_IAMAnalogVideoDecoder, reinterpret_cast<void**>(&decoder));
  if (FAILED(hr)) return hr;
  hr = decoder->get_TVFormat(value);
  decoder->Release();
  return hr;
}

HRESULT CNVDevicePage::ReadTvFormat() {
  LONG standard = 0;
  HRESULT hr = GetTvFormat(&standard);
  TakeStandard(SUCCEEDED(hr) ? standard : 0);
  return hr;
}

}  // namespace fenmoraif
