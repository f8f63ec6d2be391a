#include "workbench/main_window.h"

#include "workbench/app.h"

BEGIN_MESSAGE_MAP(CMainDlg, CDialog)
  ON_BN_CLICKED(IDC_HELP_BUTTON, &CMainDlg::OnHelpButton)
END_MESSAGE_MAP()

CMainDlg::CMainDlg() : CDialog(IDD_MAIN) {}

BOOL CMainDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(AfxGetApp()->LoadIcon(IDR_MAINFRAME), TRUE);
  ShowWindow(SW_SHOWNORMAL);
  UpdateWindow();
  return TRUE;
}

// There is no help engine on this platform: a help request ends here.
void CMainDlg::WinHelp(DWORD_PTR, UINT) {}

void CMainDlg::OnHelpButton() { WinHelp(0, 0x0001); }
