// The host of the program: the machine it runs in, kept in a folder between runs, with the
// driver and the filter library installed as a fresh machine's setup leaves them, and the
// emulated box plugged into its bus. Free of the machine's headers (their kernel names clash
// with the Win32 layer's that the program and its windows use).
#pragma once
#include <memory>
#include <string>

#include "apps/lunetka/emulated_box.h"

namespace lunetka {

// The machine folder: `given` (--machine DIR), else $LUNETKA_HOME, else $XDG_DATA_HOME/lunetka,
// else ~/.local/share/lunetka; empty when none of them can be named.
std::string ChooseMachineFolder(const std::string& given);

struct HostOptions {
  std::string machineFolder;  // kept between runs; created when missing
  std::string filterLibrary;  // the path of fenmoraif.ax
  BoxSetup box;
  // The record file. With $LUNETKA_BOX_RECORD=<file> the box keeps every byte it sends on its
  // capture pipe, and the host writes them all to <file> as it goes down, after the box left
  // the bus; without it nothing is kept. The terminal tests compare captures against it.
  std::string recordFile;
};

class Host {
 public:
  // Brings the machine up on its folder, installs the software (again harmlessly on a later
  // run) and plugs the box in. The caller checks Ready().
  explicit Host(const HostOptions& options);
  // Unplugs the box, writes the record file, takes the machine down.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // False (with the reason) when the software could not be installed.
  bool Ready(std::string* why = nullptr) const;
  const std::string& Folder() const;
  // The host folder that drive C: maps to, where captures go.
  std::string DriveC() const;
  EmulatedBox& Box();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lunetka
