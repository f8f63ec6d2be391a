// The application object and start-up: one instance per machine (a named semaphore marks the
// running one), the settings loaded before the main window and saved after it, COM around the
// main window's life; and the message-box helpers for error texts.
#pragma once
#include "platform/ui/afxwin.h"
#include "workbench/settings.h"

// The program's title (string 57344) and the name of the single-instance semaphore.
constexpr const char kInstanceSemaphoreName[] = "Lunetka";
constexpr UINT IDS_COMPANY_KEY = 1;
constexpr UINT IDR_MAINFRAME = 128;

class CMainApp : public CWinApp {
 public:
  CMainApp();

  BOOL InitInstance() override;
  int ExitInstance() override;

  // The marker of this running instance; null when none (creation failed, or another instance
  // already runs).
  HANDLE InstanceSemaphore = nullptr;
  // Another instance ran already: this one only brought it forward.
  bool SecondInstance = false;
  // What the main window's modal run returned (-1 when it could not run).
  INT_PTR MainResult = 0;

 private:
  // Brings the running instance's main window forward; false when it has none yet.
  bool ActivateRunningInstance();
  void RunMainWindow();

  DECLARE_MESSAGE_MAP()
};

// The one application object of the program.
extern CMainApp theApp;

// out := text; the HRESULT is kept by the caller and not shown.
CString& MakeErrorText(CString& out, const char* text, HRESULT hr);
// A message box with the text alone, captioned with the program's title; its answer.
int ErrorBox(const char* text, HRESULT hr, UINT flags);
int ErrorBoxFromId(UINT stringId, HRESULT hr, UINT flags);

// The program's run: the framework's entry with the application object.
int LunetkaMain();
