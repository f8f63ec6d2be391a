// The running device's bulk pipes: command blocks in, responses out, data in and out.
#include <algorithm>

#include "boxsim/box.h"
#include "boxsim/command_codes.h"
#include "boxsim/own_cpu.h"

namespace boxsim {

void Box::SubmitBulk(std::shared_ptr<plat::usb::BulkTransfer> transfer) {
  // A paced box fills the transfer with what its encoder made meanwhile: the hardware's work,
  // though the host's thread calls. Unpaced, the clock reads would cost more than the count
  // is worth.
  const own_cpu::BoxScope box(config_.pacedCapture);
  Completions done;
  std::lock_guard<std::mutex> g(mutex_);
  if (!plugged_ || renumerating_) {  // off the bus
    done.Add(std::move(transfer), USBD_STATUS_DEVICE_GONE, 0);
    return;
  }
  if (stage_ != Stage::Running) {  // the bare bridge has no bulk endpoints
    done.Add(std::move(transfer), USBD_STATUS_STALL_PID, 0);
    return;
  }
  if (const USBD_STATUS fault = faults_.TakePipeError(transfer->endpoint)) {
    done.Add(std::move(transfer), fault, 0);
    return;
  }
  switch (transfer->endpoint) {
    case kEpCommandOut:
      CommandLocked(transfer, done);
      return;
    case kEpDataOut:
      DataOutLocked(transfer, done);
      return;
    case kEpDataIn: {
      const std::uint32_t limit = faults_.TakeReadLimit(transfer->length);
      dataIn_.Submit(std::move(transfer), done, limit);
      PumpDataInLocked(done);
      return;
    }
    case kEpMessageIn:
      messageIn_.Submit(std::move(transfer), done);
      return;
    default:
      done.Add(std::move(transfer), USBD_STATUS_STALL_PID, 0);
      return;
  }
}

void Box::CancelBulk(plat::usb::BulkTransfer* transfer) {
  Completions done;
  std::lock_guard<std::mutex> g(mutex_);
  auto held = std::find_if(dataOutHeld_.begin(), dataOutHeld_.end(),
                           [&](const HeldWrite& w) { return w.transfer.get() == transfer; });
  if (held != dataOutHeld_.end()) {
    done.Add(std::move(held->transfer), USBD_STATUS_CANCELED, held->moved);
    dataOutHeld_.erase(held);
    PumpDataOutLocked(done);  // the next write may go on
    return;
  }
  if (!dataIn_.Cancel(transfer, done)) messageIn_.Cancel(transfer, done);
}

void Box::PushDataIn(std::span<const std::uint8_t> bytes, bool endsPacket) {
  Completions done;
  std::lock_guard<std::mutex> g(mutex_);
  if (stage_ != Stage::Running || !plugged_) return;
  if (state_.capture.running) state_.capture.produced += bytes.size();
  dataIn_.Push(bytes, endsPacket, done);
  PumpDataInLocked(done);
}

void Box::SyncLocked() const {
  // The counters and the play buffer are a view of the encoder and the decoder at the clock's
  // now.
  const LONGLONG now = plat::clock::Now();
  auto& state = const_cast<BoxState&>(state_);
  state.SyncCapture(now);
  state.SyncPlayback(now);
}

void Box::PumpDataInLocked(Completions& done) {
  if (!plugged_ || renumerating_ || stage_ != Stage::Running) return;
  const LONGLONG now = plat::clock::Now();
  state_.SyncCapture(now);
  dataIn_.Pump(done);
  if (dataIn_.queued() > 0) return;
  const std::uint32_t room = dataIn_.headRoom();
  if (room == 0) {
    // No read waits: the host's next one, of the same size, comes right after this
    // completion. Its wake-up is armed now, so that its arrival does not wake the timer's
    // thread a second time; a read that lags behind finds the data there and arms nothing.
    dataInNextFresh_ = true;
    if (dataInLastRoom_ == 0 || state_.engine.fed()) return;
    const LONGLONG next = state_.engine.DueFor(dataInLastRoom_, now);
    if (next != kNever && next > now) wake_.Arm(next);
    return;
  }
  if (dataInNextFresh_) {
    dataInLastRoom_ = room;  // a new read: its whole length, or what is left of it
    dataInNextFresh_ = false;
  }
  LONGLONG due = state_.engine.DueFor(room, now);
  // Host-fed: more comes when the encoder has its next frame done.
  if (due == kNever && state_.engine.fed()) due = state_.converter.nextDue();
  if (due != kNever) wake_.Arm(due);
}

void Box::PumpDataOutLocked(Completions& done) {
  if (!plugged_ || renumerating_ || stage_ != Stage::Running) return;
  const LONGLONG now = plat::clock::Now();
  while (!dataOutHeld_.empty()) {
    HeldWrite& w = dataOutHeld_.front();
    if (w.transfer->Completed()) {  // ended by the host behind our back
      dataOutHeld_.pop_front();
      continue;
    }
    const std::size_t n =
        state_.TakeDataOut({w.transfer->buffer + w.moved, w.limit - w.moved}, now);
    w.moved += static_cast<std::uint32_t>(n);
    dataOut_.bytes += n;
    if (w.moved < w.limit) {
      const LONGLONG due = state_.DataOutDue(w.limit - w.moved, now);
      if (due != kNever) wake_.Arm(std::max(due, now + 1));
      break;
    }
    ++dataOut_.transfers;
    done.Add(std::move(w.transfer), USBD_STATUS_SUCCESS, w.moved);
    dataOutHeld_.pop_front();
  }
  cv_.notify_all();
}

void Box::Pump() {
  Completions done;
  std::lock_guard<std::mutex> g(mutex_);
  PumpDataOutLocked(done);
  PumpDataInLocked(done);
}

void Box::MarkCaptureLocked(bool wasRunning, std::uint32_t starts) {
  if (!config_.recordCapture) return;
  if (wasRunning && (!state_.capture.running || state_.capture.starts != starts))
    stopMarks_.push_back(captured_.size());
  if (state_.capture.starts != starts) startMarks_.push_back(captured_.size());
}

// A write on the data-out pipe: a firmware chunk while a download is open (any other write
// then stalls), else stream data, which waits behind the writes before it for room in the
// play buffer or the conversion's DV input (box_state.h: TakeDataOut).
void Box::DataOutLocked(const TransferPtr& transfer, Completions& done) {
  Firmware& firmware = state_.firmware;
  if (faults_.TakeDataOutUnplug()) {  // the cable goes while the write is on the wire
    done.Add(transfer, USBD_STATUS_DEVICE_GONE, 0);
    PostLocked(0, &Box::UnplugIf);
    return;
  }
  if (const USBD_STATUS fault = faults_.TakeDataOutFault()) {
    done.Add(transfer, fault, 0);
    return;
  }
  if (firmware.downloading() && !firmware.TakesChunk(transfer->length)) {
    done.Add(transfer, USBD_STATUS_STALL_PID, 0);
    return;
  }
  const std::uint32_t taken = faults_.TakeWriteLength(transfer->length);
  if (firmware.downloading()) {
    firmware.Chunk({transfer->buffer, taken});
    done.Add(transfer, USBD_STATUS_SUCCESS, taken);
    return;
  }
  dataOutHeld_.push_back({transfer, taken, 0});
  PumpDataOutLocked(done);
  PumpDataInLocked(done);  // DV in may have MPEG out follow
}

// One block from the command-out pipe. The block is always taken; what follows depends on
// its framing, its response flag and the armed faults.
void Box::CommandLocked(const TransferPtr& transfer, Completions& done) {
  CommandRecord record;
  record.at = plat::clock::Now();
  record.block = DecodeBlock({transfer->buffer, transfer->length}, swap_);
  const DecodedBlock& block = record.block;
  if (const USBD_STATUS fault = faults_.TakeCommandTransferError(block.code())) {
    done.Add(transfer, fault, 0);  // the block never reached the processor
    record.transferStatus = fault;
    commands_.push_back(record);
    cv_.notify_all();
    return;
  }
  done.Add(transfer, USBD_STATUS_SUCCESS, transfer->length);
  if (!block.valid()) ++badBlocks_;
  PumpDataOutLocked(done);  // what the clock let in by now, before the command looks
  const bool wasRunning = state_.capture.running;
  const std::uint32_t starts = state_.capture.starts;

  if (faults_.TakeUnplug()) {
    PostLocked(0, &Box::UnplugIf);
  } else if (!block.responseExpected()) {
    if (block.valid()) record.failure = processor_.Execute(state_, block).failure;
  } else if (!faults_.TakeSilence()) {
    Reply reply = processor_.Execute(state_, block);
    if (block.code() == CMD_STREAM_COUNTERS && faults_.hidesCaptureStop()) reply.results[4] = 0;
    if (faults_.TakeFailureBits()) reply.failure |= ~kCodeMask;
    record.failure = reply.failure;
    const auto response = BuildResponse(block.code(), reply, swap_);
    std::vector<std::uint8_t> wire(response.begin(), response.end());
    faults_.ShapeResponse(wire);
    messageIn_.Push(wire, true, done);
    record.answered = true;
    std::copy_n(reply.results.begin(), record.results.size(), record.results.begin());
  }
  MarkCaptureLocked(wasRunning, starts);
  PumpDataOutLocked(done);  // a play, a resume or an end changes what data-out takes
  PumpDataInLocked(done);   // a start or a stop changes what the pipe can send
  commands_.push_back(record);
  cv_.notify_all();
}

}  // namespace boxsim
