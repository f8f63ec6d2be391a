// Dialogs, the control classes and data exchange.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ui/afxwin.h"
#include "platform/ui/internal.h"

// Creates and runs dialogs and moves values between their controls and the program's variables.
// Create and DoModal both use CreateFromTemplate, whose creation hook ties the object to its
// window so that AfxDlgProc can find it at WM_INITDIALOG. OnInitDialog loads the controls and OnOK
// reads them back, the direction being m_bSaveAndValidate in the CDataExchange. A failed check
// throws CUserException out of the exchange. A DDV call belongs right after the DDX call of its
// control, because Fail puts the focus on the last control prepared.
IMPLEMENT_DYNAMIC(CDialog, CWnd)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CListBox, CWnd)

namespace plat::ui::detail {

// Called from the creation hook. The subclassing gives the object its m_hWnd, which
// CreateFromTemplate compares with the new window afterwards.
void AttachDialog(HWND window, void* context) { static_cast<CWnd*>(context)->SubclassWindow(window); }

INT_PTR AfxDlgProc(HWND window, UINT message, WPARAM, LPARAM) {
  // FALSE leaves a message to the standard dialog handling; the class's own handling comes through
  // the subclassed window.
  if (message != WM_INITDIALOG) return FALSE;
  auto* dialog = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(window));
  // OnInitDialog's answer decides the focus: TRUE lets the system set it, FALSE says the dialog
  // has set it itself. A window with no dialog object gets TRUE.
  return dialog ? dialog->OnInitDialog() : TRUE;
}

}  // namespace plat::ui::detail

using plat::ui::detail::AfxDlgProc;
using plat::ui::detail::AttachDialog;

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, &CDialog::OnOK)
  ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog() = default;
// A numeric id is packed into the pointer itself, so m_lpszTemplateName may not lead to readable
// text and must not be used as a string without a check.
CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_nIDHelp(templateId), m_lpszTemplateName(MAKEINTRESOURCE(templateId)), m_pParentWnd(parent) {}
CDialog::CDialog(LPCTSTR templateName, CWnd* parent) : m_lpszTemplateName(templateName), m_pParentWnd(parent) {}
CDialog::~CDialog() {
  // The derived part of the object is already gone here, so its overrides no longer see the
  // messages of this destruction. A class that needs them must destroy the window earlier.
  if (m_hWnd && ::IsWindow(m_hWnd) && plat::ui::detail::OwnedByCaller(m_hWnd)) DestroyWindow();
}

BOOL CDialog::CreateFromTemplate(HWND parent) {
  const plat::ui::DialogResource* res = plat::ui::detail::FindDialogResource(AfxGetResourceHandle(), m_lpszTemplateName);
  if (!res) return FALSE;
  // Armed right before the creation and cleared right after it. Left armed after a creation that
  // made no window, it would bind this object to the next unrelated one.
  plat::ui::HookNextWindowCreate(&AttachDialog, this);
  HWND h = plat::ui::detail::CreateDialogFromResource(AfxGetResourceHandle(), res, parent, &AfxDlgProc, 0);
  plat::ui::HookNextWindowCreate(nullptr, nullptr);
  // Succeeds only when the window exists and the hook has bound it to this object.
  return h != nullptr && m_hWnd == h;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  m_lpszTemplateName = MAKEINTRESOURCE(templateId);
  m_pParentWnd = parent;
  return CreateFromTemplate(parent ? parent->m_hWnd : nullptr);
}

