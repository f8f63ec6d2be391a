// The graph manager's preview branch and PC playback on the real stack: machine, driver,
// emulated box, proxy, the filter library, the stock filters and the outside decoders, as the
// program builds them. The renderer holds what the box sent; the sound card plays its sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "apps/graphjob/capture_graph.h"
#include "boxsim/box.h"
#include "platform/dshow/mediaformats.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/vmr9.h"
#include "platform/filters/stock.h"
#include "platform/filters/testing.h"
#include "platform/ks/ksmedia.h"
#include "tests/decoders/decoder_rig.h"
#include "tests/e2e/running_box.h"
#include "tests/jobs/box_graph_test.h"
#include "tests/support/filter_names.h"
#include "workbench/dshow_util.h"
#include "workbench/graph_manager.h"

namespace {

using plat::dshow::ComPtr;
using plat::test::filters::Picture;
using Bytes = std::vector<std::uint8_t>;

constexpr CLSID kMpegVideoDecoder = MakeGuid("CF957F40-77FE-4192-A59F-95CA43BD04BA");
constexpr char16_t kDecoderName[] = u"Ulead MPEG Video Decoder";
constexpr char16_t kSoundCard[] = u"Default DirectSound Device";

// A file that cannot be opened gives an empty result, not an error. An empty file would match any
// prefix, so the byte comparisons depend on RecordUntil having seen the file reach its size first.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorting makes two snapshots equal whatever order the graph enumerates in. Repeated names are
// kept, so an added duplicate changes the result.
std::vector<std::u16string> SortedNames(IFilterGraph* graph) {
  auto names = graphtest::FilterNames(graph);
  std::sort(names.begin(), names.end());
  return names;
}

// Matches the whole name. A second filter that was renamed with a suffix, such as "DV Splitter
// 0001", has to be counted under that name.
int Count(IFilterGraph* graph, const std::u16string& name) {
  const auto names = graphtest::FilterNames(graph);
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

// A null pin counts as not connected. The peer arrives with a reference, which the ComPtr gives
// back.
bool Connected(IPin* pin) {
  ComPtr<IPin> peer;
  return pin && pin->ConnectedTo(peer.Put()) == S_OK;
}

// Empty for a null pin or a failed query. QueryPinInfo hands out the owning filter with a
// reference, so it has to be released here or the filter would outlive its graph.
std::u16string PinName(IPin* pin) {
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return {};
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

// Supplies the program's MPEG video decoder for video and nothing for audio, and counts the asks.
struct DecoderListener : IGraphListener {
  HRESULT CreateDecoder(const GUID* major, WCHAR** name, IBaseFilter** decoder) override {
    // Counted before any decision, so refused asks show up in the totals as well.
    ++(*major == MEDIATYPE_Video ? videoAsks : audioAsks);
    if (*major != MEDIATYPE_Video || !supply) return E_NOTIMPL;
    HRESULT hr = CoCreateInstance(kMpegVideoDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(decoder));
    // On failure the name is left untouched; it is allocated only once there is a decoder to go
    // with it.
    if (FAILED(hr)) return hr;
    *name = static_cast<WCHAR*>(std::malloc(sizeof kDecoderName));
    // The size of the array includes its terminating zero, so the copy is a complete string.
    std::memcpy(*name, kDecoderName, sizeof kDecoderName);
    return S_OK;
  }
  // False refuses video like audio, with E_NOTIMPL, while the asks are still counted.
  bool supply = true;
  int videoAsks = 0, audioAsks = 0;
};

// The box and the open device, with a listener that supplies the video decoder.
class PreviewOnTheStack : public jobstest::BoxGraphTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base only returns from the base's SetUp. The wrapper stops here too,
    // so that a manager that was not set up is not touched.
    ASSERT_NO_FATAL_FAILURE(BoxGraphTest::SetUp());
    manager->Listener = &listener;
  }
  void TearDown() override {
    // The switch is set through a free function and does not belong to the fixture, so it is
    // cleared here to keep one test's forced failure out of the next.
    plat::test::filters::FailVmr9Creation(false);
    BoxGraphTest::TearDown();
  }

  // The encoder's stream type, audio format and rates as the settings push them.
  EncoderConfig SetEncoder(LONG streamType, LONG audioFormat, LONG rateIndex, LONG bitRateIndex) {
    EncoderConfig config{};
    config.StreamType = streamType;
    config.BitRate = streamType == 2 ? 4'000'000 : 1'150'000;
    config.AudioFormat = audioFormat;
    config.SampleRateIndex = rateIndex;
    config.AudioBitRateIndex = bitRateIndex;
    // The mask limits the write to the fields set above. The read back then fills the whole
    // structure, so the caller gets a complete configuration that it can alter field by field.
    const FieldMask mask = ENCODER_FIELD_STREAMTYPE | ENCODER_FIELD_BITRATE | ENCODER_FIELD_AUDIOFORMAT |
                           ENCODER_FIELD_SAMPLERATE | ENCODER_FIELD_AUDIOBITRATE;
    EXPECT_EQ(manager->AvBoxDevice->SetEncoderConfig(mask, &config), S_OK);
    EXPECT_EQ(manager->AvBoxDevice->GetEncoderConfig(ENCODER_FIELD_ALL, &config), S_OK);
    return config;
  }

  // Waits until the renderer has kept `n` more pictures than `after`; the last one.
  Picture WaitPictures(LONG n, LONG after = 0) {
    Picture p;
    // Polls every 20 ms. Running out of time is no failure here: the last picture found, or an
    // empty one, is returned, and the caller's checks on count, size or colours have to catch it.
    for (const LONGLONG deadline = plat::clock::Now() + e2e::kWait; plat::clock::Now() < deadline;) {
      if (plat::test::filters::LastPicture(manager->Renderer.Get(), &p) && p.pictures >= after + n) break;
      plat::clock::Sleep(20 * plat::clock::kUnitsPerMs);
    }
    return p;
  }

  // The picture holds the composite input's colour bars across its middle row.
  static void ExpectBars(const Picture& p) {
    // An empty picture stops here, before anything is indexed. The next check fixes the layout at
    // three bytes a pixel with no padding between rows.
    ASSERT_GT(p.width, 0);
    ASSERT_EQ(p.rgb.size(), std::size_t(p.width) * p.height * 3);
    for (int bar = 0; bar < 8; ++bar) {
      // Samples the centre of each bar, away from the edges that compression blurs. At 720x480,
      // bar 3 starts at column 270 and is sampled at 315 in row 240, which is byte (240 * 720 +
      // 315) * 3 = 519345.
      const std::size_t at = (std::size_t(p.height / 2) * p.width + p.width * bar / 8 + p.width / 16) * 3;
      EXPECT_NEAR(p.rgb[at], decoder_test::kBars[bar].r, decoder_test::kTolerance) << "bar " << bar;
      EXPECT_NEAR(p.rgb[at + 1], decoder_test::kBars[bar].g, decoder_test::kTolerance) << "bar " << bar;
      EXPECT_NEAR(p.rgb[at + 2], decoder_test::kBars[bar].b, decoder_test::kTolerance) << "bar " << bar;
    }
  }

  // The sound card's renderer in the graph played PCM.
  void ExpectSound() {
    ComPtr<IBaseFilter> sound;
    ASSERT_EQ(manager->Graph->FindFilterByName(kSoundCard, sound.Put()), S_OK);
    // The loop has no condition of its own: it ends when bytes were consumed, or through the
    // assertion once the deadline has passed. The count is read before the deadline is checked, so
    // sound that arrives late in the wait still passes.
    for (const LONGLONG deadline = plat::clock::Now() + e2e::kWait;;) {
      plat::test::filters::AudioConsumed consumed;
      ASSERT_TRUE(plat::test::filters::AudioConsumedBy(sound.Get(), &consumed));
      if (consumed.bytes > 0) break;
      ASSERT_LT(plat::clock::Now(), deadline) << "no sound played";
      plat::clock::Sleep(20 * plat::clock::kUnitsPerMs);
    }
  }

  // The graph's clock is the sound card's renderer.
  void ExpectSoundCardClock() {
    ComPtr<IMediaFilter> graph;
    ASSERT_EQ(manager->Graph->QueryInterface(IID_IMediaFilter, graph.PutVoid()), S_OK);
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(graph->GetSyncSource(clock.Put()), S_OK);
    ComPtr<IBaseFilter> sound;
    ASSERT_EQ(manager->Graph->FindFilterByName(kSoundCard, sound.Put()), S_OK);
    // COM guarantees one pointer per object only for IUnknown. The clock and filter interfaces of
    // the same renderer may have different addresses, so both are reduced to IUnknown before
    // comparing.
    ComPtr<IUnknown> a, b;
    ASSERT_TRUE(clock);
    clock->QueryInterface(IID_IUnknown, a.PutVoid());
    sound->QueryInterface(IID_IUnknown, b.PutVoid());
    EXPECT_EQ(a.Get(), b.Get());
  }

  // Runs until the file at `path` holds `bytes`, then stops and closes it.
  void RecordUntil(const std::string& path, std::size_t bytes) {
    // Any success code will do, since starting a graph may report that the change of state is
    // still under way.
    ASSERT_TRUE(SUCCEEDED(manager->Run()));
    std::error_code error;
    // While the file does not exist, file_size returns the largest value, which is not below
    // `bytes`; testing `error` after it keeps the loop waiting in that case. The order matters,
    // because the call sets `error` first.
    for (const LONGLONG deadline = plat::clock::Now() + e2e::kWait; std::filesystem::file_size(path, error) < bytes ||
                                                                   error;) {
      ASSERT_LT(plat::clock::Now(), deadline) << "the file stays short";
      plat::clock::Sleep(20 * plat::clock::kUnitsPerMs);
    }
    ASSERT_EQ(manager->StopAndWait(), S_OK);
  }

  // Part of the fixture, so every test starts with both counts at zero and the decoder supplied.
  DecoderListener listener;
};

// ---- Live preview --------------------------------------------------------------------------------

class LiveInputs : public PreviewOnTheStack, public ::testing::WithParamInterface<LONG> {};

// Builds a preview, runs it, tears it down and builds it again on the same manager, so that
// whatever the first round leaves behind has to suit the second.
TEST_P(LiveInputs, TheMpeg2PreviewShowsTheInputsBarsAndPlaysItsSound) {
  CGraphManager& m = *manager;
  // Stream type 2 with MPEG audio. Rate index 2 is 48000 Hz and bit rate index 10 is 224000 bit/s,
  // as the audio pin test below shows.
  SetEncoder(2, 0, 2, 10);
  ASSERT_EQ(m.PlayToDevice(1, ""), S_OK);
  ASSERT_EQ(m.SelectInput(GetParam(), true), S_OK);
  // The preview hangs on the tee, so this comes first; without a tee BuildPreview returns
  // E_NOINTERFACE.
  ASSERT_EQ(m.InsertTee(2), S_OK);
  ASSERT_EQ(m.BuildPreview(false, nullptr), S_OK);
  EXPECT_EQ(listener.videoAsks, 1);
  // The listener is asked for audio too and refuses, yet the sound must play below: a refusal is
  // not an error for the preview.
  EXPECT_EQ(listener.audioAsks, 1);
  EXPECT_EQ(Count(m.Graph.Get(), u"Video Renderer Default"), 1);
  EXPECT_EQ(Count(m.Graph.Get(), u"MPEG2 Demultiplexer"), 1);
  EXPECT_EQ(Count(m.Graph.Get(), kDecoderName), 1);
  ASSERT_TRUE(m.VideoWindow && m.PreviewPin);
  // Starts at the opposite of the expected value, so a getter that writes nothing cannot pass.
  LONG autoShow = OATRUE;
  ASSERT_EQ(m.VideoWindow->get_AutoShow(&autoShow), S_OK);
  EXPECT_EQ(autoShow, OAFALSE) << "the preview window shows the video, not the renderer itself";
  ASSERT_NO_FATAL_FAILURE(ExpectSoundCardClock());
  // A preview in place stays as it is.
  const auto built = SortedNames(m.Graph.Get());
  // The unchanged ask count shows that the second call did not build a replacement with the same
  // names.
  EXPECT_EQ(m.BuildPreview(false, nullptr), S_OK);
  EXPECT_EQ(SortedNames(m.Graph.Get()), built);
  EXPECT_EQ(listener.videoAsks, 1);

  ASSERT_TRUE(SUCCEEDED(m.Run()));
  const Picture p = WaitPictures(3);
  ASSERT_NO_FATAL_FAILURE(ExpectSound());
  ASSERT_EQ(m.StopAndWait(), S_OK);
  EXPECT_EQ(p.width, 720);
  EXPECT_EQ(p.height, 480);
  ExpectBars(p);

  // Torn down, the renderer stays in the graph for the next preview, which runs on a clock again.
  // The sound card's clock left the graph with it.
  ComPtr<IBaseFilter> sound;
  // Held across the teardown so that the filter's address stays its own. Once it were freed, a new
  // object could take the same address and spoil the comparison below.
  ASSERT_EQ(m.Graph->FindFilterByName(kSoundCard, sound.Put()), S_OK);
  ASSERT_EQ(m.TeardownPreview(), S_OK);
  {
    ComPtr<IMediaFilter> graph;
    ASSERT_EQ(m.Graph->QueryInterface(IID_IMediaFilter, graph.PutVoid()), S_OK);
    ComPtr<IReferenceClock> clock;
    // The result is not checked because a graph without a clock is acceptable here: `a` then stays
    // null and differs from the sound renderer.
    graph->GetSyncSource(clock.Put());
    ComPtr<IUnknown> a, b;
    if (clock) clock->QueryInterface(IID_IUnknown, a.PutVoid());
    sound->QueryInterface(IID_IUnknown, b.PutVoid());
    EXPECT_NE(a.Get(), b.Get()) << "a removed filter still clocks the graph";
  }
  // Gives up the last reference held here, so the test does not keep the removed renderer alive
  // while the next preview is built.
  sound.Reset();
  EXPECT_FALSE(m.PreviewPin || m.VideoWindow);
  EXPECT_EQ(Count(m.Graph.Get(), u"Video Renderer Default"), 1);
  EXPECT_EQ(Count(m.Graph.Get(), u"MPEG2 Demultiplexer"), 0);
  EXPECT_EQ(Count(m.Graph.Get(), kSoundCard), 0);
  EXPECT_EQ(m.BuildPreview(false, nullptr), S_OK);
  EXPECT_EQ(Count(m.Graph.Get(), u"Video Renderer Default"), 1);
  ASSERT_NO_FATAL_FAILURE(ExpectSoundCardClock());
  ASSERT_TRUE(SUCCEEDED(m.Run()));
  // The renderer stayed in the graph with its count, so the wait starts from the first run's
  // total. Without it the old pictures could satisfy the wait at once.
  ExpectBars(WaitPictures(3, p.pictures));
  ASSERT_EQ(m.StopAndWait(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Inputs, LiveInputs, ::testing::Values(PhysConn_Video_Composite, PhysConn_Video_SVideo),
                         [](const auto& info) { return info.param == PhysConn_Video_Composite ? "Composite" : "SVideo"; });

TEST_F(PreviewOnTheStack, WithoutTheListenersDecoderTheSystemsOwnDecodesThePreview) {
  CGraphManager& m = *manager;
  // The ask now fails with E_NOTIMPL, so bars in the picture prove that BuildPreview found another
  // decoder by itself.
  listener.supply = false;
  SetEncoder(2, 0, 2, 10);
  ASSERT_EQ(m.PlayToDevice(1, ""), S_OK);
  ASSERT_EQ(m.InsertTee(2), S_OK);
  ASSERT_EQ(m.BuildPreview(false, nullptr), S_OK);
  EXPECT_EQ(Count(m.Graph.Get(), kDecoderName), 0);
  ASSERT_TRUE(SUCCEEDED(m.Run()));
  const Picture p = WaitPictures(3);
  ASSERT_EQ(m.StopAndWait(), S_OK);
  ExpectBars(p);
}

TEST_F(PreviewOnTheStack, AnMpeg1PreviewGoesThroughTheMpegSplitter) {
  CGraphManager& m = *manager;
  // Stream type 1 gets 1,150,000 bit/s from SetEncoder; rate index 1 is 44100 Hz.
  SetEncoder(1, 0, 1, 10);
  ASSERT_EQ(m.PlayToDevice(1, ""), S_OK);
  ASSERT_EQ(m.InsertTee(2), S_OK);
  ASSERT_EQ(m.BuildPreview(false, nullptr), S_OK);
  EXPECT_EQ(Count(m.Graph.Get(), u"MPEG Splitter"), 1);
  EXPECT_EQ(listener.videoAsks, 0) << "the listener's decoders are for MPEG-2 only";
  EXPECT_EQ(Count(m.Graph.Get(), u"Video Renderer Default"), 1) << "intelligent connect uses the renderer there";
  ASSERT_TRUE(SUCCEEDED(m.Run()));
  const Picture p = WaitPictures(3);
  ASSERT_NO_FATAL_FAILURE(ExpectSound());
  ASSERT_EQ(m.StopAndWait(), S_OK);
  ExpectBars(p);
}

// ---- Beside a capture ----------------------------------------------------------------------------

TEST_F(PreviewOnTheStack, AnMpegFileCapturedBesideThePreviewHoldsExactlyWhatTheBoxSent) {
  CGraphManager& m = *manager;
  SetEncoder(2, 0, 2, 10);
  const std::string path = Path("capture.mpg");
  ASSERT_EQ(m.PlayToDevice(1, ""), S_OK);
  ASSERT_EQ(m.InsertTee(2), S_OK);
  ASSERT_EQ(m.SetCaptureFile(path.c_str()), S_OK);
  ASSERT_EQ(m.BuildPreview(false, nullptr), S_OK);
  ASSERT_TRUE(SUCCEEDED(m.Run()));
  // Seeing a picture first proves that the preview runs beside the file. RecordUntil then calls
  // Run on a graph that is already running, which has to succeed as well.
  EXPECT_GE(WaitPictures(1).pictures, 1);
  ASSERT_NO_FATAL_FAILURE(RecordUntil(path, 300'000));
  ASSERT_EQ(m.TeardownCaptureFile(), S_OK);
  const Bytes file = ReadFile(path);
  const Bytes sent = CapturedSinceStart();
  // The box may have sent data that had not reached the file at the stop, so the file need only be
  // a prefix. This check also keeps the comparison from reading past the end of `sent`.
  ASSERT_LE(file.size(), sent.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), sent.begin())) << "not the box's bytes";
}

// The Smart Tee's preview output serves the preview with and without the capture branch.
class DvPreview : public PreviewOnTheStack, public ::testing::WithParamInterface<bool> {};

TEST_P(DvPreview, TheSmartTeesPreviewOutputShowsTheBoxsDv) {
  CGraphManager& m = *manager;
  const bool capture = GetParam();
  const std::string path = Path("capture.avi");
  ASSERT_EQ(m.PlayToDevice(1, ""), S_OK);
  // Type 3 is the DV capture. The encoder is not set up in this test, and the listener must not be
  // asked for a decoder.
  ASSERT_EQ(m.InsertTee(3), S_OK);
  if (capture) {
    ASSERT_EQ(m.SetCaptureFile(path.c_str()), S_OK);
  }
  ASSERT_EQ(m.BuildPreview(false, nullptr), S_OK);
  EXPECT_EQ(PinName(m.PreviewPin.Get()), u"Preview");
  // With SplitDvType2 the capture branch has a splitter of its own beside the preview's. Names
  // within a graph are unique, so the second one appears with a suffix and both names are added
  // up: 2 in that case, otherwise 1.
  EXPECT_EQ(Count(m.Graph.Get(), u"DV Splitter") + Count(m.Graph.Get(), u"DV Splitter 0001"),
            capture && m.SplitDvType2 ? 2 : 1);
  if (capture) {
    // The preview's sound goes to the sound card, never into the file's multiplexer.
    ComPtr<IBaseFilter> mux;
    ASSERT_EQ(m.Graph->FindFilterByName(u"AVI Mux", mux.Put()), S_OK);
    int inputs = 0;
    ComPtr<IEnumPins> e;
    ASSERT_EQ(mux->EnumPins(e.Put()), S_OK);
    for (ComPtr<IPin> pin; e->Next(1, pin.Put(), nullptr) == S_OK;) {
      PIN_DIRECTION dir{};
      pin->QueryDirection(&dir);
      // Only connected inputs count, because the multiplexer also offers a free input for a
      // further stream.
      if (dir == PINDIR_INPUT && Connected(pin.Get())) ++inputs;
    }
    // Split DV arrives as separate video and audio, so two inputs; unsplit DV carries both in one
    // stream, so one. One more than that would be the preview's sound.
    EXPECT_EQ(inputs, m.SplitDvType2 ? 2 : 1);
  }
  EXPECT_EQ(listener.videoAsks, 0);
  if (capture) {
    ASSERT_NO_FATAL_FAILURE(RecordUntil(path, 6 * 120'000));
  } else {
    ASSERT_TRUE(SUCCEEDED(m.Run()));
  }
  // Beside a capture RecordUntil has already stopped the graph. The renderers keep their last
  // picture and byte count, so these checks still work, and the second stop has to return S_OK
  // too.
  const Picture p = WaitPictures(1);
  ASSERT_NO_FATAL_FAILURE(ExpectSound());
  ASSERT_EQ(m.StopAndWait(), S_OK);
  EXPECT_EQ(p.width, 720);
  ExpectBars(p);
  if (capture) {
    const Bytes file = ReadFile(path);
    // Ensures there are enough bytes for the comparison of the first four.
    ASSERT_GT(file.size(), 12u);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 4, "RIFF"));
  }
}

INSTANTIATE_TEST_SUITE_P(Branches, DvPreview, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "BesideCapture" : "Alone"; });

// ---- Failures and the renderer choice ------------------------------------------------------------

TEST_F(PreviewOnTheStack, AFailedPreviewLeavesOnlyTheRenderer) {
  CGraphManager& m = *manager;
  // No tee yet: nothing to hang a preview on.
  EXPECT_EQ(m.BuildPreview(false, nullptr), E_NOINTERFACE);
  ASSERT_EQ(m.PlayToDevice(1, ""), S_OK);
  ASSERT_EQ(m.InsertTee(2), S_OK);
  // The graph with tee and device but without any preview, which is what each failed attempt must
  // return to, the renderer aside.
  const auto before = SortedNames(m.Graph.Get());
  EncoderConfig config = SetEncoder(2, 0, 2, 10);
  // Each case spoils one value of a valid configuration: audio formats 1 and 3 have no preview,
  // rate indexes 3 and -1 and bit rate index 14 lie outside the tables. Only the copy passed in
  // changes; the device keeps its valid settings.
  for (auto [format, rate, bitRate] : {std::tuple{1, 2, 10}, {3, 2, 10}, {0, 3, 10}, {0, -1, 10}, {0, 2, 14}}) {
    SCOPED_TRACE(testing::Message() << "format " << format << " rate " << rate << " bit rate " << bitRate);
    config.AudioFormat = format;
    config.SampleRateIndex = rate;
    config.AudioBitRateIndex = bitRate;
    EXPECT_EQ(m.BuildPreview(false, &config), E_FAIL);
    EXPECT_EQ(m.LastResult, E_FAIL);
    EXPECT_FALSE(m.PreviewPin || m.VideoWindow);
    // The renderer is taken out of the list before comparing with `before`. Over five failures in
    // a row its count must stay at one, so each attempt has to reuse the one left behind.
    auto names = SortedNames(m.Graph.Get());
    EXPECT_EQ(std::count(names.begin(), names.end(), u"Video Renderer Default"), 1);
    names.erase(std::find(names.begin(), names.end(), u"Video Renderer Default"));
    EXPECT_EQ(names, before);
    // The failure must not undo the link that feeds the tee, since a capture depends on it as
    // well.
    EXPECT_TRUE(Connected(m.TeeSourcePin.Get()));
  }
  // The configuration read from the device once the preview may be built.
  EXPECT_EQ(m.BuildPreview(false, nullptr), S_OK);
}

TEST_F(PreviewOnTheStack, TheRendererFollowsTheChoiceAndIsNeverDoubled) {
  CGraphManager& m = *manager;
  SetEncoder(2, 0, 2, 10);
  ASSERT_EQ(m.PlayToDevice(1, ""), S_OK);
  ASSERT_EQ(m.InsertTee(2), S_OK);
  // One round: the renderer asked for, whether creating a VMR-9 is made to fail, and the renderer
  // expected in the graph.
  struct Step {
    bool vmr9, failVmr9;
    const char16_t* renderer;
  };
  // The order matters, as each round inherits the last one's renderer. In the fifth, creation
  // fails but the VMR-9 is still in the graph and is reused. The sixth replaces it with the
  // default renderer. In the seventh there is none to reuse, so the default renderer stays
  // although the VMR-9 was asked for.
  for (const Step& step : {Step{false, false, u"Video Renderer Default"}, Step{false, false, u"Video Renderer Default"},
                           Step{true, false, u"Video Mixing Renderer 9"}, Step{true, false, u"Video Mixing Renderer 9"},
                           Step{true, true, u"Video Mixing Renderer 9"}, Step{false, true, u"Video Renderer Default"},
                           Step{true, true, u"Video Renderer Default"}}) {
    SCOPED_TRACE(testing::Message() << "VMR-9 " << step.vmr9 << " failing " << step.failVmr9);
    plat::test::filters::FailVmr9Creation(step.failVmr9);
    ASSERT_EQ(m.BuildPreview(step.vmr9, nullptr), S_OK);
    EXPECT_EQ(Count(m.Graph.Get(), step.renderer), 1);
    EXPECT_EQ(Count(m.Graph.Get(), u"Video Renderer Default") + Count(m.Graph.Get(), u"Video Mixing Renderer 9"), 1);
    // The field tells which renderer is in use, not which was asked for: in the last round the
    // request is true and the field false.
    EXPECT_EQ(m.UsesVmr9, std::u16string(step.renderer) == u"Video Mixing Renderer 9");
    EXPECT_EQ(m.SetAspectRatioMode(VMR_ARMODE_LETTER_BOX), S_OK);
    EXPECT_EQ(m.SetNumberOfStreams(1), VFW_E_WRONG_STATE) << "only before the renderer is connected";
    // Needed in every round, because BuildPreview leaves an existing preview as it is and would
    // ignore the next choice.
    ASSERT_EQ(m.TeardownPreview(), S_OK);
  }
}

// ---- The demultiplexer's pins --------------------------------------------------------------------

// The pin's first media type.
struct PinType {
  // Owned: DeleteMediaType frees the format block and the structure. The holder is passed by
  // pointer, since a copy would free the same type twice.
  AM_MEDIA_TYPE* type = nullptr;
  ~PinType() {
    if (type) DeleteMediaType(type);
  }
};

// Returns null after recording the failure, so callers assert on the pin before using it.
ComPtr<IPin> DemuxPin(IBaseFilter* demux, const char16_t* name) {
  ComPtr<IPin> pin;
  EXPECT_EQ(demux->FindPin(name, pin.Put()), S_OK) << "no pin";
  return pin;
}

// Next returns S_OK only when it delivered the type, so a pin without types fails here. The type
// then belongs to `out`.
void FirstType(IPin* pin, PinType* out) {
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(pin->EnumMediaTypes(types.Put()), S_OK);
  ASSERT_EQ(types->Next(1, &out->type, nullptr), S_OK);
}

// A pin without the interface gives an empty list, which the callers catch by asserting a size of
// one.
std::vector<STREAM_ID_MAP> StreamMap(IPin* pin) {
  std::vector<STREAM_ID_MAP> maps;
  ComPtr<IMPEG2StreamIdMap> map;
  ComPtr<IEnumStreamIdMap> e;
  if (pin->QueryInterface(IID_IMPEG2StreamIdMap, map.PutVoid()) != S_OK || map->EnumStreamIdMap(e.Put()) != S_OK)
    return maps;
  STREAM_ID_MAP m{};
  while (e->Next(1, &m, nullptr) == S_OK) maps.push_back(m);
  return maps;
}

// Reads from the most significant bit on, so the bits 1, 0, 1 give 5. The result is an int; the
// 32-bit start codes fit because their leading bits are zero.
int Bits(const BYTE* bytes, int offset, int count) {
  int v = 0;
  for (int i = 0; i < count; ++i) v = (v << 1) | ReadBit(bytes, offset + i);
  return v;
}

class DemuxPins : public PreviewOnTheStack {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PreviewOnTheStack::SetUp());
    // The demultiplexer stands alone, outside the manager's graph, so the pins can be examined
    // without connecting them. `demux` and `pins` are two interfaces of this one object.
    ASSERT_EQ(CoCreateInstance(CLSID_MPEG2Demultiplexer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               demux.PutVoid()),
              S_OK);
    ASSERT_EQ(demux->QueryInterface(IID_IMpeg2Demultiplexer, pins.PutVoid()), S_OK);
  }
  ComPtr<IBaseFilter> demux;
  ComPtr<IMpeg2Demultiplexer> pins;
};

