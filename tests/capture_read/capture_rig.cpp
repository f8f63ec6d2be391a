/*
 * Plays the box's side of a capture and drives the driver's capture read thread against it. One
 * growing byte stream feeds both the data-in reads and the counter replies, so a test can compare
 * what was produced with what was taken. SetUp builds the adapter state and hooks that source into
 * the rig's pipe and command callbacks. A test then starts the thread, queues reads and marks the
 * capture running, and TearDown joins the thread before releasing what it uses. One mutex guards
 * the source, since the test and the thread both reach it.
 */
#include "tests/capture_read/capture_rig.h"

#include <algorithm>
#include <cstring>

#include "driver/audio.h"
#include "driver/device.h"
#include "platform/base/clock.h"

namespace capread {

using drvtest::BulkAction;

void DataIn::Push(const std::vector<UCHAR>& bytes) {
  std::lock_guard<std::mutex> g(lock_);
  // Bytes already read are kept, so the stream's size stays the total produced and position_ the
  // total taken.
  stream_.insert(stream_.end(), bytes.begin(), bytes.end());
}

void DataIn::FailRead(int nth) {
  std::lock_guard<std::mutex> g(lock_);
  // Stored as an absolute read number: after five reads, FailRead(1) inserts 6, which the next
  // read matches and erases, so it fails once.
  failAt_.insert(reads_ + nth);
}

void DataIn::LimitReads(ULONG bytes) {
  std::lock_guard<std::mutex> g(lock_);
  limit_ = bytes;
}

void DataIn::StopAfterQueries(int queries) {
  std::lock_guard<std::mutex> g(lock_);
  stopAfter_ = queries;
}

void DataIn::FailCounters(bool fail) {
  std::lock_guard<std::mutex> g(lock_);
  failCounters_ = fail;
}

void DataIn::DieAfterQueries(int queries) {
  std::lock_guard<std::mutex> g(lock_);
  dieAfter_ = queries;
}

bool DataIn::Dead() {
  std::lock_guard<std::mutex> g(lock_);
  return dead_;
}

std::vector<ULONG> DataIn::ReadLengths() {
  std::lock_guard<std::mutex> g(lock_);
  return lengths_;
}

std::uint64_t DataIn::Produced() {
  std::lock_guard<std::mutex> g(lock_);
  return stream_.size();
}

std::uint64_t DataIn::Taken() {
  std::lock_guard<std::mutex> g(lock_);
  return position_;
}

int DataIn::CounterQueries() {
  std::lock_guard<std::mutex> g(lock_);
  return queries_;
}

int DataIn::QueriesAfterStop() {
  std::lock_guard<std::mutex> g(lock_);
  return queriesAfterStop_;
}

bool DataIn::StopSeen() {
  std::lock_guard<std::mutex> g(lock_);
  return stopSeen_;
}

BulkAction DataIn::Read(UCHAR* data, ULONG length) {
  std::lock_guard<std::mutex> g(lock_);
  BulkAction action;
  lengths_.push_back(length);
  // The lock is held and is not recursive, so the callback must not call this object's locking
  // methods. The length is already recorded, so failed reads show up in ReadLengths too.
  if (onRead) onRead(reads_ + 1);
  // The erase stands first so that a read is counted, and its planned failure used up, even when
  // the box is dead.
  if (failAt_.erase(++reads_) != 0 || dead_) {
    action.status = USBD_STATUS_XACT_ERROR;
    action.irpStatus = STATUS_UNSUCCESSFUL;
    return action;
  }
  // Unsigned, so the stream must never shrink below position_; a callback given the stream may
  // append to it but not cut into what was read.
  const std::size_t available = stream_.size() - position_;
  if (available == 0) {
    action.kind = BulkAction::Pend;  // until the driver's time-out cancels it
    return action;
  }
  std::size_t n = std::min<std::size_t>(length, available);
  if (limit_ != 0) n = std::min<std::size_t>(n, limit_);
  std::memcpy(data, stream_.data() + position_, n);
  position_ += n;
  action.bytes = static_cast<ULONG>(n);
  return action;
}

std::vector<ULONG> DataIn::Counters() {
  std::lock_guard<std::mutex> g(lock_);
  ++queries_;
  bool stopped = false;
  if (stopSeen_) {
    ++queriesAfterStop_;
    // Runs before the size is taken below, so bytes the callback appends are counted in this same
    // reply.
    if (onQueryAfterStop) onQueryAfterStop(queriesAfterStop_, stream_);
    if (dieAfter_ >= 0 && queriesAfterStop_ >= dieAfter_) dead_ = true;
    // Strictly greater: with stopAfter_ at 3, queries 1 to 3 still report capturing and the fourth
    // reports stopped. At -1 it never does.
    stopped = stopAfter_ >= 0 && queriesAfterStop_ > stopAfter_;
  }
  // The produced bytes split over the two counts, as the box reports them.
  const std::uint64_t produced = stream_.size();
  // The remainder goes to the main count, so the sum stays exact: 16384 bytes give 5461 auxiliary
  // and 10923 main. Each count is returned low half first.
  const std::uint64_t auxiliary = produced / 3;
  const std::uint64_t main = produced - auxiliary;
  return {static_cast<ULONG>(main), static_cast<ULONG>(main >> 32),
          static_cast<ULONG>(auxiliary), static_cast<ULONG>(auxiliary >> 32),
          stopped ? 1u : 0u, 1};
}

bool DataIn::CountersFail() {
  std::lock_guard<std::mutex> g(lock_);
  return failCounters_;
}

void DataIn::SawStop() {
  std::lock_guard<std::mutex> g(lock_);
  stopSeen_ = true;
}

Read::Read(AdapterContext* ctx, PHW_STREAM_OBJECT stream, ULONG extent, ULONG options)
    : buffer(extent, 0xEE), srb(ctx, SRB_READ_DATA, stream) {
  srb.header.FrameExtent = extent;
  // Points into the vector's own storage, so the buffer must not be resized while the request is
  // in use. Bytes nobody writes keep their 0xEE fill.
  srb.header.Data = buffer.data();
  srb.header.OptionsFlags = options;
}

void CaptureRig::SetUp() {
  plat::test::clock::SetScale(100);
  drvtest::ClearCompletions();
  AdapterContext* c = ctx();
  for (ULONG i = 0; i < kStreamCount; ++i) SrbQueueInit(&c->DataQueue[i]);
  c->CaptureBuffer =
      static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kCaptureBufferSize, kDriverPoolTag));
  c->CaptureBufferSize = kCaptureBufferSize;
  // A notification event stays signalled after a wait, so a test can still read its state later;
  // the synchronization events below release one waiter per set.
  KeInitializeEvent(&c->DrainDoneEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&c->StopEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&c->CaptureWakeEvent, SynchronizationEvent, FALSE);
  KeInitializeEvent(&c->PlaybackWakeEvent, SynchronizationEvent, FALSE);
  KeInitializeEvent(&c->TranscodeWakeEvent, SynchronizationEvent, FALSE);
  c->Board = BoardControlAllocate(kBoardFeaturesProductId, c);
  c->Wdm110 = 1;
  c->CaptureStreamType = 2;
  c->CaptureStandard = KS_AnalogVideo_NTSC_M;
  c->CaptureSrbUnit = 0x4000;
  c->TransferUnit = 0x1000;
  c->Encoder.BitRate = 6000000;
  WriteFlag(&c->ThreadsRun, 1);

  rig.usb.OnBulk(0x86, [this](UCHAR* data, ULONG length) { return box.Read(data, length); });
  rig.box->results = [this](const CommandBlock& b) -> std::vector<ULONG> {
    if (b.Code == CMD_CAPTURE_STOP) box.SawStop();
    if (b.Code == CMD_STREAM_COUNTERS) return box.Counters();
    return {};
  };
  rig.box->editReply = [this](const CommandBlock& request, CommandBlock& reply) {
    if (request.Code == CMD_STREAM_COUNTERS && box.CountersFail()) reply.Code |= 0x10000000;
    if (request.Code == CMD_CAPTURE_STOP && refuseStop) reply.Code |= 0x10000000;
  };
  // Together with the dead check in Read, this makes commands fail as well as data-in reads once
  // the box is gone.
  rig.box->failWrite = [this](const CommandBlock&) { return box.Dead(); };
}

