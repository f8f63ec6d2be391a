// The capture filter's stream descriptions, data intersections, format proposals and
// allocator framing, driven directly with SRBs on a zero-filled device extension.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/device.h"
#include "driver/stream_formats.h"
#include "platform/dshow/uuids.h"
#include "tests/driver/support.h"

namespace {

// Checks the driver's format handlers by comparing status, byte count and written bytes with
// expected answers, mostly held in tables. RangeFor builds what the client asks with; Intersect,
// Property and Propose wrap a request in an SRB and call the handler directly, so no port screens
// it first. The handlers take the encoder kind, the standards and the running flag from the shared
// adapter, so a test must set these before it calls. Reply buffers start out filled with kFill,
// which lets ExpectUntouchedFrom find a stray write.
constexpr UCHAR kFill = 0xCD;
constexpr ULONG kGuard = 32;  // bytes past the buffer the driver was given, that it must not touch

// A 64-byte header followed by a 32-byte DVINFO, which gives the 96 bytes used as the DV size in
// the tables.
struct DvRange {
  KSDATARANGE Range;
  DVINFO Info;
};
// The 64-byte header and 48 bytes of analog video information make the 112 bytes the analog cases
// expect.
struct AnalogRange {
  KSDATARANGE Range;
  KS_ANALOGVIDEOINFO Info;
};

// The ranges a client may ask with.
enum class Ask { Mpeg2, Mpeg1, Mpeg2Wildcard, Analog, Dv525, Dv625 };

// Builds a range as raw bytes, header first. A nonzero formatSize replaces the natural size both
// in the header and in the buffer: Mpeg2 with 96 becomes the 64-byte header plus 32 filler bytes,
// and Analog with 64 loses its whole format block.
std::vector<UCHAR> RangeFor(Ask ask, ULONG formatSize = 0) {
  KSDATARANGE r{};
  r.FormatSize = sizeof(KSDATARANGE);
  r.MajorFormat = MEDIATYPE_Stream;
  r.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
  switch (ask) {
    case Ask::Mpeg2: r.SubFormat = MEDIASUBTYPE_MPEG2_PROGRAM; break;
    case Ask::Mpeg1: r.SubFormat = MEDIASUBTYPE_MPEG1System; break;
    case Ask::Mpeg2Wildcard:
      r.SubFormat = MEDIASUBTYPE_MPEG2_PROGRAM;
      r.Specifier = KSDATAFORMAT_SPECIFIER_WILDCARD;
      break;
    case Ask::Analog:
      r.FormatSize = sizeof(AnalogRange);
      r.MajorFormat = MEDIATYPE_AnalogVideo;
      r.SubFormat = MEDIASUBTYPE_None;
      r.Specifier = FORMAT_AnalogVideo;
      break;
    case Ask::Dv525:
    case Ask::Dv625:
      r.FormatSize = sizeof(DvRange);
      // A DV frame has 12000 bytes per DIF sequence: 10 sequences for 525 lines make 120000, 12
      // for 625 lines make 144000.
      r.SampleSize = ask == Ask::Dv625 ? 144000 : 120000;
      r.MajorFormat = MEDIATYPE_Interleaved;
      r.SubFormat = MEDIASUBTYPE_dvsd;
      r.Specifier = FORMAT_DvInfo;
      break;
  }
  // The filler is a recognizable value, so a test can tell a format block written by the driver
  // from the caller's block copied back.
  std::vector<UCHAR> bytes(r.FormatSize, 0x11);  // a format block of the caller's own
  std::memcpy(bytes.data(), &r, sizeof r);
  if (formatSize != 0) {
    // The buffer never shrinks below the header, even if a smaller size is declared, so the header
    // fields stay readable.
    bytes.resize(formatSize < sizeof r ? sizeof r : formatSize, 0x11);
    // The pointer is taken after the resize, which may have moved the bytes.
    reinterpret_cast<KSDATARANGE*>(bytes.data())->FormatSize = formatSize;
  }
  return bytes;
}

// Copies the value out, so the offset needs no alignment for T. The caller must make sure that
// offset plus the size of T lies within the vector; nothing checks it here.
template <typename T>
T Read(const std::vector<UCHAR>& bytes, size_t offset = 0) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// What a handler left behind. The buffer is held by value, so it can be examined after the request
// and its descriptors are gone.
struct Answer {
  NTSTATUS status;
  ULONG actual;
  std::vector<UCHAR> buffer;  // the buffer the driver was given, then kGuard bytes
};

class StreamFormats : public ::testing::Test {
 protected:
  drvtest::TestAdapter adapter;

  void SetUp() override {
    // The starting state is an encoder making MPEG-2 program streams with 525-line video on both
    // sides. Table tests overwrite it for each row.
    adapter->Encoder.StreamType = 2;
    adapter->CaptureStandard = KS_AnalogVideo_NTSC_M;
    adapter->RenderStandard = KS_AnalogVideo_NTSC_M;
  }

  HW_STREAM_REQUEST_BLOCK Srb(SRB_COMMAND command) {
    HW_STREAM_REQUEST_BLOCK srb{};
    srb.SizeOfThisPacket = sizeof srb;
    srb.Command = command;
    srb.HwDeviceExtension = adapter.ctx;
    // A value no handler would report as a length, so a count left unset can be seen: the
    // NoSuchStream row expects exactly this value.
    srb.ActualBytesTransferred = 0xFFFFFFFF;
    return srb;
  }

