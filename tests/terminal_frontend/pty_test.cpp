// The front end on a pseudo-terminal: ncurses draws on the slave, a terminal emulator on the
// master reads the screen back and sends keys and the mouse.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "platform/terminal/frontend.h"
#include "platform/terminal/grid.h"
#include "tests/terminal_frontend/term_fixture.h"

namespace term_test {
namespace {

constexpr int kRows = 25;
constexpr int kCols = 80;

// The terminal on the master side: everything the front end writes goes into the emulator.
class Pty {
 public:
  Pty() {
    winsize size{kRows, kCols, 0, 0};
    ok_ = openpty(&master_, &slave_, nullptr, nullptr, &size) == 0;
    vt_ = vterm_new(kRows, kCols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    if (ok_) reader_ = std::thread([this] { Read(); });
  }
  ~Pty() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (ok_) {
      close(master_);
      close(slave_);
    }
    vterm_free(vt_);
  }
  bool ok() const { return ok_; }
  int slave() const { return slave_; }

  std::string Screen() {
    std::lock_guard<std::mutex> g(mutex_);
    std::u32string all;
    int rows = 0, cols = 0;
    vterm_get_size(vt_, &rows, &cols);
    for (int row = 0; row < rows; ++row) {
      for (int col = 0; col < cols; ++col) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
        all += cell.chars[0] ? static_cast<char32_t>(cell.chars[0]) : U' ';
      }
      all += U'\n';
    }
    return td::ToUtf8(all);
  }
  bool ScreenShows(const std::string& text) {
    return uit::WaitUntil([&] { return Screen().find(text) != std::string::npos; });
  }
  // The terminal's new size, as a window manager sets it and tells the program.
  void Resize(int rows, int cols) {
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
    {
      std::lock_guard<std::mutex> g(mutex_);
      vterm_set_size(vt_, rows, cols);
    }
    kill(getpid(), SIGWINCH);
  }
  void Send(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

 private:
  void Read() {
    char buffer[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(master_, buffer, sizeof(buffer));
      if (n <= 0) continue;
      {
        std::lock_guard<std::mutex> g(mutex_);
        vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
      }
      // The screen has changed: waits look again.
      plat::ui::detail::NoteActivity();
    }
  }

  bool ok_ = false;
  int master_ = -1, slave_ = -1;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

TEST_F(FormTest, OnATerminalTheDialogShowsAndTakesKeysAndClicks) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  std::atomic<int> panel{0};
  plat::terminal::Options options;
  options.onPanelKey = [&] {
    ++panel;
    plat::ui::detail::NoteActivity();
  };
  std::string why;
  ASSERT_TRUE(plat::terminal::detail::StartOn(pty.slave(), pty.slave(), "xterm-256color", options, &why)) << why;
  EXPECT_TRUE(pty.ScreenShows("Term Form")) << pty.Screen();
  EXPECT_TRUE(pty.ScreenShows("Name:")) << pty.Screen();
  EXPECT_TRUE(pty.ScreenShows("Cancel")) << pty.Screen();

  // The screen the dialogs centre on is the terminal's, and follows it.
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), kCols * td::kCellWidth);
  pty.Resize(30, 100);
  EXPECT_TRUE(uit::WaitUntil([] { return GetSystemMetrics(SM_CXSCREEN) == 100 * td::kCellWidth; }));
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN) - 30, 30 * td::kCellHeight) << "the work area is the terminal's rows";

  pty.Send("ok");
  EXPECT_TRUE(uit::WaitUntil([&] { return uit::Text(name) == "ok"; })) << uit::Text(name);
  EXPECT_TRUE(pty.ScreenShows("[ok")) << pty.Screen();
  pty.Send("\x1b[24~");  // F12
  EXPECT_TRUE(uit::WaitUntil([&] { return panel.load() == 1; }));

  // A click on the OK button as the terminal reports it: press and release at its cell.
  const std::string screen = pty.Screen();
  const std::size_t at = screen.find("OK");
  ASSERT_NE(at, std::string::npos);
  const std::size_t lineStart = screen.rfind('\n', at);
  const int row = static_cast<int>(std::count(screen.begin(), screen.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  const int col = static_cast<int>(td::FromUtf8(screen.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                                                              at - (lineStart == std::string::npos ? 0 : lineStart + 1))).size());
  // xterm's extended reports: button 0 pressed (M) and released (m) at the 1-based cell.
  const std::string at1 = std::to_string(col + 1) + ";" + std::to_string(row + 1);
  pty.Send("\x1b[<0;" + at1 + "M\x1b[<0;" + at1 + "m");
  ASSERT_TRUE(uit::WaitUntil([&] { return Finished(); }));
  EXPECT_EQ(Result(), IDOK);
  plat::terminal::Stop();
}

TEST(Terminal, WithoutATerminalTheFrontEndSaysSo) {
  // The tests run with their output captured, never on a terminal.
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) GTEST_SKIP() << "run on a terminal";
  std::string why;
  EXPECT_FALSE(plat::terminal::Available(&why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(plat::terminal::Start(plat::terminal::Options{}, &why));
}

}  // namespace
}  // namespace term_test
