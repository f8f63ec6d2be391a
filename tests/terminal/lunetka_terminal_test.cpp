// Lunetka as a person runs it in a terminal: keys and clicks in, the screen read back, on the real
// stack with the emulated box that the program plugs in at start.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/mpeg_check.h"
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

// What the main dialog's capture line says: the recorded time in seconds and the file's size in MB.
struct CaptureLine {
  double seconds = -1;
  double megabytes = -1;
};
CaptureLine ReadCaptureLine(const std::string& screen) {
  static const std::regex kRecorded(R"(Recorded: (\d+):(\d\d):(\d\d(\.\d)?))");
  static const std::regex kSize(R"(Size: (\d+(\.\d+)?) MB)");
  CaptureLine line;
  std::smatch m;
  if (std::regex_search(screen, m, kRecorded))
    line.seconds = std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]);
  if (std::regex_search(screen, m, kSize)) line.megabytes = std::stod(m[1]);
  return line;
}

// The main dialog on the screen, driven as a person would.
class LunetkaCapture : public LunetkaTerminal {
 protected:
  // Browse for the destination and type the file's name into the save dialog.
  void ChooseFile(const std::string& name) {
    ASSERT_TRUE(ClickOn("Browse...", 1));
    ASSERT_TRUE(WaitForText("Output File"));
    Type(name);
    Press(VTERM_KEY_ENTER);
    ASSERT_TRUE(WaitForText("C:\\" + name));
  }
  // Start; the capture line shows the time and the size growing.
  void StartAndWatch() {
    ASSERT_TRUE(ClickOn("Start"));
    ASSERT_TRUE(WaitForText("Recording..."));
    CaptureLine first;
    ASSERT_TRUE(WaitUntil([&] {
      first = ReadCaptureLine(Screen().Text());
      return first.seconds >= 1 && first.megabytes > 0;
    })) << "no time and size while recording";
    CaptureLine later;
    EXPECT_TRUE(WaitUntil([&] {
      later = ReadCaptureLine(Screen().Text());
      return later.seconds >= first.seconds + 1 && later.megabytes > first.megabytes;
    })) << "the time and the size stay at " << first.seconds << " s, " << first.megabytes << " MB";
  }
  // Clicks into the edit that shows `text` until its caret stands in it (a page may take the
  // click before its controls are ready).
  bool FocusEdit(const std::string& text) {
    const bool focused = WaitUntil([&] {
      const auto at = Screen().Find(text);
      if (!at) return false;
      const ptyterm::Pos caret = Screen().CursorAt();
      if (caret.row == at->row && caret.col > at->col && caret.col < at->col + 16) return true;
      ClickOn(text);
      return false;
    });
    if (!focused) ADD_FAILURE() << "no caret in the edit showing " << text;
    return focused;
  }
  void Stop() {
    ASSERT_TRUE(ClickOn("Stop"));
    ASSERT_TRUE(WaitUntil([&] { return Screen().Find("Start") && !Screen().Find("Recording..."); }));
  }
  // The file the program wrote on drive C, checked against what the box sent.
  Bytes ExpectWhatTheBoxSent(const std::string& name, std::size_t atLeast) {
    const Bytes file = ReadFile(DriveC() + "/" + name);
    EXPECT_GE(file.size(), atLeast) << name;
    EXPECT_TRUE(FindInRecord(file, Record()).has_value()) << name << " is not what the box sent";
    return file;
  }
};

// Composite into an MPEG file: Start, the time and size grow, Stop, Exit; the file on drive C is
// what the box sent.
TEST_F(LunetkaCapture, CapturesCompositeIntoAnMpegFile) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitForText("Video signal detected"));
  // The lists fill as the device comes up: their choices show once the dialog has drawn them.
  EXPECT_TRUE(WaitForText("[Composite")) << "the source";
  EXPECT_TRUE(WaitForText("[MPEG File")) << "the destination";
  ASSERT_NO_FATAL_FAILURE(ChooseFile("capture.mpg"));
  ASSERT_NO_FATAL_FAILURE(StartAndWatch());
  ASSERT_NO_FATAL_FAILURE(Stop());
  EXPECT_EQ(Quit(), 0);
  ExpectWhatTheBoxSent("capture.mpg", 200'000);
}

