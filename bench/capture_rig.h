// The capture path as a benchmark drives it: one machine, a warm box at high speed, the driver
// brought up to ready, the analog-in and MPEG capture pins opened the way the proxy opens them,
// and a reader that keeps the allocator's number of read requests outstanding.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boxsim/box.h"
#include "driver/adapter.h"
#include "platform/ks/client.h"
#include "platform/machine/machine.h"

namespace bench {

struct RigOptions {
  bool paced = true;             // the box's encoder paced by the clock at its bit rate
  LONG streamType = 2;           // 1 MPEG-1 system stream, 2 MPEG-2 program stream
  LONG bitRate = 9'500'000;      // video bit/s
};

// Takes each completed request's bytes, in order.
using Sink = std::function<void(const std::uint8_t* data, ULONG bytes)>;

class CaptureRig {
 public:
  explicit CaptureRig(const RigOptions& options);
  ~CaptureRig();
  CaptureRig(const CaptureRig&) = delete;
  CaptureRig& operator=(const CaptureRig&) = delete;

  // Empty when the rig stands (box ready, both pins open); else what failed.
  const std::string& error() const { return error_; }
  // The machine's private folder (on the disk the benchmark writes to).
  const std::string& folder() const { return machine_->Folder(); }
  ULONG frameSize() const { return frameSize_; }
  // Bytes the driver has read from the box so far (delivered or dropped for want of a request).
  std::uint64_t bytesFromBox() const;

  // PAUSE, RUN, then the allocator's count of reads submitted; the calling thread, the reader,
  // runs at the highest priority of the normal class until Stop.
  bool Run();
  // Hands whole requests to `sink` until at least `bytes` arrived; false when a read failed.
  bool Read(std::uint64_t bytes, const Sink& sink);
  // STOP (outstanding reads come back), then the reads are dropped.
  void Stop();

 private:
  struct Slot {
    std::vector<std::uint8_t> buffer;
    KSSTREAM_HEADER header{};
    plat::ks::DataRequestPtr request;
  };
  bool Fail(const std::string& why);
  void Submit(Slot& slot);

  std::string error_;
  std::unique_ptr<plat::Machine> machine_;
  std::shared_ptr<boxsim::Box> box_;
  AdapterContext* adapter_ = nullptr;
  plat::ks::FilterPtr filter_;
  plat::ks::StreamPtr analogIn_;
  plat::ks::StreamPtr capture_;
  ULONG frameSize_ = 0;
  ULONG frames_ = 0;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;
};

}  // namespace bench