TEST_F(DemuxPins, TheVideoPinCarriesTheSizeInItsRectanglesAndSequenceHeader) {
  struct Case {
    LONG width, height, sourceHeight;
    REFERENCE_TIME frameTime;
  };
  // The source height follows the line system, not the picture: 352x240 comes from 720x480 and
  // 352x288 from 720x576. Frame times are in 100 ns units, so 400000 is 25 frames a second and
  // 333667 is 29.97.
  for (const Case& c : {Case{720, 576, 576, 400000}, Case{352, 240, 480, 333667}, Case{720, 480, 480, 333667},
                        Case{352, 288, 576, 400000}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    EncoderConfig config{};
    config.StreamType = 2;
    config.BitRate = 6'000'000;
    config.Width = c.width;
    config.Height = c.height;
    ASSERT_EQ(manager->CreateDemuxVideoPin(pins.Get(), &config), S_OK);
    ComPtr<IPin> pin = DemuxPin(demux.Get(), u"MpegVideo");
    ASSERT_TRUE(pin);
    PinType t;
    ASSERT_NO_FATAL_FAILURE(FirstType(pin.Get(), &t));
    EXPECT_EQ(t.type->subtype, MEDIASUBTYPE_MPEG2_VIDEO);
    EXPECT_EQ(t.type->formattype, FORMAT_MPEG2Video);
    // The structure takes 136 bytes, including the first four of the sequence header, and the 86
    // header bytes are added in full: 136 + 86 = 222.
    ASSERT_EQ(t.type->cbFormat, 222u);
    const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(t.type->pbFormat);
    EXPECT_EQ(info->hdr.rcSource.right, 720);
    EXPECT_EQ(info->hdr.rcSource.bottom, c.sourceHeight);
    EXPECT_EQ(info->hdr.rcTarget.right, c.width);
    EXPECT_EQ(info->hdr.rcTarget.bottom, c.height);
    EXPECT_EQ(info->hdr.AvgTimePerFrame, c.frameTime);
    EXPECT_EQ(info->hdr.dwBitRate, 6'000'000u);
    EXPECT_EQ(info->hdr.bmiHeader.biWidth, c.width);
    EXPECT_EQ(info->hdr.bmiHeader.biHeight, c.height);
    EXPECT_EQ(info->cbSequenceHeader, 86u);
    EXPECT_EQ(info->dwProfile, AM_MPEG2Profile_Main);
    EXPECT_EQ(info->dwLevel, AM_MPEG2Level_Main);
    const BYTE* seq = MPEG2_SEQUENCE_INFO(info);
    // From here the MPEG-2 sequence header is read field by field at its bit offsets: start code,
    // then width and height in 12 bits each, then the codes for aspect ratio and frame rate in 4
    // bits each.
    EXPECT_EQ(Bits(seq, 0, 32), 0x1B3);
    EXPECT_EQ(Bits(seq, 32, 12), c.width);
    EXPECT_EQ(Bits(seq, 44, 12), c.height);
    EXPECT_EQ(Bits(seq, 56, 4), 2);
    EXPECT_EQ(Bits(seq, 60, 4), 4) << "the template's frame rate, for 625 lines as well";
    // The field counts in units of 400 bit/s, so 10000 means 4,000,000. The configured 6,000,000
    // appears in dwBitRate only.
    EXPECT_EQ(Bits(seq, 64, 18), 10000);
    // This flag announces a non-intra matrix. Its 64 entries of 8 bits fill bits 96 to 607, so the
    // last begins at 600 and the sequence extension follows at 608.
    EXPECT_EQ(Bits(seq, 95, 1), 1);
    EXPECT_EQ(Bits(seq, 96, 8), 16) << "the non-intra matrix starts at 16";
    EXPECT_EQ(Bits(seq, 600, 8), 33) << "and ends at 33";
    EXPECT_EQ(Bits(seq, 608, 32), 0x1B5);
    // Main profile at main level, in agreement with dwProfile and dwLevel above.
    EXPECT_EQ(Bits(seq, 644, 8), 0x48);
    EXPECT_EQ(Bits(seq, 671, 1), 1);
    // The header starts at byte 132 and ends at 132 + 86 = 218, which leaves the last four bytes
    // of the block unused; they must be zero.
    for (int i = 222 - 4; i < 222; ++i) EXPECT_EQ(t.type->pbFormat[i], 0) << i;
    const auto maps = StreamMap(pin.Get());
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].stream_id, 0xE0u);
    EXPECT_EQ(maps[0].dwMediaSampleContent, DWORD{MPEG2_PROGRAM_ELEMENTARY_STREAM});
    // Each case creates its pin under the same name, so the old one has to go first. The cast is
    // there because the interface takes a non-const string.
    ASSERT_EQ(pins->DeleteOutputPin(const_cast<LPWSTR>(u"MpegVideo")), S_OK);
  }
}

