#include "driver/stream_formats.h"

#include <iterator>

#include "driver/capture_stream.h"
#include "driver/device.h"
#include "driver/registry_config.h"
#include "driver/render_stream.h"
#include "platform/ks/ksmedia.h"

const GUID PINNAME_AvBoxMpegCapture = MakeGuid("D28677F2-8837-4CE3-AB65-E98CEA5D21A6");
const GUID PINNAME_AvBoxMpegRender = MakeGuid("D28677F1-8837-4CE3-AB65-E98CEA5D21A6");
const GUID PINNAME_AvBoxDvRender = MakeGuid("D28677F3-8837-4CE3-AB65-E98CEA5D21A6");
const GUID PINNAME_AvBoxDvCapture = MakeGuid("D28677F4-8837-4CE3-AB65-E98CEA5D21A6");
const GUID MEDIUM_AvBoxAnalogVideo = MakeGuid("56BB5DE2-2AB6-11D2-8B64-0060978087BC");

namespace {

constexpr ULONG kDvSampleSize525 = 120000;
constexpr ULONG kDvSampleSize625 = 144000;
constexpr ULONG kDvUnit625 = 0x23800;  // one 625-line frame, its trailer and padding
constexpr ULONG kStreamTypeDv = 5;

// Data ranges: the format header, then the block its specifier names.
struct AnalogVideoRangeRecord {
  KSDATARANGE Range;
  KS_ANALOGVIDEOINFO Info;
};
struct DvRangeRecord {
  KSDATARANGE Range;
  DVINFO Info;
};
static_assert(sizeof(AnalogVideoRangeRecord) == 112 && sizeof(DvRangeRecord) == 96);

constexpr KSDATARANGE StreamRange(const GUID& subFormat, const GUID& specifier) {
  return {sizeof(KSDATARANGE), 0, 0, 0, MEDIATYPE_Stream, subFormat, specifier};
}

const KSDATARANGE kMpegCaptureRanges[2] = {
    StreamRange(MEDIASUBTYPE_MPEG2_PROGRAM, KSDATAFORMAT_SPECIFIER_NONE),
    StreamRange(MEDIASUBTYPE_MPEG1System, KSDATAFORMAT_SPECIFIER_NONE),
};
const KSDATARANGE kMpegRenderRanges[2] = {
    StreamRange(MEDIASUBTYPE_MPEG2_PROGRAM, KSDATAFORMAT_SPECIFIER_WILDCARD),
    StreamRange(MEDIASUBTYPE_MPEG1System, KSDATAFORMAT_SPECIFIER_WILDCARD),
};

// The rectangles are a 625-line frame's and the active height a 525-line one's; the pin carries
// no data, so nothing depends on them.
const AnalogVideoRangeRecord kAnalogVideoRange = {
    {sizeof(AnalogVideoRangeRecord), 0, 16, 0, MEDIATYPE_AnalogVideo, MEDIASUBTYPE_None,
     FORMAT_AnalogVideo},
    {{0, 0, 720, 576}, {0, 0, 720, 576}, 720, 480, 333667},
};

const DVINFO kDvInfo525 = {0xD1C030CF, 0xFFA0C733, 0xD1C03FCF, 0xFFA0FF3F,
                           0xFF00FFFF, 0xFFFCC833, {0, 0}};
const DVINFO kDvInfo625 = {0xD1E030D0, 0xFFA0CF3F, 0xD1E03FD0, 0xFFA0FF3F,
                           0xFF20FFFF, 0xFFFDC83F, {0, 0}};
// What the DV capture pin answers under a 625-line standard (its fourth word differs from the
// 625-line range's).
const DVINFO kDvCaptureInfo625 = {0xD1E030D0, 0xFFA0CF3F, 0xD1E03FD0, 0xFFA0CF3F,
                                  0xFF20FFFF, 0xFFFDC83F, {0, 0}};

constexpr KSDATARANGE DvRange(ULONG sampleSize) {
  return {sizeof(DvRangeRecord), 0, sampleSize, 0, MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd,
          FORMAT_DvInfo};
}
const DvRangeRecord kDvRange525 = {DvRange(kDvSampleSize525), kDvInfo525};
const DvRangeRecord kDvRange625 = {DvRange(kDvSampleSize625), kDvInfo625};

// The stream class takes the tables through pointers to mutable records; nothing writes them.
template <typename T>
constexpr T* Table(const T* p) {
  return const_cast<T*>(p);
}
constexpr PKSDATAFORMAT Format(const KSDATARANGE* range) { return Table(range); }

PKSDATAFORMAT const kMpegCaptureFormats[] = {Format(&kMpegCaptureRanges[0]),
                                             Format(&kMpegCaptureRanges[1])};
PKSDATAFORMAT const kAnalogInFormats[] = {Format(&kAnalogVideoRange.Range)};
PKSDATAFORMAT const kMpegRenderFormats[] = {Format(&kMpegRenderRanges[0]),
                                            Format(&kMpegRenderRanges[1])};
PKSDATAFORMAT const kDvCaptureFormats[] = {Format(&kDvRange525.Range)};
PKSDATAFORMAT const kDvRenderFormats[] = {Format(&kDvRange525.Range), Format(&kDvRange625.Range)};

// The one stream property set: allocator framing, get only. The extended framing is not in the
// table, so the port refuses it before any stream sees it (see GetDvCaptureFraming).
const KSPROPERTY_ITEM kFramingItems[] = {
    {.PropertyId = KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
     .GetSupported = TRUE,
     .MinProperty = sizeof(KSPROPERTY),
     .MinData = sizeof(KSALLOCATOR_FRAMING),
     .SetSupported = FALSE,
     .SerializedSize = sizeof(ULONG)},
};
const KSPROPERTY_SET kFramingSet[] = {
    {&KSPROPSETID_Connection, std::size(kFramingItems), kFramingItems, 0, nullptr},
};

// Events of the render streams, which the driver signals itself.
const KSEVENT_ITEM kEndOfStreamItem[] = {
    {KSEVENT_CONNECTION_ENDOFSTREAM, 0, 0, nullptr, nullptr, nullptr}};
const KSEVENT_ITEM kPositionMarkItem[] = {
    {KSEVENT_CLOCK_POSITION_MARK, 24, 24, nullptr, nullptr, nullptr}};
const KSEVENT_SET kRenderEventSets[] = {
    {&KSEVENTSETID_Connection, std::size(kEndOfStreamItem), kEndOfStreamItem},
    {&KSEVENTSETID_Clock, std::size(kPositionMarkItem), kPositionMarkItem},
};

const KSPIN_MEDIUM kAnalogInMediums[] = {{MEDIUM_AvBoxAnalogVideo, 0, 0}};

// A table and the number of its entries.
template <typename T>
struct List {
  ULONG Count = 0;
  const T* Entries = nullptr;
};
template <typename T, std::size_t N>
constexpr List<T> ListOf(const T (&entries)[N]) {
  return {N, entries};
}

struct StreamShape {
  KSPIN_DATAFLOW Flow;
  List<PKSDATAFORMAT> Formats;
  bool Framing;  // the framing property set
  List<KSEVENT_SET> Events;
  const GUID* Category;
  const GUID* Name;
  List<KSPIN_MEDIUM> Mediums;
  PHW_RECEIVE_STREAM_DATA_SRB Data;
  PHW_RECEIVE_STREAM_CONTROL_SRB Control;
  PHW_CLOCK_FUNCTION Clock = nullptr;  // returns the stream time
};

constexpr StreamTemplate Template(const StreamShape& s) {
  StreamTemplate t{};
  HW_STREAM_INFORMATION& info = t.hwStreamInfo;
  info.NumberOfPossibleInstances = 1;
  info.DataFlow = s.Flow;
  info.DataAccessible = TRUE;
  info.NumberOfFormatArrayEntries = s.Formats.Count;
  info.StreamFormatsArray = Table(s.Formats.Entries);
  info.NumStreamPropArrayEntries = s.Framing ? ULONG{std::size(kFramingSet)} : 0;
  info.StreamPropertiesArray = s.Framing ? Table(kFramingSet) : nullptr;
  info.NumStreamEventArrayEntries = s.Events.Count;
  info.StreamEventsArray = Table(s.Events.Entries);
  info.Category = s.Category;
  info.Name = s.Name;
  info.MediumsCount = s.Mediums.Count;
  info.Mediums = s.Mediums.Entries;
  info.BridgeStream = FALSE;
  HW_STREAM_OBJECT& object = t.hwStreamObject;
  object.ReceiveDataPacket = s.Data;
  object.ReceiveControlPacket = s.Control;
  object.HwClockObject.HwClockFunction = s.Clock;
  object.HwClockObject.ClockSupportFlags =
      s.Clock != nullptr ? CLOCK_SUPPORT_CAN_RETURN_STREAM_TIME : 0;
  object.Dma = FALSE;
  object.Pio = TRUE;
  return t;
}

}  // namespace

