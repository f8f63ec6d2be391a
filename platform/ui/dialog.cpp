// The dialog manager: dialogs from templates in dialog units, the default dialog procedure,
// modal loops and keyboard navigation.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/strings.h"
#include "platform/ui/internal.h"
#include "platform/ui/wingdi.h"
#include "platform/win32/internal/host.h"
#include "platform/win32/sync.h"

namespace plat::ui::detail {
namespace {

using plat::win32::detail::Fail;

// One dialog unit is a quarter of the base width and an eighth of the base height; the base
// unit is one character cell of 6 x 13 pixels, whatever the template's font.
constexpr int kBaseX = 6;
constexpr int kBaseY = 13;

// Multiplying before dividing keeps the fraction until the last step, which truncates: 8 units
// across give 48 / 4 = 12 pixels, 5 units give 30 / 4 = 7.
int MapX(int v) { return v * kBaseX / 4; }
int MapY(int v) { return v * kBaseY / 8; }

// Tests the child's own WS_VISIBLE bit, not IsWindowVisible, because the dialog is still hidden
// when CreateDialogFromResource calls this, and under a hidden parent every child would count as
// invisible. Only direct children are searched.
HWND FirstTabStop(HWND dialog) {
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const DWORD s = static_cast<DWORD>(GetWindowLongPtrA(c, GWL_STYLE));
    if ((s & WS_TABSTOP) && (s & WS_VISIBLE) && !(s & WS_DISABLED)) return c;
  }
  return nullptr;
}

const char* ControlClass(const char* name) { return name ? name : "Static"; }

}  // namespace

// The result points into the module's resource data, so the caller must not free it.
const DialogResource* FindDialogResource(HINSTANCE module, LPCSTR name) {
  HRSRC r = FindResourceA(module, name, RT_DIALOG);
  if (!r) return nullptr;
  return static_cast<const DialogResource*>(LockResource(LoadResource(module, r)));
}

// Builds the dialog hidden, adds its controls, sends WM_INITDIALOG and only then shows it. Returns
// null if the window or a control can't be created, or if a handler destroys the dialog on the
// way.
HWND CreateDialogFromResource(HINSTANCE module, const DialogResource* res, HWND owner,
                              DLGPROC proc, LPARAM param) {
  // The template's size is that of the client area, so the frame is added around it: 240 x 160
  // units make a client area of 360 x 260 pixels.
  RECT client{0, 0, MapX(res->cx), MapY(res->cy)};
  RECT frame = client;
  AdjustWindowRectEx(&frame, res->style, FALSE, res->exStyle);
  int x = MapX(res->x), y = MapY(res->y);
  const bool child = res->style & WS_CHILD;
  // A popup's position counts from the owner's client corner and has to become screen coordinates;
  // a child's position is already relative to its parent.
  if (!child && owner) {
    POINT o{0, 0};
    ClientToScreen(owner, &o);
    x += o.x;
    y += o.y;
  }
  const int w = frame.right - frame.left, h = frame.bottom - frame.top;
  if (res->style & DS_CENTER) {
    x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
  }
  // WS_VISIBLE is held back so that no half-built dialog appears. The dialog procedure is stored
  // after this call, so messages sent during creation don't reach it.
  HWND dialog = CreateWindowExA(res->exStyle, WC_DIALOG, res->caption ? res->caption : "",
                                res->style & ~WS_VISIBLE, x, y, w, h, owner, nullptr, module, nullptr);
  if (!dialog) return nullptr;
  SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  HFONT font = nullptr;
  if (res->fontFace && res->fontSize) {
    // A negative height asks for the character height, not the cell height. Adding 36, half of 72,
    // rounds to the nearest pixel: 8 points give (768 + 36) / 72 = 11.
    LOGFONTA lf{};
    // Points at 96 dots per inch.
    lf.lfHeight = -static_cast<LONG>((res->fontSize * 96 + 36) / 72);
    lf.lfWeight = FW_NORMAL;
    std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", res->fontFace);
    font = CreateFontIndirectA(&lf);
  } else {
    font = reinterpret_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  }
  With(dialog, [&](Window& d) { d.font = font; });
  for (DWORD i = 0; i < res->count; ++i) {
    const DialogItemResource& it = res->items[i];
    // WS_CHILD is forced whatever the template says, and the id travels in the menu argument,
    // which is where a child window takes its id for GetDlgItem.
    HWND c = CreateWindowExA(it.exStyle, ControlClass(it.className), it.text ? it.text : "",
                             it.style | WS_CHILD, MapX(it.x), MapY(it.y), MapX(it.cx), MapY(it.cy),
                             dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(it.id)), module, nullptr);
    // One failed control gives up the whole dialog; destroying the parent also destroys the
    // controls made so far.
    if (!c) {
      DestroyWindow(dialog);
      return nullptr;
    }
    SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  }
  HWND focus = FirstTabStop(dialog);
  // Creating controls and sending them messages runs their handlers, which may have destroyed the
  // dialog, so the handle is tested again before and after WM_INITDIALOG.
  if (!IsWindow(dialog)) return nullptr;
  LRESULT setFocus = SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), param);
  if (!IsWindow(dialog)) return nullptr;
  // Nonzero asks for the default focus; zero means the procedure has placed the focus itself. The
  // tab stop is looked up afresh because WM_INITDIALOG may have hidden, disabled or added
  // controls.
  if (setFocus) {
    focus = FirstTabStop(dialog);
    if (focus) SetFocus(focus);
  }
  // A template without WS_VISIBLE stays hidden here; RunModalDialog shows it later.
  if ((res->style & WS_VISIBLE) && !IsWindowVisible(dialog)) ShowWindow(dialog, SW_SHOWNORMAL);
  return dialog;
}

}  // namespace plat::ui::detail