TEST_F(DemuxPins, TheAudioPinFollowsTheFormatAndRates) {
  EncoderConfig config{};
  config.AudioFormat = 2;
  config.SampleRateIndex = 2;
  ASSERT_EQ(manager->CreateDemuxAudioPin(pins.Get(), &config), S_OK);
  ComPtr<IPin> ac3 = DemuxPin(demux.Get(), u"AC-3 Audio");
  ASSERT_TRUE(ac3);
  {
    PinType t;
    ASSERT_NO_FATAL_FAILURE(FirstType(ac3.Get(), &t));
    EXPECT_EQ(t.type->subtype, MEDIASUBTYPE_DOLBY_AC3);
    // A plain WAVEFORMATEX with nothing after it.
    ASSERT_EQ(t.type->cbFormat, 18u);
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(t.type->pbFormat);
    EXPECT_EQ(wfx->nChannels, 6);
    EXPECT_EQ(wfx->nSamplesPerSec, 48000u);
    EXPECT_EQ(wfx->nAvgBytesPerSec, 48000u);
    // An AC-3 frame holds 1536 samples, 32 ms at 48000 Hz; at 48000 bytes a second that makes 1536
    // bytes.
    EXPECT_EQ(wfx->nBlockAlign, 1536);
    const auto maps = StreamMap(ac3.Get());
    ASSERT_EQ(maps.size(), 1u);
    // AC-3 travels in private stream 1, so the stream id alone does not single it out. The
    // substream value 0x80 picks the first AC-3 track, and the offset of 4 skips the substream
    // header before the audio data.
    EXPECT_EQ(maps[0].stream_id, 0xBDu);
    EXPECT_EQ(maps[0].ulSubstreamFilterValue, 0x80u);
    EXPECT_EQ(maps[0].iDataOffset, 4);
  }
  // The AC-3 pin is still in place; the MPEG pin has another name and is created beside it.
  config.AudioFormat = 0;
  config.SampleRateIndex = 1;
  config.AudioBitRateIndex = 10;
  ASSERT_EQ(manager->CreateDemuxAudioPin(pins.Get(), &config), S_OK);
  ComPtr<IPin> mpeg = DemuxPin(demux.Get(), u"MpegAudio");
  ASSERT_TRUE(mpeg);
  PinType t;
  ASSERT_NO_FATAL_FAILURE(FirstType(mpeg.Get(), &t));
  EXPECT_EQ(t.type->subtype, MEDIASUBTYPE_MPEG2_AUDIO);
  // The 18 bytes of WAVEFORMATEX plus the 22 that cbSize announces.
  ASSERT_EQ(t.type->cbFormat, 40u);
  const auto* wave = reinterpret_cast<const MPEG1WAVEFORMAT*>(t.type->pbFormat);
  EXPECT_EQ(wave->wfx.wFormatTag, WAVE_FORMAT_MPEG);
  EXPECT_EQ(wave->wfx.nSamplesPerSec, 44100u);
  EXPECT_EQ(wave->wfx.cbSize, 22);
  EXPECT_EQ(wave->fwHeadLayer, ACM_MPEG_LAYER2);
  EXPECT_EQ(wave->dwHeadBitrate, 224000u);
  EXPECT_EQ(wave->fwHeadFlags, ACM_MPEG_ID_MPEG1);
  const auto maps = StreamMap(mpeg.Get());
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].stream_id, 0xC0u);
  // Linear PCM and MP3 have no preview; indexes outside the tables are refused.
  for (auto [format, rate, bitRate] : {std::tuple{1, 0, 0}, {3, 0, 0}, {0, 3, 0}, {0, 0, 14}, {0, -1, 0}}) {
    config.AudioFormat = format;
    config.SampleRateIndex = rate;
    config.AudioBitRateIndex = bitRate;
    // This method reports a refusal by throwing an HRESULT, not by returning it, while
    // BuildPreview answers the same kinds of configuration with E_FAIL.
    EXPECT_THROW(manager->CreateDemuxAudioPin(pins.Get(), &config), HRESULT);
  }
}

