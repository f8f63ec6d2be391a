// The class library's property sheets: CPropertyPage (a dialog from a child template, shown in
// a sheet's page area) and CPropertySheet (the modal frame with its tabs and buttons), on the
// window system's property sheets (prsht.h).
//   A page is made when its tab is first chosen: WM_INITDIALOG reaches OnInitDialog, whose
//   default loads the controls (UpdateData(FALSE)). Leaving a page (another tab, OK, Apply)
//   runs OnKillActive, which saves and validates them (UpdateData(TRUE)); a failure keeps the
//   user on the page. OK and Apply then run OnApply of every page made so far (its default:
//   OnOK, TRUE); Cancel runs OnQueryCancel, then OnReset (its default: OnCancel).
//   SetModified tells the sheet the page has changes: Apply is enabled while any page has.
#pragma once
#include <vector>

#include "platform/ui/afxwin.h"
#include "platform/ui/commctrl.h"

class CPropertySheet;
class CTabCtrl;

class CPropertyPage : public CDialog {
  DECLARE_DYNAMIC(CPropertyPage)
 public:
  CPropertyPage();
  // `captionId`: the string that titles the tab (0: the template's caption).
  explicit CPropertyPage(UINT templateId, UINT captionId = 0);
  explicit CPropertyPage(LPCTSTR templateName, UINT captionId = 0);
  ~CPropertyPage() override;
  void Construct(UINT templateId, UINT captionId = 0);

  // The page record the sheet is made from: flags (PSP_*), template, title.
  PROPSHEETPAGE m_psp{};
  CString m_strCaption;

  void SetModified(BOOL changed = TRUE);
  void CancelToClose();
  // The sheet this page is in, or null.
  CPropertySheet* GetSheet() const { return m_pSheet; }

  virtual BOOL OnSetActive();
  virtual BOOL OnKillActive();
  // OK or Apply: the page's changes take effect. FALSE keeps the sheet open on this page.
  virtual BOOL OnApply();
  virtual void OnReset();
  void OnOK() override;
  void OnCancel() override;
  virtual BOOL OnQueryCancel();

  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  BOOL PreTranslateMessage(MSG* msg) override;

  CPropertySheet* m_pSheet = nullptr;
  bool m_bFirstSetActive = true;

 protected:
  DECLARE_MESSAGE_MAP()
};

class CPropertySheet : public CWnd {
  DECLARE_DYNAMIC(CPropertySheet)
 public:
  CPropertySheet();
  explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);
  explicit CPropertySheet(LPCTSTR caption, CWnd* parent = nullptr, UINT selectPage = 0);
  ~CPropertySheet() override;
  void Construct(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);
  void Construct(LPCTSTR caption, CWnd* parent = nullptr, UINT selectPage = 0);

  // The sheet's record: flags (PSH_*, e.g. PSH_NOAPPLYNOW; PSH_HASHELP is set by default), the
  // start page (nStartPage).
  PROPSHEETHEADER m_psh{};
  CString m_strCaption;
  CWnd* m_pParentWnd = nullptr;

  void AddPage(CPropertyPage* page);
  void RemovePage(CPropertyPage* page);
  void RemovePage(int index);
  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  CPropertyPage* GetPage(int index) const;
  int GetPageIndex(CPropertyPage* page) const;
  // While the sheet runs: the page shown; before: the start page.
  CPropertyPage* GetActivePage() const;
  int GetActiveIndex() const;
  BOOL SetActivePage(int index);
  BOOL SetActivePage(CPropertyPage* page);
  void SetTitle(LPCTSTR title, UINT style = 0);
  CTabCtrl* GetTabControl() const;
  BOOL PressButton(int button) { return static_cast<BOOL>(SendMessage(PSM_PRESSBUTTON, static_cast<WPARAM>(button))); }
  void EndDialog(int result);

  // Modal: IDOK or IDCANCEL (-1 when the sheet could not be made).
  virtual INT_PTR DoModal();
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL ContinueModal() override;

 protected:
  std::vector<CPropertyPage*> m_pages;
  DECLARE_MESSAGE_MAP()
};