INT_PTR CDialog::DoModal() {
  HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  if (!parent) {
    CWnd* main = AfxGetMainWnd();
    // The main window serves as parent when none was given, except when this dialog is itself the
    // main window.
    if (main && main != this && main->m_hWnd && ::IsWindow(main->m_hWnd)) parent = main->m_hWnd;
  }
  // A parent that is already disabled, for example by an outer modal dialog, is left alone here
  // and is not enabled at the end, so nested dialogs keep it blocked until the outermost one
  // closes.
  const bool enableParent = parent && ::IsWindowEnabled(parent);
  if (enableParent) ::EnableWindow(parent, FALSE);
  // This is what the caller gets when the dialog can't be created.
  m_nModalResult = -1;
  // Set before the creation because OnInitDialog runs during it and may call EndDialog. The test
  // after the creation then finds the flag gone and skips the loop.
  m_nFlags |= WF_CONTINUEMODAL;
  if (CreateFromTemplate(parent)) {
    if (m_nFlags & WF_CONTINUEMODAL) {
      if (!IsWindowVisible()) ShowWindow(SW_SHOWNORMAL);
      RunModalLoop();
    }
    // Hidden now but destroyed last. The parent has to be enabled and active again before the
    // window goes, or activation could pass to another program's window.
    if (m_hWnd) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
  }
  m_nFlags &= ~(WF_CONTINUEMODAL | WF_MODALLOOP);
  if (enableParent) ::EnableWindow(parent, TRUE);
  if (parent && ::IsWindow(parent) && ::IsWindowVisible(parent)) ::SetActiveWindow(parent);
  if (m_hWnd) DestroyWindow();
  return m_nModalResult;
}

// The loop of DoModal ends through EndModalLoop, which carries the result; a modeless dialog has
// no such flags and takes just the second step.
void CDialog::EndDialog(int result) {
  if (m_nFlags & (WF_MODALLOOP | WF_CONTINUEMODAL)) EndModalLoop(result);
  if (m_hWnd) ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // When validation fails the dialog stays open, with the focus on the control that failed.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

// Closes without UpdateData, so the variables keep the values they had.
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(MSG* msg) {
  // IsDialogMessageA handles Tab, the arrows, Enter and Esc and dispatches what it accepts, so
  // TRUE must stop the caller from dispatching it again.
  if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST && m_hWnd && ::IsDialogMessageA(m_hWnd, msg))
    return TRUE;
  return CWnd::PreTranslateMessage(msg);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) { return CWnd::OnCommand(wParam, lParam); }

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return CWnd::WindowProc(message, wParam, lParam);
}

// With lParam 0, wParam is a direction: 0 moves to the next control and 1 to the previous one. In
// GotoDlgCtrl lParam is TRUE and wParam is the window to go to.
void CDialog::NextDlgCtrl() const { ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, 0, 0); }
void CDialog::PrevDlgCtrl() const { ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, 1, 0); }
void CDialog::GotoDlgCtrl(CWnd* control) {
  if (control) ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control->m_hWnd), TRUE);
}

// ---- Controls ----
BOOL CStatic::Create(LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, "Static", text, style | WS_CHILD, rect, parent, id);
}
BOOL CButton::Create(LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, "Button", text, style | WS_CHILD, rect, parent, id);
}
BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, "Edit", "", style | WS_CHILD, rect, parent, id);
}
BOOL CComboBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, "ComboBox", "", style | WS_CHILD, rect, parent, id);
}
BOOL CListBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, "ListBox", "", style | WS_CHILD, rect, parent, id);
}

void CEdit::GetSel(int& start, int& end) const {
  DWORD a = 0, b = 0;
  // The positions come back through the two pointers because the message's return value packs them
  // into 16 bits each.
  SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  start = static_cast<int>(a);
  end = static_cast<int>(b);
}

void CEdit::SetSel(int start, int end, BOOL noScroll) {
  SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end);
  // EM_SETSEL does not bring the caret into view by itself. SetSel(0, -1) selects the whole text.
  if (!noScroll) SendMessage(EM_SCROLLCARET);
}

void CComboBox::GetLBText(int index, CString& text) const {
  const int n = GetLBTextLen(index);
  // A negative length is the control's error reply, for example for an index out of range.
  if (n < 0) {
    text.Empty();
    return;
  }
  // The message also writes the terminator, so a text of 5 characters needs 6 bytes;
  // ReleaseBuffer(n) then cuts the string back to 5.
  char* b = text.GetBufferSetLength(n + 1);
  SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(b));
  text.ReleaseBuffer(n);
}

void CListBox::GetText(int index, CString& text) const {
  const int n = GetTextLen(index);
  // Same pattern as in the combo box: an error reply empties the text instead of leaving the old
  // value.
  if (n < 0) {
    text.Empty();
    return;
  }
  char* b = text.GetBufferSetLength(n + 1);
  SendMessage(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(b));
  text.ReleaseBuffer(n);
}