TEST(BitFields, WriteBitsCopiesBitByBitAndReturnsTheNextOffset) {
  BYTE out[4] = {};
  const BYTE in[2] = {0xAB, 0xCD};
  // Bit 0 is the most significant bit of byte 0. Bits 4 to 11 of AB CD are B and C; written at
  // offset 4 they fill the low half of byte 0 and the high half of byte 1. The offset returned is
  // 4 + 8 = 12.
  EXPECT_EQ(WriteBits(out, 4, in, 4, 8), 12);
  EXPECT_EQ(out[0], 0x0B);
  EXPECT_EQ(out[1], 0xC0);
  EXPECT_EQ(WriteBits(out, 12, in, 0, 0), 12) << "nothing written";
  // The value 5 in three bits is 1, 0, 1. At offsets 20 to 22 these are bits 4 to 6 of byte 2,
  // counted from the top, which gives 0x0A.
  EXPECT_EQ(WriteValueBits(out, 20, 0x5, 3), 23);
  EXPECT_EQ(out[2], 0x0A);
  WriteBit(out, 0, 1);
  EXPECT_EQ(ReadBit(out, 0), 1);
  // Setting the top bit adds 0x80 to 0x0B; the bits written earlier stay.
  EXPECT_EQ(out[0], 0x8B);
}

