// Lunetka as a person runs it: in a terminal, in one process with its machine and the emulated
// box. Start order: the terminal check, the machine on its folder, the software installed, the
// box plugged in, the windowed dialogs, the terminal front end (F12 or Ctrl+B opens the
// machine's panel), the program; then all of it down again in the reverse order.
//
//   Lunetka [--machine DIR]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/lunetka/host.h"
#include "apps/lunetka/machine_panel.h"
#include "platform/terminal/terminal.h"
#include "platform/ui/windowed_dialogs.h"

#ifndef FENMORAIF_AX
#define FENMORAIF_AX "fenmoraif.ax"
#endif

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
#ifdef LUNETKA_FRONT_END
  if (!plat::terminal::Available(&why)) {
    std::fprintf(stderr,
                 "Lunetka needs a terminal: its windows are drawn on one and take their keys from it"
                 " (%s).\n",
                 why.empty() ? "standard input and output are not a terminal" : why.c_str());
    return 2;
  }
#endif
  lunetka::HostOptions options;
  options.machineFolder = lunetka::ChooseMachineFolder(folder);
  if (options.machineFolder.empty()) {
    std::fprintf(stderr, "Lunetka: no folder for the machine; give one with --machine DIR\n");
    return 2;
  }
  options.filterLibrary = FENMORAIF_AX;
  if (const char* record = std::getenv("LUNETKA_BOX_RECORD"); record && *record) options.recordFile = record;

  lunetka::Host host(options);
  if (!host.Ready(&why)) {
    std::fprintf(stderr, "Lunetka: %s\n", why.c_str());
    return 1;
  }
  // The device is up before the program looks for it.
  host.Box().WaitRunning(kBringUpSeconds);
  lunetka::MachinePanel panel(host.Box());
#ifdef LUNETKA_FRONT_END
  plat::ui::UseWindowedDialogs();
  plat::terminal::Options front;
  front.onPanelKey = [&panel] { panel.Open(); };
  if (!plat::terminal::Start(front, &why)) {
    std::fprintf(stderr, "Lunetka: the terminal cannot be driven: %s\n", why.c_str());
    return 2;
  }
#endif
  const int result = LunetkaMain();
#ifdef LUNETKA_FRONT_END
  plat::terminal::Stop();
#endif
  panel.Shut();
  return result;
}
