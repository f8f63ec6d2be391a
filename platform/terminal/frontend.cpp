// The front end on the process's terminal: ncursesw draws the composed grid (it writes only
// the cells that changed) and decodes keys and the mouse; a thread of its own waits on the
// terminal and on the window system's activity, and nothing else.
#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"
#include "platform/terminal/compose.h"
#include "platform/terminal/frontend.h"
#include "platform/terminal/input.h"
#include "platform/terminal/palette.h"
#include "platform/terminal/terminal.h"
#include "platform/ui/internal.h"
#include "platform/ui/windowed_dialogs.h"

namespace plat::terminal {
namespace {

using namespace detail;

// A burst of window-system activity (a dialog painting its controls) makes one redraw: after
// each wake the watcher lets this much clock time pass before it looks again.
constexpr LONGLONG kSettle = 20 * plat::clock::kUnitsPerMs;
// The task bar the window system keeps below the work area, in pixels.
constexpr int kTaskBar = 30;
constexpr int kEscapeDelayMs = 25;

struct FrontEnd {
  Options options;
  SCREEN* screen = nullptr;
  FILE* in = nullptr;
  FILE* out = nullptr;
  bool ownFiles = false;
  int wake = -1;
  std::atomic<bool> stop{false};
  std::thread ui;
  std::thread watcher;
  Style style;
  int colours = 0;
  int rows = 0;  // the size the window system was last given
  int cols = 0;
  View view;
  Layout layout;
  Mouse mouse;
  Grid shown;  // what the terminal shows
};

std::mutex g_mutex;
std::unique_ptr<FrontEnd> g_front;

// A resized terminal wakes the front end, which asks ncurses for the new size (its own handler,
// run first, notes the change; ncurses reports it as KEY_RESIZE at the next read).
std::atomic<int> g_resizeWake{-1};
struct sigaction g_previousWinch {};

void OnResize(int signal) {
  const int saved = errno;
  if (g_previousWinch.sa_handler != SIG_DFL && g_previousWinch.sa_handler != SIG_IGN) {
    if (g_previousWinch.sa_flags & SA_SIGINFO) g_previousWinch.sa_sigaction(signal, nullptr, nullptr);
    else g_previousWinch.sa_handler(signal);
  }
  const int fd = g_resizeWake.load();
  const std::uint64_t one = 1;
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof(one));
  }
  errno = saved;
}

void WatchResize(int wake) {
  g_resizeWake = wake;
  struct sigaction action {};
  action.sa_handler = &OnResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, &g_previousWinch);
}

void UnwatchResize() {
  sigaction(SIGWINCH, &g_previousWinch, nullptr);
  g_resizeWake = -1;
}
std::terminate_handler g_previousTerminate = nullptr;

void Wake(FrontEnd& f) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(f.wake, &one, sizeof(one));
}

bool Utf8Locale() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// The process's locale for wide characters; a process that names none gets UTF-8, which
// terminals speak today.
void ChooseLocale() {
  std::setlocale(LC_CTYPE, "");
  if (Utf8Locale()) return;
  const char* all = std::getenv("LC_ALL");
  const char* ctype = std::getenv("LC_CTYPE");
  const char* lang = std::getenv("LANG");
  const bool named = (all && *all) || (ctype && *ctype) || (lang && *lang);
  if (!named) std::setlocale(LC_CTYPE, "C.UTF-8");
}

void ScreenFromTerminal() {
  plat::ui::detail::SetScreenSize(COLS * kCellWidth, LINES * kCellHeight + kTaskBar);
  // The screen has changed for whoever waits on the window system.
  plat::ui::detail::NoteActivity();
}

int ColourIndex(const FrontEnd& f, std::uint32_t rgb) {
  if (rgb == kDefaultColour) return -1;
  return NearestColour(rgb, f.colours);
}

void Put(FrontEnd& f, int col, int row, const Cell& cell) {
  attr_t attrs = A_NORMAL;
  if (cell.attr & kBold) attrs |= A_BOLD;
  if (cell.attr & kDim) attrs |= A_DIM;
  if (cell.attr & kReverse) attrs |= A_REVERSE;
  if (cell.attr & kUnderline) attrs |= A_UNDERLINE;
  int pair = 0;
  if (f.colours >= 8) {
    int fg = ColourIndex(f, cell.fg), bg = ColourIndex(f, cell.bg);
    // Two colours that the palette makes one stay apart.
    if (fg == bg && cell.fg != cell.bg && cell.ch != U' ') {
      const std::uint32_t back = cell.bg == kDefaultColour ? 0x000000 : cell.bg;
      fg = ColourIndex(f, Brightness(back) > 127 ? 0x000000 : 0xFFFFFF);
    }
    pair = alloc_pair(fg, bg);
    if (pair < 0) pair = 0;
  } else if (cell.bg != kDefaultColour && Brightness(cell.bg) < 100) {
    attrs ^= A_REVERSE;
  }
  wchar_t text[2] = {static_cast<wchar_t>(cell.ch), L'\0'};
  cchar_t cc;
  setcchar(&cc, text, attrs, static_cast<short>(pair < 0x7FFF ? pair : 0), &pair);
  mvadd_wch(row, col, &cc);
}

