// Jobs on the real stack: the device controller, the graph manager's branches, the proxy, the
// driver and the emulated box, with the stock filters. Each case hands the controller one job
// record, as the main dialog does on a selection, on Start and on Stop, and reads what the box
// did and what the files hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/com/objbase.h"
#include "platform/filters/testing.h"
#include "platform/win32/sound_cards.h"
#include "platform/win32/testing.h"
#include "tests/jobs/box_view.h"
#include "tests/lunetka/box_run.h"
#include "tests/lunetka/message_pump.h"
#include "tests/support/av/av_decode.h"
#include "tests/support/dv_check.h"
#include "tests/support/filter_names.h"
#include "tests/support/mpeg_check.h"
#include "workbench/device_controller.h"

namespace {

namespace tw = plat::test::win32;
using plat::dshow::ComPtr;
using Bytes = std::vector<std::uint8_t>;
constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;
// Generous for a loaded machine, in clock time.
constexpr LONGLONG kLongWait = 600 * kSecond;
// The controller's readiness wait is 30 s of this clock and a box's bring-up costs real CPU
// time (more under a sanitizer), so the clock runs only a little faster than real time.
constexpr double kClockScale = 2;
// A DV frame of the NTSC box on the wire, and in a file.
constexpr std::size_t kDvWireFrame = 0x1D800;
constexpr std::size_t kDvFrame = 120000;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool StartsWith(const Bytes& whole, const Bytes& part) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// The fields a job sends to the encoder, for a stream type at one size and rate.
EncoderConfig Settings(LONG streamType, LONG vbr, LONG bitRate, LONG peak, LONG width, LONG height,
                       LONG rateIndex, LONG audioBitRateIndex) {
  EncoderConfig c{};
  c.StreamType = streamType;
  c.VbrEnabled = vbr;
  c.BitRate = bitRate;
  c.PeakBitRate = peak;
  c.Width = width;
  c.Height = height;
  c.AudioFormat = 0;  // Layer II
  c.SampleRateIndex = rateIndex;
  c.AudioBitRateIndex = audioBitRateIndex;
  return c;
}
// MPEG-2 at a variable rate, 48 kHz, 224 kbit/s; MPEG-1 at a constant rate, 44.1 kHz, 192 kbit/s.
EncoderConfig Mpeg2Settings() { return Settings(2, 1, 6'000'000, 8'000'000, 720, 480, 2, 10); }
EncoderConfig Mpeg1Settings() { return Settings(1, 0, 1'152'000, 1'152'000, 352, 240, 1, 9); }

// The composite and S-Video inputs' 75% colour bars, white to black from the left, and what the
// coding and the colour conversion may move a colour by.
struct Rgb {
  int r, g, b;
};
constexpr Rgb kBars[] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                         {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
constexpr int kTolerance = 24;

// The box line's on/off switch on the editor card's speakers mix, as the card holds it now;
// and a user's own setting of it.
constexpr char kSpeakers[] = "Volume Control";
std::vector<std::uint32_t> BoxLineSwitch() {
  auto devices = tw::MixerDevices();
  auto* c = tw::FindMixerControl(devices, kPreviewMixerProduct, kSpeakers, kPreviewMixerLine,
                                 MIXERCONTROL_CONTROLTYPE_ONOFF);
  return c ? c->values : std::vector<std::uint32_t>{};
}
void SetBoxLineSwitch(std::uint32_t value) {
  auto devices = tw::MixerDevices();
  auto* c = tw::FindMixerControl(devices, kPreviewMixerProduct, kSpeakers, kPreviewMixerLine,
                                 MIXERCONTROL_CONTROLTYPE_ONOFF);
  ASSERT_NE(c, nullptr);
  c->values = {value};
  tw::SetMixerDevices(devices);
}

constexpr std::uint32_t kSampleRates[] = {32000, 44100, 48000};
constexpr std::uint32_t kAudioBitRates[] = {32000,  48000,  56000,  64000,  80000,  96000,  112000,
                                            128000, 160000, 192000, 224000, 256000, 320000, 384000};

// The main dialog as the controller sees it: it records the messages, the status pane and the
// graph events, and selects the newest device after each enumeration.
struct JobDialog : IControllerCallback {
  CDeviceController* controller = nullptr;
  int enumerations = 0, readies = 0;
  std::vector<std::string> messages;
  std::vector<std::string> statusShown;
  CString status = "Ready";
  std::vector<LONG> events;
  // Called for each graph event after it is recorded.
  std::function<void(LONG)> onEvent;
  // Run inside ShowMessage, as a modal box's own message loop would.
  std::function<void()> whileBoxShows;

  void OnDeviceReady() override { ++readies; }
  void OnDevicesChanged() override {
    ++enumerations;
    controller->SelectDevice(controller->Devices.empty() ? nullptr : controller->Devices.back());
  }
  int ShowMessage(const char* text, UINT) override {
    messages.emplace_back(text);
    if (whileBoxShows) whileBoxShows();
    return IDOK;
  }
  void SetStatusText(int pane, const char* text) override {
    if (pane != 0) return;
    status = text;
    statusShown.emplace_back(text);
  }
  void GetStatusText(int pane, CString* text) override {
    if (pane == 0) *text = status;
  }
  HRESULT OnGraphEvent(CGraphManager* graph, LONG code, LONG_PTR p1, LONG_PTR p2) override {
    events.push_back(code);
    if (onEvent) onEvent(code);
    return IGraphListener::OnGraphEvent(graph, code, p1, p2);
  }
};

class JobsOnTheStack : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::clock::SetScale(kClockScale);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    com = true;
    run = std::make_unique<BoxRun>();
    controller = std::make_unique<CDeviceController>();
    dialog.controller = controller.get();
    ASSERT_EQ(controller->Init(&dialog), 1);
    folder = run->Folder() + "/files";
    std::filesystem::create_directories(folder);
    PlugAndOpen();
  }
  void TearDown() override {
    if (controller) controller->Shutdown();
    controller.reset();
    run.reset();
    if (com) CoUninitialize();
    plat::test::clock::SetScale(1);
  }

