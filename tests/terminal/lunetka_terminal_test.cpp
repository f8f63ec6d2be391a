// Lunetka as a person runs it in a terminal: keys and clicks in, the screen read back, on the real
// stack with the emulated box that the program plugs in at start.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/terminal/lunetka_terminal.h"

namespace lunetka_terminal {
namespace {

using LunetkaWithoutTerminal = LunetkaTerminal;

// The test pattern's bars, left to right, as their colours' channels above or below half: white,
// yellow, cyan, green, magenta, red, blue, black (75 % bars, whatever palette the cells use).
int BarOf(const ptyterm::Rgb& c) {
  constexpr int kHalf = 96;
  const int bits = (c.r >= kHalf ? 4 : 0) | (c.g >= kHalf ? 2 : 0) | (c.b >= kHalf ? 1 : 0);
  constexpr int kByBits[8] = {7, 6, 3, 2, 5, 4, 1, 0};  // rgb bits -> bar
  return kByBits[bits];
}

// The bars that a row of picture cells shows, left to right: runs of one colour two cells or
// wider (a narrower one is an edge the scaling blended).
std::vector<int> BarsAcross(const std::vector<ptyterm::Cell>& cells) {
  std::vector<int> bars;
  for (std::size_t at = 0; at < cells.size();) {
    const int bar = BarOf(cells[at].fg);
    std::size_t end = at;
    while (end < cells.size() && BarOf(cells[end].fg) == bar) ++end;
    if (end - at >= 2 && (bars.empty() || bars.back() != bar)) bars.push_back(bar);
    at = end;
  }
  return bars;
}

// The picture's middle row: the widest run of half-block cells on the middle one of the rows that
// hold a picture (the preview's).
std::vector<ptyterm::Cell> PictureRow(const ptyterm::PtyScreen& screen) {
  constexpr char kHalfBlock[] = "\u2580";
  constexpr std::size_t kPictureWidth = 24;
  std::vector<std::vector<ptyterm::Cell>> rows;
  for (int row = 0; row < screen.Rows(); ++row) {
    std::vector<ptyterm::Cell> widest, run;
    for (int col = 0; col <= screen.Cols(); ++col) {
      const ptyterm::Cell cell = col < screen.Cols() ? screen.CellAt({row, col}) : ptyterm::Cell{};
      if (cell.text == kHalfBlock) {
        run.push_back(cell);
        continue;
      }
      if (run.size() > widest.size()) widest = run;
      run.clear();
    }
    if (widest.size() >= kPictureWidth) rows.push_back(widest);
  }
  return rows.empty() ? std::vector<ptyterm::Cell>{} : rows[rows.size() / 2];
}

std::string Describe(const std::vector<ptyterm::Cell>& cells) {
  std::string text;
  for (const auto& c : cells) text += std::to_string(BarOf(c.fg));
  return text;
}

// The preview window shows the box's composite input: its cells across the picture give the
// pattern's bars in their order.
TEST_F(LunetkaTerminal, ThePreviewShowsTheTestPatternsBarsInOrder) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitForText("Video signal detected"));
  ASSERT_TRUE(ClickOn("Preview"));
  ASSERT_TRUE(WaitForText("[x]Preview"));
  // The preview opens behind the main dialog: a click on its caption brings it forward.
  ASSERT_TRUE(ClickOn("Lunetka Pre"));
  ASSERT_TRUE(WaitForText("Lunetka Preview"));
  std::vector<int> bars;
  const bool inOrder = WaitUntil([&] {
    bars = BarsAcross(PictureRow(Screen()));
    return bars == std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7};
  });
  EXPECT_TRUE(inOrder) << "bars across the picture: " << Describe(PictureRow(Screen()));
  EXPECT_EQ(Quit(), 0);
}

TEST_F(LunetkaWithoutTerminal, SaysSoAndExitsWithAFailure) {
  const Unattended run = RunWithoutTerminal();
  ASSERT_NE(run.status, -1) << "the program did not end:\n" << run.output;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_NE(WEXITSTATUS(run.status), 0) << run.output;
  EXPECT_NE(run.output.find("terminal"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace lunetka_terminal
