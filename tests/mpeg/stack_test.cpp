// The MPEG filters on the real stack: machine, driver, emulated box, KS proxy, and the outside
// modules that a fresh machine registers from the program's folder. The box's capture through
// an Infinite Pin Tee into a file and into the demultiplexer with the preview's pins (or into
// the MPEG Splitter for MPEG-1), the captured file read back in pull mode, and a file played
// into the box's MPEG input through the Playback Proxy.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dshow/axextend.h"
#include "platform/dshow/mpeg2demux.h"
#include "platform/dshow/mediaformats.h"
#include "platform/filters/mpegps/ps_types.h"
#include "platform/filters/testing.h"
#include "tests/ksproxy/graph_rig.h"
#include "tests/mpeg/mpeg_rig.h"
#include "tests/support/av/av_decode.h"
#include "tests/support/mpeg_check.h"

namespace {

using namespace ksproxy_test;
using mpeg_test::MakeSink;
using mpeg_test::Sink;

// One second in the platform clock's units, which the rig's and the sinks' waits take.
constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;
// The outside MPEG splitter's class (common/avbox.h, which the rig includes, names the proxy's).
constexpr CLSID kMpegSplitter = MakeGuid("CF957F20-77FE-4192-A59F-95CA43BD04BA");
// 75% colour bars' luma, white to black: the composite input's picture.
constexpr int kBarLuma[] = {180, 162, 131, 112, 84, 65, 35, 16};

// A failure is recorded without ending the test and the result is then null, so tests that can't
// go on without the filter assert on it.
ComPtr<IBaseFilter> Create(REFCLSID clsid) {
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.PutVoid()), S_OK);
  return f;
}

// The encoder set as the program sets it, and the composite input routed to the encoder.
HRESULT SetEncoder(GraphRig& rig, LONG streamType, LONG audioFormat) {
  // Routing comes first, and its failure is returned before the encoder is touched.
  if (HRESULT hr = rig.ConnectCrossbar(); FAILED(hr)) return hr;
  EncoderConfig config{};
  config.StreamType = streamType;
  config.BitRate = streamType == 2 ? 4'000'000 : 1'150'000;
  config.AudioFormat = audioFormat;
  config.SampleRateIndex = 2;
  // The mask travels as the property's instance data and names the four fields that are meant. The
  // rest of the zeroed config is not selected.
  FieldMask mask = ENCODER_FIELD_STREAMTYPE | ENCODER_FIELD_BITRATE | ENCODER_FIELD_AUDIOFORMAT |
                   ENCODER_FIELD_SAMPLERATE;
  return rig.props->Set(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_ENCODERCONFIG, &mask, sizeof mask, &config,
                        sizeof config);
}

// The picture's columns are the bars, within the coding's tolerance.
void ExpectBars(const Bytes& videoEs) {
  // Decodes the whole element stream and measures the last picture, by which time the coder has
  // had more than five pictures to settle.
  const avcheck::DecodeReport r = avcheck::Decode(videoEs);
  EXPECT_TRUE(r.opened) << r.Describe();
  EXPECT_GT(r.pictures, 5u) << r.Describe();
  // A fatal failure returns from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to end the test as well.
  ASSERT_TRUE(r.last.has_value());
  const avcheck::Picture& p = *r.last;
  // Each patch is the middle half of a bar, away from the blurred edges. At a width of 720, bar 1
  // covers columns 90 to 179 and its patch starts at 90 + 22 = 112 and is 45 wide, so it ends at
  // 156.
  for (int i = 0; i < 8; ++i)
    EXPECT_NEAR(p.Mean(p.width * i / 8 + p.width / 32, p.height / 4, p.width / 16, p.height / 4), kBarLuma[i], 6)
        << "bar " << i;
}

// Two element streams cut at different moments of one capture: one is the other's beginning.
void ExpectSameStream(const Bytes& a, const Bytes& b, const char* what) {
  // Only the common length can be compared, since the graph stops the two branches at different
  // points.
  const std::size_t n = std::min(a.size(), b.size());
  // Without this, two empty streams would pass the comparison below.
  EXPECT_GT(n, 0u) << what;
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin())) << what;
  // Bounds the tail that one side has and the other lacks: lengths of 1,000,000 and 950,000 pass
  // with 50,000 left over, while 930,000 would fail with 70,000.
  EXPECT_LT(std::max(a.size(), b.size()) - n, 64u * 1024) << what;
}

