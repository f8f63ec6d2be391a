/*
 * Two bulk handlers stand in for the device: a write on pipe 0x02 logs the block and, if it
 * expects a response, queues one, and a read on pipe 0x88 takes the oldest from that queue. The
 * write therefore has to come before the read that fetches its response. One mutex guards the log,
 * the reply counter and the queue. It is released while the test's answer callback runs, so the
 * callback may itself call All() or SentWithCode().
 */
#include "tests/commands/command_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/usb_transport.h"
#include "platform/base/clock.h"

namespace cmdtest {

using drvtest::BulkAction;

CommandBox::CommandBox(drvtest::FakeUsbDevice& usb) {
  usb.OnBulk(0x02, [this](UCHAR* data, ULONG length) { return Write(data, length); });
  usb.OnBulk(0x88, [this](UCHAR* data, ULONG length) { return Read(data, length); });
}

std::vector<Sent> CommandBox::All() {
  std::lock_guard<std::mutex> g(lock_);
  return sent_;
}

std::vector<Sent> CommandBox::SentWithCode(ULONG code) {
  std::vector<Sent> out;
  for (auto& s : All())
    if (s.block.Code == code) out.push_back(s);
  return out;
}

BulkAction CommandBox::Write(UCHAR* data, ULONG length) {
  CommandBlock block{};
  // A short transfer leaves the tail of the block zero; a longer one is cut to the block's size.
  std::memcpy(&block, data, std::min<ULONG>(length, sizeof(block)));
  Reply reply;
  int n = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    sent_.push_back({block, plat::clock::Now()});
    n = answered_;
    if (block.ResponseExpected != 0) ++answered_;
  }
  if (block.ResponseExpected != 0) {
    if (answer) reply = answer(block, n);
    CommandBlock response{};
    response.Magic = kCommandMagic;
    response.Code = block.Code | reply.failureBits;
    for (std::size_t i = 0; i < reply.results.size() && i < kCommandArgs; ++i)
      response.Args[i] = reply.results[i];
    std::lock_guard<std::mutex> g(lock_);
    responses_.push_back({response, reply.silent});
  }
  BulkAction a;
  a.bytes = length;
  return a;
}

BulkAction CommandBox::Read(UCHAR* data, ULONG length) {
  BulkAction a;
  std::lock_guard<std::mutex> g(lock_);
  if (responses_.empty() || responses_.front().second) {
    // A silent entry is used up by the read that pends on it, so the next command's read does not
    // meet it again.
    if (!responses_.empty()) responses_.erase(responses_.begin());
    a.kind = BulkAction::Pend;  // the host gives up after its time-out
    return a;
  }
  const CommandBlock response = responses_.front().first;
  responses_.erase(responses_.begin());
  a.bytes = std::min<ULONG>(length, sizeof(response));
  std::memcpy(data, &response, a.bytes);
  return a;
}

CommandRig::CommandRig() {
  drvtest::AttachUsb(adapter.ctx, usb);
  if (!NT_SUCCESS(ConfigureUsbDevice(adapter.ctx)) || !NT_SUCCESS(MapPipes(adapter.ctx))) {
    ADD_FAILURE() << "the fake USB device did not configure";
  }
  own_ = std::make_unique<CommandBox>(usb);
  box = own_.get();
}

CommandRig::~CommandRig() {
  FreeUsbDescriptors(adapter.ctx);
  FreeUrbPool(adapter.ctx);
}

}  // namespace cmdtest