// Stream 2 also gives the graph the box's playback clock.
const StreamTemplate StreamTemplates[kStreamCount] = {
    Template({.Flow = KSPIN_DATAFLOW_OUT,
              .Formats = ListOf(kMpegCaptureFormats),
              .Framing = true,
              .Category = &PIN_CATEGORY_CAPTURE,
              .Name = &PINNAME_AvBoxMpegCapture,
              .Data = CaptureDataPacket,
              .Control = CaptureControlPacket}),
    Template({.Flow = KSPIN_DATAFLOW_IN,
              .Formats = ListOf(kAnalogInFormats),
              .Framing = false,
              .Category = &PIN_CATEGORY_ANALOGVIDEOIN,
              .Name = &PIN_CATEGORY_ANALOGVIDEOIN,
              .Mediums = ListOf(kAnalogInMediums),
              .Data = AnalogInDataPacket,
              .Control = AnalogInControlPacket}),
    Template({.Flow = KSPIN_DATAFLOW_IN,
              .Formats = ListOf(kMpegRenderFormats),
              .Framing = true,
              .Events = ListOf(kRenderEventSets),
              .Category = &KSCATEGORY_VIDEO,
              .Name = &PINNAME_AvBoxMpegRender,
              .Data = RenderDataPacket,
              .Control = RenderControlPacket,
              .Clock = RenderClock}),
    Template({.Flow = KSPIN_DATAFLOW_OUT,
              .Formats = ListOf(kDvCaptureFormats),
              .Framing = true,
              .Category = &PIN_CATEGORY_CAPTURE,
              .Name = &PINNAME_AvBoxDvCapture,
              .Data = CaptureDataPacket,
              .Control = CaptureControlPacket}),
    Template({.Flow = KSPIN_DATAFLOW_IN,
              .Formats = ListOf(kDvRenderFormats),
              .Framing = true,
              .Events = ListOf(kRenderEventSets),
              .Category = &KSCATEGORY_VIDEO,
              .Name = &PINNAME_AvBoxDvRender,
              .Data = RenderDataPacket,
              .Control = RenderControlPacket}),
};

