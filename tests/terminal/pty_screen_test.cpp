// The harness itself, on a shell: what the program prints lands on the emulated screen with its
// colours, and keys typed reach the program through the terminal.
#include <gtest/gtest.h>

#include "platform/base/clock.h"
#include "tests/terminal/pty_screen.h"

namespace {

constexpr LONGLONG kWait = 60 * plat::clock::kUnitsPerSecond;

TEST(PtyScreen, ReadsTextAndColoursAndSendsKeys) {
  // The shell prints a red-on-blue word at row 3, column 5, then echoes one line it reads.
  ptyterm::PtyScreen term({.program = "/bin/sh",
                           .args = {"-c", "printf '\\033[2J\\033[3;5H\\033[31;44mword\\033[0m\\n'; "
                                          "read line; printf 'got:%s\\n' \"$line\"; exit 3"},
                           .env = {{"TERM", "xterm-256color"}},
                           .rows = 24,
                           .cols = 80});
  ASSERT_TRUE(term.Started());
  ASSERT_TRUE(term.WaitForText("word", kWait)) << term.Text();
  EXPECT_EQ(term.Find("word"), (ptyterm::Pos{2, 4}));
  const ptyterm::Cell cell = term.CellAt({2, 4});
  EXPECT_EQ(cell.text, "w");
  EXPECT_GT(cell.fg.r, 100);
  EXPECT_LT(cell.fg.b, 100);
  EXPECT_GT(cell.bg.b, 100);
  EXPECT_LT(cell.bg.r, 100);
  term.Type("hello");
  term.Key(VTERM_KEY_ENTER);
  ASSERT_TRUE(term.WaitForText("got:hello", kWait)) << term.Text();
  const auto status = term.WaitForExit(kWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
}

// The emulator sees each DEC private mode on its own, however the pieces of output fall.
TEST(PtyScreen, SplitsPrivateModeSetsIntoOneSequenceEach) {
  const std::string output = "a\x1b[?1006;1000hb\x1b[?25l\x1b[1;2Hc\x1b[?1006;1000l";
  const std::string split = "a\x1b[?1006h\x1b[?1000hb\x1b[?25l\x1b[1;2Hc\x1b[?1006l\x1b[?1000l";
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, output.size()}) {
    ptyterm::ModeSplitter splitter;
    std::string fed;
    for (std::size_t at = 0; at < output.size(); at += piece)
      fed += splitter.Feed(output.data() + at, std::min(piece, output.size() - at));
    EXPECT_EQ(fed, split) << "pieces of " << piece;
  }
  // The mouse modes as ncurses sets them reach the emulator, which then reports clicks.
  ptyterm::PtyScreen term({.program = "/bin/sh",
                           .args = {"-c", "printf '\\033[?1006;1000hready\\n'; read line; exit 0"},
                           .env = {{"TERM", "xterm-256color"}},
                           .rows = 24,
                           .cols = 80});
  ASSERT_TRUE(term.WaitForText("ready", kWait)) << term.Text();
  EXPECT_TRUE(term.MouseReported());
}

}  // namespace
