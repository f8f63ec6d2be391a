// The MPEG-2 demultiplexer on the box's streams: the byte-level parser against what libavformat
// takes out of the same bytes, the pins the preview creates in push mode, a file read in pull
// mode with its duration and seeks, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/com/objbase.h"
#include "platform/dshow/control.h"
#include "platform/dshow/mediaformats.h"
#include "platform/dshow/mpeg2demux.h"
#include "platform/filters/mpegps/ps_parser.h"
#include "platform/filters/mpegps/ps_splitter.h"
#include "platform/filters/mpegps/ps_types.h"
#include "platform/filters/stock.h"
#include "boxsim/mpeg_mux.h"
#include "tests/dshow/dshow_fixture.h"
#include "tests/ksproxy/push_source.h"
#include "tests/mpeg/mpeg_rig.h"
#include "tests/support/av/av_decode.h"
#include "tests/support/mpeg_check.h"

namespace {

using namespace mpeg_test;
using plat::mpegps::PackInfo;
using plat::mpegps::PesPacket;

// 60 seconds in the clock's units, the longest a test waits for a sink's end of stream.
constexpr LONGLONG kWait = 60 * plat::clock::kUnitsPerSecond;

// The elementary streams as the parser takes them out: keyed as libavformat keys them.
struct Collect final : plat::mpegps::ParserSink {
  // Keyed by stream id, except that private stream 1 goes under its sub-stream number: AC-3 in
  // 0xBD packets lands at 0x80, the audioKey of its case.
  std::map<int, Bytes> streams;
  std::size_t packs = 0;
  std::uint64_t skipped = 0;
  void OnPack(const PackInfo&) override { ++packs; }
  // Appends each packet's payload to its stream and drops padding. Private stream 1 payloads begin
  // with a 4-byte sub-stream header, which is cut off so that only audio remains; a private packet
  // is taken to have at least those 4 bytes.
  void OnPes(const PesPacket& p) override {
    if (p.streamId == plat::mpegps::kPaddingStream) return;
    const bool private1 = p.streamId == plat::mpegps::kPrivateStream1;
    auto payload = private1 ? p.payload.subspan(4) : p.payload;
    auto& s = streams[private1 ? p.subStream : p.streamId];
    s.insert(s.end(), payload.begin(), payload.end());
  }
  // Adds up the lengths of the ranges that the parser could not use; a sound stream must leave
  // this at 0.
  void OnSkipped(std::uint64_t from, std::uint64_t to) override { skipped += to - from; }
};

// One kind of recording: the two arguments BoxStream takes for it, and the key under which both
// Collect and the reference hold its audio.
struct StreamCase {
  const char* name;
  std::uint32_t streamType, audioFormat;
  int audioKey;
};
const StreamCase kCases[] = {
    {"mpeg2 layer II", 2, 0, 0xC0},
    {"mpeg2 AC-3", 2, 2, 0x80},
    {"mpeg1 layer II", 1, 0, 0xC0},
};

TEST(PsParser, TakesOutTheBoxsStreamsAsLibavformatDoesHoweverTheBytesAreCut) {
  for (const StreamCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = BoxStream(c.streamType, c.audioFormat, 600'000, true);
    const auto reference = avcheck::Demux(stream);
    // Both keys must exist, or the at() calls below would throw instead of reporting a failed
    // check.
    ASSERT_TRUE(reference.count(0xE0) && reference.count(c.audioKey));
    // An independent check passes the input first, so that a difference found later is the
    // parser's and not the stream's. It also supplies the expected number of packs.
    const streamcheck::MpegReport report = streamcheck::CheckMpegStream(stream);
    ASSERT_TRUE(report.ok()) << report.Describe();
    // Pieces of 1 MiB, 7 and 2051 bytes. 7 is shorter than a pack header, so each header is spread
    // over several Feed calls; the others cut the stream at quite different places. The result
    // must not depend on the cuts.
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{7}, std::size_t{2051}}) {
      SCOPED_TRACE(piece);
      // A new sink and parser for each piece size, since both gather state over the whole stream.
      Collect got;
      plat::mpegps::Parser parser(&got);
      for (std::size_t at = 0; at < stream.size(); at += piece)
        parser.Feed(stream.data() + at, std::min(piece, stream.size() - at));
      // Nothing is called to flush the parser after the last Feed, so the final packet must
      // already have been handed over by then.
      EXPECT_EQ(got.packs, report.packs);
      EXPECT_EQ(got.skipped, 0u);
      EXPECT_TRUE(got.streams[0xE0] == reference.at(0xE0)) << "video";
      EXPECT_TRUE(got.streams[c.audioKey] == reference.at(c.audioKey)) << "audio";
    }
  }
}

