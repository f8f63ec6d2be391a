// CPropertyPage and CPropertySheet on the window system's property sheets.
#include "platform/ui/afxdlgs.h"

#include "platform/ui/afxcmn.h"
#include "platform/ui/internal.h"

// Runs property sheets whose pages are dialogs. A CPropertySheet keeps pointers to its pages,
// copies their records into a header and has PropertySheetA make a modeless sheet, then runs its
// own modal loop until ContinueModal sees a result. Creation hooks bind the sheet and the pages to
// their windows. The sheet then notifies its pages, and CPropertyPage::OnNotify turns the codes
// into virtual calls and their answers into the sheet's reply values.
IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)
IMPLEMENT_DYNAMIC(CPropertySheet, CWnd)

namespace {

using plat::ui::detail::AttachDialog;

// Just before the sheet makes the page's window: the page object takes it over.
UINT PageCallback(HWND, UINT message, PROPSHEETPAGEA* psp) {
  // lParam holds the page object that Construct stored. The hook is armed per page because a sheet
  // makes a page's window when it is first needed.
  if (message == PSPCB_CREATE) plat::ui::HookNextWindowCreate(&AttachDialog, reinterpret_cast<CPropertyPage*>(psp->lParam));
  // For PSPCB_CREATE a nonzero answer allows the page; zero would refuse it.
  return 1;
}

}  // namespace

BEGIN_MESSAGE_MAP(CPropertyPage, CDialog)
END_MESSAGE_MAP()

CPropertyPage::CPropertyPage() { Construct(0, 0); }
CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) { Construct(templateId, captionId); }
CPropertyPage::CPropertyPage(LPCTSTR templateName, UINT captionId) {
  Construct(0, captionId);
  // Construct has set both template fields to null for the id 0, so the name has to be stored
  // after it.
  m_lpszTemplateName = templateName;
  m_psp.pszTemplate = templateName;
}
CPropertyPage::~CPropertyPage() = default;

// The record holds this object's address and a pointer into m_strCaption, so a page must stay
// where it was constructed while a sheet uses it.
void CPropertyPage::Construct(UINT templateId, UINT captionId) {
  m_lpszTemplateName = templateId ? MAKEINTRESOURCE(templateId) : nullptr;
  m_nIDHelp = templateId;
  m_psp = PROPSHEETPAGE{};
  m_psp.dwSize = sizeof(m_psp);
  m_psp.dwFlags = PSP_USECALLBACK | PSP_HASHELP;
  // Taken at construction: a later AfxSetResourceHandle does not change where this page looks for
  // its template.
  m_psp.hInstance = AfxGetResourceHandle();
  m_psp.pszTemplate = m_lpszTemplateName;
  m_psp.pfnDlgProc = &plat::ui::detail::AfxDlgProc;
  m_psp.lParam = reinterpret_cast<LPARAM>(this);
  m_psp.pfnCallback = &PageCallback;
  // Without a caption that loads, the flag stays off and the tab shows the title of the dialog
  // template.
  if (captionId && m_strCaption.LoadString(captionId)) {
    m_psp.pszTitle = m_strCaption;
    m_psp.dwFlags |= PSP_USETITLE;
  }
}

