// A ready adapter over the chip tests' scripted box, with the capture filter's streams opened and
// driven through the stream objects' request routines the way the stream class port sends them.
// Two stand-ins take the place of the driver's threads where a hand-shake must be answered: the
// capture read thread's drain and the transcode thread's mailbox.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/chips/chip_box.h"

namespace captest {

// Stands for the 0xB0 vendor request in the rig's event log (command codes are below 0x100).
constexpr ULONG kVendorB0Event = 0x1B0;

// A data format of `size` bytes (at least the 64-byte header) with these identifiers.
std::vector<UCHAR> Format(ULONG size, const GUID& major, const GUID& sub, const GUID& specifier);
std::vector<UCHAR> MpegFormat(const GUID& sub);
std::vector<UCHAR> DvFormat();
std::vector<UCHAR> AnalogFormat();

class CaptureRig {
 public:
  CaptureRig();
  AdapterContext* ctx() { return chips.ctx(); }
  chiptest::ChipBox& box() { return *chips.box; }

  // What reached the box, in order: command codes and kVendorB0Event.
  std::vector<ULONG> Events();
  void ClearEvents();
  // The argument words of the commands with `code` since the last ClearEvents.
  std::vector<CommandBlock> Sent(ULONG code);
  // Fails the responses of commands with `code` (0: none).
  void RefuseCommand(ULONG code);
  // Configures the box again with this packet size (64: a full-speed connection).
  void Reconfigure(USHORT maxPacket);

  // SRB_OPEN_STREAM of stream `n` with `format`; the stream stays valid for the test.
  drvtest::TestStream* Open(ULONG n, const std::vector<UCHAR>& format, NTSTATUS* status);
  // SRB_OPEN_STREAM that must succeed.
  drvtest::TestStream* MustOpen(ULONG n, const std::vector<UCHAR>& format);
  void Close(drvtest::TestStream* stream);
  // A control request through the stream object's routine; returns the completed status.
  NTSTATUS Control(drvtest::TestStream* stream, SRB_COMMAND command,
                   const std::function<void(HW_STREAM_REQUEST_BLOCK&)>& setup = {},
                   HW_STREAM_REQUEST_BLOCK* out = nullptr);
  NTSTATUS SetState(drvtest::TestStream* stream, KSSTATE state);

  chiptest::ChipRig chips;

 private:
  std::mutex lock_;
  std::vector<ULONG> events_;
  std::vector<CommandBlock> blocks_;
  std::atomic<ULONG> refused_{0};
  std::vector<std::unique_ptr<drvtest::TestStream>> streams_;
};

// The capture read thread's answer to a drain request: clears CaptureRunning and DrainRequest
// and sets DrainDoneEvent. While held it leaves requests unanswered.
class FakeDrainThread {
 public:
  explicit FakeDrainThread(AdapterContext* ctx, bool held = false);
  ~FakeDrainThread();
  void Release() { held_ = false; }
  int drains() const { return drains_; }
  // True once a drain request is waiting (polled on the clock).
  bool WaitForRequest();

 private:
  AdapterContext* ctx_;
  std::atomic<bool> held_;
  std::atomic<bool> stop_{false};
  std::atomic<int> drains_{0};
  std::thread thread_;
};

// The transcode thread's side of the mailbox: takes each request, notes its code, sets
// TranscodeActive (1 after a start when `startWorks`, 0 after a stop), sets TranscodeDoneEvent
// and releases TransitionSemaphore. With `answer` false it takes requests and never answers.
class FakeTranscodeThread {
 public:
  FakeTranscodeThread(AdapterContext* ctx, bool answer = true, bool startWorks = true);
  ~FakeTranscodeThread();
  std::vector<ULONG> Codes();

 private:
  AdapterContext* ctx_;
  bool answer_;
  bool startWorks_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<ULONG> codes_;
  std::thread thread_;
};

}  // namespace captest
