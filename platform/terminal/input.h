// Input: the terminal's keys and mouse (as ncurses decodes them) turned into the window system's
// input messages, posted to the windows as the platform's own input would post them.
#pragma once
#include "platform/terminal/compose.h"

namespace plat::terminal::detail {

// A key: a function key code (ncurses KEY_*) or a character (a code point).
struct Key {
  int code = 0;
  bool function = false;
};

enum class KeyResult {
  kPosted,   // went to the foreground window's focus window
  kPanel,    // the key outside the program's windows
  kIgnored,  // nothing takes it (no foreground window, or a key without a meaning here)
};
KeyResult PostKey(const Key& key);

enum class Button { kDown, kUp, kClick, kDoubleClick, kWheelUp, kWheelDown };
struct MouseEvent {
  int col = 0;
  int row = 0;
  Button button = Button::kClick;
};

// The mouse over the last composed layout; a press and its release go to the window pressed.
class Mouse {
 public:
  // Posts what the event means; a press on a background window brings that window forward
  // first (through its own thread).
  void Post(const Layout& layout, const MouseEvent& event);

 private:
  void Down(const Layout& layout, int col, int row, bool twice);
  void Up(const Layout& layout, int col, int row);
  HWND pressed_ = nullptr;
};

}  // namespace plat::terminal::detail
