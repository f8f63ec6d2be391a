// Boxes on a machine for the program's tests: the machine (with the driver's install data and
// the encoder firmware in place), the stock filters and the filter library registered, and
// emulated boxes plugged into its bus. The kernel's headers stay behind this one.
#pragma once
#include <memory>
#include <string>

namespace boxsim {
class Box;
}

struct BoxOptions {
  // The encoder firmware already runs at power-on (a warm box): ready soon after arrival.
  bool warm = true;
  // A cold box: clock time from the firmware download to the firmware's start, or never.
  double firmwareStartSeconds = 0.25;
  bool firmwareNeverStarts = false;
  // Plugged into a full-speed (USB 1.1) port.
  bool fullSpeed = false;
  // The TVP5150A's ROM version.
  int decoderMajor = 3, decoderMinor = 0x21;
  // A DV camera on the box's 1394 port, with the identity's two texts.
  bool camera = false;
  std::string cameraText1 = "Halcyra", cameraText2 = "DV-100";
  // Keep every byte the box sends and every byte played into it.
  bool record = false;
};

class BoxRun {
 public:
  // COM must be up on the calling thread (the filter library is registered through it).
  BoxRun();
  ~BoxRun();
  BoxRun(const BoxRun&) = delete;
  BoxRun& operator=(const BoxRun&) = delete;

  // Plugs a new box; its index. With `waitRunning`, returns once the running device's driver
  // instance exists (its bring-up may still go on); false when it never came.
  bool Plug(const BoxOptions& options, bool waitRunning, int* index = nullptr);
  void Unplug(int index);
  // The camera of box `index` stops answering (or answers again).
  void SetCameraSilent(int index, bool silent);
  void Replug(int index);
  // Waits until the plug-and-play manager has handled every arrival and removal so far.
  void WaitIdle();
  std::string Folder() const;
  // The emulated box of that index, for reading what it saw (boxsim/box.h).
  boxsim::Box& Device(int index);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