  // SRB_GET_DATA_INTERSECTION as the adapter's dispatch hands it over.
  Answer Intersect(ULONG stream, std::vector<UCHAR> range, ULONG bufferSize) {
    // The handler is told bufferSize only; the guard behind it is known to the test alone.
    std::vector<UCHAR> buffer(bufferSize + kGuard, kFill);
    // A size of 0 is passed with a null pointer, as a client does that has no buffer yet. The
    // vector itself is not empty then, because the guard is still there to be checked.
    STREAM_DATA_INTERSECT_INFO info{stream, reinterpret_cast<KSDATARANGE*>(range.data()),
                                    bufferSize != 0 ? buffer.data() : nullptr, bufferSize};
    HW_STREAM_REQUEST_BLOCK srb = Srb(SRB_GET_DATA_INTERSECTION);
    srb.CommandData.IntersectInfo = &info;
    srb.Status = STATUS_SUCCESS;  // the handler presets its own status
    GetDataIntersection(&srb);
    return {srb.Status, srb.ActualBytesTransferred, buffer};
  }

  // SRB_GET_STREAM_PROPERTY of the connection set (or `set`), with a data buffer of `size`.
  Answer Property(void (*handler)(PHW_STREAM_REQUEST_BLOCK), ULONG id, ULONG size,
                  const GUID& set = KSPROPSETID_Connection) {
    // The buffer exists even for a size the handler must refuse, so a write in spite of the
    // refusal would show up in the filler.
    std::vector<UCHAR> buffer(size + kGuard, kFill);
    KSPROPERTY property{set, id, KSPROPERTY_TYPE_GET};
    STREAM_PROPERTY_DESCRIPTOR d{&property, 0, buffer.data(), sizeof property, size};
    HW_STREAM_REQUEST_BLOCK srb = Srb(SRB_GET_STREAM_PROPERTY);
    srb.CommandData.PropertyInfo = &d;
    srb.Status = STATUS_SUCCESS;  // as the control queue's owner sets it
    handler(&srb);
    return {srb.Status, srb.ActualBytesTransferred, buffer};
  }

