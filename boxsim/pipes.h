// The box's IN pipes: transfers the host submits wait here until data comes, and data that
// comes first waits for a transfer. Data comes as pushed units or, on the data-in pipe, from a
// feed that the pipe pulls from on demand (the capture engine: what the encoder has produced
// by now). Not locked: the box calls it under its own lock and runs the gathered completions
// after releasing it, since a completion may call back into the box.
#pragma once
#include <cstdint>
#include <deque>
#include <limits>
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
  // Bytes made on demand: Ready() tells how many can go now, Take() writes the next `n`
  // (n <= Ready()) in wire order. The pipe takes once per pass and waits for the next.
  class Feed {
   public:
    virtual std::size_t Ready() = 0;
    virtual void Take(std::uint8_t* out, std::size_t n) = 0;

   protected:
    ~Feed() = default;
  };

  // Messages: each unit of data ends one transfer, and what does not fit its buffer is lost
  // (the message-in pipe). Otherwise a stream: bytes fill transfers in order; a transfer ends
  // when its buffer is full or a unit marked as ending a packet has gone into it (data-in).
  explicit InPipe(bool messages) : messages_(messages) {}

  // A transfer ends once it holds `limit` bytes (its length, or fewer: a short read).
  void Submit(TransferPtr transfer, Completions& done,
              std::uint32_t limit = std::numeric_limits<std::uint32_t>::max());
  void Push(std::span<const std::uint8_t> bytes, bool endsPacket, Completions& done);
  // Completes a waiting transfer with USBD_STATUS_CANCELED and the bytes it already got;
  // false when it is not waiting here.
  bool Cancel(const plat::usb::BulkTransfer* transfer, Completions& done);
  // Every waiting transfer ends with `status`; queued data is lost.
  void Drop(USBD_STATUS status, Completions& done);

  // Pushed units go first, then the feed; null: none.
  void SetFeed(Feed* feed) { feed_ = feed; }
  // Serves waiting transfers from what is there now (after the feed has grown).
  void Pump(Completions& done);
  // Every byte moved into a transfer is appended to `sink` (null: not kept).
  void Record(std::vector<std::uint8_t>* sink) { record_ = sink; }

  std::size_t waiting() const { return pending_.size(); }
  std::size_t queued() const { return units_.size(); }
  // Bytes the first waiting transfer still takes before it ends (0: none waits).
  std::uint32_t headRoom() const;

 private:
  struct Pending {
    TransferPtr transfer;
    std::uint32_t limit = 0;
    std::uint32_t moved = 0;
  };
  struct Unit {
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
    bool endsPacket = false;
  };
  void Advance(Pending& p, std::size_t n);
  // Fills `p` from what the feed has ready; true when it is full.
  bool Fill(Pending& p);

  bool messages_;
  Feed* feed_ = nullptr;
  std::vector<std::uint8_t>* record_ = nullptr;
  std::deque<Pending> pending_;
  std::deque<Unit> units_;
};

}  // namespace boxsim