const IntersectionRoutine StreamIntersections[kStreamCount] = {
    GetMpegCaptureIntersection, GetAnalogInIntersection, GetRenderIntersection,
    GetDvCaptureIntersection, GetRenderIntersection,
};

namespace {

// One data intersection request: the caller's range and its format buffer.
struct Intersect {
  PHW_STREAM_REQUEST_BLOCK Srb;
  const KSDATARANGE* Range;
  void* Buffer;
  ULONG Size;
};

// False (with STATUS_INVALID_PARAMETER) when the request carries no range, or a buffer size
// without a buffer.
bool ReadIntersect(PHW_STREAM_REQUEST_BLOCK srb, Intersect* r) {
  srb->ActualBytesTransferred = 0;
  PSTREAM_DATA_INTERSECT_INFO info = srb->CommandData.IntersectInfo;
  if (info == nullptr || info->DataRange == nullptr ||
      (info->SizeOfDataFormatBuffer != 0 && info->DataFormatBuffer == nullptr)) {
    srb->Status = STATUS_INVALID_PARAMETER;
    return false;
  }
  *r = {srb, info->DataRange, info->DataFormatBuffer, info->SizeOfDataFormatBuffer};
  return true;
}

// A buffer of exactly one ULONG asks for the size of the format.
bool IsSizeQuery(const Intersect& r) { return r.Size == sizeof(ULONG); }

void AnswerSize(const Intersect& r, ULONG size) {
  RtlCopyMemory(r.Buffer, &size, sizeof size);
  r.Srb->ActualBytesTransferred = sizeof size;
  r.Srb->Status = STATUS_SUCCESS;
}

// The size query's answer, or the format of `size` bytes copied whole; a buffer that is too
// small learns the size it needs.
void AnswerFormat(const Intersect& r, const void* format, ULONG size) {
  if (IsSizeQuery(r)) {
    AnswerSize(r, size);
    return;
  }
  r.Srb->ActualBytesTransferred = size;
  if (r.Size < size) {
    r.Srb->Status = STATUS_BUFFER_TOO_SMALL;
    return;
  }
  RtlCopyMemory(r.Buffer, format, size);
  r.Srb->Status = STATUS_SUCCESS;
}

const KSDATARANGE* FirstMatch(const Intersect& r, ULONG count, PKSDATAFORMAT* formats,
                              bool withSize) {
  for (ULONG i = 0; formats != nullptr && i < count; ++i) {
    if (formats[i] != nullptr && DataRangeMatches(r.Range, formats[i], withSize)) return formats[i];
  }
  return nullptr;
}

}  // namespace

