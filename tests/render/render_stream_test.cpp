// The render streams through the whole stack: a running box, the driver, the stream class port
// and its client. The formats are built as a client sends them (byte buffers with the video
// info at its offsets); what the driver made of them is read from the commands the box saw and
// from the device record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boxsim/box.h"
#include "boxsim/command_codes.h"
#include "driver/adapter.h"
#include "platform/dshow/uuids.h"
#include "platform/ks/client.h"
#include "tests/e2e/running_box.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using boxsim::CommandRecord;

// ---------------------------------------------------------------------------------------------
// Formats as a client builds them

void Put32(Bytes& b, std::size_t offset, std::uint32_t value) {
  // A field that does not fit whole is silently left out, which lets the builders below make
  // truncated formats. With 187 bytes, a profile at offset 184 would end at 188 and is not
  // written.
  if (offset + 4 <= b.size()) std::memcpy(b.data() + offset, &value, 4);
}

Bytes FormatHeader(std::size_t size, const GUID& major, const GUID& sub, const GUID& specifier,
                   ULONG sampleSize = 0) {
  // The vector starts zeroed, so whatever a builder does not set reads as zero.
  Bytes b(size);
  KSDATAFORMAT header{};
  header.FormatSize = static_cast<ULONG>(size);
  header.SampleSize = sampleSize;
  header.MajorFormat = major;
  header.SubFormat = sub;
  header.Specifier = specifier;
  // FormatSize states the full buffer size, but no more than the buffer holds is copied, so a size
  // below that of the header would not overrun.
  std::memcpy(b.data(), &header, std::min(size, sizeof header));
  return b;
}

// An MPEG format with an MPEG-2 video info (VIDEOINFOHEADER2): bit rate at 96, biHeight at
// 144, dwProfile at 184; 188 bytes hold all three.
Bytes Mpeg2VideoFormat(const GUID& sub, std::uint32_t bitRate, std::int32_t height,
                       std::uint32_t profile, std::size_t size = 188) {
  // The subformat is the caller's choice while the specifier is fixed, so a test can pair an
  // MPEG-1 subformat with an MPEG-2 video info.
  Bytes b = FormatHeader(size, MEDIATYPE_Stream, sub, FORMAT_MPEG2Video);
  Put32(b, 96, bitRate);
  // The cast keeps the bit pattern, so a negative height, meaning a top-down bitmap, arrives as
  // the negative number it was.
  Put32(b, 144, static_cast<std::uint32_t>(height));
  Put32(b, 184, profile);
  return b;
}

// An MPEG format with an MPEG-1 video info (VIDEOINFOHEADER): bit rate at 96, biHeight at 120.
Bytes Mpeg1VideoFormat(const GUID& sub, std::uint32_t bitRate, std::int32_t height,
                       std::size_t size = 124) {
  Bytes b = FormatHeader(size, MEDIATYPE_Stream, sub, FORMAT_MPEGVideo);
  Put32(b, 96, bitRate);
  Put32(b, 120, static_cast<std::uint32_t>(height));
  return b;
}

constexpr std::uint32_t kDvAuxSrc525 = 0xD1C030CF;
constexpr std::uint32_t kDvAuxSrc625 = 0xD1E030D0;  // the 50/60 bit (0x200000) set

Bytes DvFormat(ULONG sampleSize, std::uint32_t auxSrc, std::size_t size = 96,
               const GUID& specifier = FORMAT_DvInfo) {
  // The frame size in the header and the pack word right behind it, at offset 64, are set
  // independently, so a test can make them contradict each other.
  Bytes b = FormatHeader(size, MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd, specifier, sampleSize);
  Put32(b, 64, auxSrc);
  return b;
}

const KSDATAFORMAT* AsFormat(const Bytes& b) {
  // A view, not a copy: the byte buffer must outlive the use of the pointer and must not be
  // resized meanwhile.
  return reinterpret_cast<const KSDATAFORMAT*>(b.data());
}

// ---------------------------------------------------------------------------------------------
// The rig: a ready box and its filter

struct Rig : e2e::ReadyBox {
  using e2e::ReadyBox::ReadyBox;

  static boxsim::Config FullSpeed() {
    boxsim::Config config = Warm();
    config.speed = plat::usb::Speed::Full;
    return config;
  }

  NTSTATUS Open(ULONG n, const Bytes& format, plat::ks::StreamPtr* stream) {
    return plat::ks::OpenStream(*filter, n, AsFormat(format), stream);
  }
  void Close(plat::ks::StreamPtr& stream) {
    // An empty pointer is accepted and a closed one is reset, so closing the same variable twice
    // does nothing the second time.
    if (stream) {
      EXPECT_EQ(plat::ks::CloseStream(*stream), STATUS_SUCCESS);
    }
    stream.reset();
  }

  // A mark is the number of commands the box has recorded so far. A test takes it just before the
  // step under test and then looks only at what came after.
  std::size_t Mark() const { return box->commands().size(); }
  std::vector<CommandRecord> Since(std::size_t mark) const {
    std::vector<CommandRecord> all = box->commands();
    // The minimum keeps the start iterator within the vector even for a mark beyond its end.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
  }
  std::vector<std::uint32_t> CodesSince(std::size_t mark) const;
  // The last command of `code` since `mark`, if any.
  const CommandRecord* Last(const std::vector<CommandRecord>& records, std::uint32_t code) const {
    // The result points into the vector passed in, so the caller has to keep that vector in a
    // variable for as long as it uses the record.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
      if (it->block.code() == code) return &*it;
    return nullptr;
  }
};

