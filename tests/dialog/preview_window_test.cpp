// The preview window on the real stack: it owns the renderer's video window, which fills its
// client area and shows the picture the renderer holds; it hides (never closes) on its close box
// and Esc, ignores Enter, and keeps its place and size in the settings between runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/dshow/vmr9.h"
#include "platform/filters/testing.h"
#include "platform/ui/afxwin.h"
#include "platform/ui/test.h"
#include "tests/jobs/box_graph_test.h"
#include "workbench/settings.h"
#include "workbench/video_window.h"

namespace {

namespace ui = plat::ui::test;
using plat::dshow::ComPtr;

constexpr int kScreenWidth = 1280, kScreenHeight = 1024;

// The main dialog as the preview window sees it: a top-level window that turns the preview off.
class FakeMainDlg : public CDialog, public IPreviewHost {
 public:
  CGraphManager* PreviewGraph() override { return graph; }
  void SetPreview(bool on) override {
    previewCalls.push_back(on);
    if (preview) preview->ShowVideo(on);
  }
  CGraphManager* graph = nullptr;
  CVideoWindow* preview = nullptr;
  std::vector<bool> previewCalls;
};

RECT RectOf(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  return r;
}

RECT ClientOf(HWND window) {
  RECT r{};
  ::GetClientRect(window, &r);
  return r;
}

HWND VideoChild(HWND preview) { return ::FindWindowExA(preview, nullptr, "VideoRenderer", nullptr); }

const plat::ui::DrawItem* FindImage(const plat::ui::DisplayList& list) {
  for (const auto& item : list)
    if (item.kind == plat::ui::DrawKind::kImage) return &item;
  return nullptr;
}

class PreviewWindowTest : public jobstest::BoxGraphTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BoxGraphTest::SetUp());
    ui::SetScreenSize(kScreenWidth, kScreenHeight);
    g_AppSettings = CAppSettings();
    app = std::make_unique<CWinApp>("Lunetka");
    main.graph = manager.get();
    main.preview = &window;
    ASSERT_TRUE(main.Create(IDD_PREVIEW, nullptr));
    main.ShowWindow(SW_SHOW);
    app->m_pMainWnd = &main;
  }
  void TearDown() override {
    if (window.m_hWnd) window.DestroyWindow();
    if (main.m_hWnd) main.DestroyWindow();
    if (app) app->m_pMainWnd = nullptr;
    BoxGraphTest::TearDown();
    app.reset();
  }

  // The box's DV through the Smart Tee, rendered into the default renderer.
  void BuildDvPreview() {
    ASSERT_EQ(manager->PlayToDevice(1, ""), S_OK);
    ASSERT_EQ(manager->InsertTee(3), S_OK);
    ASSERT_EQ(manager->BuildPreview(false, nullptr), S_OK);
  }
  void RunUntilPictures(LONG n) {
    ASSERT_TRUE(SUCCEEDED(manager->Run()));
    plat::test::filters::Picture p;
    ASSERT_TRUE(ui::RunUntil([&] {
      return plat::test::filters::LastPicture(manager->Renderer.Get(), &p) && p.pictures >= n;
    }));
    ASSERT_EQ(manager->StopAndWait(), S_OK);
  }

  std::unique_ptr<CWinApp> app;
  FakeMainDlg main;
  CVideoWindow window{&main};
};

