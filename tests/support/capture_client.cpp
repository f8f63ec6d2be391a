/*
 * Captures from one pin of a streaming filter, keeping a record of each completed read and writing
 * the data to a file if a path is given. Open picks the pin and format and settles the frame size,
 * Start queues the reads and launches the Reader thread, and Stop ends the stream, joins the
 * thread and releases everything; they must be called in that order. While it runs, Reader alone
 * works on slots_, taking the oldest read first. Results are shared under m_, and cv_ wakes the
 * waiting calls.
 */
#include "tests/support/capture_client.h"

#include <algorithm>
#include <cstring>

#include "platform/base/clock.h"

namespace capclient {
namespace {

namespace ks = plat::ks;
// How often the reader looks up from a read it waits for.
constexpr LONGLONG kSlice = 20 * plat::clock::kUnitsPerMs;

// These end the capture on the first read that reports them, without counting up to FailureLimit.
bool DeviceGone(NTSTATUS s) {
  return s == STATUS_DEVICE_NOT_CONNECTED || s == STATUS_DEVICE_NOT_READY ||
         s == STATUS_NO_SUCH_DEVICE;
}

}  // namespace

CaptureClient::~CaptureClient() {
  // A std::thread destroyed while joinable terminates the process, so a running reader has to go
  // through Stop.
  if (reader_.joinable())
    Stop();
  else
    Finish();
}

// Takes the first pin that meets every given option; GUID_NULL and an empty name match anything. A
// pin that fails a query is passed over.
NTSTATUS CaptureClient::FindPin(ULONG* pin) {
  ULONG count = 0;
  NTSTATUS status = ks::PinCount(*filter_, &count);
  if (!NT_SUCCESS(status)) return status;
  for (ULONG i = 0; i < count; ++i) {
    KSPIN_DATAFLOW flow{};
    if (!NT_SUCCESS(ks::PinDataFlow(*filter_, i, &flow)) || flow != options_.DataFlow) continue;
    GUID category{};
    if (options_.Category != GUID_NULL &&
        (!NT_SUCCESS(ks::PinCategory(*filter_, i, &category)) || category != options_.Category))
      continue;
    std::u16string name;
    if (!options_.Name.empty() &&
        (!NT_SUCCESS(ks::PinName(*filter_, i, &name)) || name != options_.Name))
      continue;
    *pin = i;
    return STATUS_SUCCESS;
  }
  return STATUS_NOT_FOUND;
}

NTSTATUS CaptureClient::Negotiate(ULONG pin) {
  std::vector<std::vector<unsigned char>> ranges;
  NTSTATUS status = ks::PinDataRanges(*filter_, pin, &ranges);
  if (!NT_SUCCESS(status)) return status;
  // Stays if no range has the wanted subformat; otherwise the caller gets the status of the last
  // range tried.
  status = STATUS_NO_MATCH;
  for (auto& bytes : ranges) {
    auto* range = reinterpret_cast<const KSDATARANGE*>(bytes.data());
    if (options_.SubFormat != GUID_NULL && range->SubFormat != options_.SubFormat) continue;
    status = ks::PinDataFormat(*filter_, pin, range, &format_);
    if (NT_SUCCESS(status)) return status;
  }
  format_.clear();
  return status;
}

NTSTATUS CaptureClient::Open(ULONG adapterId, const Options& options) {
  options_ = options;
  NTSTATUS status = ks::OpenFilter(adapterId, &filter_);
  if (NT_SUCCESS(status)) status = FindPin(&pin_);
  if (NT_SUCCESS(status)) status = Negotiate(pin_);
  if (NT_SUCCESS(status))
    status = ks::OpenStream(*filter_, pin_, reinterpret_cast<const KSDATAFORMAT*>(format_.data()),
                            &stream_);
  if (!NT_SUCCESS(status)) {
    // Undoes whichever steps succeeded, so a failed Open leaves nothing open.
    Finish();
    return status;
  }
  KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, KSPROPERTY_TYPE_GET};
  ULONG returned = 0;
  status = ks::StreamPropertyRequest(*stream_, &p, sizeof p, &framing_, sizeof framing_, &returned);
  // The framing is optional: a failed or short answer counts as zero, and the caller's FrameSize
  // can still stand in for it.
  if (!NT_SUCCESS(status) || returned != sizeof framing_) framing_ = {};
  frameSize_ = options_.FrameSize ? options_.FrameSize : framing_.FrameSize;
  if (frameSize_ == 0) {
    Finish();
    // If the query succeeded but gave no size, its success must not be returned as the result of
    // Open.
    return NT_SUCCESS(status) ? STATUS_INVALID_BUFFER_SIZE : status;
  }
  if (!options_.Path.empty()) {
    file_ = std::fopen(options_.Path.c_str(), "wb");
    if (!file_) {
      Finish();
      return STATUS_OBJECT_PATH_NOT_FOUND;
    }
  }
  return STATUS_SUCCESS;
}

