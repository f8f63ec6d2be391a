// The camcorder handlers on a ready adapter over the chip tests' scripted box, with the 1394 DV
// source selected. The test plays the camera: `camera` answers each AV/C frame the driver sends
// (decoded from the block's wire packing, independently of the driver), `query` each
// CMD_1394_QUERY. Requests keep their SRB and buffers alive, so that one the driver leaves
// pending can be completed later by the notify thread, which a test starts with StartNotify().
#pragma once
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "driver/dv_camcorder.h"
#include "tests/properties/property_rig.h"

namespace camtest {

struct AvcSent {
  ULONG subunit = 0;
  ULONG ctype = 0;
  ULONG opcode = 0;
  std::vector<UCHAR> operands;
};

// The AV/C request a command block carries; and a response frame packed into a reply block as
// the box packs it (ArgCount the frame length).
AvcSent DecodeAvc(const CommandBlock& block);
void PutFrame(CommandBlock& reply, const std::vector<UCHAR>& frame);

// One request in flight: its SRB, descriptor and buffers.
struct Call {
  Call(AdapterContext* ctx, bool get, const GUID& set, ULONG id, ULONG dataSize);
  drvtest::TestSrb srb;
  STREAM_PROPERTY_DESCRIPTOR descriptor{};
  std::vector<UCHAR> property;
  std::vector<UCHAR> data;
  template <class T>
  T& As() {
    return *reinterpret_cast<T*>(data.data());
  }
  NTSTATUS status() const { return srb.srb.Status; }
  size_t stale = 0;  // completions recorded for this SRB's address before it was sent
  ULONG returned() const { return srb.srb.ActualBytesTransferred; }
};

class CamRig : public proptest::PropertyRig {
 public:
  CamRig();
  ~CamRig();

  // Sends a request through the adapter dispatch; the call, and the rig until the notify thread
  // has ended, keep it alive.
  std::shared_ptr<Call> Send(bool get, const GUID& set, ULONG id, ULONG dataSize,
                             const std::function<void(Call&)>& fill = {});
  std::shared_ptr<Call> GetExt(const GUID& set, ULONG id, ULONG dataSize = 544) {
    return Send(true, set, id, dataSize);
  }
  // A raw AV/C frame through the transport set: [type, subunit address, opcode, operands].
  std::shared_ptr<Call> RawAvc(const std::vector<UCHAR>& payload, ULONG declaredSize);
  std::shared_ptr<Call> RawAvc(const std::vector<UCHAR>& payload) {
    return RawAvc(payload, static_cast<ULONG>(payload.size()));
  }
  // Waits (bounded) until the driver completed `call` with the device notification.
  // Whether the driver has completed the call; a pending call's status belongs to the notify
  // thread until then, so it is read only once this says so.
  bool Completed(Call& call);
  bool WaitCompleted(Call& call);

  // The AV/C frames and the CMD_1394_QUERY sub-ids the box received, in order.
  std::vector<AvcSent> Avc();
  std::vector<ULONG> SubIds();

  void StartNotify();
  void StopNotify();

  // Called under the box's lock, from whichever thread sends the command.
  std::function<std::vector<UCHAR>(const AvcSent&)> camera;
  std::function<std::vector<ULONG>(ULONG subId)> query;
  // Answers with the failure bits when this returns true.
  std::function<bool(const CommandBlock&)> fail;

 private:
  bool notifying_ = false;
  std::vector<std::shared_ptr<Call>> calls_;
};

// Frames as a camera answers them.
inline std::vector<UCHAR> Stable(const std::vector<UCHAR>& rest) {
  std::vector<UCHAR> frame(1 + rest.size(), 0x0C);
  std::copy(rest.begin(), rest.end(), frame.begin() + 1);
  return frame;
}

}  // namespace camtest