void CPropertyPage::SetModified(BOOL changed) {
  // Before the page's window exists there is no sheet to tell, so the call does nothing.
  if (!m_hWnd) return;
  if (HWND sheet = ::GetParent(m_hWnd))
    ::SendMessageA(sheet, changed ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

// For changes that can't be undone any more: the sheet disables Cancel and renames OK to Close.
void CPropertyPage::CancelToClose() {
  if (HWND sheet = m_hWnd ? ::GetParent(m_hWnd) : nullptr) ::SendMessageA(sheet, PSM_CANCELTOCLOSE, 0, 0);
}

BOOL CPropertyPage::OnSetActive() {
  // The first time the controls were loaded by OnInitDialog.
  if (m_bFirstSetActive) {
    m_bFirstSetActive = false;
    return TRUE;
  }
  // Later visits reload the controls from the variables, so what other pages changed there in the
  // meantime is shown.
  return UpdateData(FALSE);
}
// Leaving a page saves it, and a failed validation keeps the user on it.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }
// Does no saving itself, because the sheet sends PSN_KILLACTIVE to the active page first and that
// has stored the values.
BOOL CPropertyPage::OnApply() {
  OnOK();
  return TRUE;
}
void CPropertyPage::OnReset() { OnCancel(); }
// Empty on purpose of the base call: CDialog's OnOK would end the page's window, while closing is
// up to the sheet. OnCancel is empty for the same reason.
void CPropertyPage::OnOK() {}
void CPropertyPage::OnCancel() {}
BOOL CPropertyPage::OnQueryCancel() { return TRUE; }
// The sheet handles the dialog keys of its pages.
BOOL CPropertyPage::PreTranslateMessage(MSG*) { return FALSE; }

BOOL CPropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  // Only notifications from the sheet are decoded here; those from the page's own controls take
  // the normal dialog path.
  if (!header || !m_hWnd || header->hwndFrom != ::GetParent(m_hWnd)) return CDialog::OnNotify(wParam, lParam, result);
  switch (header->code) {
    // -1 tells the sheet not to activate this page and to move on to a neighbour.
    case PSN_SETACTIVE: *result = OnSetActive() ? 0 : -1; return TRUE;
    case PSN_KILLACTIVE: *result = OnKillActive() ? PSNRET_NOERROR : PSNRET_INVALID; return TRUE;
    // A refusal stops OK or Apply and leaves the current page showing.
    case PSN_APPLY: *result = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE; return TRUE;
    case PSN_RESET: OnReset(); *result = 0; return TRUE;
    // The sense is reversed: the sheet reads TRUE as "do not cancel".
    case PSN_QUERYCANCEL: *result = OnQueryCancel() ? FALSE : TRUE; return TRUE;
    case PSN_HELP: SendMessage(WM_COMMAND, ID_HELP); *result = 0; return TRUE;
    default: return CDialog::OnNotify(wParam, lParam, result);
  }
}

// ---- The sheet ----
BEGIN_MESSAGE_MAP(CPropertySheet, CWnd)
END_MESSAGE_MAP()

CPropertySheet::CPropertySheet() { Construct(static_cast<LPCTSTR>(nullptr)); }
CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT selectPage) { Construct(captionId, parent, selectPage); }
CPropertySheet::CPropertySheet(LPCTSTR caption, CWnd* parent, UINT selectPage) { Construct(caption, parent, selectPage); }
CPropertySheet::~CPropertySheet() = default;

void CPropertySheet::Construct(UINT captionId, CWnd* parent, UINT selectPage) {
  CString caption;
  caption.LoadString(captionId);
  // The local string may end with this call because the other Construct copies the text into
  // m_strCaption.
  Construct(caption.GetString(), parent, selectPage);
}

void CPropertySheet::Construct(LPCTSTR caption, CWnd* parent, UINT selectPage) {
  m_strCaption = caption;
  m_pParentWnd = parent;
  m_psh = PROPSHEETHEADER{};
  m_psh.dwSize = sizeof(m_psh);
  m_psh.dwFlags = PSH_PROPSHEETPAGE | PSH_HASHELP;
  m_psh.hInstance = AfxGetResourceHandle();
  // Leads into m_strCaption, so whoever changes the caption must set this again, as SetTitle does.
  m_psh.pszCaption = m_strCaption;
  m_psh.nStartPage = selectPage;
}

void CPropertySheet::AddPage(CPropertyPage* page) {
  if (!page) return;
  // The sheet does not own its pages: a page must outlive the sheet's use of it or be removed
  // first.
  m_pages.push_back(page);
  page->m_pSheet = this;
  // With the window already open the new page is also sent to it; otherwise DoModal picks it up
  // from m_pages.
  if (m_hWnd) {
    HPROPSHEETPAGE record = CreatePropertySheetPageA(&page->m_psp);
    SendMessage(PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(record));
    DestroyPropertySheetPage(record);
  }
}

void CPropertySheet::RemovePage(CPropertyPage* page) { RemovePage(GetPageIndex(page)); }

void CPropertySheet::RemovePage(int index) {
  // Also catches the -1 that GetPageIndex gives for a page not in this sheet.
  if (index < 0 || index >= GetPageCount()) return;
  // The window's pages and m_pages share the same indices, so both must drop the same one.
  if (m_hWnd) SendMessage(PSM_REMOVEPAGE, static_cast<WPARAM>(index));
  m_pages[static_cast<std::size_t>(index)]->m_pSheet = nullptr;
  m_pages.erase(m_pages.begin() + index);
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

int CPropertySheet::GetPageIndex(CPropertyPage* page) const {
  for (std::size_t i = 0; i < m_pages.size(); ++i)
    if (m_pages[i] == page) return static_cast<int>(i);
  return -1;
}

int CPropertySheet::GetActiveIndex() const {
  // Before the sheet is shown, the active page is the one it will start on.
  if (!m_hWnd) return static_cast<int>(m_psh.nStartPage);
  // The tab stays on the last page shown after the sheet has ended.
  HWND tab = reinterpret_cast<HWND>(SendMessage(PSM_GETTABCONTROL));
  return tab ? static_cast<int>(::SendMessageA(tab, TCM_GETCURSEL, 0, 0)) : -1;
}

// An index of -1 gives null through GetPage's range check.
CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(GetActiveIndex()); }

