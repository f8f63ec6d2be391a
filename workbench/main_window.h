// The program's main window: the modal main dialog (template 102). For now it shows the
// program's title and its Exit and Help buttons; the device, source and destination steps come
// with the main dialog's own code.
#pragma once
#include "platform/ui/afxwin.h"

constexpr UINT IDC_HELP_BUTTON = 1041;

class CMainDlg : public CDialog {
 public:
  CMainDlg();

 protected:
  BOOL OnInitDialog() override;
  void WinHelp(DWORD_PTR data, UINT command) override;
  void OnHelpButton();
  DECLARE_MESSAGE_MAP()
};