void GetMpegCaptureIntersection(PHW_STREAM_REQUEST_BLOCK srb, ULONG formatCount,
                                PKSDATAFORMAT* formats) {
  Intersect r;
  if (!ReadIntersect(srb, &r)) return;
  const KSDATARANGE* match = FirstMatch(r, formatCount, formats, true);
  if (match == nullptr) {
    if (IsSizeQuery(r)) AnswerSize(r, 0);
    return;
  }
  // Only the kind of stream the encoder is set to is offered.
  const LONG kind = match->SubFormat == MEDIASUBTYPE_MPEG1System ? 1 : 2;
  if (AdapterOf(srb)->Encoder.StreamType != kind) return;
  AnswerFormat(r, match, match->FormatSize);
}

void GetAnalogInIntersection(PHW_STREAM_REQUEST_BLOCK srb, ULONG formatCount,
                             PKSDATAFORMAT* formats) {
  Intersect r;
  if (!ReadIntersect(srb, &r)) return;
  const KSDATARANGE* match = FirstMatch(r, formatCount, formats, true);
  if (match == nullptr) {
    srb->Status = STATUS_NO_MATCH;
    return;
  }
  if (r.Size == 0) {
    srb->ActualBytesTransferred = match->FormatSize;
    srb->Status = STATUS_BUFFER_OVERFLOW;
    return;
  }
  AnswerFormat(r, match, match->FormatSize);
}

void GetRenderIntersection(PHW_STREAM_REQUEST_BLOCK srb, ULONG formatCount,
                           PKSDATAFORMAT* formats) {
  Intersect r;
  if (!ReadIntersect(srb, &r)) return;
  // The size is not compared: the DV render pin answers its 525-line range to either request.
  const KSDATARANGE* match = FirstMatch(r, formatCount, formats, false);
  if (match == nullptr) {
    srb->Status = STATUS_NO_MATCH;
    return;
  }
  AnswerFormat(r, match, match->FormatSize);
}

void GetDvCaptureIntersection(PHW_STREAM_REQUEST_BLOCK srb, ULONG formatCount,
                              PKSDATAFORMAT* formats) {
  Intersect r;
  if (!ReadIntersect(srb, &r)) return;
  if (FirstMatch(r, formatCount, formats, true) == nullptr) {
    if (IsSizeQuery(r)) AnswerSize(r, 0);
    return;
  }
  if (r.Range->Specifier != FORMAT_DvInfo) {
    srb->Status = STATUS_NO_MATCH;
    return;
  }
  // The caller's header with the frame size and the DV data of the capture standard.
  DvRangeRecord format;
  RtlCopyMemory(&format.Range, r.Range, sizeof format.Range);
  const bool line625 = Is625Line(AdapterOf(srb), true);
  format.Range.FormatSize = sizeof format;
  format.Range.SampleSize = line625 ? kDvSampleSize625 : kDvSampleSize525;
  format.Info = line625 ? kDvCaptureInfo625 : kDvInfo525;
  AnswerFormat(r, &format, sizeof format);
}

namespace {

constexpr struct {
  LONG Width;
  LONG Height;
} kProposedFrameSizes[] = {
    {720, 480}, {704, 480}, {640, 480}, {544, 480}, {480, 480}, {320, 240},
    {720, 576}, {704, 576}, {640, 576}, {544, 576}, {480, 576}, {320, 288},
};
constexpr ULONG kMpegProposalSize = 152;  // the header and a VIDEOINFOHEADER
constexpr ULONG kProposedWidthOffset = 116;
constexpr ULONG kProposedHeightOffset = 120;

// The proposed format, or null (STATUS_INVALID_PARAMETER) when the request carries none; the
// status starts at success.
const KSDATAFORMAT* ProposedFormat(PHW_STREAM_REQUEST_BLOCK srb) {
  const KSDATAFORMAT* format = srb->CommandData.OpenFormat;
  srb->Status = format != nullptr ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  return format;
}

bool IsProposedFrameSize(LONG width, LONG height) {
  for (const auto& size : kProposedFrameSizes) {
    if (size.Width == width && size.Height == height) return true;
  }
  return false;
}

}  // namespace