BOOL CPropertySheet::SetActivePage(int index) {
  if (index < 0 || index >= GetPageCount()) return FALSE;
  // Before the window exists the choice is just noted as the start page for DoModal.
  if (!m_hWnd) {
    m_psh.nStartPage = static_cast<UINT>(index);
    return TRUE;
  }
  return static_cast<BOOL>(SendMessage(PSM_SETCURSEL, static_cast<WPARAM>(index)));
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }

void CPropertySheet::SetTitle(LPCTSTR title, UINT style) {
  m_strCaption = title;
  m_psh.pszCaption = m_strCaption;
  // PSH_PROPTITLE is the single bit taken from style; the other header flags stay.
  m_psh.dwFlags = (m_psh.dwFlags & ~PSH_PROPTITLE) | (style & PSH_PROPTITLE);
  if (m_hWnd) SendMessage(PSM_SETTITLE, style, reinterpret_cast<LPARAM>(m_strCaption.GetString()));
}

CTabCtrl* CPropertySheet::GetTabControl() const {
  if (!m_hWnd) return nullptr;
  return static_cast<CTabCtrl*>(FromHandle(reinterpret_cast<HWND>(SendMessage(PSM_GETTABCONTROL))));
}

void CPropertySheet::EndDialog(int result) {
  // In a modal run DoModal destroys the window after its loop has ended; without one it is
  // destroyed here.
  if (m_nFlags & (WF_MODALLOOP | WF_CONTINUEMODAL)) EndModalLoop(result);
  else if (m_hWnd) DestroyWindow();
}

BOOL CPropertySheet::ContinueModal() {
  if (!CWnd::ContinueModal()) return FALSE;
  // A modeless sheet has no return value, so its result is polled: negative means still open. Once
  // the sheet has ended, IDOK is kept and any other result counts as IDCANCEL.
  if (m_hWnd && SendMessage(PSM_GETRESULT) >= 0) {
    m_nModalResult = SendMessage(PSM_GETRESULT) == IDOK ? IDOK : IDCANCEL;
    return FALSE;
  }
  return TRUE;
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam) { return CWnd::OnCommand(wParam, lParam); }

BOOL CPropertySheet::PreTranslateMessage(MSG* msg) {
  // Keys for the sheet and its pages are handled here, which is why the page's own version
  // declines them.
  return msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST && m_hWnd && ::IsDialogMessageA(m_hWnd, msg);
}

INT_PTR CPropertySheet::DoModal() {
  HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  if (!parent) {
    CWnd* main = AfxGetMainWnd();
    if (main && main != this && main->m_hWnd && ::IsWindow(main->m_hWnd)) parent = main->m_hWnd;
  }
  std::vector<PROPSHEETPAGE> records;
  for (CPropertyPage* page : m_pages) {
    // Reset for each run, since the pages' windows are made anew and OnInitDialog loads them
    // again.
    page->m_bFirstSetActive = true;
    // PropertySheetA wants the records side by side in one array, so they are copied out of the
    // page objects.
    records.push_back(page->m_psp);
  }
  // Works on a copy, so m_psh does not keep pointers to the local records after this call.
  PROPSHEETHEADER header = m_psh;
  // Makes PropertySheetA return once the sheet is up, leaving the message loop to RunModalLoop.
  header.dwFlags |= PSH_MODELESS;
  header.dwFlags &= ~PSH_PROPSHEETPAGE;
  header.dwFlags |= PSH_PROPSHEETPAGE;
  header.hwndParent = parent;
  header.nPages = static_cast<UINT>(records.size());
  header.ppsp = records.data();
  const bool enableParent = parent && ::IsWindowEnabled(parent);
  if (enableParent) ::EnableWindow(parent, FALSE);
  m_nModalResult = -1;
  // Binds the sheet's window, the first one made, to this object; the pages arm the hook again
  // through PageCallback.
  plat::ui::HookNextWindowCreate(&AttachDialog, this);
  const INT_PTR made = PropertySheetA(&header);
  plat::ui::HookNextWindowCreate(nullptr, nullptr);
  if (made != -1 && m_hWnd) {
    // The -1 set above remains only if the sheet could not be made; from here on, an end without
    // another result counts as a cancel.
    m_nModalResult = IDCANCEL;
    RunModalLoop();
    if (m_hWnd) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
  }
  m_nFlags &= ~(WF_CONTINUEMODAL | WF_MODALLOOP);
  // As in CDialog::DoModal, the parent is enabled and activated before the hidden sheet is
  // destroyed, and only if it was enabled at the start.
  if (enableParent) ::EnableWindow(parent, TRUE);
  if (parent && ::IsWindow(parent) && ::IsWindowVisible(parent)) ::SetActiveWindow(parent);
  if (m_hWnd) DestroyWindow();
  return m_nModalResult;
}
