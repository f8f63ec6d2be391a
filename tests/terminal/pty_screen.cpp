/*
 * Runs a program on a pseudo-terminal and keeps its screen in a libvterm emulator, where tests
 * read it, wait on it and send it keys and clicks. One thread reads the program's output, splits
 * its mode sequences and feeds the emulator; another waits for the program's exit. Both count up
 * generation_, which wakes WaitUntil. Input goes the other way: the emulator turns keys and clicks
 * into bytes, and Output writes them to the terminal. Once the threads run, lock_ guards the
 * emulator and the state shared with them.
 */
#include "tests/terminal/pty_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/clock.h"
#include "platform/base/strings.h"

extern char** environ;

namespace ptyterm {
namespace {

// How often a wait looks again at a condition that the screen does not show (a file's size).
constexpr LONGLONG kLookAgain = 100 * plat::clock::kUnitsPerMs;

}  // namespace

// The lead byte gives the count of bytes to follow and the top bits, and each following byte adds
// six: E2 96 80 starts as 2, becomes 0x96, then 0x2580. Text that ends inside a sequence gives the
// bits read so far.
std::u32string DecodeUtf8(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    std::uint32_t c = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : extra == 1 ? b & 0x1F : b;
    ++i;
    for (; extra > 0 && i < text.size(); --extra, ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    out += static_cast<char32_t>(c);
  }
  return out;
}

// Rewrites a private mode sequence that sets several modes as one sequence per mode:
// ESC[?1000;1006h becomes ESC[?1000h ESC[?1006h. Other bytes pass unchanged. A sequence cut off at
// the end of `bytes` waits in pending_ for the next call, as a read may end anywhere.
std::string ModeSplitter::Feed(const char* bytes, std::size_t len) {
  std::string out;
  for (std::size_t i = 0; i < len; ++i) {
    const char c = bytes[i];
    if (pending_.empty()) {
      if (c == '\x1b') {
        pending_ = c;
      } else {
        out += c;
      }
      continue;
    }
    const bool prefix = pending_.size() == 1 ? c == '[' : pending_.size() == 2 ? c == '?' : false;
    if (prefix || (pending_.size() >= 3 && ((c >= '0' && c <= '9') || c == ';'))) {
      pending_ += c;
      continue;
    }
    if (pending_.size() >= 3 && (c == 'h' || c == 'l')) {
      // One sequence per mode.
      std::size_t start = 3;
      for (;;) {
        const std::size_t end = pending_.find(';', start);
        out += "\x1b[?" + pending_.substr(start, end == std::string::npos ? std::string::npos : end - start) + c;
        if (end == std::string::npos) break;
        start = end + 1;
      }
      pending_.clear();
      continue;
    }
    out += pending_;
    pending_.clear();
    // In ESC[31m the 3 ends the match: ESC[ goes out as it came and the 3 is looked at afresh,
    // since such a byte may itself be an ESC. At i = 0 the unsigned index wraps, and the loop's
    // ++i brings it back to 0.
    --i;  // this byte again, outside a mode sequence
  }
  return out;
}

// The test's own environment without the names in `given`, then `given` itself. LINES and COLUMNS
// are not inherited, since curses programs may take them over the terminal's real size.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& given) {
  std::vector<std::string> env;
  auto overridden = [&](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "LINES" || name == "COLUMNS") return true;
    for (auto& [key, value] : given)
      if (key == name) return true;
    return false;
  };
  for (char** e = environ; e && *e; ++e)
    if (!overridden(*e)) env.emplace_back(*e);
  for (auto& [key, value] : given) env.push_back(key + "=" + value);
  return env;
}

// The pointers lead into `strings`, which has to outlive the list and stay unchanged. The null at
// the end is what execve needs.
std::vector<char*> ExecList(std::vector<std::string>& strings) {
  std::vector<char*> list;
  for (auto& s : strings) list.push_back(s.data());
  list.push_back(nullptr);
  return list;
}

