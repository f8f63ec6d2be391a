#include "boxsim/pipes.h"

#include <algorithm>
#include <cstring>

#include "boxsim/own_cpu.h"

namespace boxsim {

void Completions::Run() {
  if (items_.empty()) return;
  const own_cpu::HostCall host;  // what the host does with them is the host's
  std::vector<Item> items;
  items.swap(items_);
  for (Item& item : items) item.transfer->Complete(item.status, item.actual);
}

void InPipe::Submit(TransferPtr transfer, Completions& done, std::uint32_t limit) {
  const std::uint32_t length = transfer->length;
  pending_.push_back({std::move(transfer), std::min(limit, length), 0});
  Pump(done);
}

void InPipe::Push(std::span<const std::uint8_t> bytes, bool endsPacket, Completions& done) {
  units_.push_back({std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 0, endsPacket});
  Pump(done);
}

// The `n` bytes just written behind what `p` held become part of it.
void InPipe::Advance(Pending& p, std::size_t n) {
  const std::uint8_t* at = p.transfer->buffer + p.moved;
  if (record_) record_->insert(record_->end(), at, at + n);
  p.moved += static_cast<std::uint32_t>(n);
}

// One take per pass: what is ready now. A feed that grows while it is being copied would
// otherwise be chased a few bytes at a time; the box's wake timer brings the rest.
bool InPipe::Fill(Pending& p) {
  const std::size_t n = std::min<std::size_t>(p.limit - p.moved, feed_->Ready());
  if (n > 0) {
    feed_->Take(p.transfer->buffer + p.moved, n);
    Advance(p, n);
  }
  return p.moved == p.limit;
}

void InPipe::Pump(Completions& done) {
  while (!pending_.empty()) {
    Pending& p = pending_.front();
    if (p.transfer->Completed()) {  // ended by the host behind our back (device gone)
      pending_.pop_front();
      continue;
    }
    bool ends;
    if (!units_.empty()) {
      Unit& u = units_.front();
      const std::size_t n = std::min<std::size_t>(p.limit - p.moved, u.bytes.size() - u.offset);
      if (n > 0) std::memcpy(p.transfer->buffer + p.moved, u.bytes.data() + u.offset, n);
      Advance(p, n);
      u.offset += n;
      const bool unitDone = u.offset == u.bytes.size();
      ends = messages_ || (unitDone && u.endsPacket) || p.moved == p.limit;
      if (unitDone || messages_) units_.pop_front();
    } else if (feed_ && !messages_) {
      ends = Fill(p);
      if (!ends) return;  // waits for the feed to grow
    } else {
      return;
    }
    if (ends) {
      done.Add(std::move(p.transfer), USBD_STATUS_SUCCESS, p.moved);
      pending_.pop_front();
    }
  }
}

std::uint32_t InPipe::headRoom() const {
  for (const Pending& p : pending_)
    if (!p.transfer->Completed()) return p.limit - p.moved;
  return 0;
}

bool InPipe::Cancel(const plat::usb::BulkTransfer* transfer, Completions& done) {
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const Pending& p) { return p.transfer.get() == transfer; });
  if (it == pending_.end()) return false;
  done.Add(std::move(it->transfer), USBD_STATUS_CANCELED, it->moved);
  pending_.erase(it);
  return true;
}

void InPipe::Drop(USBD_STATUS status, Completions& done) {
  for (Pending& p : pending_) done.Add(std::move(p.transfer), status, p.moved);
  pending_.clear();
  units_.clear();
}

}  // namespace boxsim
