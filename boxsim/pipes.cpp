#include "boxsim/pipes.h"

#include <algorithm>
#include <cstring>

namespace boxsim {

void Completions::Run() {
  std::vector<Item> items;
  items.swap(items_);
  for (Item& item : items) item.transfer->Complete(item.status, item.actual);
}

void InPipe::Submit(TransferPtr transfer, Completions& done) {
  pending_.push_back({std::move(transfer), 0});
  Pump(done);
}

void InPipe::Push(std::span<const std::uint8_t> bytes, bool endsPacket, Completions& done) {
  units_.push_back({std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 0, endsPacket});
  Pump(done);
}

void InPipe::Pump(Completions& done) {
  while (!pending_.empty() && !units_.empty()) {
    Pending& p = pending_.front();
    if (p.transfer->Completed()) {  // ended by the host behind our back (device gone)
      pending_.pop_front();
      continue;
    }
    Unit& u = units_.front();
    const std::size_t room = p.transfer->length - p.moved;
    const std::size_t n = std::min(room, u.bytes.size() - u.offset);
    if (n > 0) std::memcpy(p.transfer->buffer + p.moved, u.bytes.data() + u.offset, n);
    p.moved += static_cast<std::uint32_t>(n);
    u.offset += n;
    const bool unitDone = u.offset == u.bytes.size();
    const bool ends = messages_ || (unitDone && u.endsPacket) || p.moved == p.transfer->length;
    if (unitDone || messages_) units_.pop_front();
    if (ends) {
      done.Add(std::move(p.transfer), USBD_STATUS_SUCCESS, p.moved);
      pending_.pop_front();
    }
  }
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