// ---- Data exchange ----
HWND CDataExchange::PrepareCtrl(int id) {
  HWND h = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
  // Thrown before the last control is recorded, so an id missing from the template ends the
  // exchange.
  if (!h) throw CUserException();
  m_idLastControl = h;
  m_bEditLastControl = FALSE;
  return h;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
  HWND h = PrepareCtrl(id);
  // Must follow PrepareCtrl, which clears the flag.
  m_bEditLastControl = TRUE;
  return h;
}

// Does not return: the exception leaves the whole exchange, so controls listed later are not read.
void CDataExchange::Fail() {
  if (m_bSaveAndValidate && m_idLastControl) {
    ::SetFocus(m_idLastControl);
    // Selects all the text, so that typing replaces the wrong entry.
    if (m_bEditLastControl) ::SendMessageA(m_idLastControl, EM_SETSEL, 0, -1);
  }
  throw CUserException();
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // The exchange runs many times over a dialog's life, in both directions, but a control is to be
  // subclassed once.
  if (control.m_hWnd) return;
  HWND h = dx->PrepareCtrl(id);
  if (!control.SubclassWindow(h)) throw CUserException();
}

namespace {
CString TextOf(HWND h) {
  CString s;
  CWnd::FromHandle(h)->GetWindowText(s);
  return s;
}

// A whole number in the text (surrounding spaces allowed), checked against its range.
bool ParseLong(const CString& text, long long lo, long long hi, long long* out) {
  const char* p = text;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  long long v = std::strtoll(p, &end, 10);
  // When end has not moved there was no number, as with an empty text.
  if (end == p || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Anything left after the spaces is refused: "12 " passes and "12a" does not.
  if (*end) return false;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The limits and the parsed number are long long, so the range is checked before the value is
// narrowed to T. For a UINT, -1 falls below 0 and is refused instead of wrapping to a large
// number.
template <class T>
void ExchangeNumber(CDataExchange* dx, int id, T& value, long long lo, long long hi, const char* format) {
  HWND h = dx->PrepareEditCtrl(id);
  if (dx->m_bSaveAndValidate) {
    long long v;
    if (!ParseLong(TextOf(h), lo, hi, &v)) {
      AfxMessageBox("Please enter an integer.", MB_ICONEXCLAMATION);
      // Fail throws, so the assignment below is reached only with a parsed number and the variable
      // otherwise keeps its old value.
      dx->Fail();
    }
    value = static_cast<T>(v);
  } else {
    // The longest long long takes 20 characters with its sign, plus the terminator.
    char text[32];
    std::snprintf(text, sizeof(text), format, static_cast<long long>(value));
    ::SetWindowTextA(h, text);
  }
}
}  // namespace

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  HWND h = dx->PrepareEditCtrl(id);
  if (dx->m_bSaveAndValidate) value = TextOf(h);
  else ::SetWindowTextA(h, value);
}
void DDX_Text(CDataExchange* dx, int id, int& value) { ExchangeNumber(dx, id, value, INT32_MIN, INT32_MAX, "%lld"); }
void DDX_Text(CDataExchange* dx, int id, UINT& value) { ExchangeNumber(dx, id, value, 0, UINT32_MAX, "%lld"); }
// Input is held to 32 bits even on platforms where long has 64.
void DDX_Text(CDataExchange* dx, int id, long& value) { ExchangeNumber(dx, id, value, INT32_MIN, INT32_MAX, "%lld"); }
void DDX_Text(CDataExchange* dx, int id, double& value) {
  HWND h = dx->PrepareEditCtrl(id);
  if (dx->m_bSaveAndValidate) {
    CString text = TextOf(h);
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (end == text.GetString() || (end && *end)) {
      AfxMessageBox("Please enter a number.", MB_ICONEXCLAMATION);
      dx->Fail();
    }
    value = v;
  } else {
    char text[64];
    // Fifteen significant digits hide the rounding of binary fractions: 0.1 is shown as 0.1.
    std::snprintf(text, sizeof(text), "%.15g", value);
    ::SetWindowTextA(h, text);
  }
}

// The value is the button's check state: 0 clear, 1 checked, and 2 for the undetermined state of a
// three-state box.
void DDX_Check(CDataExchange* dx, int id, int& value) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) value = static_cast<int>(::SendMessageA(h, BM_GETCHECK, 0, 0));
  else ::SendMessageA(h, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

// The id names the first radio button of a group and the value is the position of the checked one:
// with the second of three checked it is 1. Loading -1 clears them all.
void DDX_Radio(CDataExchange* dx, int id, int& value) {
  HWND h = dx->PrepareCtrl(id);
  // Stays -1 when no button of the group is checked.
  if (dx->m_bSaveAndValidate) value = -1;
  int index = 0;
  for (HWND c = h; c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    // The first button normally has WS_GROUP itself, so the style ends the walk only on a later
    // control, where the next group starts.
    if (c != h && (::GetWindowLongPtrA(c, GWL_STYLE) & WS_GROUP)) break;
    const DWORD type = static_cast<DWORD>(::GetWindowLongPtrA(c, GWL_STYLE)) & BS_TYPEMASK;
    // Other controls in the group, such as labels, are passed over without using up an index.
    if (type != BS_RADIOBUTTON && type != BS_AUTORADIOBUTTON) continue;
    if (dx->m_bSaveAndValidate) {
      if (::SendMessageA(c, BM_GETCHECK, 0, 0) == BST_CHECKED) value = index;
    } else {
      ::SendMessageA(c, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    ++index;
  }
}

// -1 means no selection in both directions; DDX_LBIndex follows the same rule.
void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) index = static_cast<int>(::SendMessageA(h, CB_GETCURSEL, 0, 0));
  else ::SendMessageA(h, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_CBString(CDataExchange* dx, int id, CString& value) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) {
    // The control's own text is read, so what the user typed counts even if it is not in the list.
    value = TextOf(h);
  } else if (::SendMessageA(h, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.GetString())) == CB_ERR) {
    ::SetWindowTextA(h, value);
  }
}

