/*
 * Answers the driver's property requests. A get or set request enters through one entry for its
 * direction, the routing table picks a handler by property-set GUID, and the handler reports
 * through the request's Status and ActualBytesTransferred. The handlers for the device, I2C and
 * encoder option sets are here; they work on a checked view of the request's buffers and then read
 * or change the adapter context or send a command to the box. Encoder settings share one parameter
 * record in the context. A whole configuration that arrives while no capture is open is parked
 * there until ApplyPendingEncoderConfig runs with one open.
 */
#include "driver/private_props.h"

#include <cstring>

#include "common/avbox.h"
#include "driver/audio.h"
#include "driver/device_commands.h"
#include "driver/i2c.h"
#include "driver/property_table.h"
#include "driver/standard_props.h"

namespace {

// Compared with SelectedVideoSource: it opens the camera sets and closes the proc-amp get.
constexpr LONG kSource1394 = 4;
constexpr ULONG kStreamTypeDv = 5;
// Buffer sizes of the encoder option set, counted from the 24-byte KSPROPERTY header that the
// record begins with: 32 is the header and two words, 40 the header and four words, 48 the header
// and six.
constexpr ULONG kOptionRecordSize = 32;
constexpr ULONG kOptionInfoSize = 40;
constexpr ULONG kOptionGetInfoSize = 48;
constexpr ULONG kBusRatingHighSpeed = 20;
constexpr ULONG kBusRatingFullSpeed = 11;
// Excludes the terminator, so a full text takes 32 bytes in the identity record.
constexpr ULONG kIdentityTextMax = 31;

// The buffers of a property SRB.
struct PropertyView {
  AdapterContext* ctx;
  // Null when the request has no complete KSPROPERTY header; id is then 0 and nothing may be read
  // through this pointer.
  const UCHAR* property;
  // Counts the whole input, header included, so a handler that reads an instance word must check
  // for the header plus that word.
  ULONG propertySize;
  UCHAR* data;
  // 0 when the data pointer is null, so one size check in a handler covers a missing buffer too.
  ULONG dataSize;
  ULONG id;
};

// Fills the context even when the header is missing or short, so a caller may use ctx before it
// has checked property.
PropertyView ViewOf(PHW_STREAM_REQUEST_BLOCK srb) {
  PSTREAM_PROPERTY_DESCRIPTOR d = srb->CommandData.PropertyInfo;
  PropertyView v{static_cast<AdapterContext*>(srb->HwDeviceExtension), nullptr, 0, nullptr, 0, 0};
  if (d == nullptr || d->Property == nullptr || d->PropertyInputSize < sizeof(KSPROPERTY)) return v;
  v.property = reinterpret_cast<const UCHAR*>(d->Property);
  v.propertySize = d->PropertyInputSize;
  v.data = static_cast<UCHAR*>(d->PropertyInfo);
  v.dataSize = v.data != nullptr ? d->PropertyOutputSize : 0;
  v.id = d->Property->Id;
  return v;
}

// The SRB's buffers; false (with the status set) when it has no property header.
bool Viewed(PHW_STREAM_REQUEST_BLOCK srb, PropertyView* v) {
  *v = ViewOf(srb);
  if (v->property != nullptr) return true;
  srb->Status = STATUS_INVALID_PARAMETER;
  return false;
}

// Copies instead of casting, because the words lie at byte offsets in buffers whose alignment is
// not checked.
ULONG LoadU32(const UCHAR* p) {
  ULONG value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}
void StoreU32(UCHAR* p, ULONG value) { std::memcpy(p, &value, sizeof(value)); }

// The instance word that follows the KSPROPERTY header.
ULONG InstanceWord(const PropertyView& v) { return LoadU32(v.property + sizeof(KSPROPERTY)); }

// ---------------------------------------------------------------------------------------------
// Device set

// The identity words and texts of the 1394 node, from the response block of sub-id 22.
void BuildCameraIdentity(const CommandBlock& response, CameraIdentity* id) {
  UCHAR raw[kCommandBlockSize];
  std::memcpy(raw, &response, sizeof(raw));
  // The identity words arrive with their bytes in the opposite order: bytes 01 02 03 04 load as
  // 0x04030201 and come out as 0x01020304.
  auto reversed = [&](ULONG offset) { return __builtin_bswap32(LoadU32(raw + offset)); };
  auto text = [&](ULONG offset, ULONG lengthOffset, char* out) {
    // The length word is used as loaded, without the reversal. It comes from the box, so it is cut
    // to 31 before it bounds the loop and places the terminator.
    ULONG n = LoadU32(raw + lengthOffset);
    if (n > kIdentityTextMax) n = kIdentityTextMax;
    // Each group of four characters is stored backwards. For i = 0, 1, 2, 3 the source is offset +
    // 3, 2, 1, 0, and i = 4 continues at offset + 7. A text of 31 characters at offset 88
    // therefore reads as far as byte 119 of the block, not 118.
    for (ULONG i = 0; i < n; ++i) out[i] = static_cast<char>(raw[offset + (i & ~3u) + 3 - (i & 3u)]);
    out[n] = '\0';
  };
  id->UniqueIdHigh = reversed(32);
  id->UniqueIdLow = reversed(36);
  id->IdValue2 = reversed(40);
  id->IdValue3 = reversed(80);
  text(48, 44, id->Text1);
  text(88, 84, id->Text2);
}

// ---------------------------------------------------------------------------------------------
// I2C register set

// Only the chips the driver drives may be reached: the video decoders it found and the codec.
bool I2cAddressAllowed(const AdapterContext* ctx, ULONG address) {
  // Zero is refused before the comparisons, since a decoder address field holding 0 would
  // otherwise match it. Values above 0xFF are refused because the caller narrows the address to
  // one byte.
  if (address == 0 || address > 0xFF) return false;
  return address == ctx->TvpAddress || address == ctx->SaaAddress || address == kCodecAddress;
}

// Checks the record and copies its sub-address; the status to answer, success when it may go.
NTSTATUS ReadI2cRecord(const PropertyView& v, ULONG maxSubAddress, UCHAR* address,
                       ULONG* subLength, UCHAR* subAddress) {
  // The fixed part must be complete before it is copied, even when the sub-address is shorter than
  // four bytes. An empty or null data buffer is refused here as well, for reads and writes alike.
  if (v.propertySize < sizeof(I2cRegisterProperty) || v.dataSize == 0) return STATUS_INVALID_PARAMETER;
  I2cRegisterProperty record;
  std::memcpy(&record, v.property, sizeof(record));
  // The length limit must come before the sum below and the copy at the end: it keeps the sum from
  // wrapping and the copy inside the caller's sub-address array.
  if (record.Reserved != 0 || record.SubAddressLength > maxSubAddress) return STATUS_INVALID_PARAMETER;
  // Sub-address bytes beyond the record's four follow it in the property buffer.
  const ULONG subOffset = offsetof(I2cRegisterProperty, SubAddress);
  if (v.propertySize < subOffset + record.SubAddressLength) return STATUS_INVALID_PARAMETER;
  if (!I2cAddressAllowed(v.ctx, record.DeviceAddress)) return STATUS_INVALID_PARAMETER;
  *address = static_cast<UCHAR>(record.DeviceAddress);
  *subLength = record.SubAddressLength;
  // Taken from the property buffer, not from the local record, which ends after four sub-address
  // bytes while a read may bring up to eight.
  std::memcpy(subAddress, v.property + subOffset, record.SubAddressLength);
  return STATUS_SUCCESS;
}

// A register read or write; the write answers the byte count also when it failed.
void I2cRegisterRequest(PHW_STREAM_REQUEST_BLOCK srb, bool read) {
  PropertyView v;
  // Another id in this set leaves Status as it came; a missing header has already set it in
  // Viewed.
  if (!Viewed(srb, &v) || v.id != KSPROPERTY_AVBOX_I2CREGISTER) return;
  UCHAR address = 0;
  ULONG subLength = 0;
  // Sized for the read limit of 8, the larger of the two, so it also holds a write's 4.
  UCHAR sub[kI2cMaxReadSubAddress];
  NTSTATUS status = ReadI2cRecord(v, read ? kI2cMaxReadSubAddress : kI2cMaxWriteSubAddress,
                                  &address, &subLength, sub);
  // The limit applies to writes, and it is checked before the size is converted to the signed
  // count that I2cWrite takes.
  if (NT_SUCCESS(status) && !read && v.dataSize > kI2cPropertyMaxWrite) status = STATUS_INVALID_PARAMETER;
  if (!NT_SUCCESS(status)) {
    srb->Status = status;
    return;
  }
  if (read) {
    srb->Status = I2cRead(v.ctx, address, subLength, sub, v.dataSize, v.data);
    if (NT_SUCCESS(srb->Status)) srb->ActualBytesTransferred = v.dataSize;
  } else {
    srb->Status = I2cWrite(v.ctx, address, subLength, sub, static_cast<LONG>(v.dataSize), v.data);
    srb->ActualBytesTransferred = v.dataSize;
  }
}

// ---------------------------------------------------------------------------------------------
// Encoder option set

// Applies one field through the encoder configuration, with its checks and its restart.
NTSTATUS ApplyField(AdapterContext* ctx, FieldMask field, const EncoderConfig& record) {
  return ApplyEncoderConfig(ctx, field, &record);
}

// Writes the words at offsets 28 to 44, ending at byte 48, so the caller must have checked for
// kOptionGetInfoSize. The word at offset 24 is left as the caller sent it.
void FillGetInfo(const EncoderParams& p, UCHAR* data) {
  StoreU32(data + 28, static_cast<ULONG>(p.IntraPictDistance));
  StoreU32(data + 32, static_cast<ULONG>(p.ReferencePictDistance));
  StoreU32(data + 36, static_cast<ULONG>(EncoderQuality(p)));
  StoreU32(data + 40, EncoderQualitySettings(p));
  StoreU32(data + 44, KS_CompressionCaps_CanQuality | KS_CompressionCaps_CanCrunch |
                          KS_CompressionCaps_CanKeyFrame | KS_CompressionCaps_CanBFrame);
}

// Sets one option from the two words of the record. Which word carries the setting depends on the
// id: audio format and stream type use streamIndex, the bit rates use value, and picture size uses
// both. Options that go through ApplyField leave the checks to ApplyEncoderConfig; the others are
// checked here, change the live parameters and, apart from the VBR and device value cases, restart
// the encoder.
NTSTATUS SetOption(AdapterContext* ctx, ULONG id, ULONG streamIndex, LONG value) {
  EncoderParams& p = ctx->Encoder;
  // Starts zeroed; a case fills the fields its mask names and no others.
  EncoderConfig record{};
  switch (id) {
    case KSPROPERTY_AVBOXENC_AUDIOBITRATE:
      record.AudioBitRateIndex = value;
      return ApplyField(ctx, ENCODER_FIELD_AUDIOBITRATE, record);
    case KSPROPERTY_AVBOXENC_SAMPLERATE:
      record.SampleRateIndex = value;
      return ApplyField(ctx, ENCODER_FIELD_SAMPLERATE, record);
    case KSPROPERTY_AVBOXENC_DEVICEVALUE: {
      const NTSTATUS status = SendDeviceValue(ctx, streamIndex);
      // Recorded after a successful send, so a later get does not report a value whose sending
      // failed.
      if (NT_SUCCESS(status)) ctx->DeviceValue = streamIndex;
      return status;
    }
    case KSPROPERTY_AVBOXENC_CLOSEDGOP:
      record.ClosedGopFreq = value;
      return ApplyField(ctx, ENCODER_FIELD_CLOSEDGOP, record);
    case KSPROPERTY_AVBOXENC_VBR:
      if (p.StreamType == 1) return STATUS_UNSUCCESSFUL;
      // The peak must lie strictly between the average and the maximum rate. The comparison is
      // unsigned, so a negative value such as -1 becomes 0xFFFFFFFF and fails the upper bound.
      if (static_cast<ULONG>(value) <= static_cast<ULONG>(p.BitRate) ||
          static_cast<ULONG>(value) >= static_cast<ULONG>(p.MaxBitRate)) {
        return STATUS_INVALID_PARAMETER;
      }
      // Any index other than 1 turns VBR off, yet the peak is still checked and stored. Nothing is
      // restarted here.
      p.VbrEnabled = streamIndex == 1 ? 1 : 0;
      p.PeakBitRate = value;
      return STATUS_SUCCESS;
    case KSPROPERTY_AVBOXENC_AUDIOFORMAT:
      record.AudioFormat = static_cast<LONG>(streamIndex);
      return ApplyField(ctx, ENCODER_FIELD_AUDIOFORMAT, record);
    case KSPROPERTY_AVBOXENC_KEYFRAMERATE: {
      // The key-frame distance must be a whole multiple of the picture distance: with a distance
      // of 3, 15 leaves no remainder and 16 is refused. EncoderPictureDistance must not return 0
      // here.
      if (value < 1 || value > kGopLengthMax ||
          value % EncoderPictureDistance(p) != 0) {
        return STATUS_INVALID_PARAMETER_MIX;
      }
      // An unchanged value returns early, so repeating a request does not restart the encoder.
      if (value == p.IntraPictDistance) return STATUS_SUCCESS;
      p.IntraPictDistance = value;
      return StartEncoder(ctx);
    }
    case KSPROPERTY_AVBOXENC_PFRAMEDISTANCE:
      if (value < 1 || value > kPFramesPerKeyFrameMax) return STATUS_INVALID_PARAMETER_MIX;
      if (value == p.ReferencePictDistance) return STATUS_SUCCESS;
      p.ReferencePictDistance = value;
      // Runs after the new distance is stored and before the restart, so the encoder starts with
      // the GOP length already aligned.
      AlignGopLength(p);
      return StartEncoder(ctx);
    case KSPROPERTY_AVBOXENC_BITRATEK: {
      // Checked before the shift, which would wrap a large value back into range.
      const ULONG k = static_cast<ULONG>(value);
      // With a maximum of 8,000,000 the largest k is 7812, giving 7,999,488; 7813 would give
      // 8,000,512. Without this check 0x400001 would wrap to a rate of 1024. Negative values are
      // huge as unsigned and fail here too.
      if (k > static_cast<ULONG>(p.MaxBitRate) >> 10) return STATUS_INVALID_PARAMETER_MIX;
      const ULONG rate = k << 10;
      if (rate < static_cast<ULONG>(p.MinBitRate)) return STATUS_INVALID_PARAMETER_MIX;
      if (rate == static_cast<ULONG>(p.BitRate)) return STATUS_SUCCESS;
      p.BitRate = static_cast<LONG>(rate);
      return StartEncoder(ctx);
    }
    case KSPROPERTY_AVBOXENC_STREAMTYPE: {
      const NTSTATUS status = ValidateEncoderParams(ctx, static_cast<LONG>(streamIndex));
      if (!NT_SUCCESS(status)) return status;
      // An open DV capture keeps the settings for the next MPEG start.
      if (ctx->CaptureOpenCount > 0 && ctx->CaptureStreamType == kStreamTypeDv) return STATUS_SUCCESS;
      // Taken from the parameters after validation, not from the request's index.
      ctx->CaptureStreamType = static_cast<ULONG>(p.StreamType);
      return StartEncoder(ctx);
    }
    case KSPROPERTY_AVBOXENC_PICTURESIZE:
      record.Width = static_cast<LONG>(streamIndex);
      record.Height = value;
      return ApplyField(ctx, ENCODER_FIELD_SIZE, record);
    default:
      // An unknown id succeeds without any change.
      return STATUS_SUCCESS;
  }
}

// ---------------------------------------------------------------------------------------------
// Routing

void GetProcAmpUnlessDv(PHW_STREAM_REQUEST_BLOCK srb) {
  // Guards the get direction; the table sends proc-amp sets straight to SetProcAmpProperty
  // whatever the source.
  auto* ctx = static_cast<AdapterContext*>(srb->HwDeviceExtension);
  if (ctx->SelectedVideoSource == kSource1394) {
    srb->Status = STATUS_UNSUCCESSFUL;
    return;
  }
  GetProcAmpProperty(srb);
}

using Handler = void (*)(PHW_STREAM_REQUEST_BLOCK srb);
struct Route {
  const GUID* set;
  Handler get;  // null: nothing is done
  Handler set_;
};

// The camera's standard sets answer only while the 1394 DV source is selected.
template <Handler handler>
void When1394Source(PHW_STREAM_REQUEST_BLOCK srb) {
  // Each instantiation is an ordinary function with the Handler signature, so the source check can
  // sit in the table without a field of its own.
  auto* ctx = static_cast<AdapterContext*>(srb->HwDeviceExtension);
  if (ctx->SelectedVideoSource != kSource1394) {
    srb->Status = STATUS_UNSUCCESSFUL;
    return;
  }
  handler(srb);
}

// The 1394 set under an identifier that the table does not report.
constexpr GUID kPropsetAvBox1394Alias = MakeGuid("AF2135A2-7452-455E-8CAD-19EEF14ABF78");

// First match decides. The video-control and camera-control sets are answered without data.
const Route kRoutes[] = {
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, GetProcAmpUnlessDv, SetProcAmpProperty},
    {&PROPSETID_VIDCAP_VIDEODECODER, GetVideoDecoderProperty, SetVideoDecoderProperty},
    {&PROPSETID_VIDCAP_VIDEOCOMPRESSION, GetCompressionProperty, SetCompressionProperty},
    {&PROPSETID_VIDCAP_VIDEOCONTROL, nullptr, nullptr},
    {&KSPROPSETID_Audio, GetAudioProperty, SetAudioProperty},
    {&PROPSETID_VIDCAP_CROSSBAR, GetCrossbarProperty, SetCrossbarProperty},
    {&PROPSETID_VIDCAP_CAMERACONTROL, nullptr, nullptr},
    {&PROPSETID_AvBoxEncoder, GetEncoderOptionProperty, SetEncoderOptionProperty},
    {&PROPSETID_AvBox1394, Get1394Property, Set1394Property},
    {&kPropsetAvBox1394Alias, Get1394Property, Set1394Property},
    {&PROPSETID_AvBoxDevice, GetAvBoxDeviceProperty, SetAvBoxDeviceProperty},
    {&PROPSETID_AvBoxI2c, GetI2cProperty, SetI2cProperty},
    {&PROPSETID_EXT_TRANSPORT, When1394Source<GetExtTransportProperty>,
     When1394Source<SetExtTransportProperty>},
    {&PROPSETID_EXT_DEVICE, When1394Source<GetExtDeviceProperty>, nullptr},
    {&PROPSETID_TIMECODE_READER, When1394Source<GetTimecodeProperty>, nullptr},
};

