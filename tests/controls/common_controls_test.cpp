// The status bar, the progress bar, image lists and the extended combo box, as the main dialog
// uses them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/afxcmn.h"
#include "platform/ui/afxwin.h"
#include "platform/ui/test.h"

namespace {

namespace uit = plat::ui::test;
using plat::ui::DrawKind;

// Parent window for the controls under test; it keeps a record of the WM_COMMAND notifications
// they send.
class CParent : public CWnd {
 public:
  std::vector<std::pair<int, int>> commands;  // id, notification
  BOOL Make() {
    return CreateEx(0, AfxRegisterWndClass(0), "Main", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr);
  }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    // The low word is the control's id and the high word its notification code. The base class is
    // still called afterwards, so recording does not cut off the normal routing.
    commands.emplace_back(LOWORD(static_cast<DWORD>(wParam)), HIWORD(static_cast<DWORD>(wParam)));
    return CWnd::OnCommand(wParam, lParam);
  }
};

struct Main : ::testing::Test {
  CParent parent;
  // A fatal failure here makes gtest skip the test body, so no test runs against a missing parent.
  void SetUp() override { ASSERT_TRUE(parent.Make()); }
  void TearDown() override { parent.DestroyWindow(); }
};

// Picks the text items out of a painted display list in painting order; fills, frames and images
// are passed over.
std::vector<std::string> Texts(const plat::ui::DisplayList& list) {
  std::vector<std::string> out;
  for (const auto& item : list)
    if (item.kind == DrawKind::kText) out.push_back(item.text);
  return out;
}

TEST_F(Main, StatusBarPanesSitAtTheBottomAndKeepTextsOfAnyLength) {
  CStatusBarCtrl bar;
  // The rectangle is empty because CCS_BOTTOM makes the bar place itself: full client width, along
  // the bottom edge, with a height of its own.
  ASSERT_TRUE(bar.Create(WS_CHILD | WS_VISIBLE | CCS_BOTTOM, CRect(0, 0, 0, 0), &parent, 59393));
  CRect client, r;
  parent.GetClientRect(&client);
  bar.GetWindowRect(&r);
  parent.ScreenToClient(&r);
  EXPECT_EQ(r.bottom, client.bottom);
  EXPECT_EQ(r.Width(), client.Width());
  EXPECT_GT(r.Height(), 0);

  bar.SetSimple(FALSE);
  // Each entry is a pane's right edge, not its width, and -1 stretches the last pane to the end of
  // the bar. In a 400 pixel client area pane 0 ends at 300 and pane 1 runs from 300 to 400.
  int rights[] = {client.Width() - 100, -1};
  ASSERT_TRUE(bar.SetParts(2, rights));
  int back[2] = {};
  EXPECT_EQ(bar.GetParts(2, back), 2);
  EXPECT_EQ(back[0], client.Width() - 100);
  EXPECT_EQ(back[1], -1);
  CRect pane1;
  ASSERT_TRUE(bar.GetRect(1, &pane1));
  EXPECT_EQ(pane1.left, client.Width() - 100);
  EXPECT_EQ(pane1.right, client.Width());

  ASSERT_TRUE(bar.SetText("Ready", 0, 0));
  ASSERT_TRUE(bar.SetText("Recording...", 1, 0));
  EXPECT_FALSE(bar.SetText("nowhere", 2, 0)) << "no third pane";
  EXPECT_EQ(bar.GetText(0), "Ready");
  EXPECT_EQ(bar.GetText(1), "Recording...");
  EXPECT_EQ(Texts(uit::Painted(bar.m_hWnd)), (std::vector<std::string>{"Ready", "Recording..."}));

  // A long text (a path, say) comes back whole: the length is asked first.
  const std::string path = "Capture to " + std::string(300, 'x') + "\\clip.mpg";
  bar.SetText(path.c_str(), 0, 0);
  EXPECT_EQ(bar.GetTextLength(0), static_cast<int>(path.size()));
  EXPECT_EQ(bar.GetText(0), path);

  // The parent grows: the bar follows its bottom when told of the new size.
  parent.SetWindowPos(nullptr, 0, 0, 400, 360, SWP_NOMOVE | SWP_NOZORDER);
  // The zeros carry no size: the bar reads the parent's client area itself. Without this message
  // it would stay at the old bottom edge.
  bar.SendMessage(WM_SIZE, 0, 0);
  parent.GetClientRect(&client);
  bar.GetWindowRect(&r);
  parent.ScreenToClient(&r);
  EXPECT_EQ(r.bottom, client.bottom);
}