void DDX_LBIndex(CDataExchange* dx, int id, int& index) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) index = static_cast<int>(::SendMessageA(h, LB_GETCURSEL, 0, 0));
  else ::SendMessageA(h, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_LBString(CDataExchange* dx, int id, CString& value) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) {
    const int sel = static_cast<int>(::SendMessageA(h, LB_GETCURSEL, 0, 0));
    CListBox* list = static_cast<CListBox*>(CWnd::FromHandle(h));
    // The length is asked for and the text copied by GetText; with no selection the value becomes
    // empty.
    if (sel >= 0) list->GetText(sel, value);
    else value.Empty();
  } else {
    ::SendMessageA(h, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.GetString()));
  }
}

namespace {
// Does not return, since Fail throws; the DDV functions rely on this to stop the exchange.
void RangeFail(CDataExchange* dx, const char* text) {
  AfxMessageBox(text, MB_ICONEXCLAMATION);
  dx->Fail();
}
}  // namespace

void DDV_MinMaxInt(CDataExchange* dx, int value, int lo, int hi) {
  // Checks run while saving and not while loading, so a variable that starts out of range can
  // still be shown. Both limits are allowed values.
  if (!dx->m_bSaveAndValidate || (value >= lo && value <= hi)) return;
  CString t;
  t.Format("Please enter an integer between %d and %d.", lo, hi);
  RangeFail(dx, t);
}
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT lo, UINT hi) {
  if (!dx->m_bSaveAndValidate || (value >= lo && value <= hi)) return;
  CString t;
  t.Format("Please enter an integer between %u and %u.", lo, hi);
  RangeFail(dx, t);
}
void DDV_MinMaxLong(CDataExchange* dx, long value, long lo, long hi) {
  if (!dx->m_bSaveAndValidate || (value >= lo && value <= hi)) return;
  CString t;
  t.Format("Please enter an integer between %ld and %ld.", lo, hi);
  RangeFail(dx, t);
}
void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxChars) {
  if (!dx->m_bSaveAndValidate) {
    // While loading, the limit is given to the edit control just prepared, so the user can't type
    // past it.
    if (dx->m_idLastControl && dx->m_bEditLastControl) ::SendMessageA(dx->m_idLastControl, EM_LIMITTEXT, static_cast<WPARAM>(maxChars), 0);
    return;
  }
  // Still needed when saving, because the control's limit does not bind text that was set by the
  // program.
  if (value.GetLength() <= maxChars) return;
  CString t;
  t.Format("Please enter no more than %d characters.", maxChars);
  RangeFail(dx, t);
}