// The commands of modes and playback, without the playback thread's queries (position, clock)
// and the board control behind its audio switch.
bool IsPlaybackCommand(std::uint32_t code) {
  // The exact command lists in the tests pass through this filter, because queries from a thread
  // would fall between the commands at no fixed place. A code not listed here disappears without
  // notice, so a new playback command has to be added before a test can see it.
  switch (code) {
    case boxsim::CMD_SET_MODE:
    case boxsim::CMD_ENCODER_STATUS:
    case boxsim::CMD_ENCODER_STOP:
    case boxsim::CMD_STANDARD_OPTION:
    case boxsim::CMD_PLAYBACK_FORMAT:
    case boxsim::CMD_TRANSFER_SIZE:
    case boxsim::CMD_PLAY:
    case boxsim::CMD_PAUSE:
    case boxsim::CMD_RESUME:
    case boxsim::CMD_END_OF_DATA:
    case boxsim::CMD_STREAM_END:
      return true;
    default:
      return false;
  }
}

std::size_t Count(const std::vector<std::uint32_t>& codes, std::uint32_t code) {
  return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
}

std::vector<std::uint32_t> Rig::CodesSince(std::size_t mark) const {
  std::vector<std::uint32_t> codes;
  for (const CommandRecord& r : Since(mark))
    if (IsPlaybackCommand(r.block.code())) codes.push_back(r.block.code());
  return codes;
}

// A write request and the buffer it carries, kept alive until it is done.
struct PendingWrite {
  // The header points into data and the request refers to both. Members are destroyed in reverse
  // order, so the request goes first and its buffers after it.
  Bytes data;
  KSSTREAM_HEADER header{};
  plat::ks::DataRequestPtr request;
};

std::unique_ptr<PendingWrite> SubmitWrite(plat::ks::Stream& stream, std::size_t size,
                                          ULONG options = 0) {
  // Held on the heap so that the addresses given to the driver stay the same when a test moves the
  // owner into a growing vector.
  auto w = std::make_unique<PendingWrite>();
  w->data.assign(size, 0x47);
  w->header.Size = sizeof(KSSTREAM_HEADER);
  w->header.FrameExtent = static_cast<ULONG>(size);
  w->header.DataUsed = static_cast<ULONG>(size);
  // Taken after the assign above, which allocates the buffer; resizing data later would leave this
  // pointer dangling.
  w->header.Data = w->data.data();
  w->header.OptionsFlags = options;
  w->request = plat::ks::SubmitWrite(stream, &w->header, 1);
  return w;
}

// At 6,000,000 bit/s this format falls in the 0x8000 transfer unit of the pause test further down.
const Bytes kMpeg2Ntsc = Mpeg2VideoFormat(MEDIASUBTYPE_MPEG2_PROGRAM, 6'000'000, 480, 0);
const Bytes kDvNtsc = DvFormat(120000, kDvAuxSrc525);

// ---------------------------------------------------------------------------------------------
// Opens: format parsing and what the box is told

struct OpenCase {
  const char* name;
  ULONG stream;
  Bytes format;
  // The rows that expect a refusal end here: the three fields below are then zero and are not
  // compared.
  NTSTATUS status;
  ULONG streamType;  // RenderStreamType, and the playback format's stream type
  ULONG standard;    // RenderStandard
  ULONG bitRate;     // RenderBitRate, and the playback format's bit rate
};

// The truncated rows show that an incomplete video info is ignored as a whole and not read in
// part: with 187 bytes the height of 576 is present in full, yet the standard stays NTSC and the
// bit rate 0.
std::vector<OpenCase> OpenCases() {
  const GUID& mp2 = MEDIASUBTYPE_MPEG2_PROGRAM;
  const GUID& mp1 = MEDIASUBTYPE_MPEG1System;
  const ULONG pal = KS_AnalogVideo_PAL_B;
  const ULONG ntsc = KS_AnalogVideo_NTSC_M;
  const NTSTATUS ok = STATUS_SUCCESS;
  const NTSTATUS refused = STATUS_UNSUCCESSFUL;
  // A complete MPEG-1 info gives stream type 1 whatever the subformat. An MPEG-2 info gives 2 with
  // the program subformat, and 3 in the row with the system subformat and profile 4. Heights of
  // 576 and 288 choose PAL_B, 480 and 240 NTSC_M, and the sign of the height does not matter. For
  // DV the sample size decides first: 120000 is NTSC and 144000 PAL even where the pack word says
  // otherwise. Only another size, such as 0, lets the pack word decide.
  return {
      {"program stream, MPEG-2 info, 480 lines", 2, kMpeg2Ntsc, ok, 2, ntsc, 6'000'000},
      {"system subformat, MPEG-2 info with a profile", 2, Mpeg2VideoFormat(mp1, 8'000'000, 576, 4),
       ok, 3, pal, 8'000'000},
      {"top-down 576-line bitmap", 2, Mpeg2VideoFormat(mp2, 5'000'000, -576, 0), ok, 2, pal,
       5'000'000},
      {"program subformat, MPEG-1 info, height at 120", 2, Mpeg1VideoFormat(mp2, 1'150'000, 576),
       ok, 1, pal, 1'150'000},
      {"MPEG-1 info, 288 lines", 2, Mpeg1VideoFormat(mp1, 1'150'000, 288), ok, 1, pal, 1'150'000},
      {"MPEG-1 info, 240 lines", 2, Mpeg1VideoFormat(mp1, 1'150'000, 240), ok, 1, ntsc, 1'150'000},
      // No whole video info: the subformat's type, no bit rate, the capture side's standard
      // (NTSC as installed).
      {"MPEG-2 info one byte short", 2, Mpeg2VideoFormat(mp2, 6'000'000, 576, 4, 187), ok, 2, ntsc, 0},
      {"MPEG-1 info one byte short", 2, Mpeg1VideoFormat(mp1, 1'150'000, 576, 123), ok, 1, ntsc, 0},
      {"bare program stream format", 2, FormatHeader(64, MEDIATYPE_Stream, mp2, GUID_NULL), ok, 2,
       ntsc, 0},
      {"bare system stream format", 2, FormatHeader(64, MEDIATYPE_Stream, mp1, GUID_NULL), ok, 1,
       ntsc, 0},
      {"other subformat", 2, Mpeg2VideoFormat(MEDIASUBTYPE_dvsd, 6'000'000, 480, 0), refused},
      {"DV 120000 bytes, 625-line pack", 4, DvFormat(120000, kDvAuxSrc625), ok, 5, ntsc,
       25'000'000},
      {"DV 144000 bytes, 525-line pack", 4, DvFormat(144000, kDvAuxSrc525), ok, 5, pal,
       25'000'000},
      {"DV other size, 625-line pack", 4, DvFormat(0, kDvAuxSrc625), ok, 5, pal, 25'000'000},
      {"DV other size, 525-line pack", 4, DvFormat(0, kDvAuxSrc525), ok, 5, ntsc, 25'000'000},
      {"DV without its DVINFO", 4, DvFormat(120000, kDvAuxSrc525, 95), refused},
      {"DV with another specifier", 4, DvFormat(120000, kDvAuxSrc525, 96, FORMAT_VideoInfo),
       refused},
  };
}

