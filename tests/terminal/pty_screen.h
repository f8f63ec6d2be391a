// A program run under a pseudo-terminal of a fixed size, its output fed to a terminal emulator
// (libvterm) on a reader thread: the test reads the emulated screen (text, colours) and sends keys
// and mouse clicks through the emulator's own input encoding, as a terminal would send them.
#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <vterm.h>

#include "platform/base/types.h"

namespace ptyterm {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Cell {
  std::string text;  // UTF-8; empty for a blank cell
  Rgb fg, bg;        // after reverse video
};

struct Pos {
  int row = -1, col = -1;
  bool operator==(const Pos&) const = default;
};

struct Launch {
  std::string program;
  std::vector<std::string> args;
  // Set on top of the test's own environment (LINES and COLUMNS are dropped).
  std::vector<std::pair<std::string, std::string>> env;
  int rows = 50, cols = 132;
};

std::u32string DecodeUtf8(const std::string& text);

// libvterm (0.1.4) takes only the first mode of a DEC private mode set or reset, and ncurses
// sets the mouse's (1006;1000) in one: the program's output with each such sequence split into
// one per mode. Keeps an unfinished sequence for the next piece.
class ModeSplitter {
 public:
  std::string Feed(const char* bytes, std::size_t len);

 private:
  std::string pending_;
};

// The test's environment with `given` set on top, LINES and COLUMNS dropped: for a child's exec,
// built before the fork.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& given);

// The null-terminated list of `strings` that exec takes (they must outlive it).
std::vector<char*> ExecList(std::vector<std::string>& strings);

class PtyScreen {
 public:
  explicit PtyScreen(const Launch& launch);
  // Kills the program when it still runs.
  ~PtyScreen();
  PtyScreen(const PtyScreen&) = delete;
  PtyScreen& operator=(const PtyScreen&) = delete;

  bool Started() const { return pid_ > 0; }
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }

  // The screen as it stands: one string per row (UTF-8, trailing blanks kept), and joined.
  std::vector<std::string> Lines() const;
  std::string Text() const;
  // The first cell where `text` starts, scanning rows top to bottom.
  std::optional<Pos> Find(const std::string& text) const;
  // Every place where `text` starts.
  std::vector<Pos> FindAll(const std::string& text) const;
  Cell CellAt(Pos pos) const;
  // Where the terminal's cursor stands (the caret of the focused edit), or {-1, -1} when the
  // program hid it.
  Pos CursorAt() const;

  // Re-tests `done` after every change of the screen (and at least every 100 ms for conditions
  // outside it) until it holds or `units` of clock time have passed.
  bool WaitUntil(const std::function<bool()>& done, LONGLONG units);
  bool WaitForText(const std::string& text, LONGLONG units);

  // The program's exit status (as waitpid gives it) once it has ended, within `units`.
  std::optional<int> WaitForExit(LONGLONG units);
  bool Exited() const;

  // Input, as the emulated terminal encodes it in its current modes.
  void Key(VTermKey key, VTermModifier mod = VTERM_MOD_NONE);
  void Char(std::uint32_t c, VTermModifier mod = VTERM_MOD_NONE);
  void Type(const std::string& ascii);
  // A press and release of `button` (1 left) on the cell; false when the program has not asked
  // for mouse reports.
  bool Click(Pos pos, int button = 1);
  bool MouseReported() const;

 private:
  void ReadLoop();
  void ReapLoop();
  void Changed();
  static void Output(const char* bytes, std::size_t len, void* self);
  static int OnTermProp(VTermProp prop, VTermValue* value, void* self);
  std::string RowText(int row) const;  // lock held

  int rows_ = 0, cols_ = 0;
  int master_ = -1;
  int stopPipe_[2] = {-1, -1};
  pid_t pid_ = -1;

  mutable std::mutex lock_;
  std::condition_variable changed_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int mouseMode_ = 0;
  bool cursorVisible_ = true;
  ModeSplitter modes_;  // the reader thread's
  std::uint64_t generation_ = 0;
  std::optional<int> status_;
  bool readerDone_ = false;

  std::thread reader_;
  std::thread reaper_;
};

}  // namespace ptyterm