void Redraw(FrontEnd& f) {
  const Scene scene = TakeScene();
  Grid grid = Compose(scene, COLS, LINES, f.view, f.style, &f.layout);
  // Most activity (a timer's tick) changes nothing that shows.
  if (grid.cols == f.shown.cols && grid.rows == f.shown.rows && grid.cursorCol == f.shown.cursorCol &&
      grid.cursorRow == f.shown.cursorRow && grid.cells == f.shown.cells)
    return;
  for (int row = 0; row < grid.rows; ++row)
    for (int col = 0; col < grid.cols; ++col) Put(f, col, row, grid.At(col, row));
  if (grid.cursorCol >= 0) {
    curs_set(1);
    move(grid.cursorRow, grid.cursorCol);
  } else {
    curs_set(0);
  }
  wnoutrefresh(stdscr);
  doupdate();
  f.shown = std::move(grid);
}

void OnMouse(FrontEnd& f) {
  MEVENT e;
  if (getmouse(&e) != OK) return;
  MouseEvent m{e.x, e.y, Button::kClick};
  if (e.bstate & BUTTON1_PRESSED) m.button = Button::kDown;
  else if (e.bstate & BUTTON1_RELEASED) m.button = Button::kUp;
  else if (e.bstate & BUTTON1_DOUBLE_CLICKED) m.button = Button::kDoubleClick;
  else if (e.bstate & BUTTON1_CLICKED) m.button = Button::kClick;
  else if (e.bstate & BUTTON4_PRESSED) m.button = Button::kWheelUp;
#ifdef BUTTON5_PRESSED
  else if (e.bstate & BUTTON5_PRESSED) m.button = Button::kWheelDown;
#endif
  else return;
  f.mouse.Post(f.layout, m);
}

