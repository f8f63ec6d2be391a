// The preview window: owner of the renderer's video window while a preview shows.
#include "workbench/video_window.h"

#include "platform/dshow/vmr9.h"
#include "workbench/graph_manager.h"
#include "workbench/settings.h"

namespace {

// The program's title.
constexpr UINT IDS_APP_TITLE = 57344;

int StoredOrZero(UINT id) {
  int value = 0;
  return g_AppSettings.GetInt(id, &value) ? value : 0;
}

}  // namespace

IMPLEMENT_DYNAMIC(CVideoWindow, CDialog)

BEGIN_MESSAGE_MAP(CVideoWindow, CDialog)
  ON_WM_SIZE()
  ON_WM_DESTROY()
  ON_WM_ACTIVATE()
END_MESSAGE_MAP()

CVideoWindow::CVideoWindow(IPreviewHost* host) : CDialog(IDD_PREVIEW, nullptr), host_(host) {}

CVideoWindow::~CVideoWindow() = default;

bool CVideoWindow::Create() {
  // The desktop as parent: a top-level window of its own, not owned by the main dialog.
  return CDialog::Create(IDD_PREVIEW, CWnd::FromHandle(::GetDesktopWindow())) != FALSE;
}

IPreviewHost* CVideoWindow::Host() const {
  return host_ ? host_ : dynamic_cast<IPreviewHost*>(AfxGetMainWnd());
}

IVideoWindow* CVideoWindow::VideoWindow() const {
  IPreviewHost* host = Host();
  CGraphManager* graph = host ? host->PreviewGraph() : nullptr;
  return graph ? graph->VideoWindow.Get() : nullptr;
}

void CVideoWindow::DoDataExchange(CDataExchange* dx) { CDialog::DoDataExchange(dx); }

BOOL CVideoWindow::OnInitDialog() {
  CDialog::OnInitDialog();
  CString title, caption;
  title.LoadString(IDS_APP_TITLE);
  caption.Format("%s Preview", static_cast<const char*>(title));
  SetWindowText(caption);
  MoveWindow(StoredOrZero(SETTING_PREVIEW_LEFT), StoredOrZero(SETTING_PREVIEW_TOP),
             StoredOrZero(SETTING_PREVIEW_WIDTH), StoredOrZero(SETTING_PREVIEW_HEIGHT), TRUE);
  return TRUE;
}

void CVideoWindow::OnOK() {}

void CVideoWindow::OnCancel() {
  if (IPreviewHost* host = Host())
    host->SetPreview(false);
  else
    ShowVideo(false);
}

bool CVideoWindow::ShowVideo(bool show) {
  if (!m_hWnd) return false;
  IVideoWindow* video = VideoWindow();
  if (!video) {
    ShowWindow(SW_HIDE);
    return false;
  }
  if (!show) {
    ShowWindow(SW_HIDE);
    video->put_Visible(OAFALSE);
    video->put_Owner(0);
    return true;
  }
  video->put_Owner(reinterpret_cast<OAHWND>(m_hWnd));
  video->put_WindowStyle(static_cast<LONG>(WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
  FitVideo();
  if (CGraphManager* graph = Host()->PreviewGraph()) graph->SetAspectRatioMode(VMR_ARMODE_LETTER_BOX);
  video->put_Visible(OATRUE);
  // Right behind the main dialog, shown but not activated, where it was.
  CWnd* main = AfxGetMainWnd();
  if (main == this) main = nullptr;
  return SetWindowPos(main, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW) != FALSE;
}

void CVideoWindow::FitVideo() {
  IVideoWindow* video = VideoWindow();
  if (!video) return;
  RECT client{};
  GetClientRect(&client);
  video->SetWindowPosition(client.left, client.top, client.right - client.left, client.bottom - client.top);
}

void CVideoWindow::OnSize(UINT type, int cx, int cy) {
  CDialog::OnSize(type, cx, cy);
  FitVideo();
}

void CVideoWindow::OnActivate(UINT state, CWnd* other, BOOL minimized) {
  CDialog::OnActivate(state, other, minimized);
  // Both windows come forward together: the main dialog right behind this one.
  CWnd* main = AfxGetMainWnd();
  if (main && main != this && main->m_hWnd)
    main->SetWindowPos(this, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CVideoWindow::OnDestroy() {
  // The window system keeps a minimised window's normal rectangle as its window rectangle.
  RECT rect{};
  GetWindowRect(&rect);
  g_AppSettings.SetInt(SETTING_PREVIEW_LEFT, rect.left);
  g_AppSettings.SetInt(SETTING_PREVIEW_TOP, rect.top);
  g_AppSettings.SetInt(SETTING_PREVIEW_WIDTH, rect.right - rect.left);
  g_AppSettings.SetInt(SETTING_PREVIEW_HEIGHT, rect.bottom - rect.top);
  CDialog::OnDestroy();
}
