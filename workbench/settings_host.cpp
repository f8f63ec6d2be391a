// What the settings store asks of the window system when the program has set no host of its
// own: the full-screen client area and the main window's size. The device is taken as a
// USB 2.0 box that plays no file until the device controller answers for it.
#include "platform/ui/afxwin.h"
#include "workbench/settings.h"

namespace {

class WindowSystemHost : public ISettingsHost {
 public:
  int FullScreenWidth() override { return GetSystemMetrics(SM_CXFULLSCREEN); }
  int FullScreenHeight() override { return GetSystemMetrics(SM_CYFULLSCREEN); }
  bool MainWindowSize(int* width, int* height) override {
    CWnd* main = AfxGetMainWnd();
    if (!main || !main->m_hWnd || !::IsWindow(main->m_hWnd)) return false;
    RECT r{};
    main->GetWindowRect(&r);
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    return true;
  }
  bool IsUsb11() override { return false; }
  bool IsFileToDevice() override { return false; }
  HRESULT GetTvFormat(LONG*) override { return E_NOTIMPL; }
};

ISettingsHost* g_host = nullptr;

}  // namespace

void SetSettingsHost(ISettingsHost* host) { g_host = host; }

ISettingsHost* GetSettingsHost() {
  // Kept for the whole process: static objects may still read settings while they go.
  static ISettingsHost* windowSystem = new WindowSystemHost;
  return g_host ? g_host : windowSystem;
}
