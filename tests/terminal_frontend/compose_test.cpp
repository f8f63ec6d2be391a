// Composition: what a person sees of the windows on the grid.
#include <gtest/gtest.h>

#include "platform/terminal/palette.h"
#include "platform/terminal/input.h"
#include "platform/ui/wingdi.h"
#include "tests/terminal_frontend/term_fixture.h"

#define NCURSES_NOMACROS
#include <curses.h>

namespace term_test {
namespace {

TEST_F(FormTest, DialogShowsItsCaptionAndTextsAtTheCellsOfItsTemplateUnits) {
  const td::Grid g = GridWhen([](const td::Grid& g) { return g.Find("Name:", nullptr, nullptr) && g.Find("Cancel", nullptr, nullptr); });
  const td::Placed* form = PlacedOf(dialog);
  ASSERT_NE(form, nullptr);
  const int oc = form->originCol, orow = form->originRow;
  int col = 0, row = 0;
  // The caption in the frame's top row.
  ASSERT_TRUE(g.Find("Term Form", &col, &row));
  EXPECT_EQ(row, orow - 1);
  // A cell is 4 x 8 dialog units: the label at (8, 8) is two cells right, one row down.
  ASSERT_TRUE(g.Find("Name:", &col, &row));
  EXPECT_EQ(col, oc + 2);
  EXPECT_EQ(row, orow + 1);
  // The edit at (48, 6), 100 wide, has its border on its one row.
  EXPECT_EQ(g.At(oc + 12, orow + 1).ch, U'[');
  EXPECT_EQ(g.At(oc + 36, orow + 1).ch, U']');
  // The check box's box and its label at (48, 24).
  ASSERT_TRUE(g.Find("Loud", &col, &row));
  EXPECT_EQ(row, orow + 3);
  EXPECT_EQ(col, oc + 15);
  EXPECT_EQ(g.At(oc + 12, orow + 3).ch, U'[');
  EXPECT_EQ(g.At(oc + 14, orow + 3).ch, U']');
  // The buttons at (48, 40) and (100, 40), 14 units high, on the row of their middle.
  ASSERT_TRUE(g.Find("[   OK   ]", &col, &row));
  EXPECT_EQ(col, oc + 12);
  EXPECT_EQ(row, orow + 5);
  ASSERT_TRUE(g.Find("[  Cancel  ]", &col, &row));
  EXPECT_EQ(col, oc + 25);
  EXPECT_EQ(row, orow + 5);
  // The dialog's face and the caption bar of the foreground window have colours.
  EXPECT_NE(g.At(oc, orow).bg, td::kDefaultColour);
  EXPECT_NE(g.At(oc, orow - 1).bg, g.At(oc, orow).bg);
}

TEST_F(FormTest, TheFocusMarkMovesWithTabAndShiftTab) {
  int col = 0, row = 0;
  const td::Placed* form = nullptr;
  // The edit has the focus first: the terminal's cursor is in it.
  td::Grid g = GridWhen([&](const td::Grid& g) { return g.cursorCol >= 0; });
  form = PlacedOf(dialog);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(g.cursorRow, form->originRow + 1);
  EXPECT_EQ(g.cursorCol, form->originCol + 13);

  auto loudMarked = [&](const td::Grid& g) { return g.Find("Loud", &col, &row) && Reversed(g, col, row, 4); };
  auto okMarked = [&](const td::Grid& g) { return g.Find("OK", &col, &row) && Reversed(g, col, row, 2); };
  // The mark moves once both controls have painted again.
  auto onLoud = [&](const td::Grid& g) { return loudMarked(g) && !okMarked(g) && g.cursorCol == -1; };
  auto onOk = [&](const td::Grid& g) { return okMarked(g) && !loudMarked(g) && g.cursorCol == -1; };
  ASSERT_EQ(td::PostKey(td::Key{'\t', false}), td::KeyResult::kPosted);
  EXPECT_TRUE(onLoud(GridWhen(onLoud))) << "the check box marked, no caret outside the edit";
  td::PostKey(td::Key{'\t', false});
  EXPECT_TRUE(onOk(GridWhen(onOk)));
  td::PostKey(td::Key{KEY_BTAB, true});
  EXPECT_TRUE(onLoud(GridWhen(onLoud)));
}

TEST_F(FormTest, ASmallTerminalScrollsToTheFocusedControl) {
  // Four rows show the dialog's top; the Cancel button comes into view with the focus.
  td::Grid g = GridWhen([](const td::Grid& g) { return g.Find("Name:", nullptr, nullptr); }, 80, 4);
  EXPECT_FALSE(g.Find("Cancel", nullptr, nullptr));
  for (int i = 0; i < 3; ++i) td::PostKey(td::Key{'\t', false});
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Focus(dialog) == uit::FindControl(dialog, IDCANCEL); }));
  g = GridWhen([](const td::Grid& g) { return g.Find("Cancel", nullptr, nullptr); }, 80, 4);
  EXPECT_TRUE(g.Find("Cancel", nullptr, nullptr));
  EXPECT_FALSE(g.Find("Name:", nullptr, nullptr));

}

// A window that shows colour bars, one pixel each, as a renderer draws a picture.
constexpr DWORD kBars[] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

LRESULT BarsProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    // 8 x 2 pixels over 8 x 2 cells.
    DWORD pixels[16];
    for (int i = 0; i < 16; ++i) pixels[i] = kBars[i % 8];
    plat::ui::DrawPixels(dc, 0, 0, 8 * td::kCellWidth, 2 * td::kCellHeight, 8, 2, pixels);
    EndPaint(w, &ps);
    return 0;
  }
  return DefWindowProcA(w, message, wParam, lParam);
}

