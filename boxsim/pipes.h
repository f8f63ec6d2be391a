// The box's IN pipes: transfers the host submits wait here until data comes, and data that
// comes first waits for a transfer. Not locked: the box calls it under its own lock and runs
// the gathered completions after releasing it, since a completion may call back into the box.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "platform/usb/host.h"

namespace boxsim {

using TransferPtr = std::shared_ptr<plat::usb::BulkTransfer>;

// Completions decided under the lock, carried out after it.
class Completions {
 public:
  Completions() = default;
  Completions(const Completions&) = delete;
  Completions& operator=(const Completions&) = delete;
  ~Completions() { Run(); }
  void Add(TransferPtr transfer, USBD_STATUS status, std::uint32_t actual) {
    items_.push_back({std::move(transfer), status, actual});
  }
  void Run();

 private:
  struct Item {
    TransferPtr transfer;
    USBD_STATUS status;
    std::uint32_t actual;
  };
  std::vector<Item> items_;
};

class InPipe {
 public:
  // Messages: each unit of data ends one transfer, and what does not fit its buffer is lost
  // (the message-in pipe). Otherwise a stream: bytes fill transfers in order; a transfer ends
  // when its buffer is full or a unit marked as ending a packet has gone into it (data-in).
  explicit InPipe(bool messages) : messages_(messages) {}

  void Submit(TransferPtr transfer, Completions& done);
  void Push(std::span<const std::uint8_t> bytes, bool endsPacket, Completions& done);
  // Completes a waiting transfer with USBD_STATUS_CANCELED and the bytes it already got;
  // false when it is not waiting here.
  bool Cancel(const plat::usb::BulkTransfer* transfer, Completions& done);
  // Every waiting transfer ends with `status`; queued data is lost.
  void Drop(USBD_STATUS status, Completions& done);

  std::size_t waiting() const { return pending_.size(); }
  std::size_t queued() const { return units_.size(); }

 private:
  struct Pending {
    TransferPtr transfer;
    std::uint32_t moved = 0;
  };
  struct Unit {
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
    bool endsPacket = false;
  };
  void Pump(Completions& done);

  bool messages_;
  std::deque<Pending> pending_;
  std::deque<Unit> units_;
};

}  // namespace boxsim
