// The machine's own panel, a top-level window "Machine" of the window system on a GUI thread of
// the host (its own message loop): the box plugged in or not ("Plug in", "Unplug"), the signal
// on each video input, the DV camera on the 1394 port and its tape. Esc or "Close" closes it.
// Its controls show the box as it stands and change it.
#pragma once
#include <memory>

#include "apps/lunetka/emulated_box.h"

namespace lunetka {

class MachinePanel {
 public:
  // Starts the panel's thread; the window comes with Open.
  explicit MachinePanel(EmulatedBox& box);
  ~MachinePanel();
  MachinePanel(const MachinePanel&) = delete;
  MachinePanel& operator=(const MachinePanel&) = delete;

  // From any thread: shows the panel, or brings it to the front when it is open.
  void Open();
  // Closes the panel and ends its thread; the panel opens no more.
  void Shut();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lunetka