TEST(RenderOpen, FormatsChooseStreamTypeStandardAndBitRate) {
  Rig rig;
  ASSERT_NE(rig.filter, nullptr);
  for (const OpenCase& c : OpenCases()) {
    SCOPED_TRACE(c.name);
    // Taken before the open, so that a refused open can be shown to have sent no playback command
    // at all.
    const std::size_t mark = rig.Mark();
    plat::ks::StreamPtr stream;
    ASSERT_EQ(rig.Open(c.stream, c.format, &stream), c.status);
    // Kept in a variable because mode and format below point into it.
    const std::vector<CommandRecord> seen = rig.Since(mark);
    const CommandRecord* mode = rig.Last(seen, boxsim::CMD_SET_MODE);
    const CommandRecord* format = rig.Last(seen, boxsim::CMD_PLAYBACK_FORMAT);
    // A refused open must also leave the open count at 0; otherwise the cases that follow on the
    // same box would find the render path taken.
    if (c.status != STATUS_SUCCESS) {
      EXPECT_TRUE(rig.CodesSince(mark).empty()) << "a refused open talked to the box";
      EXPECT_EQ(rig.ctx->RenderOpenCount, 0);
      continue;
    }
    EXPECT_EQ(rig.ctx->RenderStreamType, c.streamType);
    EXPECT_EQ(rig.ctx->RenderStandard, c.standard);
    EXPECT_EQ(rig.ctx->RenderBitRate, c.bitRate);
    EXPECT_EQ(ReadFlag(&rig.ctx->PlaybackOpen), 1);
    // An opened stream starts at 3, the value that a stop also leaves. The playback tests below
    // see 0 while running and 1 when paused after running.
    EXPECT_EQ(ReadFlag(&rig.ctx->PlayState), 3);
    ASSERT_NE(mode, nullptr);
    // The first argument tells the path, 1 for MPEG and 12 for DV; the second is 1 for PAL and 0
    // for NTSC.
    EXPECT_EQ(mode->block.arg(0), c.stream == 2 ? 1u : 12u);
    EXPECT_EQ(mode->block.arg(1), c.standard == KS_AnalogVideo_PAL_B ? 1u : 0u);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->block.arg(0), c.streamType);
    EXPECT_EQ(format->block.arg(1), c.bitRate);
    EXPECT_EQ(format->failure, 0u);
    // Each case has to close its stream before the next one opens, since a second render path
    // beside an open one is refused.
    rig.Close(stream);
    EXPECT_EQ(rig.ctx->RenderOpenCount, 0);
    EXPECT_EQ(ReadFlag(&rig.ctx->PlaybackOpen), 0);
  }
}

// A source that connects with the plain stream format of the pin's own data intersection opens
// the pin and plays: defaults stand in for the video info it lacks, the standard the capture
// side's.
TEST(RenderOpen, ThePinsOwnIntersectionFormatOpensAndPlays) {
  Rig rig;
  ASSERT_NE(rig.filter, nullptr);
  std::vector<std::vector<unsigned char>> ranges;
  ASSERT_EQ(plat::ks::PinDataRanges(*rig.filter, StreamMpegRender, &ranges), STATUS_SUCCESS);
  ASSERT_EQ(ranges.size(), 2u);
  const struct {
    ULONG captureStandard;
    ULONG renderStandard;
  } standards[] = {{KS_AnalogVideo_NTSC_M, KS_AnalogVideo_NTSC_M},
                   {KS_AnalogVideo_PAL_D, KS_AnalogVideo_PAL_B}};
  for (const auto& st : standards) {
    KSPROPERTY_VIDEODECODER_S standard{};
    standard.Property = {PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD,
                         KSPROPERTY_TYPE_SET};
    standard.Value = st.captureStandard;
    // The same structure is passed as the request and as its data, as the property header and the
    // value lie in one block.
    ASSERT_EQ(plat::ks::PropertyRequest(*rig.filter, &standard.Property, sizeof standard, &standard,
                                        sizeof standard, nullptr),
              STATUS_SUCCESS);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "range " << i << ", standard " << st.captureStandard);
      Bytes format;
      ASSERT_EQ(plat::ks::PinDataFormat(*rig.filter, StreamMpegRender,
                                        reinterpret_cast<const KSDATARANGE*>(ranges[i].data()), &format),
                STATUS_SUCCESS);
      // 64 bytes are the bare KSDATAFORMAT, with no room for a video info behind it.
      ASSERT_EQ(format.size(), 64u);
      const bool program = AsFormat(format)->SubFormat == MEDIASUBTYPE_MPEG2_PROGRAM;
      const std::size_t mark = rig.Mark();
      plat::ks::StreamPtr stream;
      ASSERT_EQ(rig.Open(StreamMpegRender, format, &stream), STATUS_SUCCESS);
      // Without a video info the subformat alone decides: 2 for the program stream, otherwise 1.
      EXPECT_EQ(rig.ctx->RenderStreamType, program ? 2u : 1u);
      EXPECT_EQ(rig.ctx->RenderStandard, st.renderStandard);
      const std::vector<CommandRecord> seen = rig.Since(mark);
      const CommandRecord* mode = rig.Last(seen, boxsim::CMD_SET_MODE);
      ASSERT_NE(mode, nullptr);
      EXPECT_EQ(mode->block.arg(1), st.renderStandard == KS_AnalogVideo_PAL_B ? 1u : 0u);

      ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_PAUSE), STATUS_SUCCESS);
      ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_RUN), STATUS_SUCCESS);
      auto w = SubmitWrite(*stream, 0x8000);
      ASSERT_TRUE(w->request->Wait(e2e::kWait));
      EXPECT_EQ(w->request->Status(), STATUS_SUCCESS);
      // The completed request shows only that the driver is done with the buffer; the box's own
      // byte count shows that the data arrived.
      EXPECT_GE(rig.box->Inspect([](const boxsim::BoxState& s) { return s.playback.received; }),
                0x8000u) << "the box took the data";
      ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_STOP), STATUS_SUCCESS);
      rig.Close(stream);
    }
  }
}