// Checks the header before reading the set GUID, so a routed handler starts with a valid one. A
// set that is not in the table, or a row with a null handler, leaves Status untouched: the value
// the request came with is the answer.
void RouteProperty(PHW_STREAM_REQUEST_BLOCK srb, bool get) {
  PSTREAM_PROPERTY_DESCRIPTOR d = srb->CommandData.PropertyInfo;
  if (d == nullptr || d->Property == nullptr || d->PropertyInputSize < sizeof(KSPROPERTY)) {
    srb->Status = STATUS_INVALID_PARAMETER;
    return;
  }
  const GUID set = d->Property->Set;
  for (const Route& route : kRoutes) {
    if (*route.set != set) continue;
    Handler handler = get ? route.get : route.set_;
    if (handler != nullptr) handler(srb);
    return;
  }
}

}  // namespace

ULONG CaptureOpenCount(const AdapterContext* ctx) {
  // A negative count reads as 0; a bare cast would turn -1 into 0xFFFFFFFF open captures.
  return ctx->CaptureOpenCount > 0 ? static_cast<ULONG>(ctx->CaptureOpenCount) : 0;
}

// Has to run after the open has been counted: with a count of 0 it returns success and the parked
// record stays for later.
NTSTATUS ApplyPendingEncoderConfig(AdapterContext* ctx) {
  if (ctx->PendingEncoderConfig.Valid == 0 || CaptureOpenCount(ctx) == 0) return STATUS_SUCCESS;
  // Cleared before the record is applied, so a configuration that fails is reported once and not
  // tried again at the next open.
  ctx->PendingEncoderConfig.Valid = 0;
  return ApplyEncoderConfig(ctx, ctx->PendingEncoderConfig.Mask, &ctx->PendingEncoderConfig.Config);
}

void GetDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb) { RouteProperty(srb, true); }
void SetDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb) { RouteProperty(srb, false); }

// The device info and camera identity cases overwrite Status with the result of their query. The
// other cases write it on a size error alone, and an unknown id leaves it as it came.
void GetAvBoxDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb) {
  PropertyView v;
  if (!Viewed(srb, &v)) return;
  AdapterContext* ctx = v.ctx;
  switch (v.id) {
    case KSPROPERTY_AVBOX_DEVICEINFO: {
      if (v.dataSize < sizeof(DeviceInfo)) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return;
      }
      DeviceInfo info{};
      info.DriverVersion = kDriverVersion;
      info.BusSpeed = ctx->HighSpeed ? 2 : 1;
      ULONG words[4] = {};
      // The record goes out even when the query fails: the driver version and bus speed are known
      // without the box, and Status carries the failure.
      srb->Status = QueryDeviceInfo(ctx, &words[0], &words[1], &words[2], &words[3]);
      info.FirmwareVersion = words[0];
      info.HaReference = words[1];
      info.InfoValue3 = words[2];
      info.HaValue = words[3];
      std::memcpy(v.data, &info, sizeof(info));
      srb->ActualBytesTransferred = sizeof(info);
      return;
    }
    case KSPROPERTY_AVBOX_ENCODERCONFIG: {
      if (v.propertySize < sizeof(KSPROPERTY) + sizeof(FieldMask) || v.dataSize < sizeof(EncoderConfig)) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return;
      }
      // Zeroed first, so whatever ReadEncoderConfig does not fill reaches the caller as 0 and not
      // as stack contents.
      EncoderConfig record{};
      ReadEncoderConfig(ctx, InstanceWord(v), &record);
      std::memcpy(v.data, &record, sizeof(record));
      srb->ActualBytesTransferred = sizeof(record);
      return;
    }
    case KSPROPERTY_AVBOX_DEVICEVALUE:
    case KSPROPERTY_AVBOX_CONVERTNOPREVIEW:
      if (v.dataSize < sizeof(ULONG)) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return;
      }
      // Both values come from the driver's own copies; no command goes to the box.
      StoreU32(v.data, v.id == KSPROPERTY_AVBOX_DEVICEVALUE ? ctx->DeviceValue : ctx->ConvertNoPreview);
      srb->ActualBytesTransferred = sizeof(ULONG);
      return;
    case KSPROPERTY_AVBOX_CAMERAIDENTITY: {
      if (v.dataSize < sizeof(CameraIdentity)) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return;
      }
      CameraIdentity identity{};
      CommandBlock response;
      srb->Status = Query1394(ctx, k1394QueryIdentity, &response);
      // The response block is uninitialised until the query succeeds, so it is read on success
      // alone. After a failure the caller gets an all-zero identity with the failure status.
      if (NT_SUCCESS(srb->Status)) BuildCameraIdentity(response, &identity);
      std::memcpy(v.data, &identity, sizeof(identity));
      srb->ActualBytesTransferred = sizeof(identity);
      return;
    }
    default:
      return;
  }
}

void SetAvBoxDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb) {
  // Preset here, unlike in the get handler, so an unknown id is answered with success.
  srb->Status = STATUS_SUCCESS;
  PropertyView v;
  if (!Viewed(srb, &v)) return;
  AdapterContext* ctx = v.ctx;
  switch (v.id) {
    case KSPROPERTY_AVBOX_ENCODERCONFIG: {
      if (v.propertySize < sizeof(KSPROPERTY) + sizeof(FieldMask) || v.dataSize < sizeof(EncoderConfig)) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return;
      }
      const FieldMask mask = InstanceWord(v);
      EncoderConfig record;
      std::memcpy(&record, v.data, sizeof(record));
      // With a capture open the record takes effect now and its outcome is the answer. Otherwise
      // it is parked and success is returned unchecked.
      if (CaptureOpenCount(ctx) > 0) {
        srb->Status = ApplyEncoderConfig(ctx, mask, &record);
      } else {
        // Kept whole for the next capture open, which applies it with the fields' checks and
        // answers with their outcome.
        ctx->PendingEncoderConfig.Mask = mask;
        // A second set before the next open replaces mask and record together; the two are not
        // merged, so fields named only in the first mask are lost.
        ctx->PendingEncoderConfig.Config = record;
        ctx->PendingEncoderConfig.Valid = 1;
      }
      srb->ActualBytesTransferred = sizeof(EncoderConfig);
      return;
    }
    case KSPROPERTY_AVBOX_DEVICEVALUE: {
      if (v.dataSize < sizeof(ULONG)) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return;
      }
      const ULONG value = LoadU32(v.data);
      srb->Status = SendDeviceValue(ctx, value);
      if (NT_SUCCESS(srb->Status)) ctx->DeviceValue = value;
      srb->ActualBytesTransferred = sizeof(ULONG);
      return;
    }
    case KSPROPERTY_AVBOX_CONVERTNOPREVIEW: {
      if (v.propertySize < sizeof(KSPROPERTY) + sizeof(ULONG)) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return;
      }
      // The value travels in the instance word after the header, not in the data buffer, which is
      // why the data size is not checked.
      const ULONG value = InstanceWord(v);
      if (value > 1) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return;
      }
      ctx->ConvertNoPreview = value;
      srb->ActualBytesTransferred = sizeof(ULONG);
      return;
    }
    default:
      return;
  }
}