// The pending read fills this slot's header and buffer, so the slot must stay in place until the
// request is finished.
bool CaptureClient::SubmitSlot(Slot& slot) {
  slot.Buffer.resize(frameSize_);
  slot.Header = {};
  slot.Header.Size = sizeof(KSSTREAM_HEADER);
  slot.Header.FrameExtent = frameSize_;
  slot.Header.Data = slot.Buffer.data();
  slot.Request = ks::SubmitRead(*stream_, &slot.Header, 1);
  return slot.Request != nullptr;
}

NTSTATUS CaptureClient::Start() {
  if (!stream_) return STATUS_INVALID_DEVICE_REQUEST;
  NTSTATUS status = ks::SetStreamState(*stream_, KSSTATE_PAUSE);
  if (!NT_SUCCESS(status)) return status;
  // Reads are queued while paused, so buffers are waiting when the stream starts to run.
  for (ULONG i = 0; i < options_.Outstanding; ++i) {
    slots_.emplace_back();
    SubmitSlot(slots_.back());
  }
  // Started after the slots are filled, because Reader returns at once on an empty queue. If the
  // change to RUN fails, the thread is already running and still needs Stop.
  reader_ = std::thread([this] { Reader(); });
  return ks::SetStreamState(*stream_, KSSTATE_RUN);
}

bool CaptureClient::Stopping() {
  std::lock_guard<std::mutex> g(m_);
  return stopping_;
}

void CaptureClient::Complete(Slot& slot) {
  Record r;
  r.Status = slot.Request->Status();
  // Data that came is kept, whatever the status.
  r.DataUsed = std::min(slot.Header.DataUsed, slot.Header.FrameExtent);
  r.OptionsFlags = slot.Header.OptionsFlags;
  r.PresentationTime = slot.Header.PresentationTime.Time;
  r.Duration = slot.Header.Duration;
  bool failed = false;
  // A short write counts as failure. Writing before the lock is taken keeps slow storage from
  // blocking the waiting callers.
  if (file_ && r.DataUsed)
    failed = std::fwrite(slot.Buffer.data(), 1, r.DataUsed, file_) != r.DataUsed;
  std::lock_guard<std::mutex> g(m_);
  if (failed) fileFailed_ = true;
  bytes_ += r.DataUsed;
  records_.push_back(r);
  cv_.notify_all();
}

