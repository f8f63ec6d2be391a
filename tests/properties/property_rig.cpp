/*
 * Builds a configured adapter and drives property and stream-open requests through the driver's
 * own entry points. Get and Set assemble a KSPROPERTY buffer, optionally followed by a four-byte
 * instance value, and pass it to Request, which wraps both buffers in an SRB, dispatches it and
 * returns the status and byte count. The constructor configures the context and then clears the
 * box, so Sent counts commands issued after setup.
 */
#include "tests/properties/property_rig.h"

#include "driver/device.h"
#include "driver/dispatch.h"
#include "driver/encoder_params.h"
#include "platform/dshow/uuids.h"

namespace proptest {

std::vector<UCHAR> PropertyBuffer(const GUID& set, ULONG id, ULONG flags, ULONG extra) {
  // Instance bytes stay 0 until the caller fills them; Get and Set write theirs at offset 24,
  // right after the header.
  std::vector<UCHAR> bytes(sizeof(KSPROPERTY) + extra, 0);
  KSPROPERTY header{};
  header.Set = set;
  header.Id = id;
  header.Flags = flags;
  std::memcpy(bytes.data(), &header, sizeof(header));
  return bytes;
}

PropertyRig::PropertyRig() {
  AdapterContext* c = rig.ctx();
  // The key has no source tables: the encoder values still take their defaults.
  ReadEncoderDefaults(c, rig.key());
  EXPECT_EQ(ValidateEncoderParams(c, 2), STATUS_SUCCESS);
  c->CaptureStreamType = 2;
  c->ConvertNoPreview = 1;
  c->TvpAddress = 0xB8;
  c->SelectedVideoSource = 1;
  WriteFlag(&c->DeviceReady, 1);
  // Clearing comes last so that commands sent while the adapter was being configured do not count
  // towards Sent.
  rig.box->Clear();
}

Answer PropertyRig::Request(bool get, std::vector<UCHAR>& property, std::vector<UCHAR>& data) {
  drvtest::TestSrb srb(ctx(), get ? SRB_GET_DEVICE_PROPERTY : SRB_SET_DEVICE_PROPERTY);
  STREAM_PROPERTY_DESCRIPTOR descriptor{};
  descriptor.Property = reinterpret_cast<KSPROPERTY*>(property.data());
  descriptor.PropertyInputSize = static_cast<ULONG>(property.size());
  // An empty vector becomes a null pointer with size 0, since data() of an empty vector has no
  // guaranteed value.
  descriptor.PropertyInfo = data.empty() ? nullptr : data.data();
  descriptor.PropertyOutputSize = static_cast<ULONG>(data.size());
  srb.srb.CommandData.PropertyInfo = &descriptor;
  ReceiveDevicePacket(srb.get());
  // The descriptor lives on this stack frame, so the request must be complete when the dispatch
  // returns.
  return {srb.srb.Status, srb.srb.ActualBytesTransferred};
}

Answer PropertyRig::Get(const GUID& set, ULONG id, std::vector<UCHAR>& data, ULONG instance,
                        bool withInstance) {
  auto property = PropertyBuffer(set, id, KSPROPERTY_TYPE_GET, withInstance ? 4 : 0);
  if (withInstance) PutU32(property, sizeof(KSPROPERTY), instance);
  return Request(true, property, data);
}

Answer PropertyRig::Set(const GUID& set, ULONG id, std::vector<UCHAR>& data, ULONG instance,
                        bool withInstance) {
  auto property = PropertyBuffer(set, id, KSPROPERTY_TYPE_SET, withInstance ? 4 : 0);
  if (withInstance) PutU32(property, sizeof(KSPROPERTY), instance);
  return Request(false, property, data);
}

NTSTATUS PropertyRig::Open(ULONG n) {
  auto stream = std::make_unique<drvtest::TestStream>(ctx(), n);
  drvtest::TestSrb srb(ctx(), SRB_OPEN_STREAM, &stream->object);
  // The format each pin is opened with: analog video in, MPEG-2 program stream, DV.
  static KSDATAFORMAT format;
  // The static format keeps its values between calls, so it is reset before each open.
  format = KSDATAFORMAT{};
  format.FormatSize = sizeof(format);
  format.MajorFormat = n == StreamAnalogIn ? MEDIATYPE_AnalogVideo : MEDIATYPE_Stream;
  format.SubFormat = n == StreamDvCapture ? MEDIASUBTYPE_dvsd : MEDIASUBTYPE_MPEG2_PROGRAM;
  format.Specifier = n == StreamAnalogIn    ? FORMAT_AnalogVideo
                     : n == StreamDvCapture ? FORMAT_DvInfo
                                            : KSDATAFORMAT_SPECIFIER_NONE;
  srb.srb.CommandData.OpenFormat = &format;
  OpenStream(srb.get());
  // The record is kept even when the open fails, so its stream object lives as long as the rig.
  streams_.push_back(std::move(stream));
  return srb.srb.Status;
}

size_t PropertyRig::Sent(ULONG code) {
  size_t n = 0;
  for (const CommandBlock& b : rig.box->Commands()) n += b.Code == code ? 1 : 0;
  return n;
}

void PropertyRig::RefuseResponses() {
  rig.box->editReply = [](const CommandBlock&, CommandBlock& reply) {
    reply.Code |= kResponseFailureBits;
  };
}

}  // namespace proptest