// The mode change asks for the encoder's state first and stops an encoder that runs; a 525-line
// mode is followed by the standard option.
TEST(RenderOpen, ModeStopsARunningEncoderFirst) {
  Rig rig;
  ASSERT_NE(rig.filter, nullptr);
  // The state is changed inside the box and not through the driver, so the driver can learn of the
  // running encoder only by asking for its status.
  rig.box->Configure([](boxsim::BoxState& s) { s.playback.state = boxsim::PlayState::Playing; });
  const std::size_t mark = rig.Mark();
  plat::ks::StreamPtr stream;
  ASSERT_EQ(rig.Open(StreamMpegRender, kMpeg2Ntsc, &stream), STATUS_SUCCESS);
  const std::vector<std::uint32_t> codes = rig.CodesSince(mark);
  const std::vector<std::uint32_t> expected = {boxsim::CMD_ENCODER_STATUS, boxsim::CMD_ENCODER_STOP,
                                               boxsim::CMD_SET_MODE, boxsim::CMD_STANDARD_OPTION,
                                               boxsim::CMD_PLAYBACK_FORMAT};
  EXPECT_EQ(codes, expected);
  rig.Close(stream);
}

TEST(RenderOpen, RefusedBesideAnotherPathOrOnAFullSpeedBox) {
  {
    // The block ends this rig, and with it its box, before the second one is plugged in with
    // another speed.
    Rig rig;
    ASSERT_NE(rig.filter, nullptr);
    plat::ks::StreamPtr mpeg, dv;
    ASSERT_EQ(rig.Open(StreamMpegRender, kMpeg2Ntsc, &mpeg), STATUS_SUCCESS);
    EXPECT_EQ(rig.Open(StreamDvRender, kDvNtsc, &dv), STATUS_UNSUCCESSFUL);
    rig.Close(mpeg);
    // The same format opens once the MPEG stream is closed, so the refusal above came from the
    // occupied path and not from the format.
    ASSERT_EQ(rig.Open(StreamDvRender, kDvNtsc, &dv), STATUS_SUCCESS);
    EXPECT_EQ(rig.Open(StreamMpegRender, kMpeg2Ntsc, &mpeg), STATUS_UNSUCCESSFUL);
    rig.Close(dv);

    // The analog input in use: no render stream.
    std::vector<std::vector<unsigned char>> ranges;
    ASSERT_EQ(plat::ks::PinDataRanges(*rig.filter, StreamAnalogIn, &ranges), STATUS_SUCCESS);
    std::vector<unsigned char> analog;
    // The analog pin has no format builder here, so its format is made by the pin's own
    // intersection from the first range it offers.
    ASSERT_EQ(plat::ks::PinDataFormat(*rig.filter, StreamAnalogIn,
                                      reinterpret_cast<const KSDATARANGE*>(ranges[0].data()),
                                      &analog),
              STATUS_SUCCESS);
    plat::ks::StreamPtr analogIn;
    ASSERT_EQ(plat::ks::OpenStream(*rig.filter, StreamAnalogIn,
                                   reinterpret_cast<const KSDATAFORMAT*>(analog.data()), &analogIn),
              STATUS_SUCCESS);
    EXPECT_EQ(rig.Open(StreamMpegRender, kMpeg2Ntsc, &mpeg), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(rig.Open(StreamDvRender, kDvNtsc, &dv), STATUS_UNSUCCESSFUL);
    rig.Close(analogIn);
  }
  {
    Rig rig(Rig::FullSpeed());
    ASSERT_NE(rig.filter, nullptr);
    plat::ks::StreamPtr mpeg, dv;
    const std::size_t mark = rig.Mark();
    // The refusal comes before any playback command is sent, and it leaves the box usable: the
    // MPEG stream opens right after it on the same bus speed.
    EXPECT_EQ(rig.Open(StreamDvRender, kDvNtsc, &dv), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(rig.CodesSince(mark).empty());
    ASSERT_EQ(rig.Open(StreamMpegRender, kMpeg2Ntsc, &mpeg), STATUS_SUCCESS);
    rig.Close(mpeg);
  }
}

// ---------------------------------------------------------------------------------------------
// Control requests

TEST(RenderControl, PauseChoosesTheTransferUnitByBitRate) {
  struct Case {
    ULONG stream;
    Bytes format;
    ULONG unit;
  };
  const GUID& mp2 = MEDIASUBTYPE_MPEG2_PROGRAM;
  // Each limit is tested at its exact value and one bit per second below: from 25,000,000 the unit
  // is 0x10000, from 5,000,000 it is 0x8000, from 3,000,000 it is 0x4000, and below that 0x2000.
  // DV keeps 0x8000 although its open sets a bit rate of 25,000,000, so the limits hold for the
  // MPEG stream only.
  const std::vector<Case> cases = {
      {2, Mpeg2VideoFormat(mp2, 25'000'000, 480, 0), 0x10000},
      {2, Mpeg2VideoFormat(mp2, 24'999'999, 480, 0), 0x8000},
      {2, Mpeg2VideoFormat(mp2, 5'000'000, 480, 0), 0x8000},
      {2, Mpeg2VideoFormat(mp2, 4'999'999, 480, 0), 0x4000},
      {2, Mpeg2VideoFormat(mp2, 3'000'000, 480, 0), 0x4000},
      {2, Mpeg2VideoFormat(mp2, 2'999'999, 480, 0), 0x2000},
      {4, DvFormat(144000, kDvAuxSrc625), 0x8000},
  };
  Rig rig;
  ASSERT_NE(rig.filter, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stream " << c.stream << " unit " << c.unit);
    plat::ks::StreamPtr stream;
    ASSERT_EQ(rig.Open(c.stream, c.format, &stream), STATUS_SUCCESS);
    ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_ACQUIRE), STATUS_SUCCESS);
    ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_PAUSE), STATUS_SUCCESS);
    // The unit is settled by the pause already, before any run; the box hears of it only when play
    // starts.
    EXPECT_EQ(rig.ctx->TransferUnit, c.unit);
    // A render stream in pause waits for data: the state query is plain success.
    KSSTATE state = KSSTATE_STOP;
    EXPECT_EQ(plat::ks::GetStreamState(*stream, &state), STATUS_SUCCESS);
    EXPECT_EQ(state, KSSTATE_PAUSE);
    // Stop while ended: nothing to end on the box.
    const std::size_t mark = rig.Mark();
    EXPECT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_TRUE(rig.CodesSince(mark).empty());
    rig.Close(stream);
  }
}

