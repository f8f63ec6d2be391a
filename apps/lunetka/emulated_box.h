// The emulated box on the machine's bus as a person handles it: the cable plugged in or pulled,
// the signal on each video input, the DV camera on the 1394 port and its tape. Free of the
// machine's and the box's own headers, so that window code can use it. Safe from any thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lunetka {

// What a video input carries: nothing, or a picture in one of the line standards.
enum class Signal { None, NtscM, Ntsc443, Pal, PalM, PalN, Secam };

// The signals in the order a person chooses them, with their names.
const std::vector<Signal>& AllSignals();
const char* SignalName(Signal signal);

// The picture a signal carries.
enum class Picture { Bars, Ramp };
const std::vector<Picture>& AllPictures();
const char* PictureName(Picture picture);

struct BoxSetup {
  // A cold box, as from the shop: a bare bridge until the driver downloads the boot image.
  bool warm = false;
  // A signal on composite and S-Video.
  Signal composite = Signal::NtscM;
  Signal sVideo = Signal::NtscM;
  // A DV camera on the 1394 port, with a tape in.
  bool camera = true;
  bool tape = true;
  // Keep every byte the box sends on its capture pipe.
  bool recordCapture = false;
};

class EmulatedBox {
 public:
  static constexpr int kComposite = 0;
  static constexpr int kSVideo = 1;
  static constexpr int kInputs = 2;

  // Made by the host on the machine that is up (plat::Machine::Current()), not yet plugged.
  explicit EmulatedBox(const BoxSetup& setup);
  ~EmulatedBox();
  EmulatedBox(const EmulatedBox&) = delete;
  EmulatedBox& operator=(const EmulatedBox&) = delete;

  bool Plugged() const;
  // Plugs the cable in (the box powers on bare, as a cold box does) or pulls it; nothing when
  // it is so already. The machine's plug and play goes on with it on its own thread: a window's
  // thread must not wait for it, since the removal may wait for the program.
  void Plug();
  void Unplug();
  // Waits until the machine's plug and play has handled every arrival and removal so far.
  void WaitIdle();
  // Waits until the box came back from its boot image as the running device; false when it
  // did not within `seconds` of clock time.
  bool WaitRunning(double seconds) const;

  Signal InputSignal(int input) const;
  void SetInputSignal(int input, Signal signal);
  Picture InputPicture(int input) const;
  void SetInputPicture(int input, Picture picture);
  // Whether the video decoder reports a lock on the input it has selected.
  bool DecoderLocked() const;

  bool CameraAttached() const;
  void SetCameraAttached(bool attached);
  bool TapeIn() const;
  void SetTapeIn(bool in);

  // Every byte sent on the capture pipe since the start (with BoxSetup::recordCapture).
  std::vector<std::uint8_t> CapturedBytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lunetka
