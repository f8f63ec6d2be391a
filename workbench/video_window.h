// The preview window: a top-level window (template 109) that owns the renderer's video window
// while a preview shows, keeps it filling the client area, keeps its own position and size in
// the settings store between runs, and stays next to the main dialog in the Z order.
// GUI thread only.
#pragma once
#include "platform/ui/afxwin.h"

class CGraphManager;
struct IVideoWindow;

constexpr UINT IDD_PREVIEW = 109;

// What the preview window needs of the program: the graph whose video window it shows, and the
// main dialog's preview switch, which the close box turns off. The main dialog implements it.
struct IPreviewHost {
  virtual CGraphManager* PreviewGraph() = 0;
  virtual void SetPreview(bool on) = 0;

 protected:
  ~IPreviewHost() = default;
};

class CVideoWindow : public CDialog {
  DECLARE_DYNAMIC(CVideoWindow)
 public:
  // Without a host the application's main window is asked, when it is one.
  explicit CVideoWindow(IPreviewHost* host = nullptr);
  ~CVideoWindow() override;

  // Creates the hidden window from template 109 on the desktop: an independent top-level window.
  bool Create();
  // Attaches and shows, or hides and detaches, the renderer's video window. Without a window or
  // without a video window in the graph: hidden, false.
  bool ShowVideo(bool show);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  // Enter never closes the window.
  void OnOK() override;
  // Close box and Esc: the main dialog turns the preview off; the window is only hidden.
  void OnCancel() override;

  void OnSize(UINT type, int cx, int cy);
  void OnDestroy();
  void OnActivate(UINT state, CWnd* other, BOOL minimized);
  DECLARE_MESSAGE_MAP()

 private:
  IPreviewHost* Host() const;
  IVideoWindow* VideoWindow() const;
  // The video window placed over the whole client area.
  void FitVideo();

  IPreviewHost* host_;  // not owned
};