void CaptureRig::TearDown() {
  // The join comes first because the thread may still use the queues, buffer and board released
  // below. A test that stopped the thread itself has cleared the flag, so there is no second join.
  if (threadRunning_) StopThread();
  AdapterContext* c = ctx();
  // Nothing may stay queued on the test's SRBs.
  for (ULONG i = 0; i < kStreamCount; ++i) SrbQueueCancelAll(&c->DataQueue[i]);
  ExFreePoolWithTag(c->CaptureBuffer, kDriverPoolTag);
  c->CaptureBuffer = nullptr;
  BoardControlFree(c->Board);
  c->Board = nullptr;
  plat::test::clock::SetScale(1);
}

void CaptureRig::StartThread() {
  // A failed assertion leaves only this function, with threadRunning_ still false, so TearDown
  // does not join a thread that was never created.
  ASSERT_EQ(CreateDriverThread(CaptureReadThread, ctx(), &ctx()->Threads[ThreadCaptureRead]),
            STATUS_SUCCESS);
  threadRunning_ = true;
}

NTSTATUS CaptureRig::StopThread() {
  threadRunning_ = false;
  // Cleared before the event is set, so a thread woken by StopEvent already finds the flag at 0.
  WriteFlag(&ctx()->ThreadsRun, 0);
  KeSetEvent(&ctx()->StopEvent, IO_NO_INCREMENT, FALSE);
  LARGE_INTEGER timeout;
  // Negative means relative to now: 50 seconds of the scaled clock.
  timeout.QuadPart = -50LL * plat::clock::kUnitsPerSecond;
  return JoinDriverThread(ctx(), &ctx()->Threads[ThreadCaptureRead], &timeout);
}

