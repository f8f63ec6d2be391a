#include "boxsim/dv_converter.h"

#include <algorithm>

#include "boxsim/dv_stream.h"
#include "platform/base/clock.h"

namespace boxsim {
void DvConverter::Start(bool is625, std::uint64_t capacity, bool paced, bool swap, LONGLONG now,
                        std::vector<std::uint8_t>* record) {
  Reset();
  active_ = true;
  paced_ = paced;
  frameBytes_ = DvFrameBytes(is625);
  capacity_ = std::max(capacity, frameBytes_);
  period_ = is625 ? plat::clock::kUnitsPerSecond / 25
                  : (plat::clock::kUnitsPerSecond * 1001 + 15000) / 30000;
  order_.Reset(swap);
  busyUntil_ = now;
  record_ = record;
}

void DvConverter::Announce(std::uint32_t size) {
  Confirm();  // a run still open when the host moves on ended its feed
  feedLeft_ = size;
  ++counters_.feeds;
  counters_.announcedBytes += size;
}

void DvConverter::Stop(LONGLONG now) {
  if (!active_ || stopping_) return;
  Sync(now);
  Confirm();
  stopping_ = true;
  // The frame coming in will never be whole.
  counters_.droppedBytes += inFrame_;
  buffered_ -= inFrame_;
  inFrame_ = 0;
}

void DvConverter::Finish() {
  --wholeFrames_;
  buffered_ -= frameBytes_;
  ++counters_.frames;
}

void DvConverter::Sync(LONGLONG now) {
  while (busy_ && busyUntil_ <= now) {
    Finish();
    if (wholeFrames_ > 0) {
      busyUntil_ += period_;  // the next frame was there when this one was done
    } else {
      busy_ = false;
    }
  }
}

void DvConverter::Kick(LONGLONG now) {
  if (busy_ || wholeFrames_ == 0) return;
  if (!paced_) {
    while (wholeFrames_ > 0) Finish();
    return;
  }
  busy_ = true;
  busyUntil_ = now + period_;
}

// DV bytes into the frame being assembled (stream order).
void DvConverter::AddDv(const std::uint8_t* s, std::size_t n) {
  while (n > 0) {
    const std::size_t k =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, frameBytes_ - inFrame_));
    if (stopping_) {
      counters_.droppedBytes += k;
    } else {
      if (record_) record_->insert(record_->end(), s, s + k);
      counters_.dvBytes += k;
      buffered_ += k;
      inFrame_ += k;
      if (inFrame_ == frameBytes_) {
        inFrame_ = 0;
        ++wholeFrames_;
      }
    }
    s += k;
    n -= k;
  }
}

// The 0xFF run that may be padding was DV after all.
void DvConverter::Revert() {
  const std::vector<std::uint8_t> ones(static_cast<std::size_t>(maybePad_), 0xFF);
  maybePad_ = 0;
  AddDv(ones.data(), ones.size());
}

// The run reached the end of its feed: padding; a frame it cut short never comes whole.
void DvConverter::Confirm() {
  if (maybePad_ == 0) return;
  counters_.paddingBytes += maybePad_;
  ++counters_.paddingRuns;
  maybePad_ = 0;
  counters_.droppedBytes += inFrame_;
  buffered_ -= inFrame_;
  inFrame_ = 0;
}

// Stream-order bytes of one write.
void DvConverter::TakeStream(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const bool inFeed = feedLeft_ > 0;
    std::size_t n = s.size() - i;
    if (inFeed) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, feedLeft_));
    const bool boundary = inFrame_ % kDifBlockBytes == 0;
    if (maybePad_ > 0 || (boundary && s[i] == 0xFF && (i + 1 == s.size() || s[i + 1] == 0xFF))) {
      // A run of 0xFF: padding if it lasts to the end of the feed.
      std::size_t run = 0;
      while (run < n && s[i + run] == 0xFF) ++run;
      if (run == 0) {
        Revert();
        continue;
      }
      maybePad_ += run;
      i += run;
      if (inFeed) {
        feedLeft_ -= run;
        if (feedLeft_ == 0) Confirm();
      } else {
        counters_.unannounced += run;
      }
      continue;
    }
    // DV up to the next DIF-block boundary (where padding may start).
    n = static_cast<std::size_t>(
        std::min<std::uint64_t>(n, kDifBlockBytes - inFrame_ % kDifBlockBytes));
    AddDv(s.data() + i, n);
    if (inFeed) {
      feedLeft_ -= n;
    } else {
      counters_.unannounced += n;
    }
    i += n;
  }
}

std::size_t DvConverter::Take(std::span<const std::uint8_t> wire, LONGLONG now) {
  Sync(now);
  std::size_t at = 0;
  while (at < wire.size()) {
    const std::size_t left = wire.size() - at;
    std::size_t n =
        stopping_ ? left : static_cast<std::size_t>(std::min<std::uint64_t>(left, room()));
    // 0xFF that may be padding needs no room.
    if (n == 0 && (maybePad_ > 0 || inFrame_ % kDifBlockBytes == 0)) {
      while (n < left && wire[at + n] == 0xFF) ++n;
      if (n < 2 && n < left) n = 0;
    }
    if (n == 0) break;
    scratch_.clear();
    order_.Put(wire.subspan(at, n), scratch_);
    TakeStream(scratch_);
    at += n;
  }
  // Outside a feed, a run that ends the write ends there.
  if (feedLeft_ == 0) Confirm();
  Kick(now);
  return at;
}

}  // namespace boxsim