// ---- PC playback ---------------------------------------------------------------------------------

// An MPEG file with the default renderer, a DV file with the VMR-9, each captured from the box.
class PcPlayback : public PreviewOnTheStack, public ::testing::WithParamInterface<int> {};

TEST_P(PcPlayback, APlaybackOnThePcShowsTheFileWithTheChosenRenderer) {
  CGraphManager& m = *manager;
  const bool dv = GetParam() == 3;
  // The two directory names alone take 151 characters with the slash between them, more than the
  // 128 that FILTER_INFO holds. The source can therefore not be found by comparing a filter's name
  // with the path.
  SetEncoder(2, 0, 2, 10);
  // A path longer than a filter's name may be.
  const std::string dir = Path(std::string(90, 'd')) + "/" + std::string(60, 'e');
  std::filesystem::create_directories(dir);
  const std::string path = dir + (dv ? "/capture.avi" : "/capture.mpg");
  ASSERT_EQ(m.PlayToDevice(1, ""), S_OK);
  ASSERT_EQ(m.InsertTee(GetParam()), S_OK);
  ASSERT_EQ(m.SetCaptureFile(path.c_str()), S_OK);
  ASSERT_NO_FATAL_FAILURE(RecordUntil(path, dv ? 12 * 120'000 : 600'000));
  // Ends the device's part before the file is opened for playing; the checks below confirm that
  // the capture filter has left the graph.
  ASSERT_EQ(m.TeardownSource(), S_OK);

  const char16_t* renderer = dv ? u"Video Mixing Renderer 9" : u"Video Renderer Default";
  ASSERT_EQ(m.OpenPlayback(dv, path.c_str()), S_OK);
  EXPECT_EQ(Count(m.Graph.Get(), renderer), 1);
  EXPECT_EQ(Count(m.Graph.Get(), u"Video Renderer Default") + Count(m.Graph.Get(), u"Video Mixing Renderer 9"), 1);
  ASSERT_TRUE(m.FileSource) << "the file's source is found by the file it reads";
  EXPECT_TRUE(m.MediaSeeking && m.VideoWindow);
  EXPECT_STREQ(m.PlaybackPath, path.c_str());
  FILTER_INFO info{};
  // The capture filter object lives on in the manager after leaving the graph. QueryFilterInfo
  // adds a reference to any graph it reports, hence the release below.
  ASSERT_EQ(m.CaptureFilter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr) << "the device left the graph";
  if (info.pGraph) info.pGraph->Release();
  // The same file again leaves the graph as it is.
  const auto names = SortedNames(m.Graph.Get());
  EXPECT_EQ(m.OpenPlayback(dv, path.c_str()), S_OK);
  EXPECT_EQ(SortedNames(m.Graph.Get()), names);
  ASSERT_TRUE(SUCCEEDED(m.Run()));
  const Picture p = WaitPictures(3);
  ASSERT_NO_FATAL_FAILURE(ExpectSound());
  ASSERT_EQ(m.StopAndWait(), S_OK);
  ExpectBars(p);
  ASSERT_EQ(m.TeardownPlayback(), S_OK);
  EXPECT_TRUE(graphtest::FilterNames(m.Graph.Get()).empty());
  EXPECT_FALSE(m.FileSource || m.MediaSeeking || m.VideoWindow || m.Renderer || m.PlaybackPath);
  // A file the graph cannot render leaves it empty.
  const std::string junk = Path("junk.mpg");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // it is opened for playback.
  std::ofstream(junk) << std::string(4096, 'x');
  EXPECT_TRUE(FAILED(m.OpenPlayback(false, junk.c_str())));
  EXPECT_TRUE(graphtest::FilterNames(m.Graph.Get()).empty());
  EXPECT_FALSE(m.FileSource || m.Renderer || m.PlaybackPath);
}

