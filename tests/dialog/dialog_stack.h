// The real stack under the main dialog's tests: a machine with the driver's install data and the
// encoder firmware, the stock filters and the filter library registered, and one warm emulated
// box that keeps what it sends and what is played into it. The machine's own headers stay behind
// this one (their kernel names clash with the Win32 layer's that the program uses).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DialogStack {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // COM must be up on the calling thread.
  DialogStack();
  ~DialogStack();
  DialogStack(const DialogStack&) = delete;
  DialogStack& operator=(const DialogStack&) = delete;

  // Plugs the box (with a DV camera on its 1394 port when asked) and waits until the running
  // device's driver instance exists.
  bool Plug(bool camera = false);
  void Unplug();
  // The same box again, as a new arrival.
  bool Replug();
  void WaitIdle();

  // What the box sent since its last capture start; waits until it sent at least `bytes`.
  Bytes CapturedSinceStart() const;
  bool WaitForCaptured(std::size_t bytes) const;
  // Every capture's bytes since power-on, one run per capture start.
  std::vector<Bytes> CaptureRuns() const;
  // What was played into the box; waits until at least `bytes` were.
  Bytes Played() const;
  bool WaitForPlayed(std::size_t bytes) const;

  // A folder for the test's files, inside the machine's.
  std::string Files() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