HWND MakeBars() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &BarsProc;
  wc.lpszClassName = "TermBars";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "TermBars", "Bars", WS_POPUP | WS_VISIBLE, 6 * td::kCellWidth, 2 * td::kCellHeight,
                           8 * td::kCellWidth, 2 * td::kCellHeight, nullptr, nullptr, nullptr, nullptr);
  uit::Painted(w);
  return w;
}

TEST(Compose, APictureShowsItsBarsInOrderInColourCellsOrShades) {
  HWND bars = MakeBars();
  ASSERT_NE(bars, nullptr);
  td::View view;
  const td::Grid colour = td::Compose(td::TakeScene(), 40, 10, view, td::Style{true, true});
  for (int i = 0; i < 8; ++i) {
    const td::Cell& c = colour.At(6 + i, 2);
    EXPECT_EQ(c.ch, U'▀') << i;
    EXPECT_EQ(c.fg, kBars[i]) << i;
    EXPECT_EQ(c.bg, kBars[i]) << i;
  }
  // Without colours, shades from light to dark.
  const td::Grid shades = td::Compose(td::TakeScene(), 40, 10, view, td::Style{false, true});
  const std::u32string ramp = U" ░▒▓█";
  for (int i = 1; i < 8; ++i)
    EXPECT_LE(ramp.find(shades.At(6 + i, 2).ch), ramp.find(shades.At(6 + i - 1, 2).ch)) << i;
  EXPECT_EQ(shades.At(6, 2).ch, U'█');
  EXPECT_EQ(shades.At(13, 2).ch, U' ');
  DestroyWindow(bars);
}

// A window of 20 x 10 cells at the screen's origin painting `items`.
td::Scene SceneOf(std::vector<plat::ui::DrawItem> items) {
  plat::ui::detail::WindowSnapshot w;
  w.handle = reinterpret_cast<HWND>(0x100);
  w.className = "Painted";
  w.style = WS_POPUP | WS_VISIBLE;
  w.window = w.client = RECT{0, 0, 20 * td::kCellWidth, 10 * td::kCellHeight};
  w.painted = std::move(items);
  td::Scene scene;
  scene.tops.push_back(std::move(w));
  return scene;
}

plat::ui::DrawItem TextAt(int row, int cols, const std::string& text, UINT flags, int rows = 1) {
  plat::ui::DrawItem i;
  i.kind = plat::ui::DrawKind::kText;
  i.rect = RECT{0, row * td::kCellHeight, cols * td::kCellWidth, (row + rows) * td::kCellHeight};
  i.text = text;
  i.flags = flags;
  return i;
}

TEST(Compose, TextRunsAlignAndCutAsTheirFlagsSay) {
  struct Case {
    std::string text;
    UINT flags;
    std::string shown;  // the first 10 cells of the row
  };
  const Case cases[] = {
      {"left", DT_LEFT | DT_SINGLELINE, "left      "},
      {"mid", DT_CENTER | DT_SINGLELINE, "   mid    "},
      {"right", DT_RIGHT | DT_SINGLELINE, "     right"},
      {"a long text here", DT_END_ELLIPSIS | DT_SINGLELINE, "a long te\u2026"},
      {"C:\\Dir\\sub\\f.mpg", DT_PATH_ELLIPSIS | DT_SINGLELINE, "C:\\\u2026\\f.mpg"},
      {"cut without", DT_SINGLELINE, "cut withou"},
  };
  std::vector<plat::ui::DrawItem> items;
  for (std::size_t i = 0; i < std::size(cases); ++i) items.push_back(TextAt(static_cast<int>(i), 10, cases[i].text, cases[i].flags));
  // Words wrap onto the rows of a taller run; grey text is dim.
  items.push_back(TextAt(7, 8, "one two three", DT_WORDBREAK, 2));
  items.back().color = RGB(128, 128, 128);
  td::View view;
  const td::Grid g = td::Compose(SceneOf(items), 20, 10, view, td::Style{});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::u32string row = td::FromUtf8(g.Row(static_cast<int>(i)));
    EXPECT_EQ(td::ToUtf8(row.substr(0, 10)), cases[i].shown) << cases[i].text;
  }
  EXPECT_EQ(td::FromUtf8(g.Row(7)).substr(0, 8), U"one two ");
  EXPECT_EQ(td::FromUtf8(g.Row(8)).substr(0, 8), U"three   ");
  EXPECT_TRUE(g.At(0, 8).attr & td::kDim);
}

TEST(Compose, ColoursGoToTheNearestOfThePalette) {
  struct Case {
    std::uint32_t rgb;
    int colours;
    int index;
  };
  const Case cases[] = {
      {0xFFFFFF, 256, 231}, {0x000000, 256, 16}, {0xFF0000, 256, 196}, {0x808080, 256, 244},
      {0x0A246A, 256, 17},  {0xFF0000, 8, 1},    {0xD4D0C8, 8, 7},     {0xD4D0C8, 16, 7},
      {0xFFFFFF, 16, 15},   {0xFFFFFF, 8, 7},    {0x0A246A, 8, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(td::NearestColour(c.rgb, c.colours), c.index) << std::hex << c.rgb << " in " << std::dec << c.colours;
}

}  // namespace
}  // namespace term_test
