// A ready adapter on the chip tests' scripted box, and property requests sent to it through the
// driver's adapter dispatch as the stream class port would send them.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/avbox.h"
#include "tests/chips/chip_box.h"

namespace proptest {

struct Answer {
  NTSTATUS status;
  ULONG returned;  // ActualBytesTransferred
};

// The property buffer: the KSPROPERTY header, then `extra` bytes of instance data.
std::vector<UCHAR> PropertyBuffer(const GUID& set, ULONG id, ULONG flags, ULONG extra = 0);
inline void PutU32(std::vector<UCHAR>& bytes, size_t offset, ULONG value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(value));
}
inline ULONG GetU32(const std::vector<UCHAR>& bytes, size_t offset) {
  ULONG value;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

class PropertyRig {
 public:
  PropertyRig();
  AdapterContext* ctx() { return rig.ctx(); }
  chiptest::ChipBox& box() { return *rig.box; }

  // SRB_GET/SET_DEVICE_PROPERTY with these buffers (the flags of `property` are not looked at).
  Answer Request(bool get, std::vector<UCHAR>& property, std::vector<UCHAR>& data);
  Answer Get(const GUID& set, ULONG id, std::vector<UCHAR>& data, ULONG instance = 0,
             bool withInstance = false);
  Answer Set(const GUID& set, ULONG id, std::vector<UCHAR>& data, ULONG instance = 0,
             bool withInstance = false);
  // SRB_OPEN_STREAM of stream `n`.
  NTSTATUS Open(ULONG n);
  // Commands with this code that reached the box.
  size_t Sent(ULONG code);
  // The box answers every command that expects a response with failure bits.
  void RefuseResponses();

  chiptest::ChipRig rig;

 private:
  std::vector<std::unique_ptr<drvtest::TestStream>> streams_;  // opened streams' records
};

}  // namespace proptest