TEST_F(PreviewWindowTest, TheVideoFillsTheClientAreaAndShowsTheRenderersPicture) {
  ASSERT_NO_FATAL_FAILURE(BuildDvPreview());
  ASSERT_TRUE(window.Create());
  EXPECT_FALSE(ui::IsVisible(window.m_hWnd)) << "created hidden";
  EXPECT_EQ(ui::Text(window.m_hWnd), "Lunetka Preview");
  EXPECT_EQ(::GetParent(window.m_hWnd), nullptr) << "a top-level window of its own";
  ASSERT_TRUE(window.ShowVideo(true));
  EXPECT_TRUE(ui::IsVisible(window.m_hWnd));
  // Shown right behind the main dialog, which keeps the activation.
  const auto tops = ui::TopLevelWindows();
  const auto at = std::find(tops.begin(), tops.end(), main.m_hWnd);
  ASSERT_NE(at, tops.end());
  ASSERT_NE(at + 1, tops.end());
  EXPECT_EQ(*(at + 1), window.m_hWnd);

  IVideoWindow* video = manager->VideoWindow.Get();
  OAHWND owner = 0;
  ASSERT_EQ(video->get_Owner(&owner), S_OK);
  EXPECT_EQ(reinterpret_cast<HWND>(owner), window.m_hWnd);
  LONG style = 0, visible = 0;
  ASSERT_EQ(video->get_WindowStyle(&style), S_OK);
  EXPECT_EQ(static_cast<DWORD>(style), WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  ASSERT_EQ(video->get_Visible(&visible), S_OK);
  EXPECT_EQ(visible, OATRUE);
  ComPtr<IVMRAspectRatioControl> aspect;
  ASSERT_EQ(manager->Renderer->QueryInterface(IID_IVMRAspectRatioControl, aspect.PutVoid()), S_OK);
  DWORD mode = 0;
  ASSERT_EQ(aspect->GetAspectRatioMode(&mode), S_OK);
  EXPECT_EQ(mode, VMR_ARMODE_LETTER_BOX);

  // Shown again on every refresh: nothing changes.
  ASSERT_TRUE(window.ShowVideo(true));
  HWND child = VideoChild(window.m_hWnd);
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(ui::IsVisible(child));

  ASSERT_NO_FATAL_FAILURE(RunUntilPictures(2));
  // Every size the user gives it: the video over the whole client area, the picture letter-boxed.
  for (auto [width, height] : {std::pair{600, 450}, std::pair{900, 300}, std::pair{300, 700}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    window.MoveWindow(100, 100, width, height);
    const RECT client = ClientOf(window.m_hWnd);
    RECT inParent = RectOf(child);
    ::MapWindowPoints(nullptr, window.m_hWnd, reinterpret_cast<POINT*>(&inParent), 2);
    EXPECT_EQ(inParent.left, client.left);
    EXPECT_EQ(inParent.top, client.top);
    EXPECT_EQ(inParent.right, client.right);
    EXPECT_EQ(inParent.bottom, client.bottom);

    const plat::ui::DisplayList list = ui::Painted(child);
    const plat::ui::DrawItem* image = FindImage(list);
    ASSERT_NE(image, nullptr) << "the video window shows no picture";
    LONG needed = 0;
    ComPtr<IBasicVideo> basic;
    ASSERT_EQ(manager->Renderer->QueryInterface(IID_IBasicVideo, basic.PutVoid()), S_OK);
    ASSERT_EQ(basic->GetCurrentImage(&needed, nullptr), S_OK);
    std::vector<LONG> dib((needed + 3) / 4);
    ASSERT_EQ(basic->GetCurrentImage(&needed, dib.data()), S_OK);
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
    ASSERT_EQ(image->width, header->biWidth);
    ASSERT_EQ(image->height, header->biHeight);
    // The picture shown is the renderer's, pixel for pixel (the DIB's rows run bottom up).
    const auto* bits = reinterpret_cast<const BYTE*>(dib.data()) + sizeof(BITMAPINFOHEADER);
    for (int y = 0; y < image->height; y += 37)
      for (int x = 0; x < image->width; x += 41) {
        const BYTE* px = bits + (std::size_t(image->height - 1 - y) * image->width + x) * 4;
        const DWORD rgb = (DWORD{px[2]} << 16) | (DWORD{px[1]} << 8) | px[0];
        ASSERT_EQ(image->pixels[std::size_t(y) * image->width + x], rgb) << x << "," << y;
      }
    // Letter box: the whole picture at its own proportions, centred, touching two sides.
    const LONG w = image->rect.right - image->rect.left, h = image->rect.bottom - image->rect.top;
    const LONG cw = client.right - client.left, ch = client.bottom - client.top;
    EXPECT_TRUE(w == cw || h == ch);
    EXPECT_LE(w, cw);
    EXPECT_LE(h, ch);
    EXPECT_NEAR(double(w) / h, double(image->width) / image->height, 0.02);
    EXPECT_NEAR(image->rect.left, (cw - w) / 2, 1);
    EXPECT_NEAR(image->rect.top, (ch - h) / 2, 1);
  }

  // Hidden, the window no longer owns the video window.
  ASSERT_TRUE(window.ShowVideo(false));
  EXPECT_FALSE(ui::IsVisible(window.m_hWnd));
  ASSERT_EQ(video->get_Owner(&owner), S_OK);
  EXPECT_EQ(owner, 0);
  ASSERT_EQ(video->get_Visible(&visible), S_OK);
  EXPECT_EQ(visible, OAFALSE);
  EXPECT_EQ(VideoChild(window.m_hWnd), nullptr);
}

TEST_F(PreviewWindowTest, EscAndTheCloseBoxHideItThroughTheMainDialogAndEnterDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(BuildDvPreview());
  ASSERT_TRUE(window.Create());
  ASSERT_TRUE(window.ShowVideo(true));
  ASSERT_TRUE(ui::PressKey(window.m_hWnd, VK_RETURN));
  ui::RunPending();
  EXPECT_TRUE(ui::IsVisible(window.m_hWnd));
  EXPECT_TRUE(main.previewCalls.empty());
  ASSERT_TRUE(ui::PressKey(window.m_hWnd, VK_ESCAPE));
  ASSERT_TRUE(ui::RunUntil([&] { return !main.previewCalls.empty(); }));
  EXPECT_EQ(main.previewCalls, std::vector<bool>{false});
  EXPECT_FALSE(ui::IsVisible(window.m_hWnd));
  EXPECT_TRUE(::IsWindow(window.m_hWnd)) << "hidden, not destroyed";
  ASSERT_TRUE(window.ShowVideo(true));
  ::SendMessageA(window.m_hWnd, WM_CLOSE, 0, 0);
  ui::RunPending();
  EXPECT_EQ(main.previewCalls, (std::vector<bool>{false, false}));
  EXPECT_FALSE(ui::IsVisible(window.m_hWnd));
  EXPECT_TRUE(::IsWindow(window.m_hWnd));
}

TEST_F(PreviewWindowTest, WithoutAVideoWindowItStaysHidden) {
  EXPECT_FALSE(window.ShowVideo(true)) << "no window yet";
  ASSERT_TRUE(window.Create());
  // The device graph is open but has no preview, so no video window.
  ASSERT_FALSE(manager->VideoWindow);
  EXPECT_FALSE(window.ShowVideo(true));
  EXPECT_FALSE(ui::IsVisible(window.m_hWnd));
  main.graph = nullptr;
  EXPECT_FALSE(window.ShowVideo(true));
  EXPECT_FALSE(ui::IsVisible(window.m_hWnd));
}

TEST_F(PreviewWindowTest, ItsPlaceAndSizeComeBackAtTheNextStart) {
  // A first start: the defaults, centred on the screen.
  ASSERT_TRUE(window.Create());
  const int workHeight = ::GetSystemMetrics(SM_CYFULLSCREEN);
  EXPECT_EQ(RectOf(window.m_hWnd).left, (::GetSystemMetrics(SM_CXFULLSCREEN) - 600) / 2);
  EXPECT_EQ(RectOf(window.m_hWnd).top, (workHeight - 450) / 2);
  EXPECT_EQ(RectOf(window.m_hWnd).right - RectOf(window.m_hWnd).left, 600);
  EXPECT_EQ(RectOf(window.m_hWnd).bottom - RectOf(window.m_hWnd).top, 450);
  window.MoveWindow(40, 60, 500, 380);
  // Minimised at the end, it keeps the place it had.
  window.ShowWindow(SW_MINIMIZE);
  window.DestroyWindow();
  ASSERT_TRUE(g_AppSettings.Save(kSettingsSection));

  // The next run loads the store from the registry.
  g_AppSettings = CAppSettings();
  ASSERT_TRUE(g_AppSettings.Load(kSettingsSection));
  CVideoWindow again(&main);
  ASSERT_TRUE(again.Create());
  const RECT r = RectOf(again.m_hWnd);
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.top, 60);
  EXPECT_EQ(r.right - r.left, 500);
  EXPECT_EQ(r.bottom - r.top, 380);
  again.DestroyWindow();
}

}  // namespace