TEST_F(Main, ProgressBarHoldsItsPositionInTheRangeAndPaintsTheShare) {
  CProgressCtrl progress;
  ASSERT_TRUE(progress.Create(WS_CHILD | WS_VISIBLE, CRect(24, 200, 226, 212), &parent, 1017));
  progress.SetRange32(0, 600);
  EXPECT_EQ(progress.SetPos(150), 0) << "the previous position";
  EXPECT_EQ(progress.GetPos(), 150);
  int low = -1, high = -1;
  progress.GetRange(low, high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 600);
  // 900 lies beyond the upper limit of 600 and is clamped, not refused.
  progress.SetPos(900);
  EXPECT_EQ(progress.GetPos(), 600) << "held to the range";
  progress.SetRange32(0, 300);
  EXPECT_EQ(progress.GetPos(), 300) << "a smaller range moves the position in";
  progress.SetPos(75);
  plat::ui::DisplayList list = uit::Painted(progress.m_hWnd);
  // The client area, the frame, then the filled quarter inside the frame.
  ASSERT_GE(list.size(), 3u);
  // The filled part is painted last, so it is the final item of the list.
  const auto& bar = list.back();
  EXPECT_EQ(bar.kind, DrawKind::kFill);
  EXPECT_EQ(bar.color, GetSysColor(COLOR_HIGHLIGHT));
  // The control is 226 - 24 = 202 pixels wide, and the frame takes one on each side. Position 75
  // of 300 is a quarter of the remaining 200, so 50 pixels are filled.
  EXPECT_EQ(bar.rect.right - bar.rect.left, (202 - 2) / 4);
  // With both limits equal there is no share to work out; the position drops to 0 and no highlight
  // fill is painted.
  progress.SetRange32(0, 0);
  EXPECT_EQ(progress.GetPos(), 0);
  EXPECT_NE(uit::Painted(progress.m_hWnd).back().color, GetSysColor(COLOR_HIGHLIGHT)) << "an empty range shows nothing";
}

// A strip of solid 16x16 images: image i is grey level 10 * (i + 1); pixel (0, 0) of the
// first image is the mask colour.
HBITMAP Strip(int count) {
  std::vector<DWORD> pixels(static_cast<std::size_t>(16 * count * 16));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16 * count; ++x) {
      // x / 16 is the image a column belongs to. Column 20 lies in image 1, so its grey is 10 * 2
      // = 20, or 0x141414.
      const DWORD g = static_cast<DWORD>(10 * (x / 16 + 1));
      pixels[static_cast<std::size_t>(y * 16 * count + x)] = (g << 16) | (g << 8) | g;
    }
  return CreateBitmap(16 * count, 16, 1, 32, pixels.data());
}

TEST(ImageList, CutsABitmapIntoImagesAndDrawsThem) {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 0, 0);
  ASSERT_NE(list, nullptr);
  HBITMAP strip = Strip(6);
  // CLR_DEFAULT takes the mask colour from the top left pixel. The 96 pixel strip is cut by the
  // list's 16 pixel width into six images, and the list grows from its initial size of 0.
  EXPECT_EQ(ImageList_AddMasked(list, strip, CLR_DEFAULT), 0);
  EXPECT_EQ(ImageList_AddMasked(list, strip, CLR_DEFAULT), 6) << "the first index of the new images";
  EXPECT_EQ(ImageList_GetImageCount(list), 12);
  int cx = 0, cy = 0;
  ASSERT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
  EXPECT_EQ(cx, 16);
  EXPECT_EQ(cy, 16);
  EXPECT_EQ(ImageList_AddMasked(list, nullptr, CLR_NONE), -1);
  EXPECT_TRUE(ImageList_Destroy(list));
  EXPECT_FALSE(ImageList_Destroy(list)) << "destroyed once";
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
  // The list copies the pixels and does not take over the bitmap, so the strip is still the test's
  // to delete.
  DeleteObject(reinterpret_cast<HGDIOBJ>(strip));
}