TEST(PsParser, ReadsTheHeadersThatMediaTypesAreMadeOf) {
  const Bytes stream = BoxStream(2, 2, 400'000);
  plat::mpegps::StreamProbe probe;
  probe.Head(stream);
  ASSERT_TRUE(probe.found());
  EXPECT_TRUE(probe.firstPack().mpeg2);
  ASSERT_TRUE(probe.Video() && probe.Audio());
  CMediaType video, audio;
  // The second argument tells whether the stream is MPEG-2: true here, as firstPack() confirmed,
  // and false for the MPEG-1 stream below.
  ASSERT_EQ(plat::mpegps::StreamMediaType(*probe.Video(), true, &video), S_OK);
  ASSERT_EQ(plat::mpegps::StreamMediaType(*probe.Audio(), true, &audio), S_OK);
  EXPECT_EQ(video.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
  // Fatal, because the cast that follows is valid only for a format block of this type.
  ASSERT_EQ(video.formattype, FORMAT_MPEG2Video);
  const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(video.Format());
  EXPECT_EQ(info->hdr.bmiHeader.biWidth, 720);
  EXPECT_EQ(info->hdr.bmiHeader.biHeight, 480);
  // The frame time in units of 100 ns: at 30000/1001 frames a second it is 10,000,000 * 1001 /
  // 30000 = 333666.67, rounded to 333667.
  EXPECT_EQ(info->hdr.AvgTimePerFrame, 333667);
  EXPECT_EQ(info->dwProfile, AM_MPEG2Profile_Main);
  // A sequence header has a 4-byte start code and at least 8 bytes of fields, hence 12. The check
  // also covers the 4 bytes read through `seq`.
  ASSERT_GE(info->cbSequenceHeader, 12u);
  const BYTE* seq = MPEG2_SEQUENCE_INFO(info);
  EXPECT_EQ(Bytes(seq, seq + 4), (Bytes{0, 0, 1, 0xB3}));
  // The block ends right behind the copied sequence header. Its length is counted from the offset
  // of dwSequenceHeader, not from sizeof, because that array is declared with one element only and
  // stands for a variable tail.
  EXPECT_EQ(video.FormatLength(), offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + info->cbSequenceHeader);
  EXPECT_EQ(audio.subtype, MEDIASUBTYPE_DOLBY_AC3);
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(audio.Format());
  EXPECT_EQ(wfx->nSamplesPerSec, 48000u);
  EXPECT_EQ(wfx->nChannels, 2);

  const Bytes mpeg1 = BoxStream(1, 0, 400'000);
  plat::mpegps::StreamProbe probe1;
  probe1.Head(mpeg1);
  ASSERT_TRUE(probe1.found() && probe1.Video() && probe1.Audio());
  // `video` and `audio` are filled anew here, so `info`, `seq` and `wfx`, which point into their
  // former format blocks, must not be used from this point on.
  ASSERT_EQ(plat::mpegps::StreamMediaType(*probe1.Video(), false, &video), S_OK);
  ASSERT_EQ(plat::mpegps::StreamMediaType(*probe1.Audio(), false, &audio), S_OK);
  EXPECT_EQ(video.subtype, MEDIASUBTYPE_MPEG1Payload);
  const auto* info1 = reinterpret_cast<const MPEG1VIDEOINFO*>(video.Format());
  EXPECT_EQ(info1->hdr.bmiHeader.biWidth, 352);
  EXPECT_EQ(info1->hdr.bmiHeader.biHeight, 240);
  EXPECT_EQ(audio.subtype, MEDIASUBTYPE_MPEG1AudioPayload);
  const auto* mwf = reinterpret_cast<const MPEG1WAVEFORMAT*>(audio.Format());
  EXPECT_EQ(mwf->wfx.wFormatTag, WAVE_FORMAT_MPEG);
  EXPECT_EQ(mwf->fwHeadLayer, ACM_MPEG_LAYER2);
  // This field is in bits per second, so 256000 is 256 kbit/s.
  EXPECT_EQ(mwf->dwHeadBitrate, 256000u);
}

// ---- The filter --------------------------------------------------------------------------------

class Demux : public dshow_test::Machine {
 protected:
  // The base machine comes up first, as the graph and the filter are created on it. The
  // demultiplexer then joins the graph with its input unconnected; Push or DemuxFile::Open
  // connects it.
  void SetUp() override {
    dshow_test::Machine::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_MPEG2Demultiplexer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               demux.PutVoid()),
              S_OK);
    ASSERT_EQ(graph->AddFilter(demux.Get(), u"MPEG2 Demultiplexer"), S_OK);
    control = QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl);
    events = QueryAs<IMediaEvent>(graph.Get(), IID_IMediaEvent);
  }
  // Stops the graph before releasing it, so that nothing is streaming while the pointers go, and
  // releases these interfaces before the base machine is taken down. `control` is still null if
  // SetUp failed early.
  void TearDown() override {
    if (control) control->Stop();
    control.Reset();
    events.Reset();
    graph.Reset();
    demux.Reset();
    dshow_test::Machine::TearDown();
  }
  // The input is the first pin listed, also after output pins have been added.
  ComPtr<IPin> DemuxInput() { return plat::dshow::PinsOf(demux.Get())[0]; }
  // The result of FindPin is not checked: an unknown name gives a null pointer, which the tests
  // use to see that a pin is gone.
  ComPtr<IPin> DemuxPin(const char16_t* name) {
    ComPtr<IPin> pin;
    demux->FindPin(name, pin.Put());
    return pin;
  }
  // A push source of `bytes` connected to the demultiplexer.
  void Push(const Bytes& bytes, LONG chunk = 64 * 1024) {
    CMediaType mt(&MEDIATYPE_Stream);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
    HRESULT hr = S_OK;
    // The raw pointer serves only to reach Output(); the sourceFilter member holds the filter for
    // the rest of the test.
    auto* source = new ksproxy_test::CPushSource(mt, bytes, chunk, &hr);
    sourceFilter = ComPtr<IBaseFilter>::Share(source);
    ASSERT_EQ(graph->AddFilter(sourceFilter.Get(), u"Source"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->Output(), DemuxInput().Get(), &mt), S_OK);
  }
  // The preview's pins: MPEG-2 video on 0xE0, AC-3 on private stream 1's 0x80 after its header.
  void CreatePreviewPins() {
    auto iface = QueryAs<IMpeg2Demultiplexer>(demux.Get(), IID_IMpeg2Demultiplexer);
    ASSERT_TRUE(iface);
    CMediaType video(&MEDIATYPE_Video);
    video.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    video.SetFormatType(&FORMAT_MPEG2Video);
    // 222 zero bytes: the type names the MPEG-2 format without describing a picture, and the pin
    // must be created all the same.
    std::vector<BYTE> block(222);
    video.SetFormat(block.data(), 222);
    ComPtr<IPin> pin;
    ASSERT_EQ(iface->CreateOutputPin(&video, const_cast<LPWSTR>(u"MpegVideo"), pin.Put()), S_OK);
    auto map = QueryAs<IMPEG2StreamIdMap>(pin.Get(), IID_IMPEG2StreamIdMap);
    ASSERT_TRUE(map);
    // The last two arguments are the sub-stream to filter on and the number of bytes to skip in
    // each payload. Video needs neither.
    ASSERT_EQ(map->MapStreamId(0xE0, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0, 0), S_OK);
    CMediaType audio(&MEDIATYPE_Audio);
    audio.SetSubtype(&MEDIASUBTYPE_DOLBY_AC3);
    audio.SetFormatType(&FORMAT_WaveFormatEx);
    ASSERT_EQ(iface->CreateOutputPin(&audio, const_cast<LPWSTR>(u"AC-3 Audio"), pin.Put()), S_OK);
    map = QueryAs<IMPEG2StreamIdMap>(pin.Get(), IID_IMPEG2StreamIdMap);
    // Takes only sub-stream 0x80 of private stream 1 and skips its 4-byte header, the same cut
    // that Collect::OnPes makes.
    ASSERT_EQ(map->MapStreamId(0xBD, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0x80, 4), S_OK);
    // A name can be used once; the pin made above keeps it.
    EXPECT_EQ(iface->CreateOutputPin(&audio, const_cast<LPWSTR>(u"AC-3 Audio"), pin.Put()), VFW_E_DUPLICATE_NAME);
  }
  // "Video": the video stream 0xE0 alone.
  void CreateVideoPin() {
    auto iface = QueryAs<IMpeg2Demultiplexer>(demux.Get(), IID_IMpeg2Demultiplexer);
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    ComPtr<IPin> pin;
    ASSERT_EQ(iface->CreateOutputPin(&mt, const_cast<LPWSTR>(u"Video"), pin.Put()), S_OK);
    ASSERT_EQ(QueryAs<IMPEG2StreamIdMap>(pin.Get(), IID_IMPEG2StreamIdMap)
                  ->MapStreamId(0xE0, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0, 0),
              S_OK);
  }
  // Puts the sink into the graph under the pin's own name and connects the two with no type given,
  // so they agree on one themselves. A fatal failure leaves only this helper, which is why callers
  // wrap it in ASSERT_NO_FATAL_FAILURE.
  void Attach(Sink& sink, const char16_t* pin) {
    ASSERT_EQ(graph->AddFilter(sink.filter.Get(), pin), S_OK);
    ComPtr<IPin> out = DemuxPin(pin);
    ASSERT_TRUE(out) << plat::Narrow(pin);
    ASSERT_EQ(graph->ConnectDirect(out.Get(), sink.obj->Input(), nullptr), S_OK);
  }
  // The next event of `code`, or 0.
  LONG_PTR WaitEvent(LONG code) {
    // At most 200 calls of up to 300 ms, so about 60 seconds. Events with other codes are taken
    // off the queue and lost to later calls.
    for (int i = 0; i < 200; ++i) {
      LONG c = 0;
      LONG_PTR p1 = 0, p2 = 0;
      if (events->GetEvent(&c, &p1, &p2, 300) != S_OK) continue;
      events->FreeEventParams(c, p1, p2);
      // A first parameter of 0 is returned as 1, so that 0 can only mean that the event did not
      // come. The parameters are already freed, so the value serves as a number and not as a
      // pointer.
      if (c == code) return p1 ? p1 : 1;
    }
    return 0;
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> demux;
  ComPtr<IBaseFilter> sourceFilter;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
};

TEST_F(Demux, PushedProgramStreamReachesThePreviewPinsAsElementaryStreamsWithTheirTimes) {
  const Bytes stream = BoxStream(2, 2, 1'500'000, true);
  const auto reference = avcheck::Demux(stream);
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(stream);
  ASSERT_NO_FATAL_FAILURE(CreatePreviewPins());
  // Pieces of 7000 bytes instead of the default 64 KiB, so the demultiplexer has to put the stream
  // together from many more samples.
  ASSERT_NO_FATAL_FAILURE(Push(stream, 7000));
  Sink video = MakeSink(), audio = MakeSink();
  ASSERT_NO_FATAL_FAILURE(Attach(video, u"MpegVideo"));
  ASSERT_NO_FATAL_FAILURE(Attach(audio, u"AC-3 Audio"));
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // The recorded bytes are complete only when each sink has seen its end of stream.
  ASSERT_TRUE(video.obj->WaitEnd(kWait) && audio.obj->WaitEnd(kWait));
  EXPECT_TRUE(video.obj->bytes() == reference.at(0xE0));
  EXPECT_TRUE(audio.obj->bytes() == reference.at(0x80));

  // The first packet's PTS from the first SCR, the start a discontinuity.
  const auto samples = video.obj->samples();
  ASSERT_FALSE(samples.empty());
  EXPECT_TRUE(samples.front().discontinuity);
  ASSERT_TRUE(samples.front().start.has_value());
  ASSERT_TRUE(report.streams.at(0xE0).firstPts.has_value());
  // The SCR counts at 27 MHz and the PTS at 90 kHz, so the SCR is divided by 300 before the two
  // are compared. A distance of 9000 ticks is 0.1 s, or 1,000,000 units of sample time.
  const std::int64_t ticks = plat::mpegps::TicksBetween(report.firstScr / 300, *report.streams.at(0xE0).firstPts);
  EXPECT_EQ(*samples.front().start, plat::mpegps::TicksToTime(ticks));
  // Data enters the stream ahead of the moment it is shown, so the first start lies after the
  // first SCR.
  EXPECT_GT(*samples.front().start, 0);
  const std::size_t stamped = std::count_if(samples.begin(), samples.end(), [](auto& s) { return s.start.has_value(); });
  // Only packets that carry a PTS may give a sample a start time; none is made up for the others.
  EXPECT_EQ(stamped, report.streams.at(0xE0).withPts);
  // The checker's report keys private stream 1 by stream and sub-stream together, 0xBD80, while
  // the reference uses 0x80. A missing start becomes -1 and fails the comparison.
  EXPECT_EQ(audio.obj->samples().front().start.value_or(-1),
            plat::mpegps::TicksToTime(plat::mpegps::TicksBetween(report.firstScr / 300,
                                                                 *report.streams.at(0xBD80).firstPts)));
}

TEST_F(Demux, PinsAreMadeChangedAndDeletedOnRequestAndMapWholePacketsOrSubStreams) {
  auto iface = QueryAs<IMpeg2Demultiplexer>(demux.Get(), IID_IMpeg2Demultiplexer);
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  ComPtr<IPin> pin;
  ASSERT_EQ(iface->CreateOutputPin(&mt, const_cast<LPWSTR>(u"Gone"), pin.Put()), S_OK);
  // Deleting works although `pin` still holds a reference; the name is then free, and a second try
  // finds nothing.
  EXPECT_EQ(iface->DeleteOutputPin(const_cast<LPWSTR>(u"Gone")), S_OK);
  EXPECT_EQ(iface->DeleteOutputPin(const_cast<LPWSTR>(u"Gone")), VFW_E_NOT_FOUND);
  EXPECT_FALSE(DemuxPin(u"Gone"));
  // Whole PES packets of the audio, and private stream 1 filtered on a sub-stream not there.
  ASSERT_EQ(iface->CreateOutputPin(&mt, const_cast<LPWSTR>(u"Packets"), pin.Put()), S_OK);
  CMediaType audio(&MEDIATYPE_Audio);
  audio.SetSubtype(&MEDIASUBTYPE_MPEG2_AUDIO);
  // The pin was created with a video type; the change must show in what its enumerator offers
  // first.
  ASSERT_EQ(iface->SetOutputPinMediaType(const_cast<LPWSTR>(u"Packets"), &audio), S_OK);
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(pin->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* offered = nullptr;
  ASSERT_EQ(types->Next(1, &offered, nullptr), S_OK);
  EXPECT_EQ(offered->subtype, MEDIASUBTYPE_MPEG2_AUDIO);
  // The enumerator hands the type over to the caller, who has to free it.
  DeleteMediaType(offered);
  auto map = QueryAs<IMPEG2StreamIdMap>(pin.Get(), IID_IMPEG2StreamIdMap);
  // PES content delivers packets with their headers, unlike the elementary content used elsewhere.
  // Mapping the same stream again is refused, and the packet count below shows that each packet
  // comes once.
  ASSERT_EQ(map->MapStreamId(0xC0, MPEG2_PROGRAM_PES_STREAM, 0, 0), S_OK);
  EXPECT_EQ(map->MapStreamId(0xC0, MPEG2_PROGRAM_PES_STREAM, 0, 0), E_INVALIDARG);
  ASSERT_EQ(iface->CreateOutputPin(&audio, const_cast<LPWSTR>(u"Other"), pin.Put()), S_OK);
  ASSERT_EQ(QueryAs<IMPEG2StreamIdMap>(pin.Get(), IID_IMPEG2StreamIdMap)
                ->MapStreamId(0xBD, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0x81, 4),
            S_OK);
  const Bytes stream = BoxStream(2, 0, 400'000, true);
  ASSERT_NO_FATAL_FAILURE(Push(stream));
  Sink packets = MakeSink(), other = MakeSink();
  ASSERT_NO_FATAL_FAILURE(Attach(packets, u"Packets"));
  ASSERT_NO_FATAL_FAILURE(Attach(other, u"Other"));
  // A connected pin cannot be deleted, and while the graph runs, as the check after Run shows,
  // none can be created. Pins therefore have to be set up first.
  EXPECT_EQ(iface->DeleteOutputPin(const_cast<LPWSTR>(u"Other")), VFW_E_ALREADY_CONNECTED);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_EQ(iface->CreateOutputPin(&audio, const_cast<LPWSTR>(u"Late"), pin.Put()), VFW_E_NOT_STOPPED);
  ASSERT_TRUE(packets.obj->WaitEnd(kWait) && other.obj->WaitEnd(kWait));
  // The stream's audio is layer II on 0xC0, so nothing matches sub-stream 0x81. The pin must still
  // pass on the end of stream, or the wait above would fail.
  EXPECT_TRUE(other.obj->bytes().empty());
  // Each sample a whole packet of stream 0xC0, as the stream carries them.
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(stream);
  const auto samples = packets.obj->samples();
  const Bytes got = packets.obj->bytes();
  ASSERT_EQ(samples.size(), report.streams.at(0xC0).packets);
  for (const auto& s : samples) {
    // The checks below read the first 6 bytes of the sample at s.offset, its place in the joined
    // bytes.
    ASSERT_GE(s.size, 6u);
    EXPECT_EQ(Bytes(got.begin() + static_cast<std::ptrdiff_t>(s.offset), got.begin() + static_cast<std::ptrdiff_t>(s.offset) + 4),
              (Bytes{0, 0, 1, 0xC0}));
    // Bytes 4 and 5 hold the packet length, high byte first, and count what follows them. With
    // 0x07 and 0xEC that is 2028, so the whole packet has 2034 bytes.
    EXPECT_EQ(s.size, 6u + (std::size_t{got[s.offset + 4]} << 8 | got[s.offset + 5]));
  }
}

TEST_F(Demux, GarbageWherePacksShouldBeIsSkippedToTheNextPackAndMarked) {
  const Bytes clean = BoxStream(2, 0, 800'000, true);
  const Bytes ref = avcheck::Demux(clean).at(0xE0);
  // Leading bytes that are no stream, and a pack in the middle overwritten.
  std::mt19937 rng(7);
  Bytes stream(10'000);
  // Values run from 1 to 255. Without a zero byte no start code can arise by chance in the junk.
  for (auto& b : stream) b = static_cast<std::uint8_t>(rng() % 0xFF + 1);
  // A pack in the middle that carries video.
  std::size_t pack = 150;
  // The pack header takes 14 bytes, so the first packet's start code is at 14 to 17 and its last
  // byte is the stream id. The search goes on from pack 150 until that id is 0xE0.
  while (!(clean[pack * boxsim::mpeg::kPackSize + 14] == 0 && clean[pack * boxsim::mpeg::kPackSize + 17] == 0xE0))
    ++pack;
  const std::size_t damaged = stream.size() + pack * boxsim::mpeg::kPackSize;
  stream.insert(stream.end(), clean.begin(), clean.end());
  // Keeps the prefix 00 00 01 but overwrites the byte that makes it a pack start code, and all
  // that follows except the last 100 bytes. The parser must pass over that intact remainder too,
  // up to the next pack.
  std::fill(stream.begin() + static_cast<std::ptrdiff_t>(damaged + 3),
            stream.begin() + static_cast<std::ptrdiff_t>(damaged + boxsim::mpeg::kPackSize - 100), 0xAA);

  ASSERT_NO_FATAL_FAILURE(CreateVideoPin());
  ASSERT_NO_FATAL_FAILURE(Push(stream));
  Sink video = MakeSink();
  ASSERT_NO_FATAL_FAILURE(Attach(video, u"Video"));
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(video.obj->WaitEnd(kWait));
  const Bytes got = video.obj->bytes();
  // One packet's payload is missing; before and after it the bytes are the stream's.
  ASSERT_LT(got.size(), ref.size());
  ASSERT_GE(got.size() + boxsim::mpeg::kPackSize, ref.size());
  // The length of the common beginning, which is where the gap lies. std::mismatch walks over all
  // of `got`, so `ref` must not be shorter; the check above ensures it. What remains of `got` must
  // then equal the end of `ref`.
  const std::size_t same = static_cast<std::size_t>(
      std::mismatch(got.begin(), got.end(), ref.begin()).first - got.begin());
  EXPECT_TRUE(std::equal(got.begin() + static_cast<std::ptrdiff_t>(same), got.end(),
                         ref.end() - static_cast<std::ptrdiff_t>(got.size() - same)));
  bool marked = false;
  // The flag has to be on the sample that begins exactly at the gap.
  for (const auto& s : video.obj->samples())
    if (s.offset == same) marked = s.discontinuity;
  EXPECT_TRUE(marked) << "the sample after the gap is not a discontinuity";
}

// Two captures one after the other: the second's clock starts again, the times go on.
TEST_F(Demux, AClockThatStartsAgainGoesOnFromWhereTheTimesStoodAndIsMarked) {
  // Both captures are made with the same arguments, so at the join the stream's clock falls back
  // to its starting value.
  const Bytes first = BoxStream(2, 0, 500'000, true), second = BoxStream(2, 0, 500'000, true);
  Bytes stream = first;
  stream.insert(stream.end(), second.begin(), second.end());
  const Bytes firstEs = avcheck::Demux(first).at(0xE0), secondEs = avcheck::Demux(second).at(0xE0);
  ASSERT_NO_FATAL_FAILURE(CreateVideoPin());
  ASSERT_NO_FATAL_FAILURE(Push(stream));
  Sink video = MakeSink();
  ASSERT_NO_FATAL_FAILURE(Attach(video, u"Video"));
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(video.obj->WaitEnd(kWait));
  Bytes expected = firstEs;
  expected.insert(expected.end(), secondEs.begin(), secondEs.end());
  EXPECT_TRUE(video.obj->bytes() == expected);
  REFERENCE_TIME before = 0;
  bool joined = false;
  for (const auto& s : video.obj->samples()) {
    if (s.offset < firstEs.size()) {
      // Keeps the latest start of the first capture. The greatest is taken, not the last, since
      // packets come in decoding order and their times may step back.
      if (s.start) before = std::max(before, *s.start);
      continue;
    }
    // Only the first sample past the join has to be marked; `joined` also proves at the end that
    // there was one.
    if (!joined) {
      joined = true;
      EXPECT_TRUE(s.discontinuity) << "the new clock is not marked";
    }
    if (s.start) {
      // The allowance is 0.2 s in units of 100 ns.
      EXPECT_GT(*s.start, before - 2'000'000) << "times went back with the clock";
    }
  }
  EXPECT_TRUE(joined);
}

TEST_F(Demux, AStreamWithoutPacksStopsWithAnEventAndEndsItsOutputs) {
  std::mt19937 rng(11);
  // 300,000 bytes beyond the amount after which the demultiplexer gives up, so the limit is
  // reached while data is still coming.
  Bytes noise(plat::mpegps::kNotAStreamBytes + 300'000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  // No pack start code anywhere.
  for (std::size_t i = 0; i + 3 < noise.size(); ++i)
    if (noise[i] == 0 && noise[i + 1] == 0 && noise[i + 2] == 1) noise[i + 2] = 2;
  ASSERT_NO_FATAL_FAILURE(CreatePreviewPins());
  ASSERT_NO_FATAL_FAILURE(Push(noise));
  Sink video = MakeSink(), audio = MakeSink();
  ASSERT_NO_FATAL_FAILURE(Attach(video, u"MpegVideo"));
  ASSERT_NO_FATAL_FAILURE(Attach(audio, u"AC-3 Audio"));
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // The event's first parameter carries the error code. The cast widens it with its sign, so that
  // it equals the value WaitEvent returns.
  EXPECT_EQ(WaitEvent(EC_STREAM_ERROR_STOPPED), static_cast<LONG_PTR>(VFW_E_INVALID_FILE_FORMAT));
  // The outputs are ended even after the error, so filters behind them are not left waiting.
  EXPECT_TRUE(video.obj->WaitEnd(kWait) && audio.obj->WaitEnd(kWait));
  EXPECT_TRUE(video.obj->bytes().empty());
  EXPECT_EQ(control->Stop(), S_OK);
}

// Pull mode: the async reader's file.
class DemuxFile : public Demux {
 protected:
  // Writes the bytes to a file, loads it into the async reader and connects that to the
  // demultiplexer. Returns the first failing code instead of asserting, because a refused file is
  // an expected outcome in one test.
  HRESULT Open(const Bytes& bytes) {
    const std::string path = Path("file.mpg");
    // The stream object is a temporary, so the file is closed at the end of this statement, before
    // the reader opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reader.PutVoid());
    if (FAILED(hr)) return hr;
    const std::u16string name = plat::Widen(path);
    hr = QueryAs<IFileSourceFilter>(reader.Get(), IID_IFileSourceFilter)->Load(name.c_str(), nullptr);
    if (FAILED(hr)) return hr;
    hr = graph->AddFilter(reader.Get(), u"Reader");
    if (FAILED(hr)) return hr;
    return graph->ConnectDirect(plat::dshow::PinsOf(reader.Get())[0].Get(), DemuxInput().Get(), nullptr);
  }
  // Seeking is asked from the "Video" output pin, so Open must have succeeded first.
  ComPtr<IMediaSeeking> Seeking() { return QueryAs<IMediaSeeking>(DemuxPin(u"Video").Get(), IID_IMediaSeeking); }
  ComPtr<IBaseFilter> reader;
};

TEST_F(DemuxFile, AFileGetsPinsForItsStreamsItsDurationAndSeeks) {
  const Bytes stream = BoxStream(2, 2, 3'000'000, true);
  const auto reference = avcheck::Demux(stream);
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(stream);
  ASSERT_EQ(Open(stream), S_OK);
  // No CreateOutputPin call here: in pull mode the pins exist as soon as the input is connected.
  ComPtr<IPin> videoPin = DemuxPin(u"Video"), audioPin = DemuxPin(u"Audio");
  ASSERT_TRUE(videoPin && audioPin);
  Sink video = MakeSink(), audio = MakeSink();
  ASSERT_NO_FATAL_FAILURE(Attach(video, u"Video"));
  ASSERT_NO_FATAL_FAILURE(Attach(audio, u"Audio"));
  EXPECT_EQ(video.obj->type().subtype, MEDIASUBTYPE_MPEG2_VIDEO);
  EXPECT_EQ(audio.obj->type().subtype, MEDIASUBTYPE_DOLBY_AC3);

  auto seeking = Seeking();
  ASSERT_TRUE(seeking);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  // The stream's span by its SCRs, within the last packets' lead.
  const double seconds = static_cast<double>(report.lastScr - report.firstScr) / 27e6;
  EXPECT_NEAR(static_cast<double>(duration) / 1e7, seconds, 0.7);

  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(video.obj->WaitEnd(kWait) && audio.obj->WaitEnd(kWait));
  EXPECT_TRUE(video.obj->bytes() == reference.at(0xE0));
  EXPECT_TRUE(audio.obj->bytes() == reference.at(0x80));
  LONGLONG position = 0;
  EXPECT_EQ(seeking->GetCurrentPosition(&position), S_OK);
  EXPECT_GT(position, duration / 2);

  // Half way: a new segment there, times from it, the rest of the stream's bytes.
  LONGLONG half = duration / 2;
  // The seek is made while the graph is still running, after both streams have ended, so the
  // demultiplexer has to start delivering again.
  ASSERT_EQ(seeking->SetPositions(&half, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_TRUE(video.obj->WaitEnd(kWait));
  const auto segments = video.obj->segments();
  ASSERT_FALSE(segments.empty());
  // The new segment starts at the time asked for, even if the data delivered begins somewhat
  // beside it.
  EXPECT_EQ(segments.back(), half);
  const auto samples = video.obj->samples();
  ASSERT_FALSE(samples.empty());
  EXPECT_TRUE(samples.front().discontinuity);
  const Bytes rest = video.obj->bytes();
  const Bytes& all = reference.at(0xE0);
  // Half the time need not be half the bytes, so anything between a quarter and three quarters
  // passes. The bytes themselves must be an exact tail of the video stream, which also requires
  // that the sink keeps nothing from before the seek.
  ASSERT_LT(rest.size(), all.size() * 3 / 4);
  ASSERT_GT(rest.size(), all.size() / 4);
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), all.end() - static_cast<std::ptrdiff_t>(rest.size())));
  std::optional<REFERENCE_TIME> first;
  for (const auto& s : samples)
    if (s.start && !first) first = s.start;
  ASSERT_TRUE(first.has_value());
  // Times count from the seek point. Within 1 s on either side is accepted, and a negative start
  // means data from just before it.
  EXPECT_GT(*first, -10'000'000);
  EXPECT_LT(*first, 10'000'000);
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(DemuxFile, AFileThatIsNoProgramStreamIsRefused) {
  // One repeated non-zero byte, so the file holds no start code at all.
  Bytes noise(300'000, 0x47);
  EXPECT_TRUE(FAILED(Open(noise)));
  // Only the input pin is left: a refused file must not leave output pins behind.
  EXPECT_EQ(plat::dshow::PinsOf(demux.Get()).size(), 1u);
}

}  // namespace