TEST(RenderControl, FramingAndOtherRequests) {
  Rig rig;
  ASSERT_NE(rig.filter, nullptr);
  struct Case {
    ULONG stream;
    Bytes format;
    ULONG frameSize;
    ULONG alignment;
  };
  // The MPEG frame size is fixed, while the DV one follows the sample size of the opened format:
  // 120000 for 525 lines, 144000 for 625.
  const std::vector<Case> cases = {
      {2, kMpeg2Ntsc, 0x8000, FILE_64_BYTE_ALIGNMENT},
      {4, kDvNtsc, 120000, FILE_QUAD_ALIGNMENT},
      {4, DvFormat(144000, kDvAuxSrc625), 144000, FILE_QUAD_ALIGNMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stream " << c.stream << " frame " << c.frameSize);
    plat::ks::StreamPtr stream;
    ASSERT_EQ(rig.Open(c.stream, c.format, &stream), STATUS_SUCCESS);
    KSPROPERTY property{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
                        KSPROPERTY_TYPE_GET};
    KSALLOCATOR_FRAMING framing{};
    ULONG returned = 0;
    ASSERT_EQ(plat::ks::StreamPropertyRequest(*stream, &property, sizeof property, &framing,
                                              sizeof framing, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, sizeof framing);
    EXPECT_EQ(framing.Frames, 15u);
    EXPECT_EQ(framing.FrameSize, c.frameSize);
    EXPECT_EQ(framing.FileAlignment, c.alignment);
    // The device record has to carry the same frame size that the client was told.
    EXPECT_EQ(rig.ctx->RenderFrameSize, c.frameSize);

    // Accepted and ignored, or not implemented.
    plat::ks::SrbCommandData data{};
    for (SRB_COMMAND command : {SRB_PROPOSE_DATA_FORMAT, SRB_SET_STREAM_RATE,
                                SRB_PROPOSE_STREAM_RATE, SRB_OPEN_MASTER_CLOCK}) {
      // Set anew for each command, so that none of them sees what the one before may have left in
      // the structure.
      data.OpenFormat = const_cast<KSDATAFORMAT*>(AsFormat(c.format));
      EXPECT_EQ(plat::ks::StreamControl(*stream, command, &data, nullptr), STATUS_SUCCESS)
          << "command " << command;
    }
    for (SRB_COMMAND command : {SRB_UNKNOWN_STREAM_COMMAND, SRB_SET_DATA_FORMAT,
                                SRB_GET_DATA_FORMAT}) {
      data.OpenFormat = const_cast<KSDATAFORMAT*>(AsFormat(c.format));
      EXPECT_EQ(plat::ks::StreamControl(*stream, command, &data, nullptr), STATUS_NOT_IMPLEMENTED)
          << "command " << command;
    }
    rig.Close(stream);
  }
}

// The MPEG render stream's clock is the box's 90 kHz playback clock as the playback thread
// last read it, in 100 ns units; the DV stream has none.
TEST(RenderControl, ClockReportsTheDeviceClock) {
  Rig rig;
  ASSERT_NE(rig.filter, nullptr);
  plat::ks::StreamPtr stream;
  ASSERT_EQ(rig.Open(StreamMpegRender, kMpeg2Ntsc, &stream), STATUS_SUCCESS);
  // Nine ticks are the smallest count that converts without a remainder, to 1000 units. 5 * 90000
  // ticks are five seconds, 50,000,000 units. The last value needs more than 32 bits, so a
  // conversion cut to 32 bits would show.
  for (ULONGLONG ticks : {ULONGLONG{0}, ULONGLONG{9}, ULONGLONG{5 * 90000},
                          ULONGLONG{0x1'2345'6789}}) {
    __atomic_store_n(&rig.ctx->DeviceClock, ticks, __ATOMIC_SEQ_CST);
    // Starting from all ones, the expected 0 for the first tick count proves that the time was
    // really written.
    ULONGLONG time = ~0ULL, system = 0;
    const ULONGLONG before = KeQueryInterruptTime();
    ASSERT_EQ(plat::ks::GetStreamTime(*stream, &time, &system), STATUS_SUCCESS);
    EXPECT_EQ(time, ticks * 1000 / 9);
    // The system time must lie between the two readings taken around the call, so it was sampled
    // during the call itself.
    EXPECT_GE(system, before);
    EXPECT_LE(system, KeQueryInterruptTime());
  }
  rig.Close(stream);
  plat::ks::StreamPtr dv;
  ASSERT_EQ(rig.Open(StreamDvRender, kDvNtsc, &dv), STATUS_SUCCESS);
  ULONGLONG time = 0;
  EXPECT_EQ(plat::ks::GetStreamTime(*dv, &time, nullptr), STATUS_NOT_SUPPORTED);
  rig.Close(dv);
}

// ---------------------------------------------------------------------------------------------
// Write requests

TEST(RenderData, WritesInStopCompleteAtOnceAndFailOnceTheDeviceIsGoing) {
  Rig rig;
  ASSERT_NE(rig.filter, nullptr);
  plat::ks::StreamPtr stream;
  ASSERT_EQ(rig.Open(StreamMpegRender, kMpeg2Ntsc, &stream), STATUS_SUCCESS);
  // The box's byte count before the write; it must not have moved when the request comes back with
  // success.
  const std::uint64_t before = rig.box->dataOut().bytes;
  auto stopped = SubmitWrite(*stream, 0x1000);
  ASSERT_TRUE(stopped->request->Wait(e2e::kWait));
  EXPECT_EQ(stopped->request->Status(), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->dataOut().bytes, before) << "data written in stop reached the box";

  // After the surprise removal no thread sends data any more: a write fails at once.
  WriteFlag(&rig.ctx->DeviceRemoved, 1);
  // Pause is the state in which a write would otherwise be queued and wait, so completing at once
  // here is due to the flag.
  ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_PAUSE), STATUS_SUCCESS);
  auto late = SubmitWrite(*stream, 0x1000);
  ASSERT_TRUE(late->request->Wait(e2e::kWait));
  EXPECT_EQ(late->request->Status(), STATUS_DEVICE_NOT_CONNECTED);
  // Cleared again before the stop and the close, so that both run as they do for a device that is
  // present.
  WriteFlag(&rig.ctx->DeviceRemoved, 0);
  EXPECT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_STOP), STATUS_SUCCESS);
  rig.Close(stream);
}