TEST_F(Main, ComboBoxExItemsCarryImagesTextsAndDataAndTheUserChoosesThem) {
  CComboBoxEx kinds;
  ASSERT_TRUE(kinds.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, CRect(24, 68, 104, 158), &parent, 1001));
  CImageList images;
  ASSERT_TRUE(images.Create(16, 16, ILC_COLOR24 | ILC_MASK, 0, 0));
  CBitmap strip;
  // Attach hands the bitmap to the CBitmap, whose destructor deletes it; that is why there is no
  // DeleteObject here.
  strip.Attach(reinterpret_cast<HGDIOBJ>(Strip(6)));
  EXPECT_EQ(images.Add(&strip, CLR_DEFAULT), 0);
  kinds.SetImageList(&images);
  EXPECT_EQ(kinds.GetImageList(), images.GetSafeHandle());

  const char* names[] = {"Composite", "S-Video", "DV Camera"};
  for (int kind = 0; kind < 3; ++kind) {
    COMBOBOXEXITEM item{};
    item.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE | CBEIF_LPARAM;
    // An index of -1 appends, so each item lands at the position equal to its kind.
    item.iItem = -1;
    item.pszText = const_cast<char*>(names[kind]);
    item.iImage = item.iSelectedImage = kind;
    item.lParam = kind;
    EXPECT_EQ(kinds.InsertItem(&item), kind);
  }
  // One more at the front, as the device list's "[No selection]".
  COMBOBOXEXITEM none{};
  none.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE;
  none.iItem = 0;
  none.pszText = const_cast<char*>("[No selection]");
  none.iImage = none.iSelectedImage = 5;
  EXPECT_EQ(kinds.InsertItem(&none), 0);
  EXPECT_EQ(uit::Items(kinds.m_hWnd), (std::vector<std::string>{"[No selection]", "Composite", "S-Video", "DV Camera"}));
  // The insertion at the front moved the others down by one: DV Camera is now item 3 but keeps its
  // data value of 2.
  EXPECT_EQ(kinds.GetItemData(3), 2u);

  // Eight bytes hold seven characters and the terminator, one or more too few for "DV Camera".
  char text[8];
  COMBOBOXEXITEM got{};
  got.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE | CBEIF_LPARAM;
  got.iItem = 3;
  got.pszText = text;
  got.cchTextMax = sizeof(text);
  ASSERT_TRUE(kinds.GetItem(&got));
  EXPECT_STREQ(text, "DV Came") << "cut to the buffer";
  EXPECT_EQ(got.iImage, 2);
  EXPECT_EQ(got.iSelectedImage, 2);
  EXPECT_EQ(got.lParam, 2);

  // The user's choice: the parent hears it from the control's own id; the image is the item's.
  parent.commands.clear();
  ASSERT_TRUE(uit::ChooseItem(kinds.m_hWnd, "S-Video"));
  uit::RunPending();
  EXPECT_EQ(uit::Selection(kinds.m_hWnd), 2);
  // Searches the record instead of comparing all of it, since choosing an item may send other
  // notifications besides the selection change.
  EXPECT_NE(std::find(parent.commands.begin(), parent.commands.end(), std::make_pair(1001, int{CBN_SELCHANGE})),
            parent.commands.end());
  auto painted = uit::Painted(kinds.m_hWnd);
  auto image = std::find_if(painted.begin(), painted.end(), [](const auto& i) { return i.kind == DrawKind::kImage; });
  ASSERT_NE(image, painted.end());
  EXPECT_EQ(image->width, 16);
  // S-Video is item 2 but has image 1, so painting by item index would give grey 30 instead. Image
  // 0 would not do for this check, as its grey is the mask colour.
  EXPECT_EQ(image->pixels.front(), 0x141414u) << "image 1 (grey 20) for S-Video";

  // Returns the number of items left. The selection stays on S-Video, whose index falls from 2 to
  // 1.
  EXPECT_EQ(kinds.DeleteItem(0), 3);
  got.iItem = 0;
  ASSERT_TRUE(kinds.GetItem(&got));
  EXPECT_EQ(got.iImage, 0) << "the images moved with their items";
  EXPECT_EQ(kinds.GetCurSel(), 1);
  kinds.ResetContent();
  EXPECT_EQ(kinds.GetCount(), 0);
  // The structure still has its mask and buffer from before, so the call fails because the list is
  // empty and not because the request is incomplete.
  got.iItem = 0;
  EXPECT_FALSE(kinds.GetItem(&got));
}

}  // namespace