// The box unplugged from the machine's panel while it records: the program says so.
TEST_F(LunetkaCapture, TellsOfTheBoxUnpluggedDuringACapture) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitForText("Video signal detected"));
  ASSERT_NO_FATAL_FAILURE(ChooseFile("unplugged.mpg"));
  ASSERT_NO_FATAL_FAILURE(StartAndWatch());
  Press(static_cast<VTermKey>(VTERM_KEY_FUNCTION(12)));
  ASSERT_TRUE(WaitForText("plugged in"));
  ASSERT_TRUE(ClickOn("Unplug"));
  ASSERT_TRUE(WaitForText("There are no compatible video devices connected"));
  EXPECT_TRUE(WaitUntil([&] { return !Screen().Find("Recording...") && Screen().Find("Start"); }))
      << "the capture goes on without the box";
  ASSERT_TRUE(ClickOn("Close"));
  EXPECT_EQ(Quit(), 0);
  ExpectWhatTheBoxSent("unplugged.mpg", 100'000);
}

// The bit rate changed on the settings sheet reaches the next capture's sequence headers.
TEST_F(LunetkaCapture, TheBitRateSetOnTheSettingsSheetReachesTheNextCapture) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitForText("Video signal detected"));
  ASSERT_NO_FATAL_FAILURE(ChooseFile("before.mpg"));
  ASSERT_NO_FATAL_FAILURE(StartAndWatch());
  ASSERT_NO_FATAL_FAILURE(Stop());

  ASSERT_TRUE(ClickOn("Settings..."));
  ASSERT_TRUE(WaitForText("[Duration]"));
  ASSERT_TRUE(ClickOn("[Capture]"));
  // A constant bit rate, so that the headers carry the bit rate itself rather than the peak:
  // Shift+Tab from the bit rate goes back to its control's list, where Up chooses the entry above.
  ASSERT_TRUE(FocusEdit("[6500"));
  Press(VTERM_KEY_TAB, VTERM_MOD_SHIFT);
  Press(VTERM_KEY_UP);
  ASSERT_TRUE(WaitForText("[Constant"));
  ASSERT_TRUE(FocusEdit("[6500"));
  Press(VTERM_KEY_END);
  for (int i = 0; i < 4; ++i) Press(VTERM_KEY_BACKSPACE);
  Type("4000");
  ASSERT_TRUE(WaitForText("[4000"));
  ASSERT_TRUE(ClickOn("OK"));
  ASSERT_TRUE(WaitForText("Bitrate: 4000 Kbps"));

  ASSERT_NO_FATAL_FAILURE(ChooseFile("after.mpg"));
  ASSERT_NO_FATAL_FAILURE(StartAndWatch());
  ASSERT_NO_FATAL_FAILURE(Stop());
  EXPECT_EQ(Quit(), 0);

  // Sequence header bit rates are in units of 400 bit/s.
  constexpr std::uint32_t kDefaultPeak = 8'000'000 / 400;
  constexpr std::uint32_t kChosen = 4'000'000 / 400;
  const std::pair<const char*, std::uint32_t> files[] = {{"before.mpg", kDefaultPeak}, {"after.mpg", kChosen}};
  for (const auto& [name, bitRate] : files) {
    const Bytes file = ExpectWhatTheBoxSent(name, 100'000);
    const streamcheck::MpegReport report = streamcheck::CheckMpegStream(file);
    EXPECT_TRUE(report.ok()) << name << ": " << report.Describe();
    EXPECT_GT(report.video.sequenceHeaders, 1u) << name;
    ASSERT_TRUE(report.video.sequence.has_value()) << name;
    EXPECT_EQ(report.video.sequence->bitRate, bitRate) << name;
  }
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
