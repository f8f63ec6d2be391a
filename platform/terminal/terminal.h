// The terminal front end: draws the window system's top-level windows (their display lists, in
// Z order, dialog units mapped to character cells) on the process's terminal through ncursesw,
// and turns the terminal's keys and mouse into the window system's input messages.
#pragma once
#include <functional>
#include <string>

namespace plat::terminal {

// Whether standard input and output are a terminal that the front end can drive; `why` says
// what is missing when they are not.
bool Available(std::string* why = nullptr);

struct Options {
  // A key outside the program's windows (F12, or Ctrl+B where the terminal keeps F12 for
  // itself) was pressed: runs on the front end's own thread.
  std::function<void()> onPanelKey;
};

// Takes over the terminal and starts the front end on a thread of its own; false (and `why`)
// when the terminal cannot be driven.
bool Start(const Options& options, std::string* why = nullptr);
// Stops the front end and gives the terminal back as it was.
void Stop();

}  // namespace plat::terminal