PtyScreen::PtyScreen(const Launch& launch) : rows_(launch.rows), cols_(launch.cols) {
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &PtyScreen::Output, this);
  screen_ = vterm_obtain_screen(vt_);
  // Static because libvterm keeps the pointer rather than a copy.
  static const VTermScreenCallbacks callbacks = {
      .damage = nullptr,
      .moverect = nullptr,
      .movecursor = nullptr,
      .settermprop = &PtyScreen::OnTermProp,
      .bell = nullptr,
      .resize = nullptr,
      .sb_pushline = nullptr,
      .sb_popline = nullptr,
  };
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);

  std::vector<std::string> argStrings{launch.program};
  argStrings.insert(argStrings.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv = ExecList(argStrings);
  std::vector<std::string> envStrings = ChildEnvironment(launch.env);
  std::vector<char*> envp = ExecList(envStrings);

  if (pipe2(stopPipe_, O_CLOEXEC) != 0) return;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(cols_);
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pid_ < 0) return;
  // Programs started later must not inherit this end, or the terminal would stay open after the
  // destructor closes it.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  // The threads start last: they use pid_ and master_ without the lock.
  reader_ = std::thread([this] { ReadLoop(); });
  reaper_ = std::thread([this] { ReapLoop(); });
}

// The order matters. The kill lets the reaper's waitpid return, so that its join ends. The reader
// is stopped through the pipe, since a process the program left behind may still hold the terminal
// open. Only when it has ended may its descriptors be closed and the emulator freed.
PtyScreen::~PtyScreen() {
  if (pid_ > 0) {
    if (!Exited()) kill(pid_, SIGKILL);
    if (reaper_.joinable()) reaper_.join();
  }
  if (stopPipe_[1] >= 0) {
    const char stop = 1;
    [[maybe_unused]] const ssize_t n = write(stopPipe_[1], &stop, 1);
  }
  if (reader_.joinable()) reader_.join();
  if (master_ >= 0) close(master_);
  for (int fd : stopPipe_)
    if (fd >= 0) close(fd);
  vterm_free(vt_);
}

void PtyScreen::ReadLoop() {
  char buffer[16384];
  for (;;) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Looked at first, so that a program that keeps writing cannot hold up the stop.
    if (fds[1].revents) break;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // EIO: every end of the terminal on the program's side is closed.
    if (n <= 0) break;
    const std::string bytes = modes_.Feed(buffer, static_cast<std::size_t>(n));
    std::lock_guard<std::mutex> hold(lock_);
    vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
    Changed();
  }
  std::lock_guard<std::mutex> hold(lock_);
  readerDone_ = true;
  Changed();
}

void PtyScreen::ReapLoop() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> hold(lock_);
  status_ = status;
  Changed();
}

// To be called with lock_ held, as WaitUntil compares generation_ under it.
void PtyScreen::Changed() {
  ++generation_;
  changed_.notify_all();
}

// What the emulator answers or sends for keys and the mouse goes to the program's terminal.
void PtyScreen::Output(const char* bytes, std::size_t len, void* self) {
  auto* me = static_cast<PtyScreen*>(self);
  while (len > 0) {
    const ssize_t n = write(me->master_, bytes, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    len -= static_cast<std::size_t>(n);
  }
}

// Runs inside vterm_input_write, while ReadLoop holds lock_: locking it here again would deadlock.
int PtyScreen::OnTermProp(VTermProp prop, VTermValue* value, void* self) {
  auto* me = static_cast<PtyScreen*>(self);
  if (prop == VTERM_PROP_MOUSE) me->mouseMode_ = value->number;
  if (prop == VTERM_PROP_CURSORVISIBLE) me->cursorVisible_ = value->boolean != 0;
  return 1;
}

// The caller holds lock_. An empty cell gives a space, so that a place in the text stays a column
// on the screen.
std::string PtyScreen::RowText(int row) const {
  std::string line;
  for (int col = 0; col < cols_; ++col) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    if (cell.chars[0] == 0) {
      line += ' ';
      continue;
    }
    if (cell.chars[0] == static_cast<std::uint32_t>(-1)) continue;  // the right half of a wide one
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) plat::AppendUtf8(line, static_cast<char32_t>(cell.chars[i]));
  }
  return line;
}

std::vector<std::string> PtyScreen::Lines() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> lines;
  for (int row = 0; row < rows_; ++row) lines.push_back(RowText(row));
  return lines;
}

std::string PtyScreen::Text() const {
  std::string text;
  for (const std::string& line : Lines()) {
    const std::size_t end = line.find_last_not_of(' ');
    text += line.substr(0, end == std::string::npos ? 0 : end + 1);
    text += '\n';
  }
  return text;
}

// Places come row by row, left to right, and may overlap: "aa" in "aaa" is found at columns 0 and
// 1. Text that wraps onto a second row is not found.
std::vector<Pos> PtyScreen::FindAll(const std::string& text) const {
  const std::u32string wanted = DecodeUtf8(text);
  std::vector<Pos> found;
  if (wanted.empty()) return found;
  const std::vector<std::string> lines = Lines();
  for (int row = 0; row < static_cast<int>(lines.size()); ++row) {
    // One code point per cell: the screen's rows hold no wide characters the tests look for.
    const std::u32string line = DecodeUtf8(lines[static_cast<std::size_t>(row)]);
    for (std::size_t at = line.find(wanted); at != std::u32string::npos; at = line.find(wanted, at + 1))
      found.push_back(Pos{row, static_cast<int>(at)});
  }
  return found;
}