// The terminal's size as it stands, given to the window system when it changed: ncurses learns
// of a resize at a read or an update of its own, whichever comes first after the signal.
void FollowSize(FrontEnd& f) {
  winsize size{};
  if (ioctl(fileno(f.out), TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  if (size.ws_row != LINES || size.ws_col != COLS) resizeterm(size.ws_row, size.ws_col);
  if (LINES == f.rows && COLS == f.cols) return;
  f.rows = LINES;
  f.cols = COLS;
  ScreenFromTerminal();
}

void ReadInput(FrontEnd& f) {
  wint_t ch = 0;
  for (;;) {
    const int got = wget_wch(stdscr, &ch);
    if (got == ERR) return;
    if (got == KEY_CODE_YES && ch == KEY_RESIZE) {
      FollowSize(f);
      continue;
    }
    if (got == KEY_CODE_YES && ch == KEY_MOUSE) {
      OnMouse(f);
      continue;
    }
    if (got == OK && ch == 0x1B) {
      // Alt+key arrives as Escape and the key at once: the window system has no mnemonics,
      // and it is not an Escape.
      wint_t next = 0;
      if (wget_wch(stdscr, &next) != ERR) continue;
    }
    const Key key{static_cast<int>(ch), got == KEY_CODE_YES};
    if (PostKey(key) == KeyResult::kPanel && f.options.onPanelKey) f.options.onPanelKey();
  }
}

void RunUi(FrontEnd* f) {
  Redraw(*f);
  const int terminal = fileno(f->in);
  while (!f->stop) {
    pollfd fds[2] = {{terminal, POLLIN, 0}, {f->wake, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (f->stop) break;
    if (fds[1].revents & POLLIN) {
      std::uint64_t n = 0;
      [[maybe_unused]] const ssize_t got = read(f->wake, &n, sizeof(n));
    }
    // Keys ncurses holds already (a resize it noted) are read on any wake.
    ReadInput(*f);
    FollowSize(*f);
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // The terminal has gone: wait on the window system alone.
      fds[0].fd = -1;
      pollfd only{f->wake, POLLIN, 0};
      while (!f->stop && poll(&only, 1, -1) >= 0) {
        std::uint64_t n = 0;
        [[maybe_unused]] const ssize_t got = read(f->wake, &n, sizeof(n));
      }
      break;
    }
    Redraw(*f);
  }
}

void RunWatcher(FrontEnd* f, unsigned long seen) {
  // The generation is read before each wake (the first before the first redraw), so that what
  // moves during a redraw wakes again, however late this thread starts.
  while (!f->stop) {
    plat::ui::detail::WaitActivity(seen, plat::clock::kNoLimit);
    if (f->stop) break;
    seen = plat::ui::detail::ActivityGeneration();
    Wake(*f);
    plat::clock::Sleep(kSettle);
  }
}

void RestoreOnTerminate() {
  {
    std::lock_guard<std::mutex> g(g_mutex);
    if (g_front && g_front->screen) {
      set_term(g_front->screen);
      endwin();
    }
  }
  if (g_previousTerminate) g_previousTerminate();
  std::abort();
}

void StopAtExit() { Stop(); }

bool Begin(FILE* in, FILE* out, bool ownFiles, const char* term, const Options& options, std::string* why) {
  std::lock_guard<std::mutex> g(g_mutex);
  auto fail = [&](const char* text) {
    if (why) *why = text;
    if (ownFiles) {
      std::fclose(in);
      std::fclose(out);
    }
    return false;
  };
  if (g_front) return fail("the terminal front end runs already");
  ChooseLocale();
  auto f = std::make_unique<FrontEnd>();
  f->options = options;
  f->in = in;
  f->out = out;
  f->ownFiles = ownFiles;
  f->screen = newterm(term, out, in);
  if (!f->screen) return fail("the terminal cannot be driven (newterm failed)");
  set_term(f->screen);
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  // Every update goes out whole: the loop reads the keys waiting before it draws, and an update
  // put off for keys that came meanwhile would wait for the next activity.
  typeahead(-1);
  set_escdelay(kEscapeDelayMs);
  mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED | BUTTON4_PRESSED
#ifdef BUTTON5_PRESSED
                | BUTTON5_PRESSED
#endif
            , nullptr);
  mouseinterval(0);
  if (has_colors()) {
    start_color();
    use_default_colors();
    f->colours = COLORS;
  }
  f->style.colour = f->colours >= 8;
  f->style.unicode = Utf8Locale();
  f->rows = LINES;
  f->cols = COLS;
  ScreenFromTerminal();
  // The terminal's user answers message boxes and file dialogs as windows.
  plat::ui::UseWindowedDialogs();
  f->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (f->wake < 0) {
    endwin();
    delscreen(f->screen);
    return fail("no event descriptor for the front end");
  }
  static std::once_flag hooks;
  std::call_once(hooks, [] {
    std::atexit(&StopAtExit);
    g_previousTerminate = std::set_terminate(&RestoreOnTerminate);
  });
  WatchResize(f->wake);
  FrontEnd* raw = f.get();
  const unsigned long seen = plat::ui::detail::ActivityGeneration();
  f->ui = std::thread(RunUi, raw);
  f->watcher = std::thread(RunWatcher, raw, seen);
  g_front = std::move(f);
  return true;
}

}  // namespace

bool Available(std::string* why) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    if (why) *why = "standard input and output are not a terminal";
    return false;
  }
  const char* term = std::getenv("TERM");
  if (!term || !*term || std::strcmp(term, "dumb") == 0) {
    if (why) *why = "TERM names no terminal that can be driven";
    return false;
  }
  int error = 0;
  if (setupterm(term, STDOUT_FILENO, &error) != OK) {
    if (why) *why = std::string("the terminal type \"") + term + "\" is unknown";
    return false;
  }
  del_curterm(cur_term);
  return true;
}

bool Start(const Options& options, std::string* why) {
  if (!Available(why)) return false;
  return Begin(stdin, stdout, false, nullptr, options, why);
}

void Stop() {
  std::unique_ptr<FrontEnd> f;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    if (!g_front) return;
    g_front->stop = true;
    f = std::move(g_front);
  }
  plat::ui::detail::NoteActivity();
  Wake(*f);
  if (f->ui.joinable()) f->ui.join();
  if (f->watcher.joinable()) f->watcher.join();
  UnwatchResize();
  set_term(f->screen);
  endwin();
  delscreen(f->screen);
  close(f->wake);
  if (f->ownFiles) {
    std::fclose(f->in);
    std::fclose(f->out);
  }
}

namespace detail {
bool StartOn(int inFd, int outFd, const char* term, const Options& options, std::string* why) {
  FILE* in = fdopen(dup(inFd), "r");
  FILE* out = fdopen(dup(outFd), "w");
  if (!in || !out) {
    if (in) std::fclose(in);
    if (out) std::fclose(out);
    if (why) *why = "the terminal's descriptors cannot be opened";
    return false;
  }
  return Begin(in, out, true, term, options, why);
}
}  // namespace detail

}  // namespace plat::terminal