// Writes queued while nothing plays wait; a flush, a stop, a close and the client's cancel of
// each request cancel what waits.
TEST(RenderData, FlushStopCloseAndCancelEndQueuedWrites) {
  Rig rig;
  ASSERT_NE(rig.filter, nullptr);
  enum class End { Flush, Stop, Close, Cancel };
  for (End end : {End::Flush, End::Stop, End::Close, End::Cancel}) {
    SCOPED_TRACE(static_cast<int>(end));
    plat::ks::StreamPtr stream;
    ASSERT_EQ(rig.Open(StreamMpegRender, kMpeg2Ntsc, &stream), STATUS_SUCCESS);
    // There is no run in this test, so nothing takes the writes off the queue and they are still
    // pending when the chosen end comes.
    ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_PAUSE), STATUS_SUCCESS);
    std::vector<std::unique_ptr<PendingWrite>> writes;
    for (int i = 0; i < 3; ++i) writes.push_back(SubmitWrite(*stream, 0x8000));
    for (auto& w : writes) EXPECT_FALSE(w->request->Done());
    const std::size_t mark = rig.Mark();
    if (end == End::Flush) {
      plat::ks::SrbCommandData data{};
      EXPECT_EQ(plat::ks::StreamControl(*stream, SRB_BEGIN_FLUSH, &data, nullptr), STATUS_SUCCESS);
      EXPECT_EQ(plat::ks::StreamControl(*stream, SRB_END_FLUSH, &data, nullptr), STATUS_SUCCESS);
      // The play state found by the flush is kept here; 3 means nothing was playing, so the end of
      // the flush has nothing to restart.
      EXPECT_EQ(rig.ctx->FlushSavedState, 3u);
    } else if (end == End::Stop) {
      EXPECT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_STOP), STATUS_SUCCESS);
    } else if (end == End::Cancel) {
      // The only branch that ends the requests one by one; the other three go through the stream
      // and must reach all of them in one step.
      for (auto& w : writes) w->request->Cancel();
    } else {
      rig.Close(stream);
    }
    for (auto& w : writes) {
      ASSERT_TRUE(w->request->Wait(e2e::kWait));
      EXPECT_EQ(w->request->Status(), STATUS_CANCELLED);
    }
    // Nothing played, so nothing was ended on the box.
    EXPECT_EQ(Count(rig.CodesSince(mark), boxsim::CMD_END_OF_DATA), 0u);
    // The requests being complete is not enough: the driver's queue must be empty too, or the next
    // round would start with stale entries.
    EXPECT_EQ(rig.ctx->DataQueue[StreamMpegRender].Count, 0);
    // In the Close branch the stream is already reset, so this call does nothing there.
    rig.Close(stream);
  }
}

// ---------------------------------------------------------------------------------------------
// With the playback write thread

NTSTATUS Flush(plat::ks::Stream& stream, SRB_COMMAND command) {
  plat::ks::SrbCommandData data{};
  // A whole flush takes two calls, begin and then end; the tests look at the play state between
  // them.
  return plat::ks::StreamControl(stream, command, &data, nullptr);
}

