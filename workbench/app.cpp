#include "workbench/app.h"

#include "platform/com/objbase.h"
#include "platform/win32/handles.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_error.h"
#include "workbench/main_dialog.h"
#include "workbench/settings.h"
#include "workbench/utilities.h"

CMainApp theApp;
// Built before the entry point and destroyed after the main dialog; its destructor shuts it down
// again.
CDeviceController g_DeviceController;

BEGIN_MESSAGE_MAP(CMainApp, CWinApp)
  ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CMainApp::CMainApp() : CWinApp(nullptr) {}

bool CMainApp::ActivateRunningInstance() {
  CString title;
  title.LoadString(AFX_IDS_APP_TITLE);
  HWND running = ::FindWindowA(nullptr, title);
  if (!running) return false;
  ::ShowWindow(running, SW_RESTORE);
  ::SetForegroundWindow(running);
  return true;
}

void CMainApp::RunMainWindow() {
  CMainDlg dialog;
  m_pMainWnd = &dialog;
  MainResult = dialog.DoModal();
  // The dialog is gone with this scope: the framework must not find it afterwards.
  m_pMainWnd = nullptr;
}

BOOL CMainApp::InitInstance() {
  AfxEnableControlContainer();
  SetRegistryKey(IDS_COMPANY_KEY);
  // COM is ended only by the call that started it.
  const HRESULT com = CoInitialize(nullptr);
  g_AppSettings.Load(kSettingsSection);
  InstanceSemaphore = ::CreateSemaphoreA(nullptr, 0, 1, kInstanceSemaphoreName);
  if (InstanceSemaphore && ::GetLastError() == ERROR_ALREADY_EXISTS) {
    SecondInstance = true;
    ActivateRunningInstance();
  } else {
    // No other instance, or no marker at all: the program runs without the guard.
    RunMainWindow();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return FALSE;
}

int CMainApp::ExitInstance() {
  // A second instance saves nothing: it would write back what it read at its start over what
  // the first instance saves at its exit.
  if (!SecondInstance) g_AppSettings.Save(kSettingsSection);
  if (InstanceSemaphore) {
    ::CloseHandle(InstanceSemaphore);
    InstanceSemaphore = nullptr;
  }
  return CWinApp::ExitInstance();
}

CString& MakeErrorText(CString& out, const char* text, HRESULT) {
  out = text;
  return out;
}

int ErrorBox(const char* text, HRESULT, UINT flags) { return AfxMessageBox(text, flags); }

int ErrorBoxFromId(UINT stringId, HRESULT hr, UINT flags) { return ErrorBox(LoadStringTemp(stringId), hr, flags); }

int LunetkaMain() { return AfxWinMain(&theApp); }