Read& CaptureRig::Prepare(ULONG extent, ULONG options) {
  const bool dv = ctx()->CaptureStreamType == 5;
  // Each Read has its own heap allocation, so returned references stay valid as the vector grows.
  reads.push_back(std::make_unique<Read>(ctx(), dv ? &dvStream.object : &mpegStream.object, extent,
                                         options));
  return *reads.back();
}

void CaptureRig::Append(Read& read) {
  // The stream type is tested again here, so it must not change between Prepare and Append, or the
  // request lands in the other stream's queue.
  const bool dv = ctx()->CaptureStreamType == 5;
  SrbQueueAppend(&ctx()->DataQueue[dv ? StreamDvCapture : StreamMpegCapture], read.srb.get());
}

Read& CaptureRig::Queue(ULONG extent, ULONG options) {
  Read& read = Prepare(extent, options);
  Append(read);
  return read;
}

void CaptureRig::RunCapture() {
  ctx()->BytesRead = 0;
  ctx()->LastReadFailed = 0;
  ctx()->DvFrameNumber = 0;
  // Set after the counters are reset, so a thread that sees the capture running does not start
  // from old values.
  WriteFlag(&ctx()->CaptureRunning, 1);
  KeSetEvent(&ctx()->CaptureWakeEvent, IO_NO_INCREMENT, FALSE);  // as a capture start does
}

bool CaptureRig::WaitFor(const std::function<bool()>& condition, LONGLONG units) {
  const LONGLONG deadline = plat::clock::Now() + units;
  // The condition is tested before the deadline, so it runs at least once and gets a last look
  // after a sleep that overran.
  while (!condition()) {
    if (plat::clock::Now() > deadline) return false;
    plat::clock::Sleep(plat::clock::kUnitsPerMs);
  }
  return true;
}

bool CaptureRig::WaitCompleted(std::size_t count) {
  // Counts completions since SetUp cleared them, not since the previous wait.
  return WaitFor([&] { return drvtest::Completions().size() >= count; });
}

NTSTATUS CaptureRig::StatusOf(Read& read) {
  for (const drvtest::Completion& c : drvtest::Completions())
    if (c.srb == read.srb.get()) return c.status;
  return STATUS_PENDING;
}

std::vector<ULONG> CaptureRig::IndicatorValues() {
  std::vector<ULONG> values;
  for (auto [id, value] : rig.box->Parameters())
    if (id == 40) values.push_back(value);
  return values;
}

size_t CaptureRig::Sent(ULONG code) {
  size_t n = 0;
  for (const CommandBlock& b : rig.box->Commands()) n += b.Code == code;
  return n;
}

std::vector<UCHAR> Pattern(std::size_t count, unsigned seed) {
  std::vector<UCHAR> bytes(count);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after short periods.
    // Seed 0 starts with x = 1, whose first step gives 1103527590 and the byte 0xC6. Equal seeds
    // give equal bytes.
    b = static_cast<UCHAR>(x >> 16);
  }
  return bytes;
}

std::vector<UCHAR> Swapped16(std::vector<UCHAR> bytes) {
  // Writing i + 1 < size keeps an empty vector from wrapping around and leaves an odd last byte in
  // place: 1, 2, 3 becomes 2, 1, 3.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

std::vector<UCHAR> DvUnit(ULONG unitSize, ULONG frameSize, unsigned seed, const char* magic) {
  std::vector<UCHAR> unit = Pattern(frameSize, seed);
  unit.resize(unitSize, 0);
  // Needs unitSize to be at least frameSize + 4, and copies four characters without the
  // terminator.
  std::memcpy(unit.data() + frameSize, magic, 4);
  return unit;
}

}  // namespace capread