void ProposeMpegCaptureFormat(PHW_STREAM_REQUEST_BLOCK srb) {
  const KSDATAFORMAT* format = ProposedFormat(srb);
  if (format == nullptr) return;
  if (format->FormatSize != kMpegProposalSize) {
    srb->Status = STATUS_BUFFER_TOO_SMALL;
    return;
  }
  const auto* bytes = reinterpret_cast<const UCHAR*>(format);
  LONG width = 0;
  LONG height = 0;
  RtlCopyMemory(&width, bytes + kProposedWidthOffset, sizeof width);
  RtlCopyMemory(&height, bytes + kProposedHeightOffset, sizeof height);
  if (!DataRangeMatches(format, &kMpegCaptureRanges[0], false) ||
      !IsProposedFrameSize(width, height)) {
    srb->Status = STATUS_NO_MATCH;
  }
}

void ProposeAnalogInFormat(PHW_STREAM_REQUEST_BLOCK srb) {
  const KSDATAFORMAT* format = ProposedFormat(srb);
  if (format == nullptr) return;
  if (!DataRangeMatches(format, &kAnalogVideoRange.Range, false)) srb->Status = STATUS_NO_MATCH;
}

void ProposeDvCaptureFormat(PHW_STREAM_REQUEST_BLOCK srb) {
  const KSDATAFORMAT* format = ProposedFormat(srb);
  if (format == nullptr) return;
  if (format->FormatSize != sizeof(DvRangeRecord)) {
    srb->Status = STATUS_BUFFER_TOO_SMALL;
    return;
  }
  if (!DataRangeMatches(format, &kDvRange525.Range, false)) srb->Status = STATUS_NO_MATCH;
}

