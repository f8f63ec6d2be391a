/*
 * Wire bytes enter through Take, which restores stream order, and leave through Play, called by
 * Sync for elapsed time or at once when unpaced. Pacing works on counts alone; the bytes are kept
 * only when Start was given a record. DueForRoom inverts Sync's division to predict when room
 * appears.
 */
#include "boxsim/play_buffer.h"

#include <algorithm>

#include "platform/base/clock.h"

namespace boxsim {
namespace {

using Wide = unsigned __int128;
constexpr std::uint64_t kMilliUnits = 1000ull * plat::clock::kUnitsPerSecond;

}  // namespace

void StreamOrder::Put(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& out) {
  if (!swap_) {
    out.insert(out.end(), wire.begin(), wire.end());
    return;
  }
  std::size_t i = 0;
  // Swapping, a write of 1 2 3 yields 2 1 and holds 3; a following 4 yields 4 3.
  if (held_ && !wire.empty()) {
    out.push_back(wire[0]);
    out.push_back(heldByte_);
    held_ = false;
    i = 1;
  }
  for (; i + 1 < wire.size(); i += 2) {
    out.push_back(wire[i + 1]);
    out.push_back(wire[i]);
  }
  if (i < wire.size()) {
    heldByte_ = wire[i];
    held_ = true;
  }
}

void PlayBuffer::Start(std::uint64_t capacity, std::uint32_t bitRate, bool paced, bool swap,
                       LONGLONG now, std::vector<std::uint8_t>* record) {
  capacity_ = std::max<std::uint64_t>(capacity, 1);
  rateMilli_ = std::uint64_t{bitRate ? bitRate : kDefaultPlayBitRate} * 125;  // / 8 * 1000
  paced_ = paced;
  order_.Reset(swap);
  buffered_ = 0;
  played_ = 0;
  residue_ = 0;
  last_ = now;
  record_ = record;
  bytes_.clear();
}

void PlayBuffer::Play(std::uint64_t n) {
  n = std::min(n, buffered_);
  buffered_ -= n;
  played_ += n;
  if (!record_) return;
  n = std::min<std::uint64_t>(n, bytes_.size());
  const auto end = bytes_.begin() + static_cast<std::ptrdiff_t>(n);
  record_->insert(record_->end(), bytes_.begin(), end);
  bytes_.erase(bytes_.begin(), end);
}

void PlayBuffer::Sync(LONGLONG now, bool playing) {
  const LONGLONG elapsed = now - last_;
  // Moves even while paused or empty, so that idle time is never drained later.
  last_ = now;
  if (!playing || elapsed <= 0 || buffered_ == 0) {
    if (buffered_ == 0) residue_ = 0;
    if (playing && !paced_) Play(buffered_);
    return;
  }
  if (!paced_) {
    Play(buffered_);
    return;
  }
  // The remainder carries over, so many short calls drain as much as one long one. 128 bits keep
  // the product from overflowing.
  const Wide units = Wide(static_cast<std::uint64_t>(elapsed)) * rateMilli_ + residue_;
  const Wide drain = units / kMilliUnits;
  if (drain >= buffered_) {
    Play(buffered_);
    residue_ = 0;  // ran dry: the decoder waits for data
  } else {
    Play(static_cast<std::uint64_t>(drain));
    residue_ = static_cast<std::uint64_t>(units % kMilliUnits);
  }
}

// Sync first: otherwise the next Sync drains these bytes for time before they arrived.
std::size_t PlayBuffer::Take(std::span<const std::uint8_t> wire, bool playing) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wire.size(), room()));
  if (n == 0) return 0;
  scratch_.clear();
  order_.Put(wire.first(n), scratch_);
  // Not n: a cut pair's first byte counts only once its partner comes, so writes of 3 and 1 add 2
  // and 2.
  buffered_ += scratch_.size();
  if (record_) bytes_.insert(bytes_.end(), scratch_.begin(), scratch_.end());
  if (playing && !paced_) Play(buffered_);
  return n;
}

std::uint64_t PlayBuffer::Drop() {
  const std::uint64_t n = buffered_;
  buffered_ = 0;
  residue_ = 0;
  bytes_.clear();
  return n;
}

std::uint64_t PlayBuffer::ticks90k() const {
  if (rateMilli_ == 0) return 0;
  // At 6,000,000 bit/s, 750,000 played bytes give 90,000 ticks.
  return static_cast<std::uint64_t>(Wide(played_) * 90000 * 1000 / rateMilli_);
}

LONGLONG PlayBuffer::DueForRoom(std::uint64_t bytes, LONGLONG now, bool playing) const {
  // A request above the capacity waits for an empty buffer, not forever.
  bytes = std::min(bytes, capacity_);
  if (room() >= bytes) return now;
  if (!playing) return kNever;
  if (!paced_) return now;
  const std::uint64_t drain = bytes - room();
  const Wide need = Wide(drain) * kMilliUnits;
  const Wide have = residue_;
  // Rounded up, since one unit earlier Sync would still be short of the last byte.
  const Wide units = need > have ? (need - have + rateMilli_ - 1) / rateMilli_ : 0;
  if (units > Wide(kNever - last_)) return kNever;
  return std::max(now, last_ + static_cast<LONGLONG>(units));
}

}  // namespace boxsim