void CaptureClient::Reader() {
  ULONG failures = 0;
  bool ended = false;
  while (!slots_.empty()) {
    Slot& slot = slots_.front();
    // Negative until a stop is noticed; each slot then gets its own StopWait before it is
    // cancelled.
    LONGLONG deadline = -1;
    while (!slot.Request->Wait(kSlice)) {
      if (!Stopping()) continue;
      if (deadline < 0) {
        deadline = plat::clock::Now() + options_.StopWait;
      } else if (plat::clock::Now() >= deadline) {
        slot.Request->Cancel();
        // The request has to finish before Complete reads its status and header.
        slot.Request->Wait();
        break;
      }
    }
    Complete(slot);
    const NTSTATUS status = slot.Request->Status();
    // A stream that stopped under the client answers each read at once with nothing.
    failures = slot.Header.DataUsed == 0 ? failures + 1 : 0;
    // Any data resets the count: with a FailureLimit of 3, reads of 0, 0, 512 and 0 bytes count 1,
    // 2, 0, 1 and the capture goes on. Empty reads after a requested stop do not count as an end.
    if (!ended && !Stopping() && (DeviceGone(status) || failures >= options_.FailureLimit)) {
      ended = true;
      std::lock_guard<std::mutex> g(m_);
      ended_ = true;
      endStatus_ = status;
      cv_.notify_all();
    }
    // From here on reads are recorded but not queued again, so the queue drains and the loop ends.
    if (ended || Stopping()) {
      slots_.pop_front();
      continue;
    }
    // Next in line again, with a fresh request.
    slots_.push_back(std::move(slot));
    // This destroys what slot refers to, so the moved entry is reached through back() below.
    slots_.pop_front();
    SubmitSlot(slots_.back());
  }
  std::lock_guard<std::mutex> g(m_);
  // Wakes waiters whose bytes or records can no longer arrive.
  readerDone_ = true;
  cv_.notify_all();
}

NTSTATUS CaptureClient::Stop() {
  {
    std::lock_guard<std::mutex> g(m_);
    // Set before the state change, so that the reader neither queues returned reads again nor
    // takes them for a stream that ended by itself.
    stopping_ = true;
  }
  NTSTATUS status = stream_ ? ks::SetStreamState(*stream_, KSSTATE_STOP) : STATUS_INVALID_DEVICE_REQUEST;
  // Finish clears the slots and closes the file that the reader uses, so the thread must be gone
  // first.
  if (reader_.joinable()) reader_.join();
  Finish();
  return status;
}

// May run again, as it does when the destructor follows Stop; it then finds nothing left to
// release.
void CaptureClient::Finish() {
  // Requests go before the stream they were submitted to, and the stream before its filter.
  slots_.clear();
  stream_.reset();  // closes the pin
  filter_.reset();
  if (file_) {
    // fclose writes out buffered data, so a full disk may show up only here.
    if (std::fclose(file_) != 0) {
      std::lock_guard<std::mutex> g(m_);
      fileFailed_ = true;
    }
    file_ = nullptr;
  }
}

std::vector<Record> CaptureClient::Records() {
  std::lock_guard<std::mutex> g(m_);
  return records_;
}

ULONGLONG CaptureClient::Bytes() {
  std::lock_guard<std::mutex> g(m_);
  return bytes_;
}

bool CaptureClient::WaitForBytes(ULONGLONG bytes, LONGLONG units) {
  std::unique_lock<std::mutex> l(m_);
  // The end of the capture also ends the wait, so the count is tested again to tell success from
  // giving up.
  return plat::clock::WaitFor(cv_, l, units, [&] { return bytes_ >= bytes || ended_ || readerDone_; }) &&
         bytes_ >= bytes;
}

bool CaptureClient::WaitForRecords(std::size_t count, LONGLONG units) {
  std::unique_lock<std::mutex> l(m_);
  return plat::clock::WaitFor(cv_, l, units,
                              [&] { return records_.size() >= count || readerDone_; }) &&
         records_.size() >= count;
}

bool CaptureClient::Ended() {
  std::lock_guard<std::mutex> g(m_);
  return ended_;
}

NTSTATUS CaptureClient::EndStatus() {
  std::lock_guard<std::mutex> g(m_);
  // Set together with ended_, so it describes an end only once Ended returns true.
  return endStatus_;
}

bool CaptureClient::FileFailed() {
  std::lock_guard<std::mutex> g(m_);
  return fileFailed_;
}

}  // namespace capclient