INSTANTIATE_TEST_SUITE_P(Files, PcPlayback, ::testing::Values(2, 3),
                         [](const auto& info) { return info.param == 3 ? "DvWithVmr9" : "MpegWithDefaultRenderer"; });

TEST_F(PreviewOnTheStack, AfterAPlaybackOnThePcACaptureBuildsItsTeeAgain) {
  CGraphManager& m = *manager;
  SetEncoder(2, 0, 2, 10);
  const std::string first = Path("first.mpg"), second = Path("second.mpg");
  ASSERT_EQ(m.PlayToDevice(1, ""), S_OK);
  ASSERT_EQ(m.InsertTee(2), S_OK);
  ASSERT_EQ(m.SetCaptureFile(first.c_str()), S_OK);
  ASSERT_EQ(m.BuildPreview(false, nullptr), S_OK);
  ASSERT_NO_FATAL_FAILURE(RecordUntil(first, 300'000));
  // Opened straight over the stopped capture and preview, without tearing down either first, so
  // OpenPlayback has to clear both branches itself.
  ASSERT_EQ(m.OpenPlayback(false, first.c_str()), S_OK);
  // Playing the file emptied the graph of the device's branches, and the fields say so.
  EXPECT_FALSE(m.Tee || m.TeeSourcePin || m.CapturePin || m.Writer || m.PreviewPin || m.CapturePath);
  EXPECT_EQ(m.CaptureType, 0);
  EXPECT_FALSE(m.FileSource && m.TeeSourcePin) << "a PC playback is no conversion";
  ASSERT_EQ(m.TeardownPlayback(), S_OK);
  EXPECT_FALSE(m.Tee || m.TeeSourcePin || m.CapturePin || m.PreviewPin);
  // Back to the device, as the job execution does it.
  ASSERT_EQ(m.Graph->AddFilter(m.CaptureFilter.Get(), u"KS Capture"), S_OK);
  m.Crossbar.Reset();
  ASSERT_EQ(m.FindCrossbar(), S_OK);
  ASSERT_EQ(m.PlayToDevice(1, ""), S_OK);
  ASSERT_EQ(m.InsertTee(2), S_OK);
  EXPECT_TRUE(Connected(m.TeeSourcePin.Get()));
  ASSERT_EQ(m.SetCaptureFile(second.c_str()), S_OK);
  ASSERT_EQ(m.BuildPreview(false, nullptr), S_OK);
  ASSERT_NO_FATAL_FAILURE(RecordUntil(second, 300'000));
  ASSERT_EQ(m.TeardownCaptureFile(), S_OK);
  const Bytes file = ReadFile(second);
  const Bytes sent = CapturedSinceStart();
  ASSERT_LE(file.size(), sent.size());
  // Comparing from the first byte sent also shows that the second recording starts afresh and
  // carries nothing over from the first.
  EXPECT_TRUE(std::equal(file.begin(), file.end(), sent.begin())) << "not the box's bytes";
}

}  // namespace