using namespace plat::ui::detail;
using plat::ui::DrawItem;
using plat::ui::DrawKind;
using plat::ui::CreateHook;

HWND CreateDialogParamA(HINSTANCE module, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  const plat::ui::DialogResource* res = FindDialogResource(module, name);
  if (!res) return nullptr;
  return CreateDialogFromResource(module, res, owner, proc, param);
}

namespace {
// A window that no longer exists counts as ended, and *result then keeps its earlier value.
// Without this the modal loop would go on waiting for a dialog that is gone.
bool Ended(HWND dialog, INT_PTR* result) {
  bool ended = false;
  if (!With(dialog, [&](Window& w) { ended = w.dialogEnded; *result = w.dialogResult; })) return true;
  return ended;
}
}  // namespace

INT_PTR DialogBoxParamA(HINSTANCE module, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  const plat::ui::DialogResource* res = FindDialogResource(module, name);
  if (!res) return -1;
  return RunModalDialog(module, res, owner, proc, param);
}

// Disables the owner, creates the dialog and pumps messages until EndDialog sets the ended flag or
// the window disappears. The result is -1 when the dialog can't be created.
INT_PTR plat::ui::detail::RunModalDialog(HINSTANCE module, const plat::ui::DialogResource* res, HWND owner,
                                         DLGPROC proc, LPARAM param) {
  // Remembered so that an owner already disabled, for instance by an outer modal dialog, is not
  // enabled when this one closes.
  const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, FALSE);
  HWND dialog = CreateDialogFromResource(module, res, owner, proc, param);
  INT_PTR result = -1;
  if (dialog) {
    // EndDialog may have been called during WM_INITDIALOG; such a dialog must not flash up.
    if (!Ended(dialog, &result) && !IsWindowVisible(dialog)) ShowWindow(dialog, SW_SHOWNORMAL);
    MSG msg;
    while (!Ended(dialog, &result)) {
      // Zero means WM_QUIT. It is posted again with its exit code so that the loop outside this
      // one ends too.
      if (!GetMessageA(&msg, nullptr, 0, 0)) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      // IsDialogMessageA dispatches what it accepts, so only messages it refuses are dispatched
      // here; otherwise they would be handled twice.
      if (!IsDialogMessageA(dialog, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    Ended(dialog, &result);
  }
  // The owner is enabled before the dialog is destroyed. In the other order the system would find
  // the owner disabled and could activate some other window.
  if (ownerWasEnabled) EnableWindow(owner, TRUE);
  if (dialog && IsWindow(dialog)) DestroyWindow(dialog);
  if (owner && IsWindow(owner) && ownerWasEnabled) SetForegroundWindow(owner);
  return result;
}

// Only records the result and hides the window. Destroying it is left to RunModalDialog, so the
// dialog procedure can still use the handle after this call.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  DWORD thread = 0;
  if (!With(dialog, [&](Window& w) {
        w.dialogEnded = true;
        w.dialogResult = result;
        thread = w.thread;
      }))
    return Fail(ERROR_INVALID_WINDOW_HANDLE);
  ShowWindow(dialog, SW_HIDE);
  // The modal loop looks at the flag between messages, so the thread that owns the dialog is woken
  // to notice it.
  plat::win32::WakeThread(thread);
  return TRUE;
}

// The dialog procedure sees each message first; a zero return passes the message on to the default
// handling below.
LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dialog, DWLP_DLGPROC));
  if (proc) {
    // Cleared first so that a procedure which returns TRUE without setting a result answers 0, not
    // the value left by an earlier message.
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
    INT_PTR r = proc(dialog, message, wParam, lParam);
    if (r) {
      // For these messages the procedure's return value is itself the answer, such as the brush
      // for a WM_CTLCOLOR message. For the others it only means "handled", and the answer is read
      // from DWLP_MSGRESULT.
      switch (message) {
        case WM_INITDIALOG:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
        case WM_QUERYDRAGICON:
          return r;
        default:
          return IsWindow(dialog) ? GetWindowLongPtrA(dialog, DWLP_MSGRESULT) : 0;
      }
    }
    // The procedure may have destroyed the dialog, and the default handling needs a live window.
    if (!IsWindow(dialog)) return 0;
  }
  switch (message) {
    case WM_INITDIALOG: return FALSE;
    case WM_CLOSE: {
      // Closing acts as a click on Cancel, so the dialog procedure decides what happens. A
      // disabled Cancel button blocks it; a missing one does not.
      HWND cancel = GetDlgItem(dialog, IDCANCEL);
      if (!cancel || IsWindowEnabled(cancel))
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case DM_GETDEFID: {
      // This slot holds the id last given by DM_SETDEFID. While it is zero, the first child that
      // reports itself as a default push button supplies the id.
      LONG_PTR id = GetWindowLongPtrA(dialog, 0x7FF0);
      if (id) return MAKELONG(static_cast<WORD>(id), static_cast<WORD>(DC_HASDEFID));
      for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (SendMessageA(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)
          return MAKELONG(static_cast<WORD>(GetDlgCtrlID(c)), static_cast<WORD>(DC_HASDEFID));
      return 0;
    }
    case DM_SETDEFID: {
      // The button recorded before gets its plain look back before the slot is overwritten, since
      // its id is lost afterwards.
      HWND old = GetDlgItem(dialog, static_cast<int>(GetWindowLongPtrA(dialog, 0x7FF0)));
      if (old) SendMessageA(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
      SetWindowLongPtrA(dialog, 0x7FF0, static_cast<LONG_PTR>(wParam));
      if (HWND now = GetDlgItem(dialog, static_cast<int>(wParam))) SendMessageA(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
      return TRUE;
    }
    case WM_NEXTDLGCTL: {
      // With a nonzero low word in lParam, wParam is the window to focus; otherwise wParam is a
      // direction, nonzero meaning backwards.
      HWND target = LOWORD(static_cast<DWORD_PTR>(lParam)) ? reinterpret_cast<HWND>(wParam)
                                                           : GetNextDlgTabItem(dialog, GetFocus(), wParam != 0);
      if (target) SetFocus(target);
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(dialog, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_SHOWWINDOW:
    case WM_ACTIVATE:
      // WM_SHOWWINDOW shares this case, hence the test of the message. Focus is given only when no
      // window has it, so a control already chosen keeps it.
      if (message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE && !GetFocus()) {
        if (HWND f = FirstTabStop(dialog)) SetFocus(f);
      }
      return DefWindowProcA(dialog, message, wParam, lParam);
    case WM_GETDLGCODE: return 0;
    default: return DefWindowProcA(dialog, message, wParam, lParam);
  }
}

namespace {

// Unlike FirstTabStop this needs the control to be visible on screen, which rules out controls
// inside a hidden parent.
bool IsTabStop(HWND c) {
  const DWORD s = static_cast<DWORD>(GetWindowLongPtrA(c, GWL_STYLE));
  return (s & WS_TABSTOP) && IsWindowVisible(c) && !(s & WS_DISABLED);
}

// The dialog's controls in tab order; a visible child that holds controls of its own
// (WS_EX_CONTROLPARENT, or a child dialog of style DS_CONTROL: a property sheet's page)
// stands for its controls.
std::vector<HWND> Controls(HWND dialog) {
  std::vector<HWND> v;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    // A class name longer than 15 characters is cut, which does no harm: the only comparison is
    // with the short WC_DIALOG.
    char cls[16] = {};
    GetClassNameA(c, cls, sizeof(cls));
    const bool holder = (GetWindowLongPtrA(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) ||
                        (std::string_view(cls) == WC_DIALOG && (GetWindowLongPtrA(c, GWL_STYLE) & DS_CONTROL));
    // With children A, a visible page holding B and C, then D, the list is A, B, C, D. A hidden
    // holder is listed as itself and its controls are left out.
    if (holder && IsWindowVisible(c)) {
      const std::vector<HWND> inner = Controls(c);
      v.insert(v.end(), inner.begin(), inner.end());
    } else {
      v.push_back(c);
    }
  }
  return v;
}

// The entry of `controls` that is `window` or holds it: the focus may sit in a control's own
// child (the inner combo box of an extended combo box), which then counts as that control.
HWND ControlHolding(const std::vector<HWND>& controls, HWND dialog, HWND window) {
  for (HWND w = window; w && w != dialog; w = GetParent(w))
    if (std::find(controls.begin(), controls.end(), w) != controls.end()) return w;
  return nullptr;
}

// A disabled button swallows the key. When no button has the id, the command is still sent with a
// null handle, so Enter and Escape work in dialogs without such buttons.
void ClickDefault(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  if (button && !IsWindowEnabled(button)) return;
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

}  // namespace

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> v = Controls(dialog);
  if (v.empty()) return nullptr;
  auto it = std::find(v.begin(), v.end(), ControlHolding(v, dialog, control));
  const int n = static_cast<int>(v.size());
  // When the control isn't in the list, the start is chosen so that the first step lands on entry
  // 0 going forward or on the last entry going back.
  int start = it == v.end() ? (previous ? 0 : n - 1) : static_cast<int>(it - v.begin());
  for (int step = 1; step <= n; ++step) {
    // The second modulo mends negative remainders: with n = 4, start = 1 and three steps back, -2
    // becomes 2. Step n comes back to the start, so a lone tab stop returns itself.
    int i = ((start + (previous ? -step : step)) % n + n) % n;
    if (IsTabStop(v[static_cast<std::size_t>(i)])) return v[static_cast<std::size_t>(i)];
  }
  return nullptr;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> v = Controls(dialog);
  control = ControlHolding(v, dialog, control);
  auto it = std::find(v.begin(), v.end(), control);
  if (it == v.end()) return nullptr;
  // The group: from the last WS_GROUP at or before the control up to the next WS_GROUP.
  auto group = [](HWND c) { return (GetWindowLongPtrA(c, GWL_STYLE) & WS_GROUP) != 0; };
  std::size_t i = static_cast<std::size_t>(it - v.begin());
  std::size_t first = i;
  while (first > 0 && !group(v[first])) --first;
  // The search starts after the control, so its own WS_GROUP doesn't end the group.
  std::size_t last = i + 1;
  while (last < v.size() && !group(v[last])) ++last;
  const std::size_t n = last - first;
  for (std::size_t step = 1; step <= n; ++step) {
    // The sum stays unsigned and never drops below zero because step % n is less than n. In a
    // group of 3, one step back from offset 0 gives (0 + 3 - 1) % 3 = 2, the last entry.
    std::size_t j = previous ? first + (i - first + n - step % n) % n : first + (i - first + step) % n;
    HWND c = v[j];
    if (IsWindowVisible(c) && IsWindowEnabled(c)) return c;
  }
  return control;
}

// TRUE means the message has been dealt with, including dispatch, and the caller must not dispatch
// it again.
BOOL IsDialogMessageA(HWND dialog, MSG* msg) {
  if (!msg || !dialog) return FALSE;
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  // The target control is asked which keys it wants for itself; a message to the dialog itself
  // counts as wanting none.
  const LRESULT code = msg->hwnd && msg->hwnd != dialog ? SendMessageA(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg)) : 0;
  if (msg->message == WM_KEYDOWN && !(code & DLGC_WANTALLKEYS)) {
    switch (static_cast<int>(msg->wParam)) {
      case VK_TAB:
        // Leaving the switch takes the key to the normal dispatch at the end, so the control
        // receives the Tab.
        if (code & DLGC_WANTTAB) break;
        if (HWND next = GetNextDlgTabItem(dialog, GetFocus(), GetKeyState(VK_SHIFT) < 0)) SetFocus(next);
        return TRUE;
      case VK_RETURN: {
        LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
        HWND focus = GetFocus();
        // A focused button that reports itself as default wins over the dialog's default id; IDOK
        // is the last resort.
        if (focus && (SendMessageA(focus, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)) {
          ClickDefault(dialog, GetDlgCtrlID(focus));
        } else {
          ClickDefault(dialog, HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK);
        }
        return TRUE;
      }
      case VK_ESCAPE:
        ClickDefault(dialog, IDCANCEL);
        return TRUE;
      case VK_LEFT:
      case VK_UP:
      case VK_RIGHT:
      case VK_DOWN:
        if (code & DLGC_WANTARROWS) break;
        if (HWND next = GetNextDlgGroupItem(dialog, msg->hwnd, msg->wParam == VK_LEFT || msg->wParam == VK_UP)) {
          SetFocus(next);
          // Moving to a radio button with an arrow key also clicks it, so the choice follows the
          // focus.
          if (SendMessageA(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) SendMessageA(next, BM_CLICK, 0, 0);
        }
        return TRUE;
      default: break;
    }
  }
  // The characters for Tab, Enter and Escape (27) are swallowed unless the control asked for
  // characters, so it doesn't take a navigation key as text.
  if (msg->message == WM_CHAR && !(code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS))) {
    const int c = static_cast<int>(msg->wParam);
    if (c == '\t' || c == '\r' || c == 27) return TRUE;
  }
  TranslateMessage(msg);
  DispatchMessageA(msg);
  return TRUE;
}

// The window is ignored because the base unit is the same for all dialogs here.
BOOL MapDialogRect(HWND, RECT* rect) {
  if (!rect) return FALSE;
  rect->left = MapX(rect->left);
  rect->right = MapX(rect->right);
  rect->top = MapY(rect->top);
  rect->bottom = MapY(rect->bottom);
  return TRUE;
}

LONG GetDialogBaseUnits() { return MAKELONG(kBaseX, kBaseY); }

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessageA(c, message, wParam, lParam) : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowTextA(c, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) {
    // The buffer is emptied so that a caller who ignores the return value still reads a valid
    // string.
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(c, buffer, size));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // The longest text is "-2147483648", 11 characters and the terminator.
  char text[16];
  if (isSigned) std::snprintf(text, sizeof(text), "%d", static_cast<int>(value));
  else std::snprintf(text, sizeof(text), "%u", value);
  return SetDlgItemTextA(dialog, id, text);
}

// Zero is both a valid value and the failure answer; only *translated tells them apart, so it
// starts FALSE and turns TRUE at the very end.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  if (translated) *translated = FALSE;
  char text[64];
  if (!GetDlgItemTextA(dialog, id, text, sizeof(text)) && !GetDlgItem(dialog, id)) return 0;
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = false;
  // The sign is consumed only for signed reads. Otherwise "-5" stops at the digit test below and
  // fails.
  if (isSigned && (*p == '-' || *p == '+')) negative = *p++ == '-';
  if (*p < '0' || *p > '9') return 0;
  unsigned long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<unsigned>(*p++ - '0');
    // Testing after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit value can't overflow however many digits follow.
    if (v > 0xFFFFFFFFull) return 0;
  }
  while (*p == ' ') ++p;
  if (*p) return 0;
  // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not.
  if (isSigned && (negative ? v > 0x80000000ull : v > 0x7FFFFFFFull)) return 0;
  if (translated) *translated = TRUE;
  return static_cast<UINT>(negative ? static_cast<UINT>(-static_cast<long long>(v)) : v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  SendMessageA(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? static_cast<UINT>(SendMessageA(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  // Both ends are included and ids without a control are skipped. If check lies outside the range,
  // every button in it is cleared.
  for (int id = first; id <= last; ++id)
    if (HWND c = GetDlgItem(dialog, id)) SendMessageA(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}