namespace {

PSTREAM_PROPERTY_DESCRIPTOR PropertyOf(PHW_STREAM_REQUEST_BLOCK srb) {
  return srb->CommandData.PropertyInfo;
}

bool AsksFor(PHW_STREAM_REQUEST_BLOCK srb, ULONG id) {
  PSTREAM_PROPERTY_DESCRIPTOR d = PropertyOf(srb);
  return d != nullptr && d->Property != nullptr && d->Property->Set == KSPROPSETID_Connection &&
         d->Property->Id == id;
}

// True when the request asks for the allocator framing; else the status is set: another set is
// not implemented, another id of the connection set gets `otherId`.
bool AsksForFraming(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS otherId) {
  srb->ActualBytesTransferred = 0;
  PSTREAM_PROPERTY_DESCRIPTOR d = PropertyOf(srb);
  if (d == nullptr || d->Property == nullptr) {
    srb->Status = STATUS_INVALID_PARAMETER;
    return false;
  }
  if (d->Property->Set != KSPROPSETID_Connection) {
    srb->Status = STATUS_NOT_IMPLEMENTED;
    return false;
  }
  if (d->Property->Id != KSPROPERTY_CONNECTION_ALLOCATORFRAMING) {
    srb->Status = otherId;
    return false;
  }
  return true;
}

// Writes `size` bytes of answer into the property's data buffer; a buffer that is too small
// gets STATUS_BUFFER_TOO_SMALL with the size it needs, and nothing written.
bool WriteProperty(PHW_STREAM_REQUEST_BLOCK srb, const void* answer, ULONG size) {
  PSTREAM_PROPERTY_DESCRIPTOR d = PropertyOf(srb);
  srb->ActualBytesTransferred = size;
  if (d->PropertyInfo == nullptr || d->PropertyOutputSize < size) {
    srb->Status = STATUS_BUFFER_TOO_SMALL;
    return false;
  }
  RtlCopyMemory(d->PropertyInfo, answer, size);
  srb->Status = STATUS_SUCCESS;
  return true;
}

// Answers the allocator framing of a stream; true when it was written. Other requests end as
// AsksForFraming says.
bool AnswerFraming(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS otherId, ULONG frames, ULONG frameSize,
                   ULONG fileAlignment) {
  if (!AsksForFraming(srb, otherId)) return false;
  KSALLOCATOR_FRAMING framing{};
  framing.RequirementsFlags = KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY |
                              KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER |
                              KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY;
  framing.PoolType = NonPagedPool;
  framing.Frames = frames;
  framing.FrameSize = frameSize;
  framing.FileAlignment = fileAlignment;
  return WriteProperty(srb, &framing, sizeof framing);
}

// Both capture streams' read requests get the unit their allocator was given. While a capture
// runs, the capture read thread works with the unit already negotiated: a repeated query
// answers that unit and does not change it.
ULONG CaptureUnitInForce(const AdapterContext* ctx, ULONG unit) {
  if (ReadFlag(&ctx->CaptureRunning) == 1 && ctx->CaptureSrbUnit != 0) return ctx->CaptureSrbUnit;
  return unit;
}

void AnswerCaptureFraming(PHW_STREAM_REQUEST_BLOCK srb, ULONG frames, ULONG unit) {
  AdapterContext* ctx = AdapterOf(srb);
  unit = CaptureUnitInForce(ctx, unit);
  if (AnswerFraming(srb, STATUS_NOT_FOUND, frames, unit, FILE_QUAD_ALIGNMENT)) {
    ctx->CaptureSrbUnit = unit;
  }
}

void AnswerRenderFraming(PHW_STREAM_REQUEST_BLOCK srb, ULONG frames, ULONG frameSize,
                         ULONG fileAlignment) {
  if (AnswerFraming(srb, STATUS_INVALID_PARAMETER, frames, frameSize, fileAlignment)) {
    AdapterOf(srb)->RenderFrameSize = frameSize;
  }
}

ULONG DvFrameSize(const AdapterContext* ctx, bool captureSide) {
  return Is625Line(ctx, captureSide) ? kDvSampleSize625 : kDvSampleSize525;
}

void AnswerDvCaptureFramingEx(PHW_STREAM_REQUEST_BLOCK srb) {
  KSALLOCATOR_FRAMING_EX framing{};
  framing.CountItems = 1;
  framing.PinFlags = 0;
  framing.OutputCompression = {1, 1, 0};
  framing.PinWeight = 0;
  KS_FRAMING_ITEM& item = framing.FramingItem[0];
  item.MemoryType = KSMEMORY_TYPE_KERNEL_NONPAGED;
  item.BusType = GUID_NULL;
  item.MemoryFlags = 8;
  item.BusFlags = 0;
  item.Flags = KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY | KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY;
  item.Frames = 40;
  item.FileAlignment = FILE_QUAD_ALIGNMENT;
  item.MemoryTypeWeight = 0;
  item.PhysicalRange = {0, kDvUnit625, 0};
  item.FramingRange = {{0, kDvUnit625, 1}, kDvUnit625, 0};
  WriteProperty(srb, &framing, sizeof framing);
}

}  // namespace

void GetMpegCaptureFraming(PHW_STREAM_REQUEST_BLOCK srb) {
  const AdapterContext* ctx = AdapterOf(srb);
  if (ctx->CaptureStreamType == kStreamTypeDv) {
    AnswerCaptureFraming(srb, 40, kDvUnit625);
    return;
  }
  AnswerCaptureFraming(srb, 64, ctx->Encoder.BitRate < 5000000 ? 0x4000 : 0x8000);
}

void GetAnalogInFraming(PHW_STREAM_REQUEST_BLOCK srb) {
  AnswerFraming(srb, STATUS_NOT_FOUND, 1, 16, 0);
}

void GetMpegRenderFraming(PHW_STREAM_REQUEST_BLOCK srb) {
  AnswerRenderFraming(srb, 15, 0x8000, FILE_64_BYTE_ALIGNMENT);
}

// The extended framing is answered here only when a request reaches the stream without the
// port's table check (the table lists the plain framing alone); it leaves the capture unit.
void GetDvCaptureFraming(PHW_STREAM_REQUEST_BLOCK srb) {
  if (AsksFor(srb, KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX)) {
    AnswerDvCaptureFramingEx(srb);
    return;
  }
  AnswerCaptureFraming(srb, 16, DvFrameSize(AdapterOf(srb), true));
}

void GetDvRenderFraming(PHW_STREAM_REQUEST_BLOCK srb) {
  AnswerRenderFraming(srb, 15, DvFrameSize(AdapterOf(srb), false), FILE_QUAD_ALIGNMENT);
}