  // Plugs a recording box and follows it as the program does, until its graph is open.
  void PlugAndOpen() {
    const int before = dialog.enumerations;
    BoxOptions options;
    options.record = true;
    ASSERT_TRUE(run->Plug(options, true, &boxes));
    ++boxes;
    ASSERT_TRUE(Pump([&] { return dialog.enumerations > before; }, kLongWait));
    ASSERT_TRUE(PumpUntilOpen());
  }
  bool PumpUntilOpen() {
    return Pump([&] { return controller->Graph && !controller->WaitInProgress(); }, kLongWait);
  }
  boxsim::Box& Box(int index = 0) { return run->Device(index); }
  std::string Path(const std::string& name) const { return folder + "/" + name; }

  // A job as the main dialog builds it; the paths are borrowed from the fixture.
  JobRequest Job(int source, int destination) {
    JobRequest job;
    job.Source = source;
    job.Destination = destination;
    job.Standard = AnalogVideo_NTSC_M;
    job.DvType2 = true;
    if (source == KIND_MPEG_FILE || source == KIND_DV_FILE) job.SourcePath = sourcePath.c_str();
    if (destination == KIND_MPEG_FILE || destination == KIND_DV_FILE) job.DestinationPath = destinationPath.c_str();
    if (destination == KIND_MPEG_FILE) job.Encoder = Mpeg2Settings();
    return job;
  }
  bool Prepare(JobRequest& job, bool running) {
    job.Running = running;
    return controller->PrepareJob(&job);
  }
  OAFilterState State() {
    OAFilterState state = -1;
    controller->GetState(&state);
    return state;
  }
  // Prepare, Start, wait until `done` while the messages run, Stop: the main dialog's sequence.
  void RunJob(JobRequest& job, const std::function<bool()>& done) {
    ASSERT_TRUE(Prepare(job, false));
    ASSERT_TRUE(Prepare(job, true)) << Messages();
    EXPECT_NE(controller->RunStartTick, 0u);
    EXPECT_EQ(State(), State_Running);
    // A graph stopped, or a file branch taken down, under the job ends the wait: nothing more
    // comes then.
    bool ended = false;
    ASSERT_TRUE(Pump(
        [&] {
          if (done()) return true;
          ended = State() != State_Running || !controller->Writer;
          return ended;
        },
        kLongWait));
    ASSERT_FALSE(ended) << "the job ended before it was done " << Messages();
    ASSERT_TRUE(Prepare(job, false)) << Messages();
    EXPECT_EQ(controller->RunStartTick, 0u);
  }
  // A file of the box's own making, for the jobs that play one.
  Bytes MakeSourceFile(int destination, const std::string& name, bool dvType2 = true) {
    destinationPath = Path(name);
    JobRequest job = Job(KIND_COMPOSITE, destination);
    job.DvType2 = dvType2;
    const std::size_t bytes = destination == KIND_MPEG_FILE ? 300'000 : 10 * kDvWireFrame;
    RunJob(job, [&] { return boxview::CapturedSinceStart(Box()).size() >= bytes; });
    sourcePath = destinationPath;
    destinationPath.clear();
    return ReadFile(sourcePath);
  }
  std::string Messages() const {
    std::string all;
    for (auto& m : dialog.messages) all += "[" + m + "] ";
    return all;
  }
  // Waits until the renderer has kept `n` pictures, the messages running; the last one.
  plat::test::filters::Picture WaitPictures(LONG n) {
    plat::test::filters::Picture p;
    Pump([&] { return plat::test::filters::LastPicture(controller->Renderer.Get(), &p) && p.pictures >= n; },
         kLongWait);
    return p;
  }
  // The renderer shows the colour bars across the middle row.
  void ExpectBars(const plat::test::filters::Picture& p) {
    ASSERT_GT(p.width, 0);
    ASSERT_EQ(p.rgb.size(), static_cast<std::size_t>(p.width) * p.height * 3);
    for (int bar = 0; bar < 8; ++bar) {
      const std::size_t at = (static_cast<std::size_t>(p.height / 2) * p.width + p.width * bar / 8 + p.width / 16) * 3;
      EXPECT_NEAR(p.rgb[at], kBars[bar].r, kTolerance) << "bar " << bar;
      EXPECT_NEAR(p.rgb[at + 1], kBars[bar].g, kTolerance) << "bar " << bar;
      EXPECT_NEAR(p.rgb[at + 2], kBars[bar].b, kTolerance) << "bar " << bar;
    }
  }
  std::vector<std::u16string> Filters() { return graphtest::FilterNames(controller->Graph.Get()); }
  std::size_t Count(const char16_t* name) {
    const auto names = Filters();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
  }
  // The crossbar input (physical type) that feeds its video output.
  LONG RoutedVideoInput() {
    IAMCrossbar* crossbar = controller->Crossbar.Get();
    LONG outputs = 0, inputs = 0, out = -1, related = -1;
    if (!crossbar || crossbar->get_PinCounts(&outputs, &inputs) != S_OK) return -1;
    if (controller->FindCrossbarPin(false, PhysConn_Video_VideoDecoder, &out, &related) != S_OK) return -1;
    LONG in = -1, physical = -1;
    if (crossbar->get_IsRoutedTo(out, &in) != S_OK || in < 0) return -1;
    crossbar->get_CrossbarPinInfo(TRUE, in, &related, &physical);
    return physical;
  }

