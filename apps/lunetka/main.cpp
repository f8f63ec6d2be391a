// Lunetka as a person runs it: in a terminal, in one process with its machine and the emulated
// box. Start order: the terminal check, the machine on its folder, the software installed, the
// box plugged in, the windowed dialogs, the terminal front end (F12 or Ctrl+B opens the
// machine's panel), the program; then all of it down again in the reverse order.
//
//   Lunetka [--machine DIR]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "apps/lunetka/host.h"
#include "apps/lunetka/machine_panel.h"
#include "platform/terminal/terminal.h"
#include "platform/ui/windowed_dialogs.h"

int LunetkaMain();

namespace {

// Clock time the box gets to come back from its boot image before the program starts anyway.
constexpr double kBringUpSeconds = 30;

int Usage() {
  std::fprintf(stderr,
               "usage: Lunetka [--machine DIR]\n"
               "  DIR keeps the machine between runs (its registry, drive C: with the captures);\n"
               "  default $LUNETKA_HOME, else $XDG_DATA_HOME/lunetka, else ~/.local/share/lunetka\n");
  return 2;
}

// While the program runs, the terminal is the front end's: what the driver and the platform
// print on standard error goes to a log in the machine folder, and the host speaks to the
// person on the terminal's own error stream, kept aside.
class DebugLog {
 public:
  explicit DebugLog(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::fflush(stderr);
    terminal_ = dup(STDERR_FILENO);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (terminal_ >= 0 && fd >= 0) dup2(fd, STDERR_FILENO);
    if (fd >= 0) close(fd);
  }
  ~DebugLog() {
    std::fflush(stderr);
    if (terminal_ < 0) return;
    dup2(terminal_, STDERR_FILENO);
    close(terminal_);
  }
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

  // A line for the person at the terminal.
  void Say(const std::string& text) const {
    const std::string line = "Lunetka: " + text + "\n";
    if (terminal_ < 0 || write(terminal_, line.data(), line.size()) < 0) std::fputs(line.c_str(), stderr);
  }

 private:
  int terminal_ = -1;
};

int Run(const lunetka::HostOptions& options, const DebugLog& log) {
  std::string why;
  lunetka::Host host(options);
  if (!host.Ready(&why)) {
    log.Say(why);
    return 1;
  }
  // The device is up before the program looks for it.
  host.Box().WaitRunning(kBringUpSeconds);
  lunetka::MachinePanel panel(host.Box());
  plat::ui::UseWindowedDialogs();
  plat::terminal::Options front;
  front.onPanelKey = [&panel] { panel.Open(); };
  if (!plat::terminal::Start(front, &why)) {
    log.Say("the terminal cannot be driven: " + why);
    return 2;
  }
  const int result = LunetkaMain();
  plat::terminal::Stop();
  panel.Shut();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--machine") && i + 1 < argc) {
      folder = argv[++i];
    } else {
      return Usage();
    }
  }

  std::string why;
  if (!plat::terminal::Available(&why)) {
    std::fprintf(stderr,
                 "Lunetka needs a terminal: its windows are drawn on one and take their keys from it"
                 " (%s).\n",
                 why.empty() ? "standard input and output are not a terminal" : why.c_str());
    return 2;
  }
  lunetka::HostOptions options;
  options.machineFolder = lunetka::ChooseMachineFolder(folder);
  if (options.machineFolder.empty()) {
    std::fprintf(stderr, "Lunetka: no folder for the machine; give one with --machine DIR\n");
    return 2;
  }
  options.filterLibrary = FENMORAIF_AX;
  if (const char* record = std::getenv("LUNETKA_BOX_RECORD"); record && *record) options.recordFile = record;
  DebugLog log(options.machineFolder + "/lunetka.log");
  return Run(options, log);
}
