/*
 * Answers a request to open a file from the path alone: it succeeds when PathFileExistsA finds the
 * path. Each request, failed ones included, is appended under a lock to one process-wide list,
 * which tests read as a copy.
 */
#include "platform/ui/shellapi.h"

#include <mutex>

#include "platform/win32/files.h"

namespace {

constexpr INT_PTR kOpened = 42;
constexpr INT_PTR kFileNotFound = 2;

std::mutex g_lock;
std::vector<plat::ui::test::ShellExecution> g_executions;

}  // namespace

HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR, LPCSTR, INT show) {
  const bool opened = file && *file && PathFileExistsA(file);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_executions.push_back({owner, verb ? verb : "", file ? file : "", show, opened});
  }
  return reinterpret_cast<HINSTANCE>(opened ? kOpened : kFileNotFound);
}

namespace plat::ui::test {
std::vector<ShellExecution> ShellExecutions() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_executions;
}
}  // namespace plat::ui::test