// Fixture for graphs that hang a demultiplexer or splitter on the tee beside the file writer. The
// file then serves as the reference for what the sinks received.
class MpegStack : public ProxyGraphTest {
 protected:
  // capture pin -> Infinite Pin Tee -> file writer on `path`; the tee's next output is free.
  static ComPtr<IBaseFilter> CaptureToFileAndTee(GraphRig& rig, const std::string& path) {
    // The rig's file branch puts the tee into the graph under the name "Tee", which is how it is
    // found again here.
    EXPECT_EQ(rig.BuildFileBranch(u"MPEG Out", path), S_OK);
    ComPtr<IBaseFilter> tee;
    EXPECT_EQ(rig.graph->FindFilterByName(u"Tee", tee.Put()), S_OK);
    return tee;
  }
  // Uses the graph's Connect, which may try other filters in between, unlike the direct connection
  // in Attach. The pins are borrowed for the call.
  static void Connect(GraphRig& rig, IPin* out, IPin* in) {
    ASSERT_TRUE(out && in);
    ASSERT_EQ(rig.graph->Connect(out, in), S_OK);
  }
  static void Attach(GraphRig& rig, IBaseFilter* f, const char16_t* pin, Sink& sink) {
    // The pin's name also serves as the sink's name in the graph. The sink has to be in the graph
    // before its pin can be connected.
    ASSERT_EQ(rig.graph->AddFilter(sink.filter.Get(), pin), S_OK);
    ComPtr<IPin> out;
    ASSERT_EQ(f->FindPin(pin, out.Put()), S_OK) << plat::Narrow(pin);
    // A direct connection without a type puts nothing between the two pins, so the sink sees the
    // filter's own type and bytes.
    ASSERT_EQ(rig.graph->ConnectDirect(out.Get(), sink.obj->Input(), nullptr), S_OK);
  }
};

