// Faults a test arms on the box. Each counts down as the box meets the matching event; the
// box consults it under its own lock.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace boxsim {

enum class Corruption {
  FailureBits,  // the response's code word gets bits 28-31 set
  Garbage,      // the whole response block is replaced by pseudo-random bytes
};

class FaultPlan {
 public:
  // The next `count` commands that expect a response get none.
  void Silence(int count) { silent_ = count; }
  // The next `count` responses carry only `bytes` bytes (fewer than a block).
  void ShortResponses(std::uint32_t bytes, int count) {
    shortBytes_ = bytes;
    short_ = count;
  }
  void CorruptResponses(Corruption kind, int count) {
    corruption_ = kind;
    corrupt_ = count;
  }
  // The `nth` vendor download request (0xA0 or 0xA3, out) from now on stalls; 1 is the next.
  void StallDownloadRequest(int nth) { stallIn_ = nth; }
  // The next `count` writes on the data-out pipe take at most `bytes` bytes.
  void ShortWrites(std::uint32_t bytes, int count) {
    writeBytes_ = bytes;
    shortWrites_ = count;
  }
  // The next `count` transfers on `endpoint` end at once with `status`.
  void PipeErrors(std::uint8_t endpoint, std::int32_t status, int count) {
    pipeEndpoint_ = endpoint;
    pipeStatus_ = status;
    pipeErrors_ = count;
  }
  // The `nth` write on the data-out pipe from now on ends with `status` (a stall by
  // default), moving nothing; 1 is the next.
  void FailDataOut(int nth, std::int32_t status) {
    dataOutStallIn_ = nth;
    dataOutStatus_ = status;
  }
  // The next `count` command blocks of `code` end their command-out transfer with `status`,
  // unread and unanswered.
  void FailCommandTransfers(std::uint32_t code, std::int32_t status, int count) {
    commandCode_ = code;
    commandStatus_ = status;
    commandErrors_ = count;
  }
  // The `nth` command block from now on is taken but not answered, and the box is unplugged.
  void UnplugAtCommand(int nth) { unplugIn_ = nth; }
  // The `nth` data-out write from now on ends with DEVICE_GONE, and the box is unplugged.
  void UnplugAtDataOut(int nth) { dataOutUnplugIn_ = nth; }
  // The stream counters never report a stopped capture.
  void HideCaptureStop(bool hide) { hideStop_ = hide; }
  // The next `count` data-in reads end after at most `bytes` bytes.
  void ShortReads(std::uint32_t bytes, int count) {
    readBytes_ = bytes;
    shortReads_ = count;
  }
  // Every response from now on passes `rewrite` on the wire (after the other faults shaped it),
  // which may change, cut or extend it; empty: none.
  void RewriteResponses(std::function<void(std::vector<std::uint8_t>&)> rewrite) {
    rewrite_ = std::move(rewrite);
  }
  // Every device (type 1) and configuration (type 2) descriptor read from the bus from now on
  // passes `rewrite`, told whether the running device or the bare bridge shows it.
  using DescriptorRewrite = std::function<void(bool running, std::uint8_t type,
                                               std::vector<std::uint8_t>&)>;
  void RewriteDescriptors(DescriptorRewrite rewrite) { descriptors_ = std::move(rewrite); }
  void ShapeDescriptor(bool running, std::uint8_t type, std::vector<std::uint8_t>& bytes) const {
    if (descriptors_) descriptors_(running, type, bytes);
  }
  void Clear() { *this = FaultPlan(); }

  // Consulted by the box, one call per event.
  bool TakeSilence() { return Take(silent_); }
  bool TakeDownloadStall() { return CountDown(stallIn_); }
  bool TakeUnplug() { return CountDown(unplugIn_); }
  bool TakeDataOutUnplug() { return CountDown(dataOutUnplugIn_); }
  // The status the data-out write must end with, or 0.
  std::int32_t TakeDataOutFault() { return CountDown(dataOutStallIn_) ? dataOutStatus_ : 0; }
  std::int32_t TakeCommandTransferError(std::uint32_t code) {
    return code == commandCode_ && Take(commandErrors_) ? commandStatus_ : 0;
  }
  // The status a transfer on `endpoint` must end with, or 0 (success: no fault).
  std::int32_t TakePipeError(std::uint8_t endpoint) {
    return endpoint == pipeEndpoint_ && Take(pipeErrors_) ? pipeStatus_ : 0;
  }
  std::uint32_t TakeWriteLength(std::uint32_t length);
  // The bytes a data-in read of `length` takes before it ends.
  std::uint32_t TakeReadLimit(std::uint32_t length);
  bool hidesCaptureStop() const { return hideStop_; }
  bool TakeFailureBits() { return corruption_ == Corruption::FailureBits && Take(corrupt_); }
  // Short and garbled responses change the block on the wire.
  void ShapeResponse(std::vector<std::uint8_t>& wire);

 private:
  static bool Take(int& count) {
    if (count <= 0) return false;
    --count;
    return true;
  }
  static bool CountDown(int& nth) { return nth > 0 && --nth == 0; }

  int silent_ = 0;
  int short_ = 0;
  std::uint32_t shortBytes_ = 0;
  int corrupt_ = 0;
  Corruption corruption_ = Corruption::FailureBits;
  int stallIn_ = 0;
  int shortWrites_ = 0;
  std::uint32_t writeBytes_ = 0;
  int unplugIn_ = 0;
  int dataOutUnplugIn_ = 0;
  int dataOutStallIn_ = 0;
  std::int32_t dataOutStatus_ = 0;
  std::uint32_t commandCode_ = 0;
  std::int32_t commandStatus_ = 0;
  int commandErrors_ = 0;
  bool hideStop_ = false;
  int shortReads_ = 0;
  std::uint32_t readBytes_ = 0;
  std::uint8_t pipeEndpoint_ = 0;
  std::int32_t pipeStatus_ = 0;
  int pipeErrors_ = 0;
  std::function<void(std::vector<std::uint8_t>&)> rewrite_;
  DescriptorRewrite descriptors_;
  std::uint32_t noise_ = 0x2F1A3071;  // seed of the garbage, so that runs repeat
};

}  // namespace boxsim