// Pause, run, pause, run, stop: the box is told play once, then pause and resume, and the end
// at the stop; the transfer size goes before the play.
TEST(RenderPlayback, RunPauseRunResumesAndStopEnds) {
  Rig rig;
  ASSERT_NE(rig.filter, nullptr);
  plat::ks::StreamPtr stream;
  ASSERT_EQ(rig.Open(StreamMpegRender, Mpeg2VideoFormat(MEDIASUBTYPE_MPEG2_PROGRAM, 25'000'000,
                                                        480, 0),
                     &stream),
            STATUS_SUCCESS);
  // The open has already sent a playback format, so the one at the head of the expected list is
  // sent a second time when play starts.
  const std::size_t mark = rig.Mark();
  ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_EQ(ReadFlag(&rig.ctx->PlayState), 0);
  ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_PAUSE), STATUS_SUCCESS);
  // A pause after running gives 1 and not the 3 of a stream that has not played. That difference
  // decides whether the next run resumes or plays from the beginning.
  EXPECT_EQ(ReadFlag(&rig.ctx->PlayState), 1);
  ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_EQ(ReadFlag(&rig.ctx->PlayState), 0);
  ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(ReadFlag(&rig.ctx->PlayState), 3);
  const std::vector<std::uint32_t> codes = rig.CodesSince(mark);
  // The first pause adds no command because nothing plays yet. The second run sends only the
  // resume: format, transfer size and play are not repeated.
  const std::vector<std::uint32_t> expected = {
      boxsim::CMD_PLAYBACK_FORMAT, boxsim::CMD_TRANSFER_SIZE, boxsim::CMD_PLAY,
      boxsim::CMD_PAUSE,           boxsim::CMD_RESUME,        boxsim::CMD_END_OF_DATA};
  EXPECT_EQ(codes, expected);
  const std::vector<CommandRecord> seen = rig.Since(mark);
  const CommandRecord* size = rig.Last(seen, boxsim::CMD_TRANSFER_SIZE);
  ASSERT_NE(size, nullptr);
  // 25,000,000 bit/s is exactly the limit for the largest unit, 0x10000.
  EXPECT_EQ(size->block.arg(0), 0x10000u);
  rig.Close(stream);
}

// A flush in pause ends the playback and cancels every queued write; the next run plays anew.
TEST(RenderPlayback, FlushWhilePausedCancelsAndRunPlaysAgain) {
  Rig rig;
  ASSERT_NE(rig.filter, nullptr);
  plat::ks::StreamPtr stream;
  ASSERT_EQ(rig.Open(StreamMpegRender, kMpeg2Ntsc, &stream), STATUS_SUCCESS);
  ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_RUN), STATUS_SUCCESS);
  // The run before this pause matters: the box has been told to play, so the flush has a playback
  // to end, unlike the flush of a stream that was only paused.
  ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_PAUSE), STATUS_SUCCESS);
  std::vector<std::unique_ptr<PendingWrite>> writes;
  for (int i = 0; i < 3; ++i) writes.push_back(SubmitWrite(*stream, 0x8000));
  const std::size_t mark = rig.Mark();
  EXPECT_EQ(Flush(*stream, SRB_BEGIN_FLUSH), STATUS_SUCCESS);
  // All the writes come back between the begin and the end of the flush: the begin alone has to
  // cancel them.
  for (auto& w : writes) {
    ASSERT_TRUE(w->request->Wait(e2e::kWait));
    EXPECT_EQ(w->request->Status(), STATUS_CANCELLED);
  }
  EXPECT_EQ(ReadFlag(&rig.ctx->PlayState), 3);
  EXPECT_EQ(Flush(*stream, SRB_END_FLUSH), STATUS_SUCCESS);  // it interrupted no playing
  ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_RUN), STATUS_SUCCESS);
  const std::vector<std::uint32_t> codes = rig.CodesSince(mark);
  EXPECT_EQ(Count(codes, boxsim::CMD_END_OF_DATA), 1u);
  // The flush has already ended the playback on the box, so the run must send a new play; a resume
  // would refer to a playback that no longer exists.
  EXPECT_EQ(Count(codes, boxsim::CMD_PLAY), 1u);
  EXPECT_EQ(Count(codes, boxsim::CMD_RESUME), 0u);
  ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_STOP), STATUS_SUCCESS);
  rig.Close(stream);
}

// A flush while playing ends the playback and restarts it at its end.
TEST(RenderPlayback, FlushWhilePlayingRestartsPlay) {
  Rig rig;
  ASSERT_NE(rig.filter, nullptr);
  plat::ks::StreamPtr stream;
  ASSERT_EQ(rig.Open(StreamMpegRender, kMpeg2Ntsc, &stream), STATUS_SUCCESS);
  ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_RUN), STATUS_SUCCESS);
  const std::size_t mark = rig.Mark();
  EXPECT_EQ(Flush(*stream, SRB_BEGIN_FLUSH), STATUS_SUCCESS);
  // The begin takes the state from 0 to 3, and the end brings it back to 0 by itself: the client
  // sets no stream state in between.
  EXPECT_EQ(ReadFlag(&rig.ctx->PlayState), 3);
  EXPECT_EQ(Flush(*stream, SRB_END_FLUSH), STATUS_SUCCESS);
  EXPECT_EQ(ReadFlag(&rig.ctx->PlayState), 0);
  const std::vector<std::uint32_t> codes = rig.CodesSince(mark);
  // One end and one play: the begin of the flush ends the playback once, and the end of the flush
  // starts it once.
  EXPECT_EQ(Count(codes, boxsim::CMD_END_OF_DATA), 1u);
  EXPECT_EQ(Count(codes, boxsim::CMD_PLAY), 1u);
  ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_STOP), STATUS_SUCCESS);
  rig.Close(stream);
}