void GetI2cProperty(PHW_STREAM_REQUEST_BLOCK srb) { I2cRegisterRequest(srb, true); }
void SetI2cProperty(PHW_STREAM_REQUEST_BLOCK srb) { I2cRegisterRequest(srb, false); }

void GetEncoderOptionProperty(PHW_STREAM_REQUEST_BLOCK srb) {
  const PropertyView v = ViewOf(srb);
  // The required size depends on the id. It is settled before the switch, so the cases can write
  // at fixed offsets without checks of their own.
  const ULONG size = v.id == KSPROPERTY_AVBOXENC_DEVICEINFO ? kOptionInfoSize
                     : v.id == KSPROPERTY_AVBOXENC_GETINFO  ? kOptionGetInfoSize
                                                            : kOptionRecordSize;
  if (v.property == nullptr || v.dataSize < size) {
    srb->Status = STATUS_INVALID_PARAMETER;
    return;
  }
  AdapterContext* ctx = v.ctx;
  EncoderParams& p = ctx->Encoder;
  // The two words after the header, the same places SetEncoderOptionProperty reads them from. The
  // first 24 bytes are left alone.
  UCHAR* streamIndex = v.data + 24;
  UCHAR* value = v.data + 28;
  switch (v.id) {
    case KSPROPERTY_AVBOXENC_AUDIOBITRATE:
      // The stored rate is turned back into its index, the form in which the set request takes it.
      StoreU32(value, static_cast<ULONG>(AudioBitRateIndex(p.AudioBitRate)));
      break;
    case KSPROPERTY_AVBOXENC_SAMPLERATE:
      StoreU32(value, static_cast<ULONG>(SampleRateIndex(p.SampleRate)));
      break;
    case KSPROPERTY_AVBOXENC_DEVICEINFO: {
      ULONG words[4];
      const NTSTATUS status = QueryDeviceInfo(ctx, &words[0], &words[1], &words[2], &words[3]);
      // A failed query is answered as such, not with the caller's own bytes.
      if (!NT_SUCCESS(status)) {
        srb->Status = status;
        return;
      }
      // Fills offsets 24, 28, 32 and 36, ending exactly at kOptionInfoSize.
      for (ULONG i = 0; i < 4; ++i) StoreU32(v.data + 24 + 4 * i, words[i]);
      break;
    }
    case KSPROPERTY_AVBOXENC_CLOSEDGOP:
      StoreU32(value, static_cast<ULONG>(p.ClosedGopFreq));
      break;
    case KSPROPERTY_AVBOXENC_VBR:
      StoreU32(streamIndex, static_cast<ULONG>(p.VbrEnabled));
      StoreU32(value, static_cast<ULONG>(p.PeakBitRate));
      break;
    case KSPROPERTY_AVBOXENC_AUDIOFORMAT:
      StoreU32(streamIndex, static_cast<ULONG>(p.AudioFormat));
      break;
    case KSPROPERTY_AVBOXENC_GETINFO:
      FillGetInfo(p, v.data);
      break;
    case KSPROPERTY_AVBOXENC_KEYFRAMERATE: {
      // Works on the live parameters, not on a copy, so this get can change the distance it then
      // reports.
      AlignGopLength(p);
      StoreU32(value, static_cast<ULONG>(p.IntraPictDistance));
      break;
    }
    case KSPROPERTY_AVBOXENC_PFRAMEDISTANCE:
      StoreU32(value, static_cast<ULONG>(p.ReferencePictDistance));
      break;
    case KSPROPERTY_AVBOXENC_BITRATEK:
      // The shift drops the remainder: 6,000,000 reads as 5859, and setting 5859 again gives
      // 5,999,616.
      StoreU32(value, static_cast<ULONG>(p.BitRate) >> 10);
      break;
    case KSPROPERTY_AVBOXENC_STREAMTYPE:
      StoreU32(streamIndex, static_cast<ULONG>(p.StreamType));
      break;
    case KSPROPERTY_AVBOXENC_PICTURESIZE:
      StoreU32(streamIndex, static_cast<ULONG>(p.Width));
      StoreU32(value, static_cast<ULONG>(p.Height));
      break;
    case KSPROPERTY_AVBOXENC_BUSRATING: {
      const USHORT rating = ctx->HighSpeed ? kBusRatingHighSpeed : kBusRatingFullSpeed;
      // Two bytes are written; the upper half of the word at offset 24 keeps the caller's content.
      std::memcpy(streamIndex, &rating, sizeof(rating));
      break;
    }
    default:
      break;
  }
  // The full size is reported whichever words were filled, also for an unknown id. Status is not
  // written on this path.
  srb->ActualBytesTransferred = size;
}

void SetEncoderOptionProperty(PHW_STREAM_REQUEST_BLOCK srb) {
  const PropertyView v = ViewOf(srb);
  // Read before the header check below, which works because ViewOf fills ctx in every case.
  AdapterContext* ctx = v.ctx;
  // The encoder is not reprogrammed under a running capture or conversion.
  if (ReadFlag(&ctx->CaptureRunning) != 0 || ReadFlag(&ctx->Transcoding) != 0) {
    srb->Status = STATUS_UNSUCCESSFUL;
    return;
  }
  if (v.property == nullptr || v.dataSize < kOptionRecordSize) {
    srb->Status = STATUS_UNSUCCESSFUL;
    return;
  }
  // The record's own header is not looked at: the id comes from the property input, and the two
  // words at 24 and 28 come from the data buffer.
  srb->Status = SetOption(ctx, v.id, LoadU32(v.data + 24), static_cast<LONG>(LoadU32(v.data + 28)));
}