// Two passes over one capture: first the live branch is compared with an independent
// demultiplexing of the file, then the file goes through a second graph in pull mode.
TEST_F(MpegStack, TheDemultiplexerWithThePreviewsPinsDeliversTheBoxsStreamsAndItsFileReadsBack) {
  GraphRig rig;
  ASSERT_TRUE(rig.ready());
  // Stream type 2 with audio format 2 gives MPEG-2 with AC-3, which the pins made below expect.
  ASSERT_EQ(SetEncoder(rig, 2, 2), S_OK);
  const std::string path = rig.Path("capture.mpg");
  ComPtr<IBaseFilter> tee = CaptureToFileAndTee(rig, path);
  ASSERT_TRUE(tee);
  ComPtr<IBaseFilter> demux = Create(CLSID_MPEG2Demultiplexer);
  ASSERT_EQ(rig.graph->AddFilter(demux.Get(), u"MPEG2 Demultiplexer"), S_OK);
  // The smart pointers returned by PinNamed and PinsOf are temporaries that live until the call
  // ends, so the raw pointers taken from them stay valid throughout it.
  ASSERT_NO_FATAL_FAILURE(Connect(rig, PinNamed(tee.Get(), u"Output2").Get(), plat::dshow::PinsOf(demux.Get())[0].Get()));
  // As the preview makes them: video on 0xE0, AC-3 on 0xBD sub-stream 0x80 from offset 4.
  auto iface = QueryAs<IMpeg2Demultiplexer>(demux.Get(), IID_IMpeg2Demultiplexer);
  ASSERT_TRUE(iface);
  CMediaType video(&MEDIATYPE_Video), audio(&MEDIATYPE_Audio);
  video.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  audio.SetSubtype(&MEDIASUBTYPE_DOLBY_AC3);
  // Reused for both output pins, so each pin's stream id is mapped before the next one is created.
  ComPtr<IPin> pin;
  ASSERT_EQ(iface->CreateOutputPin(&video, const_cast<LPWSTR>(u"MpegVideo"), pin.Put()), S_OK);
  ASSERT_EQ(QueryAs<IMPEG2StreamIdMap>(pin.Get(), IID_IMPEG2StreamIdMap)
                ->MapStreamId(0xE0, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0, 0),
            S_OK);
  ASSERT_EQ(iface->CreateOutputPin(&audio, const_cast<LPWSTR>(u"AC-3 Audio"), pin.Put()), S_OK);
  ASSERT_EQ(QueryAs<IMPEG2StreamIdMap>(pin.Get(), IID_IMPEG2StreamIdMap)
                ->MapStreamId(0xBD, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0x80, 4),
            S_OK);
  Sink videoSink = MakeSink(), audioSink = MakeSink();
  // The sinks are connected while the graph is stopped, after the pins have their mappings, so
  // they receive the streams from the start of the capture.
  ASSERT_NO_FATAL_FAILURE(Attach(rig, demux.Get(), u"MpegVideo", videoSink));
  ASSERT_NO_FATAL_FAILURE(Attach(rig, demux.Get(), u"AC-3 Audio", audioSink));

  // Run may answer S_FALSE while filters are still changing state, so any success code is
  // accepted.
  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  // The wait is for captured bytes, not for a time, so a slow machine only takes longer. The graph
  // is stopped before the file is read, so that nothing writes to it any more.
  ASSERT_TRUE(rig.WaitForCaptured(1'000'000, 120 * kSecond));
  ASSERT_EQ(rig.Stop(), S_OK);

  const Bytes file = ReadFile(path);
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(file);
  EXPECT_TRUE(report.ok()) << report.Describe();
  const auto reference = avcheck::Demux(file);
  // The reference files AC-3 under its sub-stream number 0x80, not under 0xBD, the id of the
  // private stream that carries it.
  ASSERT_TRUE(reference.count(0xE0) && reference.count(0x80));
  ExpectSameStream(videoSink.obj->bytes(), reference.at(0xE0), "video");
  ExpectSameStream(audioSink.obj->bytes(), reference.at(0x80), "AC-3");
  ASSERT_NO_FATAL_FAILURE(ExpectBars(videoSink.obj->bytes()));
  const auto samples = videoSink.obj->samples();
  ASSERT_FALSE(samples.empty());
  // The start is optional in the record, so it is checked before it is dereferenced.
  ASSERT_TRUE(samples.front().start.has_value());
  // Stream time counts from the first clock reference. That clock runs at 27 MHz and time stamps
  // at 90 kHz, hence the division by 300: a first SCR of 27,000,000 is 90,000 ticks, and a first
  // PTS of 108,000 lies 18,000 ticks or 0.2 s later, which is 2,000,000 in units of 100 ns.
  EXPECT_EQ(*samples.front().start,
            plat::mpegps::TicksToTime(plat::mpegps::TicksBetween(report.firstScr / 300, *report.streams.at(0xE0).firstPts)));

  // The captured file, read back: pins for its streams, its duration by its clocks.
  ComPtr<IGraphBuilder> graph;
  // A graph of its own, apart from the rig's, so the box plays no part in reading the file back.
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()), S_OK);
  ComPtr<IBaseFilter> reader = Create(CLSID_AsyncReader), fileDemux = Create(CLSID_MPEG2Demultiplexer);
  const std::u16string name = plat::Widen(path);
  // The file is loaded before the reader is connected, because its output type and data come from
  // the file.
  ASSERT_EQ(QueryAs<IFileSourceFilter>(reader.Get(), IID_IFileSourceFilter)->Load(name.c_str(), nullptr), S_OK);
  ASSERT_EQ(graph->AddFilter(reader.Get(), u"Reader"), S_OK);
  ASSERT_EQ(graph->AddFilter(fileDemux.Get(), u"Demux"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(plat::dshow::PinsOf(reader.Get())[0].Get(),
                                 plat::dshow::PinsOf(fileDemux.Get())[0].Get(), nullptr),
            S_OK);
  ComPtr<IPin> fileVideo;
  // No pin is created by hand this time: "Video" is there because the demultiplexer looked into
  // the file while connecting.
  ASSERT_EQ(fileDemux->FindPin(u"Video", fileVideo.Put()), S_OK);
  CMediaType type;
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(fileVideo->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
  // The format type says which structure pbFormat points to, and the cast below depends on it.
  EXPECT_EQ(mt->formattype, FORMAT_MPEG2Video);
  EXPECT_EQ(reinterpret_cast<const MPEG2VIDEOINFO*>(mt->pbFormat)->hdr.bmiHeader.biWidth,
            static_cast<LONG>(report.video.sequence->width));
  // Next hands over ownership of the type, including its format block.
  DeleteMediaType(mt);
  auto seeking = QueryAs<IMediaSeeking>(fileVideo.Get(), IID_IMediaSeeking);
  ASSERT_TRUE(seeking);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  // Both sides are turned into seconds: a duration of 100,000,000 units of 100 ns and a clock span
  // of 270,000,000 ticks at 27 MHz are both 10 s. The margin of 0.7 s allows for what the last
  // clock reference does not cover.
  EXPECT_NEAR(static_cast<double>(duration) / 1e7, static_cast<double>(report.lastScr - report.firstScr) / 27e6, 0.7);
}

// The same comparison with the file branch as in the MPEG-2 test, but the splitter offers its
// output pins itself, so none are created or mapped.
TEST_F(MpegStack, TheMpegSplitterTakesTheBoxsMpeg1StreamFromTheTee) {
  GraphRig rig;
  ASSERT_TRUE(rig.ready());
  // Stream type 1 with audio format 0: MPEG-1 with layer II audio.
  ASSERT_EQ(SetEncoder(rig, 1, 0), S_OK);
  const std::string path = rig.Path("capture.mpg");
  ComPtr<IBaseFilter> tee = CaptureToFileAndTee(rig, path);
  ASSERT_TRUE(tee);
  // Created by class id: COM loads the splitter's module from the program's folder.
  ComPtr<IBaseFilter> splitter = Create(kMpegSplitter);
  ASSERT_TRUE(splitter);
  ASSERT_EQ(rig.graph->AddFilter(splitter.Get(), u"MPEG Splitter"), S_OK);
  ASSERT_NO_FATAL_FAILURE(
      Connect(rig, PinNamed(tee.Get(), u"Output2").Get(), plat::dshow::PinsOf(splitter.Get())[0].Get()));
  Sink videoSink = MakeSink(), audioSink = MakeSink();
  ASSERT_NO_FATAL_FAILURE(Attach(rig, splitter.Get(), u"Video", videoSink));
  ASSERT_NO_FATAL_FAILURE(Attach(rig, splitter.Get(), u"Audio", audioSink));
  // Read before Run: these are the types agreed on at connection, when no data had yet come from
  // the box.
  EXPECT_EQ(videoSink.obj->type().subtype, MEDIASUBTYPE_MPEG1Payload);
  EXPECT_EQ(videoSink.obj->type().formattype, FORMAT_MPEGVideo);
  EXPECT_EQ(audioSink.obj->type().subtype, MEDIASUBTYPE_MPEG1AudioPayload);

  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  ASSERT_TRUE(rig.WaitForCaptured(400'000, 120 * kSecond));
  ASSERT_EQ(rig.Stop(), S_OK);
  const Bytes file = ReadFile(path);
  const auto reference = avcheck::Demux(file);
  // 0xC0 is the first MPEG audio stream's id, where layer II goes, while AC-3 travels in a private
  // stream.
  ASSERT_TRUE(reference.count(0xE0) && reference.count(0xC0));
  ExpectSameStream(videoSink.obj->bytes(), reference.at(0xE0), "video");
  ExpectSameStream(audioSink.obj->bytes(), reference.at(0xC0), "audio");
  ASSERT_NO_FATAL_FAILURE(ExpectBars(videoSink.obj->bytes()));
  // The stream's own sequence header followed the first picture's sample downstream.
  const std::optional<CMediaType> changed = videoSink.obj->sampleType();
  ASSERT_TRUE(changed.has_value());
  // Fatal, since the format block is read as MPEG1VIDEOINFO right after.
  ASSERT_EQ(changed->formattype, FORMAT_MPEGVideo);
  const auto* info = reinterpret_cast<const MPEG1VIDEOINFO*>(changed->Format());
  // The shortest sequence header is 12 bytes: 4 of start code and 8 of fixed fields. Quantiser
  // matrices add 64 bytes each, so the length is only bounded from below.
  EXPECT_GE(info->cbSequenceHeader, 12u);
  EXPECT_EQ(info->hdr.bmiHeader.biWidth, 352);
  // The header opens with the start code 00 00 01 B3, so its fourth byte tells a sequence header
  // from other start codes.
  EXPECT_EQ(info->bSequenceHeader[3], 0xB3);
}

// The colour bars (75%, white to black) as R, G, B, where the renderer shows them.
void ExpectBarsShown(const plat::test::filters::Picture& p) {
  // 75% of full scale is 0.75 * 255 = 191, so each channel is either 191 or 0.
  static constexpr int kRgb[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                     {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
  ASSERT_GT(p.width, 0);
  // Shows that the picture is packed, three bytes to a pixel with no padding at the row ends. The
  // index below relies on it.
  ASSERT_EQ(p.rgb.size(), static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3);
  for (int i = 0; i < 8; ++i) {
    // The middle column of the bar. In a picture of 720 by 480, bar 2 gives x = 180 + 45 = 225 on
    // row 160, so `at` is (160 * 720 + 225) * 3 = 346,275.
    const std::size_t x = static_cast<std::size_t>(p.width * i / 8 + p.width / 16);
    const std::size_t at = (static_cast<std::size_t>(p.height / 3) * static_cast<std::size_t>(p.width) + x) * 3;
    // A single pixel is sampled, not an averaged patch as in ExpectBars, so the tolerance is
    // wider: it has to take in coding noise and the conversion to RGB.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.rgb[at + static_cast<std::size_t>(c)], kRgb[i][c], 24) << "bar " << i;
  }
}

// A program stream captured from the box into a file, then played as a player plays it: the
// graph's RenderFile finds the demultiplexer, the decoders and the renderers; the duration is
// the file's, the picture the bars, and a seek plays the file on from there.
TEST_F(MpegStack, ACapturedProgramStreamPlaysFromRenderFileWithDurationPositionAndSeeks) {
  GraphRig rig;
  ASSERT_TRUE(rig.ready());
  // Layer II audio this time, with the MPEG-2 program stream.
  ASSERT_EQ(SetEncoder(rig, 2, 0), S_OK);
  const std::string path = rig.Path("capture.mpg");
  ASSERT_EQ(rig.BuildFileBranch(u"MPEG Out", path), S_OK);
  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  ASSERT_TRUE(rig.WaitForCaptured(1'500'000, 120 * kSecond));
  ASSERT_EQ(rig.Stop(), S_OK);
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(ReadFile(path));
  // The length in seconds by the stream's own clock, which the graph's duration is held against.
  const double span = static_cast<double>(report.lastScr - report.firstScr) / 27e6;

  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()), S_OK);
  const std::u16string name = plat::Widen(path);
  // S_OK is asked for exactly: RenderFile also has success codes for a file of which only some
  // streams could be rendered.
  ASSERT_EQ(graph->RenderFile(name.c_str(), nullptr), S_OK);
  ComPtr<IBaseFilter> renderer;
  {
    ComPtr<IEnumFilters> filters;
    ASSERT_EQ(graph->EnumFilters(filters.Put()), S_OK);
    IBaseFilter* f = nullptr;
    plat::test::filters::Picture probe;
    while (filters->Next(1, &f, nullptr) == S_OK) {
      ComPtr<IBaseFilter> held(f);
      // LastPicture answers true only for a filter it can take a picture from, so it serves as the
      // test for a video renderer, whatever name the graph gave it. The loop runs on to the end,
      // so the last match is kept.
      if (plat::test::filters::LastPicture(f, &probe)) renderer = held;
    }
  }
  ASSERT_TRUE(renderer) << "no video renderer in the file's graph";
  ComPtr<IBaseFilter> demux;
  EXPECT_EQ(graph->FindFilterByName(u"MPEG-2 Demultiplexer", demux.Put()), S_OK);

  auto seeking = QueryAs<IMediaSeeking>(graph.Get(), IID_IMediaSeeking);
  auto control = QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl);
  auto events = QueryAs<IMediaEvent>(graph.Get(), IID_IMediaEvent);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_NEAR(static_cast<double>(duration) / 1e7, span, 0.7);

  // WaitForCompletion takes milliseconds, so clock units are divided down: 120 seconds become
  // 120,000.
  const LONG timeout = static_cast<LONG>(120 * kSecond / plat::clock::kUnitsPerMs);
  LONG code = 0;
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_EQ(events->WaitForCompletion(timeout, &code), S_OK);
  // The wait also succeeds when playback ended by an error or an abort, and only the code tells
  // them apart.
  EXPECT_EQ(code, EC_COMPLETE);
  plat::test::filters::Picture shown;
  // The graph has not been stopped yet, and the renderer is asked for the last picture it holds.
  ASSERT_TRUE(plat::test::filters::LastPicture(renderer.Get(), &shown));
  // Every picture reached the renderer, drawn or (on a loaded machine) dropped late.
  EXPECT_GT(shown.presented + shown.dropped, 10);
  EXPECT_GT(shown.presented, 0);
  ASSERT_NO_FATAL_FAILURE(ExpectBarsShown(shown));
  LONGLONG position = 0;
  ASSERT_EQ(seeking->GetCurrentPosition(&position), S_OK);
  // Just a lower bound, to show that the position moved on with playback.
  EXPECT_GT(position, duration / 2);

  // Half way, paused: the position is the seek's; played on, the file ends again.
  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  LONGLONG half = duration / 2;
  // Only the current position is set and the stop position stays as it was, so the second run
  // still goes to the end of the file.
  ASSERT_EQ(seeking->SetPositions(&half, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_EQ(seeking->GetCurrentPosition(&position), S_OK);
  // While paused the position does not move with the clock, so what is read is where the seek put
  // it, to within a second.
  EXPECT_NEAR(static_cast<double>(position) / 1e7, static_cast<double>(half) / 1e7, 1.0);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // This completion belongs to the second run, since the first wait already took the earlier one.
  ASSERT_EQ(events->WaitForCompletion(timeout, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // Taken again after the seek, so that the bars also show decoding that began in the middle of
  // the file.
  ASSERT_TRUE(plat::test::filters::LastPicture(renderer.Get(), &shown));
  ASSERT_NO_FATAL_FAILURE(ExpectBarsShown(shown));
  EXPECT_EQ(control->Stop(), S_OK);
}

// From a file: the fresh machine's registration, the types of the streams found, the duration.
TEST_F(MpegStack, TheMpegSplitterReadsAnMpeg1File) {
  // The machine alone is enough here. There is no rig or box, as the stream comes from the encoder
  // model directly.
  plat::Machine machine;
  // Finished, so that the stream has a proper end. The exact comparison of whole streams at the
  // end of the test depends on it.
  const Bytes stream = mpeg_test::BoxStream(1, 0, 1'500'000, true);
  const std::string path = machine.Folder() + "/file.mpg";
  // The temporary file object closes at the end of the statement, so all the bytes are on disk
  // before the reader loads them.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                              static_cast<std::streamsize>(stream.size()));
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()), S_OK);
  ComPtr<IBaseFilter> reader = Create(CLSID_AsyncReader), splitter = Create(kMpegSplitter);
  ASSERT_TRUE(reader && splitter);
  const std::u16string name = plat::Widen(path);
  ASSERT_EQ(QueryAs<IFileSourceFilter>(reader.Get(), IID_IFileSourceFilter)->Load(name.c_str(), nullptr), S_OK);
  ASSERT_EQ(graph->AddFilter(reader.Get(), u"Reader"), S_OK);
  ASSERT_EQ(graph->AddFilter(splitter.Get(), u"MPEG Splitter"), S_OK);
  // Connecting lets the splitter read the file, and its output pins and their types come from what
  // it finds there.
  ASSERT_EQ(graph->ConnectDirect(plat::dshow::PinsOf(reader.Get())[0].Get(),
                                 plat::dshow::PinsOf(splitter.Get())[0].Get(), nullptr),
            S_OK);
  Sink videoSink = MakeSink(), audioSink = MakeSink();
  // The pairs hold pointers to the sinks, so the loop connects the two objects that are checked
  // later and not copies of them.
  for (auto [pin, sink] : {std::pair{u"Video", &videoSink}, std::pair{u"Audio", &audioSink}}) {
    ASSERT_EQ(graph->AddFilter(sink->filter.Get(), pin), S_OK);
    ComPtr<IPin> out;
    ASSERT_EQ(splitter->FindPin(pin, out.Put()), S_OK);
    ASSERT_EQ(graph->ConnectDirect(out.Get(), sink->obj->Input(), nullptr), S_OK);
  }
  const CMediaType videoType = videoSink.obj->type();
  ASSERT_EQ(videoType.formattype, FORMAT_MPEGVideo);
  const auto* info = reinterpret_cast<const MPEG1VIDEOINFO*>(videoType.Format());
  // 240 lines because BoxStream defaults to 525-line video.
  EXPECT_EQ(info->hdr.bmiHeader.biHeight, 240);
  // In pull mode the sequence header is already in the connection's type, whereas from the tee it
  // arrives with a sample.
  EXPECT_EQ(info->bSequenceHeader[3], 0xB3);
  const CMediaType audioType = audioSink.obj->type();
  ASSERT_EQ(audioType.formattype, FORMAT_WaveFormatEx);
  // MPEG1WAVEFORMAT begins with a WAVEFORMATEX, which is why its format type is the plain wave
  // one.
  EXPECT_EQ(reinterpret_cast<const MPEG1WAVEFORMAT*>(audioType.Format())->wfx.nSamplesPerSec, 48000u);

  LONGLONG duration = 0;
  ComPtr<IPin> video;
  ASSERT_EQ(splitter->FindPin(u"Video", video.Put()), S_OK);
  // Asked of the splitter's output pin, because seeking in a graph is passed upstream from the
  // renderers.
  ASSERT_EQ(QueryAs<IMediaSeeking>(video.Get(), IID_IMediaSeeking)->GetDuration(&duration), S_OK);
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(stream);
  EXPECT_NEAR(static_cast<double>(duration) / 1e7, static_cast<double>(report.lastScr - report.firstScr) / 27e6, 0.7);
  ASSERT_TRUE(SUCCEEDED(QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl)->Run()));
  // Each stream ends on its own pin, so both are waited for. The second wait starts when the first
  // is over, so together they may take up to 120 seconds.
  ASSERT_TRUE(videoSink.obj->WaitEnd(60 * kSecond) && audioSink.obj->WaitEnd(60 * kSecond));
  const auto reference = avcheck::Demux(stream);
  // Whole streams are compared, not just a common beginning: the file was read to its end, so
  // every byte should have arrived.
  EXPECT_TRUE(videoSink.obj->bytes() == reference.at(0xE0));
  EXPECT_TRUE(audioSink.obj->bytes() == reference.at(0xC0));
  EXPECT_EQ(QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl)->Stop(), S_OK);
}

// The expected rate at the end is muxRate * 400 because a mux rate counts units of 50 bytes a
// second, or 400 bits: a mux rate of 10,000 means 4,000,000 bits a second.
TEST_F(MpegStack, ThePlaybackProxyPlaysAFileIntoTheBoxByteForByte) {
  boxsim::Config config = GraphRig::Warm();
  // Set before the rig is made from the config, as playedBytes compares against what the box
  // recorded.
  config.recordPlayback = true;
  GraphRig rig(config);
  ASSERT_TRUE(rig.ready());
  const Bytes stream = mpeg_test::BoxStream(2, 0, 900'000, true);
  const std::string path = rig.Path("play.mpg");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                              static_cast<std::streamsize>(stream.size()));
  // As the program builds it: reader -> proxy -> the device, by the capture graph builder.
  ComPtr<IBaseFilter> reader = Create(CLSID_AsyncReader);
  const std::u16string name = plat::Widen(path);
  ASSERT_EQ(QueryAs<IFileSourceFilter>(reader.Get(), IID_IFileSourceFilter)->Load(name.c_str(), nullptr), S_OK);
  ASSERT_EQ(rig.graph->AddFilter(reader.Get(), u"Async File Reader"), S_OK);
  ComPtr<IBaseFilter> proxy = Create(CLSID_AvBoxPlaybackProxy);
  ASSERT_TRUE(proxy);
  ASSERT_EQ(rig.graph->AddFilter(proxy.Get(), u"Playback Proxy"), S_OK);
  ComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                             builder.PutVoid()),
            S_OK);
  // The builder works on the rig's graph, so it has to be given that graph before RenderStream.
  // Without one it would make its own.
  ASSERT_EQ(builder->SetFiltergraph(rig.graph.Get()), S_OK);
  // Built in two steps so that the proxy is the target of the first and the source of the second.
  // No category or type is named, so the builder picks the pins.
  ASSERT_EQ(builder->RenderStream(nullptr, nullptr, reader.Get(), nullptr, proxy.Get()), S_OK);
  ASSERT_EQ(builder->RenderStream(nullptr, nullptr, proxy.Get(), nullptr, rig.capture.Get()), S_OK);
  ComPtr<IPin> mpegIn = PinNamed(rig.capture.Get(), u"MPEG In"), peer;
  ASSERT_EQ(mpegIn->ConnectedTo(peer.Put()), S_OK);
  // The proxy has to be the direct neighbour of "MPEG In". The filters are compared as COM
  // objects, since interface pointers to one object may differ.
  EXPECT_TRUE(plat::dshow::SameObject(plat::dshow::FilterOf(peer.Get()).Get(), proxy.Get()));

  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  auto events = QueryAs<IMediaEvent>(rig.graph.Get(), IID_IMediaEvent);
  LONG code = 0;
  EXPECT_EQ(events->WaitForCompletion(static_cast<LONG>(120 * kSecond / plat::clock::kUnitsPerMs), &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // The count comes first, so that a short or repeated playback shows up as a number before the
  // contents are compared.
  EXPECT_EQ(rig.box->playback().played, stream.size());
  EXPECT_TRUE(rig.box->playedBytes() == stream) << "the box did not play the file as it is";
  // The device plays at the stream's own rate: the mux rate that the proxy's format gives.
  EXPECT_EQ(rig.box->Inspect([](const boxsim::BoxState& s) { return s.playback.bitRate; }),
            streamcheck::CheckMpegStream(stream).muxRate * 400);
  EXPECT_EQ(rig.Stop(), S_OK);
}

// The refusal has to come while connecting, before the graph runs and before anything reaches the
// box.
TEST_F(MpegStack, ThePlaybackProxyRefusesAFileThatIsNoMpegStream) {
  GraphRig rig;
  ASSERT_TRUE(rig.ready());
  const std::string path = rig.Path("noise.mpg");
  // 200,000 equal bytes hold no start code, which needs 00 00 01, so there is no pack header to
  // find however far the proxy looks.
  std::ofstream(path, std::ios::binary) << std::string(200'000, 'x');
  ComPtr<IBaseFilter> reader = Create(CLSID_AsyncReader), proxy = Create(CLSID_AvBoxPlaybackProxy);
  const std::u16string name = plat::Widen(path);
  ASSERT_EQ(QueryAs<IFileSourceFilter>(reader.Get(), IID_IFileSourceFilter)->Load(name.c_str(), nullptr), S_OK);
  ASSERT_EQ(rig.graph->AddFilter(reader.Get(), u"Async File Reader"), S_OK);
  ASSERT_EQ(rig.graph->AddFilter(proxy.Get(), u"Playback Proxy"), S_OK);
  EXPECT_EQ(rig.graph->ConnectDirect(plat::dshow::PinsOf(reader.Get())[0].Get(),
                                     plat::dshow::PinsOf(proxy.Get())[0].Get(), nullptr),
            VFW_E_INVALID_FILE_FORMAT);
  // A refused connection has to be undone on the proxy's side too, so its input is free for
  // another file.
  EXPECT_FALSE(plat::dshow::PeerOf(plat::dshow::PinsOf(proxy.Get())[0].Get()));
}

}  // namespace