// A box that refuses the end of the data does not keep the stream from stopping.
TEST(RenderPlayback, StopReachesStopWhenTheBoxRefusesTheEnd) {
  Rig rig;
  ASSERT_NE(rig.filter, nullptr);
  plat::ks::StreamPtr stream;
  ASSERT_EQ(rig.Open(StreamMpegRender, kMpeg2Ntsc, &stream), STATUS_SUCCESS);
  ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_RUN), STATUS_SUCCESS);
  auto queued = SubmitWrite(*stream, 0x8000);
  // Armed after the run and before the stop, so it is the end sent by the stop that meets the
  // refusal.
  rig.box->RefuseCommand(boxsim::CMD_END_OF_DATA, 1);
  EXPECT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(ReadFlag(&rig.ctx->PlayState), 3);
  // Starts at a value other than the expected one, so the comparison cannot pass unless the call
  // wrote the state.
  KSSTATE state = KSSTATE_RUN;
  EXPECT_EQ(plat::ks::GetStreamState(*stream, &state), STATUS_SUCCESS);
  EXPECT_EQ(state, KSSTATE_STOP);
  ASSERT_TRUE(queued->request->Wait(e2e::kWait));  // played or cancelled, not left behind
  rig.Close(stream);
}

// A stream closed while it plays (no stop first) ends the playback, and every write request,
// also the one the playback thread was sending, comes back.
TEST(RenderPlayback, CloseWhilePlayingLeavesNoRequestBehind) {
  Rig rig;
  ASSERT_NE(rig.filter, nullptr);
  plat::ks::StreamPtr stream;
  ASSERT_EQ(rig.Open(StreamMpegRender,
                     Mpeg2VideoFormat(MEDIASUBTYPE_MPEG2_PROGRAM, 2'000'000, 480, 0), &stream),
            STATUS_SUCCESS);
  ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_RUN), STATUS_SUCCESS);
  std::vector<std::unique_ptr<PendingWrite>> writes;
  // Each write holds 0x80000 bytes, about two seconds of stream at 2,000,000 bit/s, and 64
  // transfer units of 0x2000. The close is therefore likely to find one partly sent and others
  // still queued.
  for (int i = 0; i < 4; ++i) writes.push_back(SubmitWrite(*stream, 0x80000));
  const std::size_t mark = rig.Mark();
  rig.Close(stream);
  for (auto& w : writes) {
    // The stream is gone by now, but each PendingWrite still owns its header and data, so a
    // request finishing late has valid memory.
    ASSERT_TRUE(w->request->Wait(e2e::kWait)) << "a write left in the driver after its close";
    const NTSTATUS status = w->request->Status();
    // How far the thread got before the close is a matter of timing, so either result is right for
    // each write; what counts is that each one completes.
    EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_CANCELLED) << status;
  }
  // The close has to end the playback on the box itself, and exactly once, as no stop came before
  // it.
  EXPECT_EQ(Count(rig.CodesSince(mark), boxsim::CMD_END_OF_DATA), 1u);
  EXPECT_EQ(ReadFlag(&rig.ctx->PlaybackOpen), 0);
}

// ---------------------------------------------------------------------------------------------
// A conversion beside the DV render stream

// The MPEG capture opened beside the DV render stream makes a conversion; when it closes again,
// the DV stream is a playback stream once more: served by the playback thread, and its state
// changes answer.
TEST(RenderConversion, DvStreamPlaysAgainAfterTheCaptureCloses) {
  Rig rig;
  ASSERT_NE(rig.filter, nullptr);
  plat::ks::StreamPtr dv, capture;
  ASSERT_EQ(rig.Open(StreamDvRender, kDvNtsc, &dv), STATUS_SUCCESS);
  ASSERT_EQ(plat::ks::SetStreamState(*dv, KSSTATE_PAUSE), STATUS_SUCCESS);
  // A bare header without a video info is enough to open the capture pin.
  const Bytes mpeg = FormatHeader(64, MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM,
                                  KSDATAFORMAT_SPECIFIER_NONE);
  ASSERT_EQ(rig.Open(StreamMpegCapture, mpeg, &capture), STATUS_SUCCESS);
  EXPECT_EQ(ReadFlag(&rig.ctx->Transcoding), 1);
  // The DV stream is still open for its client, but it no longer counts as a playback stream while
  // the conversion has it.
  EXPECT_EQ(ReadFlag(&rig.ctx->PlaybackOpen), 0);
  // A render-side state change during the conversion is only acknowledged.
  ASSERT_EQ(plat::ks::SetStreamState(*dv, KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_EQ(plat::ks::SetStreamState(*dv, KSSTATE_PAUSE), STATUS_SUCCESS);
  rig.Close(capture);
  EXPECT_EQ(ReadFlag(&rig.ctx->Transcoding), 0);
  // Closing the capture has to restore the flag for the DV stream; the client does not open that
  // stream again.
  EXPECT_EQ(ReadFlag(&rig.ctx->PlaybackOpen), 1);
  const LONG playState = ReadFlag(&rig.ctx->PlayState);
  // Both values are accepted here, and neither is the 0 or 1 of a stream that has been started.
  EXPECT_TRUE(playState == 3 || playState == 6) << playState;
  // No longer a conversion: the stop is a playback stop of a stream that has not played.
  const std::size_t mark = rig.Mark();
  EXPECT_EQ(plat::ks::SetStreamState(*dv, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(Count(rig.CodesSince(mark), boxsim::CMD_END_OF_DATA), 0u);
  // The box is back in DV playback: the stream plays again.
  ASSERT_EQ(plat::ks::SetStreamState(*dv, KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(plat::ks::SetStreamState(*dv, KSSTATE_RUN), STATUS_SUCCESS);
  // Reaching 0 shows that the run was carried out as a playback start, where the one during the
  // conversion was only acknowledged.
  EXPECT_EQ(ReadFlag(&rig.ctx->PlayState), 0);
  EXPECT_EQ(plat::ks::SetStreamState(*dv, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(ReadFlag(&rig.ctx->PlayState), 3);
  rig.Close(dv);
  EXPECT_EQ(rig.ctx->RenderOpenCount, 0);
  // The last close also clears the stream type, so nothing of the DV format remains in the device
  // record for the next open.
  EXPECT_EQ(rig.ctx->RenderStreamType, 0u);
}

}  // namespace