std::optional<Pos> PtyScreen::Find(const std::string& text) const {
  const std::vector<Pos> all = FindAll(text);
  if (all.empty()) return std::nullopt;
  return all.front();
}

Cell PtyScreen::CellAt(Pos pos) const {
  std::lock_guard<std::mutex> hold(lock_);
  VTermScreenCell cell{};
  Cell out;
  if (!vterm_screen_get_cell(screen_, VTermPos{pos.row, pos.col}, &cell)) return out;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] && cell.chars[i] != static_cast<std::uint32_t>(-1); ++i)
    plat::AppendUtf8(out.text, static_cast<char32_t>(cell.chars[i]));
  VTermColor fg = cell.fg, bg = cell.bg;
  vterm_screen_convert_color_to_rgb(screen_, &fg);
  vterm_screen_convert_color_to_rgb(screen_, &bg);
  out.fg = Rgb{fg.rgb.red, fg.rgb.green, fg.rgb.blue};
  out.bg = Rgb{bg.rgb.red, bg.rgb.green, bg.rgb.blue};
  // The emulator keeps reverse video as an attribute beside the colours; swapped, they are the
  // ones a person sees.
  if (cell.attrs.reverse) std::swap(out.fg, out.bg);
  return out;
}

Pos PtyScreen::CursorAt() const {
  std::lock_guard<std::mutex> hold(lock_);
  if (!cursorVisible_) return Pos{};
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return Pos{pos.row, pos.col};
}

// The generation is noted before done() runs, so that a change during the check ends the next wait
// at once instead of being missed. done() runs without lock_, because Find, Text and Exited take
// it themselves. It is tried at least once, even with no time left.
bool PtyScreen::WaitUntil(const std::function<bool()>& done, LONGLONG units) {
  const LONGLONG end = plat::clock::Now() + units;
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      seen = generation_;
    }
    if (done()) return true;
    const LONGLONG left = end - plat::clock::Now();
    if (left <= 0) return false;
    std::unique_lock<std::mutex> hold(lock_);
    plat::clock::WaitFor(changed_, hold, std::min(left, kLookAgain), [&] { return generation_ != seen; });
  }
}

bool PtyScreen::WaitForText(const std::string& text, LONGLONG units) {
  return WaitUntil([&] { return Find(text).has_value(); }, units);
}

// Gives the raw status of waitpid, to be read with WIFEXITED and its like. The last output may
// still be on its way to the screen, as another thread reads it.
std::optional<int> PtyScreen::WaitForExit(LONGLONG units) {
  if (!WaitUntil([&] { return Exited(); }, units)) return std::nullopt;
  std::lock_guard<std::mutex> hold(lock_);
  return status_;
}

bool PtyScreen::Exited() const {
  std::lock_guard<std::mutex> hold(lock_);
  return status_.has_value();
}

void PtyScreen::Key(VTermKey key, VTermModifier mod) {
  std::lock_guard<std::mutex> hold(lock_);
  vterm_keyboard_key(vt_, key, mod);
}

void PtyScreen::Char(std::uint32_t c, VTermModifier mod) {
  std::lock_guard<std::mutex> hold(lock_);
  vterm_keyboard_unichar(vt_, c, mod);
}

// Each byte is sent as a character of its own, so text beyond ASCII would arrive as several wrong
// ones.
void PtyScreen::Type(const std::string& ascii) {
  for (unsigned char c : ascii) Char(c);
}

bool PtyScreen::MouseReported() const {
  std::lock_guard<std::mutex> hold(lock_);
  return mouseMode_ != VTERM_PROP_MOUSE_NONE;
}

bool PtyScreen::Click(Pos pos, int button) {
  std::lock_guard<std::mutex> hold(lock_);
  if (mouseMode_ == VTERM_PROP_MOUSE_NONE) return false;
  // The button events carry no place of their own: the emulator reports them where the mouse was
  // last moved.
  vterm_mouse_move(vt_, pos.row, pos.col, VTERM_MOD_NONE);
  vterm_mouse_button(vt_, button, true, VTERM_MOD_NONE);
  vterm_mouse_button(vt_, button, false, VTERM_MOD_NONE);
  return true;
}

}  // namespace ptyterm