  // Sends a proposal and returns the handler's status. An empty vector stands for a request
  // without a format and becomes a null pointer.
  NTSTATUS Propose(void (*handler)(PHW_STREAM_REQUEST_BLOCK), std::vector<UCHAR> format) {
    HW_STREAM_REQUEST_BLOCK srb = Srb(SRB_PROPOSE_DATA_FORMAT);
    srb.CommandData.OpenFormat =
        format.empty() ? nullptr : reinterpret_cast<KSDATAFORMAT*>(format.data());
    // No row of the proposal table expects this status, so a handler that forgets to set one fails
    // its case.
    srb.Status = STATUS_PENDING;
    handler(&srb);
    return srb.Status;
  }
};

// Bytes from `from` on are as the test filled them.
void ExpectUntouchedFrom(const Answer& a, size_t from) {
  // The scan runs through the guard to the end of the buffer and stops at the first changed byte,
  // so one overrun gives one failure and not hundreds.
  for (size_t i = from; i < a.buffer.size(); ++i) {
    if (a.buffer[i] != kFill) {
      ADD_FAILURE() << "byte " << i << " of the format buffer was written";
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Data intersection

struct IntersectCase {
  const char* name;
  ULONG stream;
  Ask ask;
  ULONG askSize;     // FormatSize of the caller's range (0: its own)
  ULONG bufferSize;  // 4: a size query
  // 1 makes the MPEG-1 system range the one offered on stream 0, and 2 the MPEG-2 program range.
  LONG encoderType;
  ULONG standard;
  NTSTATUS status;
  // On success the bytes written; when the buffer is too small or empty, the bytes needed, such as
  // 64 for a 63-byte buffer.
  ULONG actual;
  // A size query can succeed with 0 here, which means that the range did not match. Rows that fail
  // leave it 0, and it is not compared.
  ULONG value;       // the size answered, or the FormatSize of the format returned
  ULONG sampleSize;  // of the format returned
};

// One 525-line and one 625-line standard are enough for most rows, since the frame sizes depend
// only on the line count. PAL_M has a row of its own because it goes with the 525-line group.
constexpr ULONG kNtsc = KS_AnalogVideo_NTSC_M;
constexpr ULONG kPal = KS_AnalogVideo_PAL_B;

// The streams refuse differently, and the rows pin that down. A mismatched range with a full
// buffer gives STATUS_NOT_IMPLEMENTED on streams 0 and 3 but STATUS_NO_MATCH on 1, 2 and 4. An
// empty buffer is an overflow on stream 1, yet too small on stream 0. In DvCapturePalAskedWith525
// the client asks with 120000 and gets 144000, while DvRenderAskedWith625Gets525 goes the other
// way even under PAL.
const IntersectCase kIntersectCases[] = {
    {"Mpeg2SizeQuery", 0, Ask::Mpeg2, 0, 4, 2, kNtsc, STATUS_SUCCESS, 4, 64, 0},
    {"Mpeg2Format", 0, Ask::Mpeg2, 0, 64, 2, kNtsc, STATUS_SUCCESS, 64, 64, 0},
    {"Mpeg2IntoLargerBuffer", 0, Ask::Mpeg2, 0, 200, 2, kNtsc, STATUS_SUCCESS, 64, 64, 0},
    {"Mpeg2BufferTooSmall", 0, Ask::Mpeg2, 0, 63, 2, kNtsc, STATUS_BUFFER_TOO_SMALL, 64, 0, 0},
    {"Mpeg2EmptyBuffer", 0, Ask::Mpeg2, 0, 0, 2, kNtsc, STATUS_BUFFER_TOO_SMALL, 64, 0, 0},
    {"Mpeg1WhileEncoderMakesMpeg2", 0, Ask::Mpeg1, 0, 4, 2, kNtsc, STATUS_NOT_IMPLEMENTED, 0, 0, 0},
    {"Mpeg2WhileEncoderMakesMpeg1", 0, Ask::Mpeg2, 0, 64, 1, kNtsc,
     STATUS_NOT_IMPLEMENTED, 0, 0, 0},
    {"Mpeg1Format", 0, Ask::Mpeg1, 0, 64, 1, kNtsc, STATUS_SUCCESS, 64, 64, 0},
    {"MpegOfOtherSizeSizeQueryGetsZero", 0, Ask::Mpeg2, 96, 4, 2, kNtsc, STATUS_SUCCESS, 4, 0, 0},
    {"MpegWildcardMatchesNothing", 0, Ask::Mpeg2Wildcard, 0, 64, 2, kNtsc,
     STATUS_NOT_IMPLEMENTED, 0, 0, 0},
    {"AnalogEmptyBuffer", 1, Ask::Analog, 0, 0, 2, kNtsc, STATUS_BUFFER_OVERFLOW, 112, 0, 0},
    {"AnalogSizeQuery", 1, Ask::Analog, 0, 4, 2, kNtsc, STATUS_SUCCESS, 4, 112, 0},
    {"AnalogBufferTooSmall", 1, Ask::Analog, 0, 111, 2, kNtsc, STATUS_BUFFER_TOO_SMALL, 112, 0, 0},
    {"AnalogFormat", 1, Ask::Analog, 0, 112, 2, kNtsc, STATUS_SUCCESS, 112, 112, 16},
    {"AnalogOfOtherSize", 1, Ask::Analog, 120, 112, 2, kNtsc, STATUS_NO_MATCH, 0, 0, 0},
    {"AnalogAskedWithDv", 1, Ask::Dv525, 0, 112, 2, kNtsc, STATUS_NO_MATCH, 0, 0, 0},
    {"RenderMpegSizeNotCompared", 2, Ask::Mpeg2Wildcard, 200, 64, 2, kNtsc,
     STATUS_SUCCESS, 64, 64, 0},
    {"RenderMpegSizeQuery", 2, Ask::Mpeg2Wildcard, 0, 4, 1, kNtsc, STATUS_SUCCESS, 4, 64, 0},
    {"RenderMpegWithSpecifierNone", 2, Ask::Mpeg2, 0, 64, 2, kNtsc, STATUS_NO_MATCH, 0, 0, 0},
    {"RenderMpegBufferTooSmall", 2, Ask::Mpeg2Wildcard, 0, 8, 2, kNtsc,
     STATUS_BUFFER_TOO_SMALL, 64, 0, 0},
    {"DvCaptureSizeQuery", 3, Ask::Dv525, 0, 4, 2, kNtsc, STATUS_SUCCESS, 4, 96, 0},
    {"DvCaptureNtsc", 3, Ask::Dv525, 0, 96, 2, kNtsc, STATUS_SUCCESS, 96, 96, 120000},
    {"DvCapturePalAskedWith525", 3, Ask::Dv525, 0, 96, 2, kPal, STATUS_SUCCESS, 96, 96, 144000},
    {"DvCapturePalM", 3, Ask::Dv625, 0, 96, 2, KS_AnalogVideo_PAL_M,
     STATUS_SUCCESS, 96, 96, 120000},
    {"DvCaptureBufferTooSmall", 3, Ask::Dv525, 0, 95, 2, kPal, STATUS_BUFFER_TOO_SMALL, 96, 0, 0},
    {"DvCaptureNoMatchSizeQuery", 3, Ask::Mpeg2, 0, 4, 2, kNtsc, STATUS_SUCCESS, 4, 0, 0},
    {"DvCaptureNoMatch", 3, Ask::Dv525, 100, 96, 2, kNtsc, STATUS_NOT_IMPLEMENTED, 0, 0, 0},
    {"DvRenderAskedWith625Gets525", 4, Ask::Dv625, 0, 96, 2, kPal, STATUS_SUCCESS, 96, 96, 120000},
    {"DvRenderSizeQuery", 4, Ask::Dv625, 0, 4, 2, kPal, STATUS_SUCCESS, 4, 96, 0},
    {"DvRenderBufferTooSmall", 4, Ask::Dv525, 0, 64, 2, kNtsc, STATUS_BUFFER_TOO_SMALL, 96, 0, 0},
    {"DvRenderAskedWithMpeg", 4, Ask::Mpeg2Wildcard, 0, 96, 2, kNtsc, STATUS_NO_MATCH, 0, 0, 0},
    {"NoSuchStream", 5, Ask::Mpeg2, 0, 64, 2, kNtsc, STATUS_NOT_IMPLEMENTED, 0xFFFFFFFF, 0, 0},
};

TEST_F(StreamFormats, IntersectionAnswersEachCaseOfTheTable) {
  for (const IntersectCase& c : kIntersectCases) {
    SCOPED_TRACE(c.name);
    // The adapter is shared by all rows, so each one sets every field the answer depends on;
    // otherwise it would inherit the row before.
    adapter->Encoder.StreamType = c.encoderType;
    adapter->CaptureStandard = c.standard;
    adapter->RenderStandard = c.standard;
    const std::vector<UCHAR> range = RangeFor(c.ask, c.askSize);
    const Answer a = Intersect(c.stream, range, c.bufferSize);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.actual, c.actual);
    // Nothing may be written on failure, even where the count is not zero: in those rows it is the
    // size needed and not the size written.
    if (a.status != STATUS_SUCCESS) {
      ExpectUntouchedFrom(a, 0);
      continue;
    }
    ExpectUntouchedFrom(a, a.actual);
    // A four-byte buffer marks a size query, whose answer is a single ULONG. Reading a
    // KSDATAFORMAT from it would run into the guard.
    if (c.bufferSize == sizeof(ULONG)) {
      EXPECT_EQ(Read<ULONG>(a.buffer), c.value);
      continue;
    }
    const auto format = Read<KSDATAFORMAT>(a.buffer);
    // The three GUIDs must come back as asked. The sample size is left out of this comparison
    // because the DV streams choose their own.
    const auto asked = Read<KSDATAFORMAT>(range);
    EXPECT_EQ(format.FormatSize, c.value);
    EXPECT_EQ(format.SampleSize, c.sampleSize);
    EXPECT_EQ(format.MajorFormat, asked.MajorFormat);
    EXPECT_EQ(format.SubFormat, asked.SubFormat);
    EXPECT_EQ(format.Specifier, asked.Specifier);
  }
}

// Both cases ask with the same 625-line range, so only the capture standard can account for the
// different answers.
TEST_F(StreamFormats, DvCaptureFormatCarriesTheCaptureStandardsDvDataWhateverWasAsked) {
  struct {
    ULONG standard;
    DVINFO expected;
  } const cases[] = {
      {kNtsc, {0xD1C030CF, 0xFFA0C733, 0xD1C03FCF, 0xFFA0FF3F, 0xFF00FFFF, 0xFFFCC833, {0, 0}}},
      {kPal, {0xD1E030D0, 0xFFA0CF3F, 0xD1E03FD0, 0xFFA0CF3F, 0xFF20FFFF, 0xFFFDC83F, {0, 0}}},
  };
  for (const auto& c : cases) {
    adapter->CaptureStandard = c.standard;
    std::vector<UCHAR> range = RangeFor(Ask::Dv625);  // its DVINFO words are all 0x11111111
    auto* header = reinterpret_cast<KSDATARANGE*>(range.data());
    header->Flags = KSDATAFORMAT_ATTRIBUTES;  // the caller's header is what comes back
    header->Reserved = 0x5A;
    const Answer a = Intersect(StreamDvCapture, range, 96);
    ASSERT_EQ(a.status, STATUS_SUCCESS);
    const auto format = Read<KSDATAFORMAT>(a.buffer);
    EXPECT_EQ(format.Flags, KSDATAFORMAT_ATTRIBUTES);
    EXPECT_EQ(format.Reserved, 0x5Au);
    // The whole DVINFO behind the 64-byte header is compared as bytes, so the two reserved words
    // must be zero as well and no 0x11 filler may survive.
    EXPECT_EQ(std::memcmp(a.buffer.data() + sizeof(KSDATAFORMAT), &c.expected, sizeof(DVINFO)), 0)
        << "standard " << c.standard;
  }
}

// The values do not follow the standard: the fixture is set to NTSC, yet the rectangles are 576
// lines high. The frame time is in units of 100 ns, so 333667 is about 33.37 ms, or 29.97 frames a
// second.
TEST_F(StreamFormats, AnalogInFormatIsTheTablesRange) {
  const Answer a = Intersect(StreamAnalogIn, RangeFor(Ask::Analog), 112);
  ASSERT_EQ(a.status, STATUS_SUCCESS);
  const auto info = Read<KS_ANALOGVIDEOINFO>(a.buffer, sizeof(KSDATAFORMAT));
  EXPECT_EQ(info.rcSource.right, 720);
  EXPECT_EQ(info.rcSource.bottom, 576);
  EXPECT_EQ(info.rcTarget.bottom, 576);
  EXPECT_EQ(info.dwActiveWidth, 720u);
  EXPECT_EQ(info.dwActiveHeight, 480u);
  EXPECT_EQ(info.AvgTimePerFrame, 333667);
  EXPECT_NE(a.buffer[sizeof(KSDATAFORMAT)], 0x11) << "the caller's block came back";
}

// Covers three absences with different answers: no intersect information at all is not
// implemented, while a missing range or a missing buffer is an invalid parameter on every stream.
TEST_F(StreamFormats, IntersectionWithoutRangeOrBufferIsRefused) {
  HW_STREAM_REQUEST_BLOCK srb = Srb(SRB_GET_DATA_INTERSECTION);
  srb.CommandData.IntersectInfo = nullptr;
  GetDataIntersection(&srb);
  EXPECT_EQ(srb.Status, STATUS_NOT_IMPLEMENTED);
  for (ULONG stream = 0; stream < kStreamCount; ++stream) {
    STREAM_DATA_INTERSECT_INFO noRange{stream, nullptr, nullptr, 0};
    srb.CommandData.IntersectInfo = &noRange;
    GetDataIntersection(&srb);
    EXPECT_EQ(srb.Status, STATUS_INVALID_PARAMETER) << stream;
    // Apart from stream 1, all streams get a DV range, even the MPEG ones. Since those also answer
    // STATUS_INVALID_PARAMETER, the missing buffer is reported ahead of any mismatch.
    std::vector<UCHAR> range = RangeFor(stream == 1 ? Ask::Analog : Ask::Dv525);
    // A null buffer with a claimed length of 4 is an error, unlike the null buffer of length 0 in
    // the table, which is answered with the size needed.
    STREAM_DATA_INTERSECT_INFO noBuffer{stream, reinterpret_cast<KSDATARANGE*>(range.data()),
                                        nullptr, 4};
    srb.CommandData.IntersectInfo = &noBuffer;
    GetDataIntersection(&srb);
    EXPECT_EQ(srb.Status, STATUS_INVALID_PARAMETER) << stream;
  }
}

// ---------------------------------------------------------------------------------------------
// Stream descriptions

TEST_F(StreamFormats, StreamInformationIsTheTemplatesAndEveryRangeIntersectsWithItself) {
  adapter->Wdm110Only = 1;  // a bare bridge reports its streams on such a system
  // The reply is one header followed directly by one information block per stream, so block n
  // starts at the header size plus n block sizes.
  std::vector<UCHAR> buffer(sizeof(HW_STREAM_HEADER) +
                            kStreamCount * sizeof(HW_STREAM_INFORMATION));
  HW_STREAM_REQUEST_BLOCK srb = Srb(SRB_GET_STREAM_INFO);
  srb.CommandData.StreamBuffer = reinterpret_cast<PHW_STREAM_DESCRIPTOR>(buffer.data());
  srb.Status = STATUS_SUCCESS;
  GetStreamInfo(&srb);
  EXPECT_EQ(srb.Status, STATUS_SUCCESS);
  const auto header = Read<HW_STREAM_HEADER>(buffer);
  ASSERT_EQ(header.NumberOfStreams, kStreamCount);
  ASSERT_EQ(header.SizeOfHwStreamInformation, sizeof(HW_STREAM_INFORMATION));

  for (ULONG n = 0; n < kStreamCount; ++n) {
    SCOPED_TRACE(n);
    const auto info = Read<HW_STREAM_INFORMATION>(
        buffer, sizeof(HW_STREAM_HEADER) + n * sizeof(HW_STREAM_INFORMATION));
    // The comparison covers the pointers too, so the reported blocks must refer to the templates'
    // own arrays of ranges, properties and events.
    EXPECT_EQ(std::memcmp(&info, &StreamTemplates[n].hwStreamInfo, sizeof info), 0);
    EXPECT_EQ(info.NumberOfPossibleInstances, 1u);
    ASSERT_NE(info.StreamFormatsArray, nullptr);
    for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
      const KSDATARANGE* range = info.StreamFormatsArray[i];
      // A range is only answered unchanged if the device is in the matching state, so the encoder
      // kind and standard are derived from the range itself: a sample size of 144000 selects PAL,
      // any other NTSC.
      adapter->Encoder.StreamType = range->SubFormat == MEDIASUBTYPE_MPEG1System ? 1 : 2;
      adapter->CaptureStandard = range->SampleSize == 144000 ? kPal : kNtsc;
      // Copies FormatSize bytes and not just a KSDATARANGE, because the format block behind the
      // header belongs to the range and is compared below.
      std::vector<UCHAR> own(reinterpret_cast<const UCHAR*>(range),
                             reinterpret_cast<const UCHAR*>(range) + range->FormatSize);
      const Answer size = Intersect(n, own, sizeof(ULONG));
      EXPECT_EQ(size.status, STATUS_SUCCESS);
      EXPECT_EQ(Read<ULONG>(size.buffer), range->FormatSize) << "range " << i;
      const Answer a = Intersect(n, own, range->FormatSize);
      EXPECT_EQ(a.status, STATUS_SUCCESS) << "range " << i;
      EXPECT_EQ(a.actual, range->FormatSize);
      // The render pin answers 525-line DV to a 625-line request; every other range comes back.
      if (!(n == StreamDvRender && i == 1)) {
        EXPECT_EQ(std::memcmp(a.buffer.data(), own.data(), own.size()), 0) << "range " << i;
      }
    }
  }
}

TEST_F(StreamFormats, TemplatesCarryTheRoutinesTheClockAndTheFramingTableOnly) {
  for (ULONG n = 0; n < kStreamCount; ++n) {
    SCOPED_TRACE(n);
    const HW_STREAM_INFORMATION& info = StreamTemplates[n].hwStreamInfo;
    const HW_STREAM_OBJECT& object = StreamTemplates[n].hwStreamObject;
    // The two render streams are the ones that offer events, two sets each; the capture streams
    // and the analog input have none.
    const bool render = n == StreamMpegRender || n == StreamDvRender;
    EXPECT_NE(object.ReceiveDataPacket, nullptr);
    EXPECT_NE(object.ReceiveControlPacket, nullptr);
    // Only the MPEG render stream gives the graph a clock (the box's playback clock).
    EXPECT_EQ(object.HwClockObject.HwClockFunction != nullptr, n == StreamMpegRender);
    EXPECT_EQ(object.HwClockObject.ClockSupportFlags,
              n == StreamMpegRender ? CLOCK_SUPPORT_CAN_RETURN_STREAM_TIME : 0u);
    EXPECT_FALSE(object.Dma);
    EXPECT_TRUE(object.Pio);
    EXPECT_EQ(info.NumStreamEventArrayEntries, render ? 2u : 0u);
    // The analog input has no property table, so its turn ends here, before the checks that index
    // into one. It is identified by its medium instead.
    if (n == StreamAnalogIn) {
      EXPECT_EQ(info.NumStreamPropArrayEntries, 0u);
      ASSERT_EQ(info.MediumsCount, 1u);
      EXPECT_EQ(info.Mediums[0].Set, MEDIUM_AvBoxAnalogVideo);
      continue;
    }
    // The port refuses what this table does not list: the extended framing never reaches a
    // stream, and the plain framing always comes with room for its answer.
    ASSERT_EQ(info.NumStreamPropArrayEntries, 1u);
    const KSPROPERTY_SET& set = info.StreamPropertiesArray[0];
    EXPECT_EQ(*set.Set, KSPROPSETID_Connection);
    ASSERT_EQ(set.PropertiesCount, 1u);
    EXPECT_EQ(set.PropertyItem[0].PropertyId, KSPROPERTY_CONNECTION_ALLOCATORFRAMING);
    EXPECT_TRUE(set.PropertyItem[0].GetSupported);
    EXPECT_FALSE(set.PropertyItem[0].SetSupported);
    EXPECT_EQ(set.PropertyItem[0].MinProperty, sizeof(KSPROPERTY));
    EXPECT_EQ(set.PropertyItem[0].MinData, sizeof(KSALLOCATOR_FRAMING));
  }
  // The sets are looked up by position, so their order in the template matters to this test:
  // connection events first, clock events second.
  const KSEVENT_SET* events = StreamTemplates[StreamDvRender].hwStreamInfo.StreamEventsArray;
  EXPECT_EQ(*events[0].Set, KSEVENTSETID_Connection);
  EXPECT_EQ(events[0].EventItem[0].EventId, KSEVENT_CONNECTION_ENDOFSTREAM);
  EXPECT_EQ(*events[1].Set, KSEVENTSETID_Clock);
  EXPECT_EQ(events[1].EventItem[0].EventId, KSEVENT_CLOCK_POSITION_MARK);
  EXPECT_EQ(events[1].EventItem[0].DataInput, 24u);
}

// ---------------------------------------------------------------------------------------------
// Format proposals

std::vector<UCHAR> MpegProposal(Ask ask, LONG width, LONG height, ULONG size = 152) {
  std::vector<UCHAR> format = RangeFor(ask, size);
  if (format.size() >= 124) {
    std::memcpy(format.data() + 116, &width, sizeof width);
    std::memcpy(format.data() + 120, &height, sizeof height);
  }
  return format;
}

// MPEG proposals are judged by subtype, specifier and picture size: 720x480 and 320x288 pass,
// 352x288 does not. A bare 64-byte header is too short to hold a picture size. The analog handler
// accepts even a header without its block. DV needs its full 96 bytes, but a 625-line proposal
// passes although the fixture's standard is NTSC.
TEST_F(StreamFormats, ProposalsAreAcceptedOnlyAsTheTableSays) {
  std::vector<UCHAR> analog64 = RangeFor(Ask::Analog, 64);
  std::vector<UCHAR> dvNoSpecifier = RangeFor(Ask::Dv525);
  reinterpret_cast<KSDATAFORMAT*>(dvNoSpecifier.data())->Specifier = KSDATAFORMAT_SPECIFIER_NONE;
  struct {
    const char* name;
    void (*handler)(PHW_STREAM_REQUEST_BLOCK);
    std::vector<UCHAR> format;
    NTSTATUS status;
  } const cases[] = {
      {"Mpeg720x480", ProposeMpegCaptureFormat, MpegProposal(Ask::Mpeg2, 720, 480), STATUS_SUCCESS},
      {"Mpeg320x288", ProposeMpegCaptureFormat, MpegProposal(Ask::Mpeg2, 320, 288), STATUS_SUCCESS},
      {"Mpeg352x288", ProposeMpegCaptureFormat, MpegProposal(Ask::Mpeg2, 352, 288),
       STATUS_NO_MATCH},
      {"MpegSwappedSize", ProposeMpegCaptureFormat, MpegProposal(Ask::Mpeg2, 480, 720),
       STATUS_NO_MATCH},
      {"MpegPlainHeader", ProposeMpegCaptureFormat, RangeFor(Ask::Mpeg2), STATUS_BUFFER_TOO_SMALL},
      {"Mpeg1NeverAccepted", ProposeMpegCaptureFormat, MpegProposal(Ask::Mpeg1, 720, 576),
       STATUS_NO_MATCH},
      {"MpegWildcardSpecifier", ProposeMpegCaptureFormat,
       MpegProposal(Ask::Mpeg2Wildcard, 720, 480), STATUS_NO_MATCH},
      {"MpegNoFormat", ProposeMpegCaptureFormat, {}, STATUS_INVALID_PARAMETER},
      {"AnalogAnySize", ProposeAnalogInFormat, analog64, STATUS_SUCCESS},
      {"AnalogAskedWithDv", ProposeAnalogInFormat, RangeFor(Ask::Dv525), STATUS_NO_MATCH},
      {"DvWhateverDvData", ProposeDvCaptureFormat, RangeFor(Ask::Dv625), STATUS_SUCCESS},
      {"DvShort", ProposeDvCaptureFormat, RangeFor(Ask::Dv525, 88), STATUS_BUFFER_TOO_SMALL},
      {"DvOtherSpecifier", ProposeDvCaptureFormat, dvNoSpecifier, STATUS_NO_MATCH},
      {"DvAskedWithMpeg", ProposeDvCaptureFormat, RangeFor(Ask::Mpeg2, 96), STATUS_NO_MATCH},
  };
  for (const auto& c : cases) EXPECT_EQ(Propose(c.handler, c.format), c.status) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Allocator framing

enum class Unit { Capture, Render };

// One framing request together with the device state it meets. The rows after a refusal carry
// zeros for frames, size and alignment, which are then not compared.
struct FramingCase {
  const char* name;
  void (*handler)(PHW_STREAM_REQUEST_BLOCK);
  ULONG id;
  LONG bitRate;
  ULONG streamType;  // CaptureStreamType
  ULONG captureStandard;
  ULONG renderStandard;
  LONG running;
  // Goes into both words, so that a handler writing to the wrong one is noticed.
  ULONG unitBefore;  // CaptureSrbUnit (and RenderFrameSize) before the request
  ULONG dataSize;
  NTSTATUS status;
  ULONG actual;
  ULONG frames, frameSize, alignment;
  // Names the word this handler may write. The other one must still hold unitBefore afterwards.
  Unit stored;
  ULONG storedAfter;  // the stored word after the request
};

constexpr ULONG kFramingId = KSPROPERTY_CONNECTION_ALLOCATORFRAMING;
constexpr ULONG kFramingExId = KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX;
constexpr ULONG kF = sizeof(KSALLOCATOR_FRAMING);

// For MPEG capture the unit is 0x4000 up to 4999999 bits per second and 0x8000 from 5000000, but
// stream type 5 takes 0x23800 at any rate shown. While capture runs, a unit already set is kept:
// 6000000 with 0x4000 in place still answers 0x4000, and only an unset unit is worked out anew.
// The DV rows give capture and render opposite standards to show that each side follows its own.
// An unknown id is STATUS_NOT_FOUND on the capture and analog handlers but
// STATUS_INVALID_PARAMETER on the render ones.
const FramingCase kFramingCases[] = {
    {"MpegJustBelow5M", GetMpegCaptureFraming, kFramingId,
     4999999, 2, kNtsc, kNtsc, 0, 0, kF,
     STATUS_SUCCESS, kF, 64, 0x4000, 7, Unit::Capture, 0x4000},
    {"MpegAt5M", GetMpegCaptureFraming, kFramingId,
     5000000, 1, kNtsc, kNtsc, 0, 0x4000, kF,
     STATUS_SUCCESS, kF, 64, 0x8000, 7, Unit::Capture, 0x8000},
    {"MpegStreamOfDv", GetMpegCaptureFraming, kFramingId,
     8000000, 5, kNtsc, kNtsc, 0, 0, kF,
     STATUS_SUCCESS, kF, 40, 0x23800, 7, Unit::Capture, 0x23800},
    {"MpegWhileRunningKeepsItsUnit", GetMpegCaptureFraming, kFramingId,
     6000000, 2, kNtsc, kNtsc, 1, 0x4000, kF,
     STATUS_SUCCESS, kF, 64, 0x4000, 7, Unit::Capture, 0x4000},
    {"MpegRunningWithoutUnit", GetMpegCaptureFraming, kFramingId,
     6000000, 2, kNtsc, kNtsc, 1, 0, kF,
     STATUS_SUCCESS, kF, 64, 0x8000, 7, Unit::Capture, 0x8000},
    {"MpegBufferTooSmall", GetMpegCaptureFraming, kFramingId,
     6000000, 2, kNtsc, kNtsc, 0, 0x4000, kF - 1,
     STATUS_BUFFER_TOO_SMALL, kF, 0, 0, 0, Unit::Capture, 0x4000},
    {"MpegOtherId", GetMpegCaptureFraming, 1,
     6000000, 2, kNtsc, kNtsc, 0, 0x4000, kF,
     STATUS_NOT_FOUND, 0, 0, 0, 0, Unit::Capture, 0x4000},
    {"MpegExtended", GetMpegCaptureFraming, kFramingExId,
     6000000, 2, kNtsc, kNtsc, 0, 0x4000, 112,
     STATUS_NOT_FOUND, 0, 0, 0, 0, Unit::Capture, 0x4000},
    {"AnalogIn", GetAnalogInFraming, kFramingId,
     6000000, 2, kNtsc, kNtsc, 0, 0x4000, kF,
     STATUS_SUCCESS, kF, 1, 16, 0, Unit::Capture, 0x4000},
    {"AnalogInOtherId", GetAnalogInFraming, kFramingExId,
     6000000, 2, kNtsc, kNtsc, 0, 0, 112,
     STATUS_NOT_FOUND, 0, 0, 0, 0, Unit::Capture, 0},
    {"MpegRender", GetMpegRenderFraming, kFramingId,
     1000000, 2, kNtsc, kNtsc, 1, 0, kF,
     STATUS_SUCCESS, kF, 15, 0x8000, 63, Unit::Render, 0x8000},
    {"MpegRenderOtherId", GetMpegRenderFraming, kFramingExId,
     1000000, 2, kNtsc, kNtsc, 0, 0, 112,
     STATUS_INVALID_PARAMETER, 0, 0, 0, 0, Unit::Render, 0},
    {"DvCaptureNtsc", GetDvCaptureFraming, kFramingId,
     6000000, 5, kNtsc, kPal, 0, 0x4000, kF,
     STATUS_SUCCESS, kF, 16, 120000, 7, Unit::Capture, 120000},
    {"DvCapturePal", GetDvCaptureFraming, kFramingId,
     6000000, 5, kPal, kNtsc, 0, 0, kF,
     STATUS_SUCCESS, kF, 16, 144000, 7, Unit::Capture, 144000},
    {"DvCaptureWhileRunning", GetDvCaptureFraming, kFramingId,
     6000000, 5, kPal, kPal, 1, 120000, kF,
     STATUS_SUCCESS, kF, 16, 120000, 7, Unit::Capture, 120000},
    {"DvCaptureOtherId", GetDvCaptureFraming, 2,
     6000000, 5, kPal, kPal, 0, 0, kF,
     STATUS_NOT_FOUND, 0, 0, 0, 0, Unit::Capture, 0},
    {"DvRenderPal", GetDvRenderFraming, kFramingId,
     6000000, 2, kNtsc, kPal, 0, 0, kF,
     STATUS_SUCCESS, kF, 15, 144000, 7, Unit::Render, 144000},
    {"DvRenderNtsc", GetDvRenderFraming, kFramingId,
     6000000, 2, kPal, KS_AnalogVideo_NTSC_M_J, 0, 0, kF,
     STATUS_SUCCESS, kF, 15, 120000, 7, Unit::Render, 120000},
    {"DvRenderBufferTooSmall", GetDvRenderFraming, kFramingId,
     6000000, 2, kPal, kPal, 0, 0, 4,
     STATUS_BUFFER_TOO_SMALL, kF, 0, 0, 0, Unit::Render, 0},
    {"DvRenderOtherId", GetDvRenderFraming, 5,
     6000000, 2, kPal, kPal, 0, 0, kF,
     STATUS_INVALID_PARAMETER, 0, 0, 0, 0, Unit::Render, 0},
};

TEST_F(StreamFormats, FramingAnswersEachCaseOfTheTable) {
  for (const FramingCase& c : kFramingCases) {
    SCOPED_TRACE(c.name);
    adapter->Encoder.BitRate = c.bitRate;
    adapter->CaptureStreamType = c.streamType;
    adapter->CaptureStandard = c.captureStandard;
    adapter->RenderStandard = c.renderStandard;
    WriteFlag(&adapter->CaptureRunning, c.running);
    adapter->CaptureSrbUnit = c.unitBefore;
    adapter->RenderFrameSize = c.unitBefore;
    const Answer a = Property(c.handler, c.id, c.dataSize);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.actual, c.actual);
    // Checked before the failing rows leave the loop, because a refused request must not change
    // the stored unit either: MpegBufferTooSmall keeps 0x4000 although its bit rate calls for
    // 0x8000.
    EXPECT_EQ(c.stored == Unit::Capture ? adapter->CaptureSrbUnit : adapter->RenderFrameSize,
              c.storedAfter);
    EXPECT_EQ(c.stored == Unit::Capture ? adapter->RenderFrameSize : adapter->CaptureSrbUnit,
              c.unitBefore)
        << "the other stream side's word changed";
    if (a.status != STATUS_SUCCESS) {
      ExpectUntouchedFrom(a, 0);
      continue;
    }
    ExpectUntouchedFrom(a, kF);
    const auto framing = Read<KSALLOCATOR_FRAMING>(a.buffer);
    EXPECT_EQ(framing.RequirementsFlags, KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY |
                                             KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER |
                                             KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY);
    EXPECT_EQ(framing.PoolType, static_cast<ULONG>(NonPagedPool));
    EXPECT_EQ(framing.Frames, c.frames);
    EXPECT_EQ(framing.FrameSize, c.frameSize);
    EXPECT_EQ(framing.FileAlignment, c.alignment);
    EXPECT_EQ(framing.Reserved, 0u);
  }
}

// The id is a valid one here, so the refusal can only come from the property set. It also differs
// from the answer to an unknown id within the right set.
TEST_F(StreamFormats, FramingOfAnotherSetIsNotImplemented) {
  void (*const handlers[])(PHW_STREAM_REQUEST_BLOCK) = {
      GetMpegCaptureFraming, GetAnalogInFraming, GetMpegRenderFraming, GetDvCaptureFraming,
      GetDvRenderFraming};
  for (auto handler : handlers) {
    const Answer a = Property(handler, kFramingId, kF, KSPROPSETID_Audio);
    EXPECT_EQ(a.status, STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(a.actual, 0u);
    ExpectUntouchedFrom(a, 0);
  }
  // Both words start at zero and no handler may have stored a unit for a request it refused.
  EXPECT_EQ(adapter->CaptureSrbUnit, 0u);
  EXPECT_EQ(adapter->RenderFrameSize, 0u);
}

// Calls the handler directly, since the port does not pass this request on. Unlike the plain
// framing, the extended one only describes buffers and leaves the stored read unit alone.
TEST_F(StreamFormats, DvCaptureExtendedFramingNeedsRoomForItAndLeavesTheUnit) {
  adapter->CaptureSrbUnit = 120000;
  // Room for the plain structure is not enough. The count then reports the full 112 bytes needed,
  // and nothing is written, not even a part.
  const Answer small = Property(GetDvCaptureFraming, kFramingExId, kF);
  EXPECT_EQ(small.status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.actual, sizeof(KSALLOCATOR_FRAMING_EX));
  ExpectUntouchedFrom(small, 0);

  const Answer a = Property(GetDvCaptureFraming, kFramingExId, sizeof(KSALLOCATOR_FRAMING_EX));
  ASSERT_EQ(a.status, STATUS_SUCCESS);
  EXPECT_EQ(a.actual, 112u);
  ExpectUntouchedFrom(a, 112);
  // Still the 120000 set at the start, although the answer below names a larger frame.
  EXPECT_EQ(adapter->CaptureSrbUnit, 120000u);
  const auto ex = Read<KSALLOCATOR_FRAMING_EX>(a.buffer);
  EXPECT_EQ(ex.CountItems, 1u);
  EXPECT_EQ(ex.OutputCompression.RatioNumerator, 1u);
  EXPECT_EQ(ex.OutputCompression.RatioDenominator, 1u);
  const KS_FRAMING_ITEM& item = ex.FramingItem[0];
  EXPECT_EQ(item.MemoryType, KSMEMORY_TYPE_KERNEL_NONPAGED);
  EXPECT_EQ(item.BusType, GUID_NULL);
  EXPECT_EQ(item.MemoryFlags, 8u);
  EXPECT_EQ(item.Flags,
            KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY | KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY);
  // The same 40 frames of 0x23800 bytes as in the MpegStreamOfDv row, whatever the standard.
  // 0x23800 is 145408, so even a 625-line frame of 144000 bytes fits.
  EXPECT_EQ(item.Frames, 40u);
  EXPECT_EQ(item.FileAlignment, 7u);
  EXPECT_EQ(item.PhysicalRange.MaxFrameSize, 0x23800u);
  EXPECT_EQ(item.PhysicalRange.Stepping, 0u);
  EXPECT_EQ(item.FramingRange.Range.MaxFrameSize, 0x23800u);
  EXPECT_EQ(item.FramingRange.Range.Stepping, 1u);
  EXPECT_EQ(item.FramingRange.InPlaceWeight, 0x23800u);
  EXPECT_EQ(item.FramingRange.NotInPlaceWeight, 0u);
}

}  // namespace
