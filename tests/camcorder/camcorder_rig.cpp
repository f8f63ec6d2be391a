/*
 * Drives the driver's DV camera properties by handing it stream class requests directly, with a
 * scripted camera behind the box. Send builds a Call and dispatches it; the driver's commands then
 * reach the reply hook, which answers from `camera`, `query` and `fail`. Completion is read from
 * the shared completion log, so a test may hold a request pending while it sends others.
 * StartNotify and StopNotify bracket the driver's notify thread, which must be joined before the
 * calls are released.
 */
#include "tests/camcorder/camcorder_rig.h"

#include "driver/device.h"
#include "driver/dispatch.h"
#include "platform/base/clock.h"

namespace camtest {

AvcSent DecodeAvc(const CommandBlock& block) {
  AvcSent a;
  a.subunit = block.AvcField1;
  a.ctype = block.AvcField2;
  a.opcode = block.AvcOpcode;
  // Operands are packed four to a word, highest byte first: operand 5 is in Args[1], shifted right
  // by 16. ArgCount counts bytes here, and 96 of them fill 24 words.
  for (ULONG i = 0; i < block.ArgCount && i < 96; ++i)
    a.operands.push_back(static_cast<UCHAR>(block.Args[i / 4] >> (24 - 8 * (i % 4))));
  return a;
}

void PutFrame(CommandBlock& reply, const std::vector<UCHAR>& frame) {
  // The reverse of the packing in DecodeAvc: 08 20 D0 becomes 0x0820D000. Bytes are ORed in, so
  // the words must be zero beforehand.
  for (size_t i = 0; i < frame.size() && i < 96; ++i)
    reply.Args[i / 4] |= ULONG{frame[i]} << (24 - 8 * (i % 4));
  reply.ArgCount = static_cast<ULONG>(frame.size());
}

Call::Call(AdapterContext* ctx, bool get, const GUID& set, ULONG id, ULONG dataSize)
    : srb(ctx, get ? SRB_GET_DEVICE_PROPERTY : SRB_SET_DEVICE_PROPERTY),
      property(proptest::PropertyBuffer(set, id, get ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET)),
      data(dataSize, 0) {
  // The data buffer starts with a copy of the property header, as the proxy sends it.
  if (dataSize >= sizeof(KSPROPERTY)) std::memcpy(data.data(), property.data(), sizeof(KSPROPERTY));
}

CamRig::CamRig() {
  // The camera's property sets are refused until the 1394 source, 4, is selected.
  ctx()->SelectedVideoSource = 4;
  box().editReply = [this](const CommandBlock& request, CommandBlock& reply) {
    if (request.Code == CMD_AVC_COMMAND) {
      std::vector<UCHAR> frame;
      const AvcSent sent = DecodeAvc(request);
      if (camera) {
        frame = camera(sent);
      } else {
        // Without a scripted camera each command is answered NOT IMPLEMENTED (0x08), with its own
        // opcode returned.
        frame = {0x08, static_cast<UCHAR>(sent.subunit == 1 ? 0xFF : 0x20),
                 static_cast<UCHAR>(sent.opcode)};
      }
      PutFrame(reply, frame);
    } else if (request.Code == CMD_1394_QUERY && query) {
      const std::vector<ULONG> words = query(request.Args[0]);
      for (size_t i = 0; i < words.size() && i < kCommandArgs; ++i) reply.Args[i] = words[i];
      reply.ArgCount = static_cast<ULONG>(words.size());
    }
    // Comes last and sees every command, so a failed reply can still carry its data.
    if (fail && fail(request)) reply.Code |= kResponseFailureBits;
  };
}

CamRig::~CamRig() {
  // The thread is joined first, so it cannot run while the packets are being freed.
  StopNotify();
  calls_.clear();
}

std::shared_ptr<Call> CamRig::Send(bool get, const GUID& set, ULONG id, ULONG dataSize,
                                   const std::function<void(Call&)>& fill) {
  auto call = std::make_shared<Call>(ctx(), get, set, id, dataSize);
  // The rig shares ownership, so a pending packet stays valid even if the test drops its pointer.
  calls_.push_back(call);
  // The log may hold older completions of a packet at the same address. They are counted before
  // dispatch, because the driver may complete the request before ReceiveDevicePacket returns.
  for (const drvtest::Completion& c : drvtest::Completions()) call->stale += c.srb == call->srb.get();
  // Runs before the pointers and sizes are taken, so it may still resize the buffers.
  if (fill) fill(*call);
  call->descriptor.Property = reinterpret_cast<KSPROPERTY*>(call->property.data());
  call->descriptor.PropertyInputSize = static_cast<ULONG>(call->property.size());
  call->descriptor.PropertyInfo = call->data.empty() ? nullptr : call->data.data();
  call->descriptor.PropertyOutputSize = static_cast<ULONG>(call->data.size());
  call->srb.srb.CommandData.PropertyInfo = &call->descriptor;
  ReceiveDevicePacket(call->srb.get());
  return call;
}

std::shared_ptr<Call> CamRig::RawAvc(const std::vector<UCHAR>& payload, ULONG declaredSize) {
  return Send(false, PROPSETID_EXT_TRANSPORT, KSPROPERTY_RAW_AVC_CMD, 544, [&](Call& c) {
    auto& record = c.As<KSPROPERTY_EXTXPORT_S>();
    // The declared size is independent of the bytes copied, which lets a test send a length that
    // does not match.
    record.u.RawAVC.PayloadSize = declaredSize;
    if (!payload.empty())
      std::memcpy(record.u.RawAVC.Payload, payload.data(), std::min<size_t>(payload.size(), 512));
  });
}

bool CamRig::Completed(Call& call) {
  size_t seen = 0;
  for (const drvtest::Completion& c : drvtest::Completions()) seen += c.srb == call.srb.get() && !c.stream;
  // With two old entries in the log, only a third one means this call is done.
  return seen > call.stale;
}

bool CamRig::WaitCompleted(Call& call) {
  // The limit is on the platform clock, which tests can scale or set; running out returns false
  // and leaves the verdict to the caller.
  const LONGLONG end = plat::clock::Now() + 600 * plat::clock::kUnitsPerSecond;
  while (plat::clock::Now() < end) {
    if (Completed(call)) return true;
    plat::clock::Sleep(plat::clock::kUnitsPerMs);
  }
  return false;
}

std::vector<AvcSent> CamRig::Avc() {
  std::vector<AvcSent> out;
  for (const CommandBlock& b : box().Commands())
    if (b.Code == CMD_AVC_COMMAND) out.push_back(DecodeAvc(b));
  return out;
}

std::vector<ULONG> CamRig::SubIds() {
  std::vector<ULONG> out;
  for (const CommandBlock& b : box().Commands())
    if (b.Code == CMD_1394_QUERY) out.push_back(b.Args[0]);
  return out;
}

void CamRig::StartNotify() {
  // As the device's start prepares them: the idle thread sleeps on these two.
  KeInitializeEvent(&ctx()->StopEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&ctx()->AvcPendingEvent, SynchronizationEvent, FALSE);
  // Set before the thread exists, so that it cannot start and find itself told to stop.
  WriteFlag(&ctx()->ThreadsRun, 1);
  ASSERT_EQ(CreateDriverThread(DvTransportNotifyThread, ctx(), &ctx()->Threads[ThreadDvNotify]),
            STATUS_SUCCESS);
  // A failed assertion above returns early, so StopNotify never joins a thread that was not
  // created.
  notifying_ = true;
}

void CamRig::StopNotify() {
  if (!notifying_) return;
  notifying_ = false;
  // Cleared before the event is set, so the woken thread finds the flag already at 0. The event is
  // a notification event and stays signalled, so a wait begun later ends too.
  WriteFlag(&ctx()->ThreadsRun, 0);
  KeSetEvent(&ctx()->StopEvent, IO_NO_INCREMENT, FALSE);
  JoinDriverThread(ctx(), &ctx()->Threads[ThreadDvNotify], nullptr);
}

}  // namespace camtest