  bool com = false;
  std::unique_ptr<BoxRun> run;
  std::unique_ptr<CDeviceController> controller;
  JobDialog dialog;
  int boxes = 0;
  std::string folder;
  std::string sourcePath, destinationPath;
};

// ---- Captures from the live inputs ---------------------------------------------------------------

struct CaptureCase {
  const char* name;
  int source;
  int destination;
  EncoderConfig encoder;
  bool dvType2;
  LONG crossbarInput;
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class CaptureJobs : public JobsOnTheStack, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureJobs, TheFileHoldsWhatTheBoxSentWithTheJobsSettings) {
  const CaptureCase& c = GetParam();
  destinationPath = Path(c.destination == KIND_MPEG_FILE ? "capture.mpg" : "capture.avi");
  JobRequest job = Job(c.source, c.destination);
  job.Encoder = c.encoder;
  job.DvType2 = c.dvType2;

  // Prepared only: the input and the tee, no file, the graph stopped.
  ASSERT_TRUE(Prepare(job, false)) << Messages();
  EXPECT_TRUE(controller->TeeSourcePin && controller->Tee);
  EXPECT_FALSE(controller->Writer);
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_EQ(controller->RunStartTick, 0u);
  EXPECT_EQ(RoutedVideoInput(), c.crossbarInput);
  EXPECT_EQ(dialog.status, "Ready") << "every status scope gives the pane back";
  EXPECT_NE(std::find(dialog.statusShown.begin(), dialog.statusShown.end(), "Initializing capture..."),
            dialog.statusShown.end());

  const std::size_t bytes = c.destination == KIND_MPEG_FILE ? 400'000 : 12 * kDvWireFrame;
  RunJob(job, [&] { return boxview::CapturedSinceStart(Box()).size() >= bytes; });
  EXPECT_TRUE(dialog.messages.empty()) << Messages();
  // Stopped: the file branch is gone, the input side and the tee stay.
  EXPECT_FALSE(controller->Writer || controller->CapturePin);
  EXPECT_TRUE(controller->TeeSourcePin);
  EXPECT_EQ(State(), State_Stopped);

  const Bytes file = ReadFile(destinationPath);
  const Bytes sent = boxview::CapturedSinceStart(Box());
  if (c.destination == KIND_MPEG_FILE) {
    // From the capture's first byte, in order and whole; what was on its way at the stop may
    // be missing at the end.
    ASSERT_GE(file.size(), 100'000u);
    EXPECT_TRUE(StartsWith(sent, file)) << "not the box's bytes: " << file.size() << " of " << sent.size();
    const streamcheck::MpegReport report = streamcheck::CheckMpegStream(file);
    EXPECT_TRUE(report.ok()) << report.Describe();
    EXPECT_EQ(report.version, static_cast<unsigned>(c.encoder.StreamType));
    ASSERT_TRUE(report.video.sequence);
    EXPECT_EQ(report.video.sequence->width, static_cast<unsigned>(c.encoder.Width));
    EXPECT_EQ(report.video.sequence->height, static_cast<unsigned>(c.encoder.Height));
    // The box took the job's settings.
    const boxview::EncoderSeen seen = boxview::Encoder(Box());
    EXPECT_EQ(seen.streamType, static_cast<std::uint32_t>(c.encoder.StreamType));
    EXPECT_EQ(seen.width, static_cast<std::uint32_t>(c.encoder.Width));
    EXPECT_EQ(seen.height, static_cast<std::uint32_t>(c.encoder.Height));
    EXPECT_EQ(seen.vbr, static_cast<std::uint32_t>(c.encoder.VbrEnabled));
    EXPECT_EQ(seen.bitRate, static_cast<std::uint32_t>(c.encoder.BitRate));
    if (c.encoder.VbrEnabled) {
      EXPECT_EQ(seen.peakBitRate, static_cast<std::uint32_t>(c.encoder.PeakBitRate));
    }
    EXPECT_EQ(seen.sampleRate, kSampleRates[c.encoder.SampleRateIndex]);
    EXPECT_EQ(seen.audioBitRate, kAudioBitRates[c.encoder.AudioBitRateIndex]);
  } else {
    ASSERT_GT(file.size(), 12u);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 4, "RIFF") &&
                std::equal(file.begin() + 8, file.begin() + 12, "AVI "));
    const avcheck::DecodeReport report = avcheck::Decode(file);
    EXPECT_TRUE(report.ok()) << report.Describe();
    EXPECT_GE(report.pictures, 4u);
    if (c.dvType2) {
      EXPECT_GT(report.audioFrames, 0u) << "the type-2 file's audio stream";
    } else {
      // Type 1 keeps the box's frames as they came.
      ASSERT_GE(sent.size(), 2 * kDvWireFrame);
      const auto frame = sent.begin() + static_cast<std::ptrdiff_t>(kDvWireFrame);
      EXPECT_NE(std::search(file.begin(), file.end(), frame, frame + kDvFrame), file.end());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, CaptureJobs,
    ::testing::Values(
        CaptureCase{"CompositeToMpeg2Vbr", KIND_COMPOSITE, KIND_MPEG_FILE, Mpeg2Settings(), true, PhysConn_Video_Composite},
        CaptureCase{"SVideoToMpeg1Cbr", KIND_SVIDEO, KIND_MPEG_FILE, Mpeg1Settings(), true, PhysConn_Video_SVideo},
        CaptureCase{"DvCameraToDvType1", KIND_DV_CAMERA, KIND_DV_FILE, {}, false, PhysConn_Video_1394},
        CaptureCase{"DvCameraToDvType2", KIND_DV_CAMERA, KIND_DV_FILE, {}, true, PhysConn_Video_1394}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Files played out through the box --------------------------------------------------------------

struct PlayOutCase {
  const char* name;
  int source;
  int destination;
};

void PrintTo(const PlayOutCase& c, std::ostream* os) { *os << c.name; }

class PlayOutJobs : public JobsOnTheStack, public ::testing::WithParamInterface<PlayOutCase> {};

TEST_P(PlayOutJobs, TheBoxPlaysTheFile) {
  const PlayOutCase& c = GetParam();
  const Bytes file = c.source == KIND_MPEG_FILE ? MakeSourceFile(KIND_MPEG_FILE, "source.mpg")
                                                : MakeSourceFile(KIND_DV_FILE, "source.avi", false);
  ASSERT_FALSE(file.empty());
  JobRequest job = Job(c.source, c.destination);
  ASSERT_TRUE(Prepare(job, false)) << Messages();
  // The capture branch of the job before has gone; the file waits at its start.
  EXPECT_FALSE(controller->TeeSourcePin || controller->Tee);
  EXPECT_TRUE(controller->FileSource);
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_FALSE(controller->IsFileToDevice());

  const std::size_t frames = 4;
  const std::uint64_t bytes = c.source == KIND_MPEG_FILE ? file.size() : frames * kDvFrame;
  ASSERT_TRUE(Prepare(job, true)) << Messages();
  EXPECT_NE(controller->RunStartTick, 0u);
  ASSERT_TRUE(Pump([&] { return boxview::PlayedSinceStart(Box()).size() >= bytes; }, kLongWait))
      << "played " << boxview::PlayedSinceStart(Box()).size();
  ASSERT_TRUE(Prepare(job, false));
  const Bytes played = boxview::PlayedSinceStart(Box());
  if (c.source == KIND_MPEG_FILE) {
    EXPECT_TRUE(StartsWith(played, file)) << "played " << played.size() << " of " << file.size();
  } else {
    for (std::size_t i = 0; i < frames; ++i) {
      const auto frame = played.begin() + static_cast<std::ptrdiff_t>(i * kDvFrame);
      const streamcheck::DvFrameReport dv = streamcheck::CheckDvFrame(std::span(&*frame, kDvFrame));
      EXPECT_TRUE(dv.ok()) << "frame " << i << ": " << dv.error;
      EXPECT_NE(std::search(file.begin(), file.end(), frame, frame + kDvFrame), file.end()) << "frame " << i;
    }
  }
  EXPECT_TRUE(dialog.messages.empty()) << Messages();
}

INSTANTIATE_TEST_SUITE_P(Jobs, PlayOutJobs,
                         ::testing::Values(PlayOutCase{"MpegFileToComposite", KIND_MPEG_FILE, KIND_COMPOSITE},
                                           PlayOutCase{"DvFileToSVideo", KIND_DV_FILE, KIND_SVIDEO},
                                           PlayOutCase{"DvFileToDvCamera", KIND_DV_FILE, KIND_DV_CAMERA}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobsOnTheStack, ALiveInputGoesToTheBoxsOutputWithNothingToRun) {
  JobRequest job = Job(KIND_COMPOSITE, KIND_SVIDEO);
  for (bool running : {false, true}) {
    SCOPED_TRACE(running);
    ASSERT_TRUE(Prepare(job, running)) << Messages();
    // The crossbar feeds the device, which loops its input through to its output by itself.
    ComPtr<IPin> peer;
    EXPECT_EQ(controller->AnalogInPin->ConnectedTo(peer.Put()), S_OK);
    EXPECT_FALSE(controller->TeeSourcePin || controller->FileSource || controller->Writer);
    EXPECT_EQ(State(), State_Stopped);
    EXPECT_EQ(controller->RunStartTick, 0u);
  }
  EXPECT_TRUE(dialog.messages.empty()) << Messages();
}

TEST_F(JobsOnTheStack, ADvFileIsConvertedToAnMpegFileByTheBox) {
  MakeSourceFile(KIND_DV_FILE, "source.avi");
  destinationPath = Path("converted.mpg");
  JobRequest job = Job(KIND_DV_FILE, KIND_MPEG_FILE);
  job.Preview = true;  // MPEG-2: allowed, but a conversion shows it only while it runs
  ASSERT_TRUE(Prepare(job, false)) << Messages();
  EXPECT_TRUE(controller->IsFileToDevice());
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_FALSE(controller->VideoWindow);
  job.Preview = false;
  RunJob(job, [&] { return boxview::CapturedSinceStart(Box()).size() >= 200'000; });
  EXPECT_TRUE(dialog.messages.empty()) << Messages();
  EXPECT_FALSE(boxview::ConvertedDv(Box()).empty()) << "the box took the file's DV";
  EXPECT_EQ(boxview::Encoder(Box()).transcodeNoPreview, 1u) << "no preview: the conversion flag";
  const Bytes file = ReadFile(destinationPath);
  ASSERT_GE(file.size(), 100'000u);
  EXPECT_TRUE(StartsWith(boxview::CapturedSinceStart(Box()), file));
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(file);
  EXPECT_TRUE(report.ok()) << report.Describe();
  EXPECT_EQ(report.version, 2u);

  // The next job from a live input takes the conversion down first.
  destinationPath = Path("after.mpg");
  JobRequest live = Job(KIND_COMPOSITE, KIND_MPEG_FILE);
  ASSERT_TRUE(Prepare(live, false)) << Messages();
  EXPECT_FALSE(controller->FileSource);
  EXPECT_FALSE(controller->IsFileToDevice());
  EXPECT_EQ(Count(u"Async File Reader"), 0u);
}

// ---- Previews --------------------------------------------------------------------------------------

TEST_F(JobsOnTheStack, AnSVideoCaptureWithPreviewShowsTheBarsAndRecordsWhatTheBoxSent) {
  destinationPath = Path("preview.mpg");
  JobRequest job = Job(KIND_SVIDEO, KIND_MPEG_FILE);
  job.Preview = true;
  // Prepared: the preview runs on its own, with no file.
  ASSERT_TRUE(Prepare(job, false)) << Messages();
  EXPECT_TRUE(job.Preview);
  ASSERT_TRUE(controller->VideoWindow && controller->Renderer);
  EXPECT_EQ(State(), State_Running);
  EXPECT_FALSE(controller->Writer);
  ExpectBars(WaitPictures(2));

  // Started: the file joins the running preview; stopped: the preview runs on.
  const std::size_t fileStart = boxview::CaptureStarts(Box());
  ASSERT_TRUE(Prepare(job, true)) << Messages();
  EXPECT_NE(controller->RunStartTick, 0u);
  ASSERT_TRUE(controller->Writer && controller->VideoWindow);
  ASSERT_TRUE(Pump([&] { return boxview::CapturedSinceStart(Box()).size() >= 400'000; }, kLongWait));
  ExpectBars(WaitPictures(WaitPictures(1).pictures + 2));
  ASSERT_TRUE(Prepare(job, false)) << Messages();
  EXPECT_FALSE(controller->Writer);
  EXPECT_TRUE(controller->VideoWindow);
  EXPECT_EQ(State(), State_Running);
  EXPECT_TRUE(dialog.messages.empty()) << Messages();

  const Bytes file = ReadFile(destinationPath);
  ASSERT_GE(file.size(), 100'000u);
  // The box started again when the file joined and once more when it left: the file holds what
  // it sent in between, from the first byte.
  EXPECT_TRUE(StartsWith(boxview::CapturedFromStart(Box(), fileStart), file)) << "not the box's bytes";
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(file);
  EXPECT_TRUE(report.ok()) << report.Describe();
}

TEST_F(JobsOnTheStack, ThePreviewSwitchesTheBoxLineOnAndGivesTheUsersSettingBack) {
  // A job without a preview while nothing was saved leaves the user's setting alone.
  SetBoxLineSwitch(1);
  destinationPath = Path("mixer.mpg");
  JobRequest plain = Job(KIND_COMPOSITE, KIND_MPEG_FILE);
  ASSERT_TRUE(Prepare(plain, false));
  EXPECT_EQ(BoxLineSwitch(), std::vector<std::uint32_t>{1});

  // The user's own "off": on for the preview, through every rebuild, and back at the end.
  SetBoxLineSwitch(0);
  JobRequest job = Job(KIND_COMPOSITE, KIND_MPEG_FILE);
  job.Preview = true;
  for (bool running : {false, true, false}) {
    SCOPED_TRACE(running);
    ASSERT_TRUE(Prepare(job, running)) << Messages();
    ASSERT_TRUE(controller->VideoWindow);
    EXPECT_EQ(BoxLineSwitch(), std::vector<std::uint32_t>{1});
  }
  // A preview the destination does not allow (MPEG-1 at 44.1 kHz) is turned off: the line too.
  job.Encoder = Mpeg1Settings();
  ASSERT_TRUE(Prepare(job, false)) << Messages();
  EXPECT_FALSE(job.Preview);
  EXPECT_FALSE(controller->VideoWindow);
  EXPECT_EQ(BoxLineSwitch(), std::vector<std::uint32_t>{0});
  // And it stays the user's when the next preview ends with the program.
  SetBoxLineSwitch(0);
  job = Job(KIND_COMPOSITE, KIND_DV_FILE);
  job.Preview = true;
  ASSERT_TRUE(Prepare(job, false)) << Messages();
  EXPECT_EQ(BoxLineSwitch(), std::vector<std::uint32_t>{1});
  controller->Shutdown();
  EXPECT_EQ(BoxLineSwitch(), std::vector<std::uint32_t>{0});
}

TEST_F(JobsOnTheStack, APreviewThatCannotBeBuiltIsReportedOnceTheJobIsSetUp) {
  // A system without a DV decoder: the DV preview cannot be built.
  ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "CLSID\\{B1B77C00-C3E4-11CF-AF79-00AA00B67A42}"), ERROR_SUCCESS);
  SetBoxLineSwitch(0);
  destinationPath = Path("no-preview.avi");
  JobRequest job = Job(KIND_COMPOSITE, KIND_DV_FILE);
  job.Preview = true;
  // The dialog answers the failure by switching the preview off and preparing the job again;
  // by then the first call has finished: every status scope has ended.
  std::vector<std::string> statusAtEvent;
  bool nestedResult = false;
  dialog.onEvent = [&](LONG code) {
    if (code != EC_PREVIEW_FAILED) return;
    statusAtEvent.emplace_back(dialog.status.GetString());
    JobRequest again = Job(KIND_COMPOSITE, KIND_DV_FILE);
    nestedResult = controller->PrepareJob(&again);
  };
  ASSERT_TRUE(Prepare(job, false)) << "the job goes on without a preview";
  ASSERT_EQ(dialog.messages.size(), 1u);
  EXPECT_EQ(dialog.messages[0], "Unable to preview video playback. Please install an authorized DVD software player "
                                "as there is no MPEG2 decoder found in your system.");
  EXPECT_EQ(statusAtEvent, std::vector<std::string>{"Ready"});
  EXPECT_TRUE(nestedResult);
  EXPECT_FALSE(controller->VideoWindow);
  EXPECT_TRUE(controller->TeeSourcePin);
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_EQ(BoxLineSwitch(), std::vector<std::uint32_t>{0}) << "no preview, the user's setting";
}

struct PcPlaybackCase {
  const char* name;
  int source;
  bool useVmr9;
};

void PrintTo(const PcPlaybackCase& c, std::ostream* os) { *os << c.name; }

class PcPlaybackJobs : public JobsOnTheStack, public ::testing::WithParamInterface<PcPlaybackCase> {};

TEST_P(PcPlaybackJobs, TheFilePlaysOnTheComputerAndTheDeviceGraphComesBack) {
  const PcPlaybackCase& c = GetParam();
  MakeSourceFile(c.source == KIND_MPEG_FILE ? KIND_MPEG_FILE : KIND_DV_FILE,
                 c.source == KIND_MPEG_FILE ? "source.mpg" : "source.avi");
  JobRequest job = Job(c.source, KIND_PC_PREVIEW);
  job.UseVmr9 = c.useVmr9;
  // Prepared: the playback graph, stopped at the start; the device's filter is out of it.
  ASSERT_TRUE(Prepare(job, false)) << Messages();
  EXPECT_TRUE(controller->PlaybackGraphBuilt);
  EXPECT_EQ(Count(u"KS Capture") + Count(u"Capture"), 0u);
  EXPECT_EQ(State(), State_Stopped);
  const auto names = Filters();
  // Started: the same graph runs and shows the box's bars.
  ASSERT_TRUE(Prepare(job, true)) << Messages();
  EXPECT_EQ(Filters(), names);
  EXPECT_NE(controller->RunStartTick, 0u);
  // A slow machine makes the renderer drop late pictures: one is enough.
  ExpectBars(WaitPictures(1));
  ASSERT_TRUE(Prepare(job, false));
  EXPECT_TRUE(dialog.messages.empty()) << Messages();

  // A capture job afterwards: the capture filter is back and the file holds the box's bytes.
  destinationPath = Path("after.mpg");
  JobRequest capture = Job(KIND_COMPOSITE, KIND_MPEG_FILE);
  RunJob(capture, [&] { return boxview::CapturedSinceStart(Box()).size() >= 300'000; });
  EXPECT_FALSE(controller->PlaybackGraphBuilt);
  EXPECT_EQ(Count(u"KS Capture"), 1u);
  const Bytes file = ReadFile(destinationPath);
  ASSERT_GE(file.size(), 100'000u);
  EXPECT_TRUE(StartsWith(boxview::CapturedSinceStart(Box()), file));
  EXPECT_TRUE(dialog.messages.empty()) << Messages();
}

INSTANTIATE_TEST_SUITE_P(Jobs, PcPlaybackJobs,
                         ::testing::Values(PcPlaybackCase{"MpegFile", KIND_MPEG_FILE, false},
                                           PcPlaybackCase{"DvFileOnVmr9", KIND_DV_FILE, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Failures -------------------------------------------------------------------------------------

TEST_F(JobsOnTheStack, AFileSourceThatIsNoFileFailsAndSaysSoOnlyOnStart) {
  const std::string empty = Path("100% empty.mpg");  // a '%' in the name stays a '%'
  std::ofstream(empty).close();
  struct Case {
    std::string path;
    bool running;
    bool message;
  } cases[] = {
      {"", true, false}, {empty, false, false}, {empty, true, true}, {Path("missing.dv.avi"), true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.running ? " running" : ""));
    dialog.messages.clear();
    sourcePath = c.path;
    JobRequest job = Job(KIND_MPEG_FILE, KIND_COMPOSITE);
    EXPECT_FALSE(Prepare(job, c.running));
    ASSERT_EQ(dialog.messages.size(), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_EQ(dialog.messages[0], "The file specified is not a valid file for playback:\n\n" + c.path +
                                        "\n\nPlease recapture this file or select another one.");
    }
    EXPECT_FALSE(controller->FileSource || controller->TeeSourcePin);
  }
  // A null path reads as empty.
  JobRequest job = Job(KIND_DV_FILE, KIND_COMPOSITE);
  job.SourcePath = nullptr;
  dialog.messages.clear();
  EXPECT_FALSE(Prepare(job, true));
  EXPECT_TRUE(dialog.messages.empty());
}

TEST_F(JobsOnTheStack, RecordingWithoutAFileIsRefused) {
  JobRequest job = Job(KIND_COMPOSITE, KIND_MPEG_FILE);
  job.DestinationPath = "";
  ASSERT_TRUE(Prepare(job, false));
  EXPECT_FALSE(Prepare(job, true));
  ASSERT_EQ(dialog.messages.size(), 1u);
  EXPECT_EQ(dialog.messages[0], "Unable to initialize recording.");
  EXPECT_EQ(controller->RunStartTick, 0u);
  EXPECT_EQ(State(), State_Stopped);
  // Tee and input stay for the next try.
  EXPECT_TRUE(controller->TeeSourcePin);
}

TEST_F(JobsOnTheStack, GraphEventsWaitUntilTheJobIsPrepared) {
  // A failure's message box runs the message loop; an event the graph raises meanwhile is
  // handled once PrepareJob is over, never inside it.
  ComPtr<IMediaEventSink> sink;
  ASSERT_EQ(controller->Graph->QueryInterface(IID_IMediaEventSink, sink.PutVoid()), S_OK);
  constexpr LONG kEvent = EC_USER + 7;
  bool sawDuringBox = false;
  dialog.whileBoxShows = [&] {
    sink->Notify(kEvent, 0, 0);
    Pump(nullptr, kSecond / 2);
    sawDuringBox = std::count(dialog.events.begin(), dialog.events.end(), kEvent) > 0;
  };
  JobRequest job = Job(KIND_COMPOSITE, KIND_MPEG_FILE);
  job.DestinationPath = "";
  EXPECT_FALSE(Prepare(job, true));
  ASSERT_EQ(dialog.messages.size(), 1u);
  EXPECT_FALSE(sawDuringBox);
  EXPECT_TRUE(Pump([&] { return std::count(dialog.events.begin(), dialog.events.end(), kEvent) > 0; }, kLongWait));
}

TEST_F(JobsOnTheStack, DescribeJobNamesTheJob) {
  struct Case {
    int source, destination;
    const char* text;
  } cases[] = {
      {KIND_COMPOSITE, KIND_MPEG_FILE, "Capture video from Composite input to MPEG file"},
      {KIND_DV_CAMERA, KIND_DV_FILE, "Capture video from DV Camera input to DV file"},
      {KIND_SVIDEO, KIND_DV_FILE, "Capture video from S-Video input to DV file"},
      {KIND_DV_FILE, KIND_MPEG_FILE, "Convert DV file to MPEG file"},
      {KIND_MPEG_FILE, KIND_COMPOSITE, "Play MPEG file to Composite output"},
      {KIND_DV_FILE, KIND_DV_CAMERA, "Play DV file to DV Camera output"},
      {KIND_DV_FILE, KIND_PC_PREVIEW, "Play DV file to PC Preview output"},
      {-1, KIND_MPEG_FILE, ""},
      {KIND_COMPOSITE, -1, ""},
  };
  for (const auto& c : cases) {
    CString text = "old";
    CDeviceController::DescribeJob(c.source, c.destination, text);
    EXPECT_STREQ(text, c.text) << c.source << " -> " << c.destination;
  }
}

// ---- The device comes and goes ------------------------------------------------------------------

TEST_F(JobsOnTheStack, AJobGoesOnAfterTheBoxWasUnpluggedAndPluggedBack) {
  destinationPath = Path("before.mpg");
  JobRequest job = Job(KIND_COMPOSITE, KIND_MPEG_FILE);
  ASSERT_TRUE(Prepare(job, false));
  ASSERT_TRUE(Prepare(job, true)) << Messages();
  ASSERT_TRUE(Pump([&] { return boxview::CapturedSinceStart(Box()).size() >= 100'000; }, kLongWait));
  // Pulled mid-job: the controller closes the graph.
  run->Unplug(0);
  ASSERT_TRUE(Pump([&] { return !controller->Graph; }, kLongWait));
  EXPECT_GE(ReadFile(destinationPath).size(), 1u);

  // Back: the device opens again and the dialog's next job records from it.
  const int readies = dialog.readies;
  run->Replug(0);
  ASSERT_TRUE(Pump([&] { return controller->Graph && !controller->WaitInProgress() && dialog.readies > readies; },
                   kLongWait));
  dialog.messages.clear();
  destinationPath = Path("after.mpg");
  job = Job(KIND_COMPOSITE, KIND_MPEG_FILE);
  RunJob(job, [&] { return boxview::CapturedSinceStart(Box()).size() >= 300'000; });
  EXPECT_TRUE(dialog.messages.empty()) << Messages();
  const Bytes file = ReadFile(destinationPath);
  ASSERT_GE(file.size(), 100'000u);
  EXPECT_TRUE(StartsWith(boxview::CapturedSinceStart(Box()), file));
}

TEST_F(JobsOnTheStack, AJobRunsOnTheSecondBoxAlone) {
  const std::size_t firstStarts = boxview::CaptureStarts(Box(0));
  PlugAndOpen();
  ASSERT_EQ(controller->Devices.size(), 2u);
  ASSERT_EQ(controller->CurrentDevice, controller->Devices.back());
  destinationPath = Path("second.mpg");
  JobRequest job = Job(KIND_COMPOSITE, KIND_MPEG_FILE);
  RunJob(job, [&] { return boxview::CapturedSinceStart(Box(1)).size() >= 300'000; });
  EXPECT_TRUE(dialog.messages.empty()) << Messages();
  const Bytes file = ReadFile(destinationPath);
  ASSERT_GE(file.size(), 100'000u);
  EXPECT_TRUE(StartsWith(boxview::CapturedSinceStart(Box(1)), file));
  EXPECT_EQ(boxview::CaptureStarts(Box(0)), firstStarts) << "the first box never started";
  EXPECT_EQ(boxview::Encoder(Box(1)).width, 720u);
}

}  // namespace
