// The shell's execution helper. Nothing is run here: each request is recorded, and a file that
// exists counts as opened by its viewer.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/winuser.h"

// Above 32 on success; else an error code (2: the file was not found).
HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show);
inline HINSTANCE ShellExecute(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show) {
  return ShellExecuteA(owner, verb, file, parameters, directory, show);
}

namespace plat::ui::test {
struct ShellExecution {
  HWND owner;
  std::string verb;
  std::string file;
  int show;
  bool opened;
};
// Every request so far, in order.
std::vector<ShellExecution> ShellExecutions();
}  // namespace plat::ui::test
