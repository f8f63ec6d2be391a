// The capture streams (MPEG capture, analog video in, DV capture): opens and their refusals,
// control and data requests, the state changes with what they send to the box, the drain and
// transcode hand-shakes, and the faults the capture side guards against.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "driver/capture_stream.h"
#include "driver/device.h"
#include "driver/private_props.h"
#include "driver/stream_formats.h"
#include "platform/dshow/uuids.h"
#include "tests/capture/capture_rig.h"

namespace {

using captest::AnalogFormat;
using captest::CaptureRig;
using captest::DvFormat;
using captest::FakeDrainThread;
using captest::FakeTranscodeThread;
using captest::kVendorB0Event;
using captest::MpegFormat;
using drvtest::TestStream;

// Used together with PlaybackOpen, this rate lets an MPEG capture open become a conversion. The
// 6,000,000 of MpegRenderOpen gets the same open refused.
constexpr ULONG kDvRenderRate = 25'000'000;

class CaptureStreamTest : public ::testing::Test {
 protected:
  AdapterContext* ctx() { return rig.ctx(); }
  // Analog video in, then the MPEG capture pin: the preview and capture graph's order.
  TestStream* OpenMpeg() {
    // The input goes first because an MPEG capture open with no input open is refused.
    analog = rig.MustOpen(StreamAnalogIn, AnalogFormat());
    return rig.MustOpen(StreamMpegCapture, MpegFormat(MEDIASUBTYPE_MPEG2_PROGRAM));
  }
  // A DV render stream open as the render side leaves it for a conversion.
  void DvRenderOpen() {
    // Only context fields are written; no render stream object exists. PAL differs from the NTSC
    // the rig sets for capture, so a test can see whether the open copied the render standard.
    ctx()->RenderOpenCount = 1;
    ctx()->RenderBitRate = kDvRenderRate;
    ctx()->RenderStandard = KS_AnalogVideo_PAL_B;
    WriteFlag(&ctx()->PlaybackOpen, 1);
  }
  // Drops the standard option commands, so that the expected sequences hold only the steps whose
  // order matters to the tests.
  std::vector<ULONG> Codes() {
    auto events = rig.Events();
    events.erase(std::remove_if(events.begin(), events.end(),
                                [](ULONG e) { return e == CMD_STANDARD_OPTION; }),
                 events.end());
    return events;
  }
  size_t Count(ULONG event) {
    auto events = rig.Events();
    return static_cast<size_t>(std::count(events.begin(), events.end(), event));
  }
  // Returns a pointer into `all`, which must outlive it, or null when the request has not
  // completed. Searching by request is needed because a state change can complete several requests
  // in one call.
  drvtest::Completion* Completed(std::vector<drvtest::Completion>& all, PHW_STREAM_REQUEST_BLOCK srb) {
    for (auto& c : all)
      if (c.srb == srb) return &c;
    return nullptr;
  }

  CaptureRig rig;
  TestStream* analog = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Opens

struct OpenCase {
  const char* name;
  // Prepares a rig used for this case alone. The counters are sampled after it has run, so the
  // streams it opens do not disturb the comparison.
  void (*before)(CaptureRig&);
  ULONG stream;
  std::vector<UCHAR> (*format)();
  NTSTATUS expected;
};

std::vector<UCHAR> Mpeg2() { return MpegFormat(MEDIASUBTYPE_MPEG2_PROGRAM); }
std::vector<UCHAR> Mpeg1() { return MpegFormat(MEDIASUBTYPE_MPEG1System); }
// An empty vector reaches the driver as a null format pointer.
std::vector<UCHAR> NoFormat() { return {}; }
std::vector<UCHAR> ShortMpeg() {
  auto f = Mpeg2();
  // The buffer itself keeps its full 64 bytes with valid identifiers. Only the declared size
  // shrinks, so the refusal must come from checking FormatSize before the identifiers are looked
  // at.
  reinterpret_cast<KSDATAFORMAT*>(f.data())->FormatSize = 32;  // the identifiers lie beyond it
  return f;
}
std::vector<UCHAR> DvAsMpeg() {
  // Size, major type and specifier equal those of DvFormat; the subtype alone is wrong, so this
  // case shows that the DV open checks it.
  return captest::Format(96, MEDIATYPE_Interleaved, MEDIASUBTYPE_MPEG2_PROGRAM, FORMAT_DvInfo);
}
void Nothing(CaptureRig&) {}
void AnalogOpen(CaptureRig& rig) { rig.MustOpen(StreamAnalogIn, AnalogFormat()); }
void MpegOpen(CaptureRig& rig) {
  AnalogOpen(rig);
  rig.MustOpen(StreamMpegCapture, Mpeg2());
}
void MpegRenderOpen(CaptureRig& rig) {
  // Leaves PlaybackOpen alone and sets a rate far below the DV one, so the render side counts as
  // open but offers nothing to convert.
  rig.ctx()->RenderOpenCount = 1;
  rig.ctx()->RenderBitRate = 6'000'000;
}
void MpegRenderAndAnalog(CaptureRig& rig) {
  AnalogOpen(rig);
  MpegRenderOpen(rig);
}

TEST(CaptureOpen, RefusalsLeaveNothingCounted) {
  const OpenCase cases[] = {
      {"MPEG capture with no input open", Nothing, StreamMpegCapture, Mpeg2, STATUS_UNSUCCESSFUL},
      {"MPEG capture without a format", AnalogOpen, StreamMpegCapture, NoFormat, STATUS_UNSUCCESSFUL},
      {"MPEG capture with a short format", AnalogOpen, StreamMpegCapture, ShortMpeg, STATUS_UNSUCCESSFUL},
      {"MPEG capture with a DV format", AnalogOpen, StreamMpegCapture, DvFormat, STATUS_UNSUCCESSFUL},
      {"second capture stream", MpegOpen, StreamDvCapture, DvFormat, STATUS_UNSUCCESSFUL},
      {"MPEG capture from the MPEG render stream", MpegRenderOpen, StreamMpegCapture, Mpeg2,
       STATUS_UNSUCCESSFUL},
      {"DV capture with no analog input", Nothing, StreamDvCapture, DvFormat, STATUS_UNSUCCESSFUL},
      {"DV capture with an MPEG subtype", AnalogOpen, StreamDvCapture, DvAsMpeg, STATUS_UNSUCCESSFUL},
      {"DV capture while rendering", MpegRenderAndAnalog, StreamDvCapture, DvFormat, STATUS_UNSUCCESSFUL},
      {"analog in with a DV format", Nothing, StreamAnalogIn, DvFormat, STATUS_UNSUCCESSFUL},
      {"analog in while rendering", MpegRenderOpen, StreamAnalogIn, AnalogFormat, STATUS_UNSUCCESSFUL},
      {"stream 5", Nothing, 5, Mpeg2, STATUS_INVALID_PARAMETER},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRig fresh;
    c.before(fresh);
    const LONG captures = fresh.ctx()->CaptureOpenCount;
    const ULONG analogIn = fresh.ctx()->AnalogInOpen;
    // Starts as success, so an open that never set a status would fail the comparison: all the
    // expected values are errors.
    NTSTATUS status = STATUS_SUCCESS;
    TestStream* s = fresh.Open(c.stream, c.format(), &status);
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(fresh.ctx()->CaptureOpenCount, captures);
    EXPECT_EQ(fresh.ctx()->AnalogInOpen, analogIn);
    // The per-stream count may only be indexed below kStreamCount. A refused open must also leave
    // the extension and the routine pointers empty, as Open handed them over.
    if (c.stream < kStreamCount) {
      EXPECT_EQ(fresh.ctx()->StreamOpenCount[c.stream], 0u);
      EXPECT_EQ(s->context.StreamObject, nullptr);
      EXPECT_EQ(s->object.ReceiveControlPacket, nullptr);
    }
  }
}

TEST_F(CaptureStreamTest, MpegOpenSetsTheModeStartsTheEncoderAndTakesTheTemplate) {
  TestStream* s = OpenMpeg();
  EXPECT_EQ(ctx()->CaptureOpenCount, 1);
  EXPECT_EQ(ctx()->AnalogInOpen, 1u);
  EXPECT_EQ(ctx()->StreamOpenCount[StreamMpegCapture], 1u);
  EXPECT_EQ(ReadFlag(&ctx()->Transcoding), 0);
  EXPECT_EQ(s->context.Adapter, ctx());
  EXPECT_EQ(s->context.StreamObject, &s->object);
  const HW_STREAM_OBJECT& t = StreamTemplates[StreamMpegCapture].hwStreamObject;
  // The open copies the routines from the stream's template into the object. The port calls
  // through these pointers, so without them no later request would reach the stream.
  EXPECT_EQ(s->object.ReceiveDataPacket, t.ReceiveDataPacket);
  EXPECT_EQ(s->object.ReceiveControlPacket, t.ReceiveControlPacket);
  EXPECT_EQ(s->object.Pio, t.Pio);
  EXPECT_EQ(analog->object.ReceiveControlPacket, StreamTemplates[StreamAnalogIn].hwStreamObject.ReceiveControlPacket);

  // The log still goes back to the building of the rig, so this single mode command stands for
  // both opens together.
  auto modes = rig.Sent(CMD_SET_MODE);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].Args[0], 0x00u) << "analog encode";
  auto configs = rig.Sent(CMD_ENCODER_CONFIG);
  ASSERT_FALSE(configs.empty());
  // The last configuration is the one checked because an encoder start can send more than one;
  // with Layer II audio another block goes out first.
  EXPECT_EQ(configs.back().Args[0], 2u) << "the encoder's MPEG-2 program stream";

  // The MPEG-1 subtype is taken whatever the encoder is set to.
  rig.Close(s);
  EXPECT_EQ(ctx()->CaptureOpenCount, 0);
  // The subtype is accepted but does not change the setting: the stream type is still 2 after an
  // MPEG-1 open.
  rig.MustOpen(StreamMpegCapture, Mpeg1());
  EXPECT_EQ(ctx()->CaptureStreamType, 2u);
}

TEST_F(CaptureStreamTest, DvCaptureNeedsAHighSpeedConnection) {
  // A packet size of 64 leaves HighSpeed at 0, and 512 further down sets it to 1. Everything else
  // stays the same, so the connection alone decides the two opens.
  rig.Reconfigure(64);
  ASSERT_EQ(ctx()->HighSpeed, 0);
  rig.MustOpen(StreamAnalogIn, AnalogFormat());
  // The log is emptied after the analog open, so the check below proves that the refusal comes
  // before any command is sent.
  rig.ClearEvents();
  NTSTATUS status = STATUS_SUCCESS;
  rig.Open(StreamDvCapture, DvFormat(), &status);
  EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(rig.Events().empty());

  rig.Reconfigure(512);
  ASSERT_EQ(ctx()->HighSpeed, 1);
  // Set before the open because the encoder start takes the frame height from it: PAL gives the
  // 576 lines expected below.
  ctx()->CaptureStandard = KS_AnalogVideo_PAL_B;
  rig.MustOpen(StreamDvCapture, DvFormat());
  EXPECT_EQ(ctx()->CaptureStreamType, 5u);
  auto modes = rig.Sent(CMD_SET_MODE);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].Args[0], 0x0Au) << "DV capture from the DV input";
  EXPECT_EQ(modes[0].Args[1], 1u);
  auto configs = rig.Sent(CMD_ENCODER_CONFIG);
  ASSERT_FALSE(configs.empty());
  EXPECT_EQ(configs.back().Args[0], 5u);
  EXPECT_EQ(configs.back().Args[2], 720u);
  EXPECT_EQ(configs.back().Args[3], 576u);
}

// A DV open whose encoder start fails must not leave the DV type behind: every later encoder
// start would configure DV and the stream-type setting would be ignored.
TEST_F(CaptureStreamTest, FailedDvOpenRestoresTheStreamType) {
  rig.MustOpen(StreamAnalogIn, AnalogFormat());
  // The encoder configuration is refused, so the open fails after it has already switched the
  // stream type to DV. That is the point where the type has to be put back.
  rig.RefuseCommand(CMD_ENCODER_CONFIG);
  NTSTATUS status = STATUS_SUCCESS;
  rig.Open(StreamDvCapture, DvFormat(), &status);
  EXPECT_FALSE(NT_SUCCESS(status));
  EXPECT_EQ(ctx()->CaptureStreamType, 2u);
  EXPECT_EQ(ctx()->CaptureOpenCount, 0);
  EXPECT_EQ(ctx()->StreamOpenCount[StreamDvCapture], 0u);

  rig.RefuseCommand(0);
  rig.ClearEvents();
  // The analog input is still open here and does not count as busy. The restart sends the stream
  // type from the context, so a DV value left behind would show up as 5 in place of 2.
  ASSERT_EQ(RestartEncoderIfIdle(ctx()), STATUS_SUCCESS);
  auto configs = rig.Sent(CMD_ENCODER_CONFIG);
  ASSERT_FALSE(configs.empty());
  EXPECT_EQ(configs.back().Args[0], 2u);
}

// An encoder configuration set while no capture stream was open is applied at the capture open;
// when it fails, the open reports it and is undone, so the port and the driver agree that the
// stream is not open.
TEST_F(CaptureStreamTest, PendingEncoderConfigIsAppliedAtTheCaptureOpen) {
  ctx()->PendingEncoderConfig.Valid = 1;
  // The mask names the fields to apply, so the zeros in the rest of the configuration are not
  // taken as settings.
  ctx()->PendingEncoderConfig.Mask = ENCODER_FIELD_BITRATE;
  ctx()->PendingEncoderConfig.Config = {};
  ctx()->PendingEncoderConfig.Config.BitRate = 3'500'000;
  rig.MustOpen(StreamAnalogIn, AnalogFormat());
  EXPECT_EQ(ctx()->PendingEncoderConfig.Valid, 1u) << "the analog input is no capture stream";
  rig.MustOpen(StreamMpegCapture, Mpeg2());
  EXPECT_EQ(ctx()->PendingEncoderConfig.Valid, 0u);
  EXPECT_EQ(ctx()->Encoder.BitRate, 3'500'000);
}

TEST(CapturePendingConfig, FailedApplyUndoesTheOpen) {
  CaptureRig other;
  other.MustOpen(StreamAnalogIn, AnalogFormat());
  other.ctx()->PendingEncoderConfig.Valid = 1;
  other.ctx()->PendingEncoderConfig.Mask = ENCODER_FIELD_BITRATE;
  other.ctx()->PendingEncoderConfig.Config = {};
  // The bad value is found only when the open applies it, after the stream has passed its other
  // checks, so the open has counts and an extension to undo.
  other.ctx()->PendingEncoderConfig.Config.BitRate = 100;  // below the minimum
  NTSTATUS status = STATUS_SUCCESS;
  TestStream* s = other.Open(StreamMpegCapture, Mpeg2(), &status);
  EXPECT_EQ(status, STATUS_INVALID_PARAMETER_MIX);
  // The pending configuration is dropped even though it failed. Were it kept, the open further
  // down and each one after it would fail on the same value.
  EXPECT_EQ(other.ctx()->PendingEncoderConfig.Valid, 0u);
  EXPECT_EQ(other.ctx()->StreamOpenCount[StreamMpegCapture], 0u);
  EXPECT_EQ(other.ctx()->CaptureOpenCount, 0);
  EXPECT_EQ(s->context.StreamObject, nullptr);
  // The same open now succeeds, which shows that the failed one left neither a count nor a pending
  // value behind.
  other.MustOpen(StreamMpegCapture, Mpeg2());
  EXPECT_EQ(other.ctx()->CaptureOpenCount, 1);
}

// ---------------------------------------------------------------------------------------------
// Control and data requests

TEST_F(CaptureStreamTest, StateQueryAnswersNoDataInPause) {
  TestStream* s = OpenMpeg();
  HW_STREAM_REQUEST_BLOCK answer{};
  EXPECT_EQ(rig.Control(s, SRB_GET_STREAM_STATE, {}, &answer), STATUS_SUCCESS);
  EXPECT_EQ(answer.CommandData.StreamState, KSSTATE_STOP);

  ASSERT_EQ(rig.SetState(s, KSSTATE_PAUSE), STATUS_SUCCESS);
  answer = {};
  // The state is filled in although the status is not a success: the status tells the caller that
  // a capture pin delivers no data while paused. The 4 bytes reported are the size of the state
  // value.
  EXPECT_EQ(rig.Control(s, SRB_GET_STREAM_STATE, {}, &answer), STATUS_NO_DATA_DETECTED);
  EXPECT_EQ(answer.CommandData.StreamState, KSSTATE_PAUSE);
  EXPECT_EQ(answer.ActualBytesTransferred, 4u);

  // Stream 1 keeps no state and writes nothing.
  answer = {};
  EXPECT_EQ(rig.Control(analog, SRB_GET_STREAM_STATE,
                        [](HW_STREAM_REQUEST_BLOCK& r) { r.CommandData.StreamState = KSSTATE_RUN; }, &answer),
            STATUS_SUCCESS);
  EXPECT_EQ(answer.CommandData.StreamState, KSSTATE_RUN);
  EXPECT_EQ(rig.SetState(analog, KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_EQ(analog->context.State, KSSTATE_STOP);
}

TEST_F(CaptureStreamTest, ControlCommandsRouteOrAreRefused) {
  TestStream* s = OpenMpeg();
  for (TestStream* pin : {s, analog}) {
    EXPECT_EQ(rig.Control(pin, SRB_SET_STREAM_PROPERTY), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(rig.Control(pin, SRB_BEGIN_FLUSH), STATUS_NOT_IMPLEMENTED);
    // An arbitrary value: it is only stored in the extension and compared, not used as a real
    // handle.
    const HANDLE clock = reinterpret_cast<HANDLE>(0x4711);
    EXPECT_EQ(rig.Control(pin, SRB_INDICATE_MASTER_CLOCK,
                          [clock](HW_STREAM_REQUEST_BLOCK& r) { r.CommandData.MasterClockHandle = clock; }),
              STATUS_SUCCESS);
    EXPECT_EQ(pin->context.MasterClock, clock);
  }

  // The framing answer of the capture pin sets the size of its read requests.
  KSPROPERTY property{};
  property.Set = KSPROPSETID_Connection;
  property.Id = KSPROPERTY_CONNECTION_ALLOCATORFRAMING;
  property.Flags = KSPROPERTY_TYPE_GET;
  KSALLOCATOR_FRAMING framing{};
  STREAM_PROPERTY_DESCRIPTOR descriptor{&property, 0, &framing, sizeof(property), sizeof(framing)};
  // 6,000,000 lies in the highest band, at or above 5,000,000, so the frame size offered is
  // 0x8000, the same unit a pause would announce.
  ctx()->Encoder.BitRate = 6'000'000;
  HW_STREAM_REQUEST_BLOCK answer{};
  EXPECT_EQ(rig.Control(s, SRB_GET_STREAM_PROPERTY,
                        [&](HW_STREAM_REQUEST_BLOCK& r) { r.CommandData.PropertyInfo = &descriptor; }, &answer),
            STATUS_SUCCESS);
  EXPECT_EQ(framing.FrameSize, 0x8000u);
  EXPECT_EQ(ctx()->CaptureSrbUnit, 0x8000u);
  // Emptied so that the second answer cannot be mistaken for the first one's 0x8000. The analog
  // input answers 16 and must not touch CaptureSrbUnit, which belongs to the capture pin.
  framing = {};
  EXPECT_EQ(rig.Control(analog, SRB_GET_STREAM_PROPERTY,
                        [&](HW_STREAM_REQUEST_BLOCK& r) { r.CommandData.PropertyInfo = &descriptor; }),
            STATUS_SUCCESS);
  EXPECT_EQ(framing.FrameSize, 16u);
  EXPECT_EQ(ctx()->CaptureSrbUnit, 0x8000u) << "the analog input's framing stores nothing";
}

TEST_F(CaptureStreamTest, ReadsCompleteInStopAndWaitInPause) {
  TestStream* s = OpenMpeg();
  drvtest::TestSrb inStop(ctx(), SRB_READ_DATA, &s->object);
  inStop.header.FrameExtent = 0x4000;
  // A leftover value, to show that a read in stop is not just completed but also marked as holding
  // no data; otherwise the client would take 77 old bytes for captured ones.
  inStop.header.DataUsed = 77;
  drvtest::ClearCompletions();
  s->object.ReceiveDataPacket(inStop.get());
  auto done = drvtest::Completions();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, STATUS_SUCCESS);
  EXPECT_EQ(inStop.header.DataUsed, 0u);

  drvtest::TestSrb write(ctx(), SRB_WRITE_DATA, &s->object);
  drvtest::ClearCompletions();
  s->object.ReceiveDataPacket(write.get());
  ASSERT_EQ(drvtest::Completions().size(), 1u);
  EXPECT_EQ(drvtest::Completions()[0].status, STATUS_NOT_IMPLEMENTED);

  ASSERT_EQ(rig.SetState(s, KSSTATE_PAUSE), STATUS_SUCCESS);
  drvtest::TestSrb inPause(ctx(), SRB_READ_DATA, &s->object);
  // The extent is what the read adds to QueuedCaptureSpace. With one read queued the sum is
  // 0x4000.
  inPause.header.FrameExtent = 0x4000;
  drvtest::ClearCompletions();
  s->object.ReceiveDataPacket(inPause.get());
  EXPECT_TRUE(drvtest::Completions().empty());
  EXPECT_EQ(inPause.srb.Status, STATUS_PENDING);
  EXPECT_EQ(ctx()->DataQueue[StreamMpegCapture].Count, 1);
  EXPECT_EQ(ctx()->QueuedCaptureSpace, 0x4000u);

  // SetState empties the completion log first, so what is read next comes from this stop alone:
  // the state request itself and the read it cancelled. The cancelled one is therefore looked up
  // by its address.
  EXPECT_EQ(rig.SetState(s, KSSTATE_STOP), STATUS_SUCCESS);
  done = drvtest::Completions();
  auto* cancelled = Completed(done, inPause.get());
  ASSERT_NE(cancelled, nullptr);
  EXPECT_EQ(cancelled->status, STATUS_CANCELLED);
  EXPECT_EQ(ctx()->DataQueue[StreamMpegCapture].Count, 0);

  // Stream 1 completes reads and writes at once; other commands are refused.
  for (SRB_COMMAND command : {SRB_READ_DATA, SRB_WRITE_DATA, SRB_GET_STREAM_STATE}) {
    // The state query is a control command sent to the data routine on purpose, and the routine
    // has to refuse it.
    drvtest::TestSrb r(ctx(), command, &analog->object);
    drvtest::ClearCompletions();
    analog->object.ReceiveDataPacket(r.get());
    ASSERT_EQ(drvtest::Completions().size(), 1u);
    EXPECT_EQ(drvtest::Completions()[0].status,
              command == SRB_GET_STREAM_STATE ? STATUS_NOT_IMPLEMENTED : STATUS_SUCCESS);
  }
}

// Control requests of one stream run one at a time: one that arrives while another blocks is
// queued and handled by the owner afterwards, in order.
TEST_F(CaptureStreamTest, ControlRequestsWaitForTheOneBeingHandled) {
  TestStream* s = OpenMpeg();
  ASSERT_EQ(rig.SetState(s, KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(rig.SetState(s, KSSTATE_RUN), STATUS_SUCCESS);
  // Held, so that the pause below stays blocked in its drain until the test lets it go.
  FakeDrainThread drain(ctx(), /*held=*/true);

  drvtest::TestSrb pause(ctx(), SRB_SET_STREAM_STATE, &s->object);
  pause.srb.CommandData.StreamState = KSSTATE_PAUSE;
  drvtest::TestSrb query(ctx(), SRB_GET_STREAM_STATE, &s->object);
  // Both requests are sent straight to the routine, since rig.Control expects a request to be
  // complete when the routine returns, and the query here must not be.
  drvtest::ClearCompletions();
  std::thread owner([&] { s->object.ReceiveControlPacket(pause.get()); });
  // Only once the drain request is visible is the pause known to be in progress. Sending the query
  // earlier could let it run first and answer RUN.
  ASSERT_TRUE(drain.WaitForRequest());
  s->object.ReceiveControlPacket(query.get());
  EXPECT_TRUE(drvtest::Completions().empty()) << "queued behind the pause";
  drain.Release();
  owner.join();

  auto done = drvtest::Completions();
  // Both completions are there after the join because the thread that handled the pause went on to
  // handle the queued query. The query answers PAUSE, the state after the request ahead of it.
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].srb, pause.get());
  EXPECT_EQ(done[0].status, STATUS_SUCCESS);
  EXPECT_EQ(done[1].srb, query.get());
  EXPECT_EQ(done[1].status, STATUS_NO_DATA_DETECTED);
  EXPECT_EQ(query.srb.CommandData.StreamState, KSSTATE_PAUSE);
}

// ---------------------------------------------------------------------------------------------
// Pause: the transfer unit

TEST_F(CaptureStreamTest, PauseAnnouncesTheTransferUnitOfTheBitRate) {
  TestStream* s = OpenMpeg();
  // Each band is tested at both edges: 1,499,999 still gives 0x800 and 1,500,000 gives 0x1000. The
  // lower limit belongs to the band above it.
  const struct {
    LONG rate;
    ULONG unit;
  } cases[] = {{1'000'000, 0x800},   {1'499'999, 0x800},   {1'500'000, 0x1000}, {2'999'999, 0x1000},
               {3'000'000, 0x4000},  {4'999'999, 0x4000},  {5'000'000, 0x8000}, {9'800'000, 0x8000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    // Changed while the stream is open, so each pause must work the unit out again and cannot
    // reuse the one from the previous round.
    ctx()->Encoder.BitRate = c.rate;
    rig.ClearEvents();
    ASSERT_EQ(rig.SetState(s, KSSTATE_PAUSE), STATUS_SUCCESS);
    auto sizes = rig.Sent(CMD_TRANSFER_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].ArgCount, 1u);
    EXPECT_EQ(sizes[0].Args[0], c.unit);
    EXPECT_EQ(ctx()->TransferUnit, c.unit);
    EXPECT_EQ(CaptureTransferUnit(ctx()), c.unit);
    // Pause again changes nothing; stop from pause sends nothing.
    ASSERT_EQ(rig.SetState(s, KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(rig.SetState(s, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(rig.Sent(CMD_TRANSFER_SIZE).size(), 1u);
    // One event for the whole round of pause, pause and stop: only the first pause sends anything.
    EXPECT_EQ(rig.Events().size(), 1u);
  }
}

TEST(CaptureDvPause, AnnouncesOneFrameUnitOfTheStandard) {
  for (ULONG standard : {static_cast<ULONG>(KS_AnalogVideo_NTSC_M), static_cast<ULONG>(KS_AnalogVideo_PAL_B)}) {
    // A new rig for each standard, because the standard has to be in place before the streams are
    // opened.
    CaptureRig dv;
    dv.ctx()->CaptureStandard = standard;
    dv.MustOpen(StreamAnalogIn, AnalogFormat());
    TestStream* s = dv.MustOpen(StreamDvCapture, DvFormat());
    // For MPEG this rate would give 0x800. DV ignores it and takes 0x1D800 (120,832 bytes) for
    // NTSC or 0x23800 (145,408 bytes) for PAL.
    dv.ctx()->Encoder.BitRate = 1'000'000;  // not looked at for DV
    dv.ClearEvents();
    ASSERT_EQ(dv.SetState(s, KSSTATE_PAUSE), STATUS_SUCCESS);
    auto sizes = dv.Sent(CMD_TRANSFER_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].Args[0], standard == KS_AnalogVideo_PAL_B ? 0x23800u : 0x1D800u);
  }
}

// ---------------------------------------------------------------------------------------------
// Run, pause, stop

TEST_F(CaptureStreamTest, RunStartsEncoderThenVendorRequestThenCapture) {
  FakeDrainThread drain(ctx());
  TestStream* s = OpenMpeg();
  ASSERT_EQ(rig.SetState(s, KSSTATE_PAUSE), STATUS_SUCCESS);
  // The second round starts from a pause that has drained, so it proves that the first drain left
  // nothing behind that would block or skip the next run.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Leftovers of an earlier capture, which the run must reset before new data is counted.
    ctx()->BytesRead = 1234;
    ctx()->LastReadFailed = 1;
    ctx()->DvFrameNumber = 9;
    // Emptied after the pause, so the transfer size the pause announced is not part of the
    // expected sequence.
    rig.ClearEvents();
    ASSERT_EQ(rig.SetState(s, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(s->context.State, KSSTATE_RUN);
    EXPECT_EQ(ReadFlag(&ctx()->CaptureRunning), 1);
    EXPECT_EQ(ctx()->BytesRead, 0u);
    EXPECT_EQ(ctx()->LastReadFailed, 0u);
    EXPECT_EQ(ctx()->DvFrameNumber, 0u);
    const std::vector<ULONG> expected = {CMD_ENCODER_CONFIG, CMD_ENCODER_CONFIG, kVendorB0Event,
                                         CMD_CAPTURE_START};
    EXPECT_EQ(Codes(), expected) << "Layer II needs the AC-3 block first";

    // Pause from run drains through the capture thread.
    rig.ClearEvents();
    ASSERT_EQ(rig.SetState(s, KSSTATE_PAUSE), STATUS_SUCCESS);
    EXPECT_EQ(drain.drains(), round + 1);
    EXPECT_EQ(ReadFlag(&ctx()->CaptureRunning), 0);
    EXPECT_EQ(ReadFlag(&ctx()->DrainRequest), 0);
    // This is a notification event and stays set until cleared. If it were left set, the next stop
    // would return at once without waiting for the capture thread.
    EXPECT_EQ(KeReadStateEvent(&ctx()->DrainDoneEvent), 0) << "cleared for the next stop";
    EXPECT_TRUE(rig.Events().empty());
  }
  ASSERT_EQ(rig.SetState(s, KSSTATE_RUN), STATUS_SUCCESS);
  // A stop straight from run drains as well: two drains from the rounds above and this one make
  // three.
  ASSERT_EQ(rig.SetState(s, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(drain.drains(), 3);
  EXPECT_EQ(s->context.State, KSSTATE_STOP);
}

TEST_F(CaptureStreamTest, FailedRunKeepsTheStateAndTheCaptureStopped) {
  TestStream* s = OpenMpeg();
  ASSERT_EQ(rig.SetState(s, KSSTATE_PAUSE), STATUS_SUCCESS);
  // The capture start is the last command of a run, so everything before it has succeeded when the
  // failure comes. The state and CaptureRunning must still be as they were in pause.
  rig.RefuseCommand(CMD_CAPTURE_START);
  EXPECT_FALSE(NT_SUCCESS(rig.SetState(s, KSSTATE_RUN)));
  EXPECT_EQ(s->context.State, KSSTATE_PAUSE);
  EXPECT_EQ(ReadFlag(&ctx()->CaptureRunning), 0);
  rig.RefuseCommand(0);
  // The retry needs no detour through stop, because the failed run left the stream in a pause it
  // can run from.
  EXPECT_EQ(rig.SetState(s, KSSTATE_RUN), STATUS_SUCCESS);
}

// A run straight from stop (the port may skip pause) announces the transfer unit first, so
// the capture never runs with a unit of 0 or one of an earlier bit rate.
TEST_F(CaptureStreamTest, RunFromStopAnnouncesTheTransferUnitFirst) {
  FakeDrainThread drain(ctx());
  TestStream* s = OpenMpeg();
  // 4,000,000 lies between 3,000,000 and 5,000,000, so the unit must be 0x4000. No pause came
  // before, which leaves the run as the only place that can announce it.
  ctx()->Encoder.BitRate = 4'000'000;
  rig.ClearEvents();
  ASSERT_EQ(rig.SetState(s, KSSTATE_RUN), STATUS_SUCCESS);
  auto codes = Codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), CMD_TRANSFER_SIZE);
  EXPECT_EQ(codes.back(), CMD_CAPTURE_START);
  EXPECT_EQ(ctx()->TransferUnit, 0x4000u);
}

// The capture thread answers a drain only while a capture runs: a stop without one must not
// post a request that nobody answers (every graph stop would take the full time-out).
TEST_F(CaptureStreamTest, StopWithoutARunningCapturePostsNoDrain) {
  TestStream* s = OpenMpeg();
  for (KSSTATE from : {KSSTATE_STOP, KSSTATE_ACQUIRE}) {
    ASSERT_EQ(rig.SetState(s, from), STATUS_SUCCESS);
    ASSERT_EQ(rig.SetState(s, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(ReadFlag(&ctx()->DrainRequest), 0);
  }
  EXPECT_EQ(rig.Sent(CMD_TRANSFER_SIZE).size(), 0u) << "acquire announces nothing";
}

// Specified behaviour: a drain that times out still pauses, with the capture counted as
// running, and the next run is refused by the encoder start.
TEST_F(CaptureStreamTest, DrainTimeOutStillPausesAndTheNextRunFails) {
  TestStream* s = OpenMpeg();
  ASSERT_EQ(rig.SetState(s, KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(rig.SetState(s, KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_EQ(rig.SetState(s, KSSTATE_PAUSE), STATUS_SUCCESS);  // nobody answers the drain
  EXPECT_EQ(s->context.State, KSSTATE_PAUSE);
  // Stays at 1 because only the answering thread clears it. This flag is what makes the encoder
  // start refuse the next run.
  EXPECT_EQ(ReadFlag(&ctx()->CaptureRunning), 1);
  rig.ClearEvents();
  EXPECT_EQ(rig.SetState(s, KSSTATE_RUN), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(s->context.State, KSSTATE_PAUSE);
  EXPECT_TRUE(rig.Events().empty()) << "the encoder start refuses before sending";
}

// ---------------------------------------------------------------------------------------------
// Closes

TEST_F(CaptureStreamTest, ClosingARunningMpegCaptureDrainsIt) {
  FakeDrainThread drain(ctx());
  TestStream* s = OpenMpeg();
  ASSERT_EQ(rig.SetState(s, KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(rig.SetState(s, KSSTATE_RUN), STATUS_SUCCESS);
  // Closed without a pause or stop first, so the close itself has to wait for the drain before it
  // gives up the stream's counts.
  rig.Close(s);
  EXPECT_EQ(drain.drains(), 1);
  EXPECT_EQ(ReadFlag(&ctx()->CaptureRunning), 0);
  EXPECT_EQ(ctx()->CaptureOpenCount, 0);
  EXPECT_EQ(ctx()->StreamOpenCount[StreamMpegCapture], 0u);
  rig.Close(analog);
  EXPECT_EQ(ctx()->AnalogInOpen, 0u);
  EXPECT_EQ(ctx()->StreamOpenCount[StreamAnalogIn], 0u);
}

// A DV capture closed while it runs (surprise removal, or no stop first) ends its capture too,
// and gives the encoder its own stream type back.
TEST_F(CaptureStreamTest, ClosingARunningDvCaptureStopsItAndClearsTheDvType) {
  FakeDrainThread drain(ctx());
  analog = rig.MustOpen(StreamAnalogIn, AnalogFormat());
  TestStream* dv = rig.MustOpen(StreamDvCapture, DvFormat());
  ASSERT_EQ(rig.SetState(dv, KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(rig.SetState(dv, KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_EQ(ReadFlag(&ctx()->CaptureRunning), 1);
  rig.Close(dv);
  EXPECT_EQ(drain.drains(), 1);
  EXPECT_EQ(ReadFlag(&ctx()->CaptureRunning), 0);
  EXPECT_EQ(ctx()->CaptureOpenCount, 0);
  // The type goes back from 5 to 2 at the close, not at the next open, since an MPEG open leaves
  // the type as it finds it.
  EXPECT_EQ(ctx()->CaptureStreamType, 2u);

  rig.ClearEvents();
  TestStream* mpeg = rig.MustOpen(StreamMpegCapture, Mpeg2());
  ASSERT_FALSE(rig.Sent(CMD_ENCODER_CONFIG).empty());
  EXPECT_EQ(rig.Sent(CMD_ENCODER_CONFIG).back().Args[0], 2u);
  ASSERT_EQ(rig.SetState(mpeg, KSSTATE_PAUSE), STATUS_SUCCESS);
  // Reaching run again needs CaptureRunning at 0, so this also proves that the close ended the DV
  // capture completely.
  EXPECT_EQ(rig.SetState(mpeg, KSSTATE_RUN), STATUS_SUCCESS);
}

TEST_F(CaptureStreamTest, EncoderRestartsOnlyWhenNoCaptureOrRenderIsOpen) {
  OpenMpeg();
  rig.ClearEvents();
  EXPECT_EQ(RestartEncoderIfIdle(ctx()), STATUS_UNSUCCESSFUL);
  // The counts are written directly to test each condition by itself: first an open capture with
  // no render stream, then an open render stream with no capture.
  ctx()->CaptureOpenCount = 0;
  ctx()->RenderOpenCount = 1;
  EXPECT_EQ(RestartEncoderIfIdle(ctx()), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(rig.Events().empty());
  ctx()->RenderOpenCount = 0;
  // Both counts are 0 now. The analog input is still open and does not stand in the way.
  EXPECT_EQ(RestartEncoderIfIdle(ctx()), STATUS_SUCCESS);
  EXPECT_EQ(rig.Sent(CMD_SET_MODE).size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Conversion (DV render stream into the encoder, MPEG out of stream 0)

TEST_F(CaptureStreamTest, ConversionRunsThroughTheTranscodeMailbox) {
  FakeTranscodeThread transcode(ctx());
  DvRenderOpen();
  // No analog input is opened: the DV render stream serves as the encoder's source and satisfies
  // the need for an open input.
  TestStream* s = rig.MustOpen(StreamMpegCapture, Mpeg2());
  EXPECT_EQ(ctx()->CaptureSrbUnit, 0u) << "an earlier stream's read unit is not this one's";
  ctx()->CaptureSrbUnit = 0x4000;  // the framing the client asked for
  EXPECT_EQ(ReadFlag(&ctx()->Transcoding), 1);
  // The conversion takes the render stream over, so PlaybackOpen is cleared while Transcoding is
  // set; the two flags change places.
  EXPECT_EQ(ReadFlag(&ctx()->PlaybackOpen), 0);
  EXPECT_EQ(ctx()->CaptureStandard, static_cast<ULONG>(KS_AnalogVideo_PAL_B));
  EXPECT_EQ(ctx()->CaptureOpenCount, 1);
  auto modes = rig.Sent(CMD_SET_MODE);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].Args[0], 0x14u) << "DV to MPEG";

  rig.ClearEvents();
  ASSERT_EQ(rig.SetState(s, KSSTATE_PAUSE), STATUS_SUCCESS);
  EXPECT_TRUE(rig.Sent(CMD_TRANSFER_SIZE).empty()) << "the box is fed from the host";
  // The pause takes the client's read unit over for the transcode thread and marks a start as
  // pending. The mailbox is not used until the run.
  EXPECT_EQ(ctx()->TranscodeReadUnit, 0x4000u);
  EXPECT_EQ(ctx()->TranscodeStartPending, 1u);

  ASSERT_EQ(rig.SetState(s, KSSTATE_RUN), STATUS_SUCCESS);
  // The run posts code 6 once, for the start. In place of the capture start command the thread
  // does the work, while the 0xB0 vendor request is still sent.
  EXPECT_EQ(transcode.Codes(), std::vector<ULONG>{6});
  EXPECT_EQ(Count(CMD_CAPTURE_START), 0u);
  EXPECT_EQ(Count(kVendorB0Event), 1u);
  EXPECT_EQ(KeReadStateSemaphore(&ctx()->TransitionSemaphore), 1);

  ASSERT_EQ(rig.SetState(s, KSSTATE_PAUSE), STATUS_SUCCESS);
  // Code 7 is the stop. It also clears the pending start, and that is why the run further down
  // succeeds but sends nothing.
  EXPECT_EQ(transcode.Codes(), (std::vector<ULONG>{6, 7}));
  EXPECT_EQ(ctx()->TranscodeStartPending, 0u);

  // A conversion stopped by a pause is not restarted by run.
  rig.ClearEvents();
  ASSERT_EQ(rig.SetState(s, KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_TRUE(rig.Events().empty());
  EXPECT_EQ(transcode.Codes(), (std::vector<ULONG>{6, 7}));

  ASSERT_EQ(rig.SetState(s, KSSTATE_STOP), STATUS_SUCCESS);
  // The stop posts a second 7 although the pause has already stopped the conversion, so the
  // transcode thread must accept a stop when nothing is running.
  EXPECT_EQ(transcode.Codes(), (std::vector<ULONG>{6, 7, 7}));
  rig.Close(s);
  EXPECT_EQ(ReadFlag(&ctx()->Transcoding), 0);
  EXPECT_EQ(ctx()->CaptureOpenCount, 0);
}

// Reads queued in acquire still wait at the pause, and the space they offer still counts: the
// sum follows the queue, and comes back to 0 when they are cancelled instead of wrapping.
TEST_F(CaptureStreamTest, ConversionPauseKeepsTheSpaceOfReadsQueuedInAcquire) {
  FakeTranscodeThread transcode(ctx());
  DvRenderOpen();
  TestStream* s = rig.MustOpen(StreamMpegCapture, Mpeg2());
  ctx()->CaptureSrbUnit = 0x4000;
  ASSERT_EQ(rig.SetState(s, KSSTATE_ACQUIRE), STATUS_SUCCESS);
  // Each request is allocated by itself because the driver's queue keeps its address; requests
  // stored directly in the vector would move when it grows.
  std::vector<std::unique_ptr<drvtest::TestSrb>> reads;
  for (int i = 0; i < 3; ++i) {
    reads.push_back(std::make_unique<drvtest::TestSrb>(ctx(), SRB_READ_DATA, &s->object));
    reads.back()->header.FrameExtent = 0x4000;
    s->object.ReceiveDataPacket(reads.back()->get());
  }
  ASSERT_EQ(ctx()->DataQueue[StreamMpegCapture].Count, 3);
  // Three reads of 0x4000 make 0xC000. The sum must always match the reads in the queue.
  EXPECT_EQ(ctx()->QueuedCaptureSpace, 3u * 0x4000);

  // If the pause set the sum to 0 while the reads stayed queued, cancelling them later would
  // subtract from 0 and wrap the unsigned value.
  ASSERT_EQ(rig.SetState(s, KSSTATE_PAUSE), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->DataQueue[StreamMpegCapture].Count, 3);
  EXPECT_EQ(ctx()->QueuedCaptureSpace, 3u * 0x4000) << "the reads still wait";

  drvtest::ClearCompletions();
  ASSERT_EQ(rig.SetState(s, KSSTATE_STOP), STATUS_SUCCESS);
  auto done = drvtest::Completions();
  for (auto& read : reads) {
    const auto* c = Completed(done, read->get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->status, STATUS_CANCELLED);
  }
  EXPECT_EQ(ctx()->QueuedCaptureSpace, 0u);
  rig.Close(s);
}

TEST_F(CaptureStreamTest, ConversionStartThatTheThreadRefusesFailsTheRun) {
  FakeTranscodeThread transcode(ctx(), /*answer=*/true, /*startWorks=*/false);
  DvRenderOpen();
  TestStream* s = rig.MustOpen(StreamMpegCapture, Mpeg2());
  ASSERT_EQ(rig.SetState(s, KSSTATE_PAUSE), STATUS_SUCCESS);
  // The thread does answer here, but leaves TranscodeActive at 0. The result is therefore
  // STATUS_UNSUCCESSFUL, unlike the STATUS_IO_TIMEOUT of a thread that stays silent.
  EXPECT_EQ(rig.SetState(s, KSSTATE_RUN), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(s->context.State, KSSTATE_PAUSE);
}

// The hand-shakes with the transcode thread are bounded: a thread that never answers fails the
// transition instead of holding the port's thread forever, and a semaphore that is never given
// back fails the next one before anything is posted.
TEST_F(CaptureStreamTest, TranscodeHandshakesAreBounded) {
  FakeTranscodeThread transcode(ctx(), /*answer=*/false);
  DvRenderOpen();
  TestStream* s = rig.MustOpen(StreamMpegCapture, Mpeg2());
  ASSERT_EQ(rig.SetState(s, KSSTATE_PAUSE), STATUS_SUCCESS);
  EXPECT_EQ(rig.SetState(s, KSSTATE_RUN), STATUS_IO_TIMEOUT);
  EXPECT_EQ(s->context.State, KSSTATE_PAUSE);
  // The request was taken, so the code is noted, but the semaphore was not released. That sets up
  // the second failure below.
  EXPECT_EQ(transcode.Codes(), std::vector<ULONG>{6});

  drvtest::TestSrb read(ctx(), SRB_READ_DATA, &s->object);
  read.header.FrameExtent = 0x4000;
  // Queued while paused, so that the stop below has something it could wrongly cancel.
  s->object.ReceiveDataPacket(read.get());
  ASSERT_EQ(rig.SetState(s, KSSTATE_ACQUIRE), STATUS_SUCCESS);
  // From acquire the stop goes through the transcode thread, whose semaphore is still taken.
  EXPECT_EQ(rig.SetState(s, KSSTATE_STOP), STATUS_UNSUCCESSFUL);
  // Still only the first start: the stop gave up waiting for the semaphore before it wrote to the
  // mailbox.
  EXPECT_EQ(transcode.Codes(), std::vector<ULONG>{6});
  EXPECT_EQ(s->context.State, KSSTATE_ACQUIRE);
  EXPECT_EQ(ctx()->DataQueue[StreamMpegCapture].Count, 1) << "a failed stop cancels nothing";
}

// A conversion open that fails in the mode selection must give back what it took, or the next
// open would take itself for a conversion already running and start nothing.
TEST_F(CaptureStreamTest, FailedConversionOpenIsRolledBack) {
  DvRenderOpen();
  // Sampled before the open, because the conversion replaces it with the render stream's PAL and
  // the failure has to bring the old value back.
  const ULONG standard = ctx()->CaptureStandard;
  rig.RefuseCommand(CMD_SET_MODE);
  NTSTATUS status = STATUS_SUCCESS;
  rig.Open(StreamMpegCapture, Mpeg2(), &status);
  EXPECT_FALSE(NT_SUCCESS(status));
  EXPECT_EQ(ReadFlag(&ctx()->Transcoding), 0);
  EXPECT_EQ(ReadFlag(&ctx()->PlaybackOpen), 1);
  EXPECT_EQ(ctx()->CaptureStandard, standard);
  EXPECT_EQ(ctx()->CaptureOpenCount, 0);

  rig.RefuseCommand(0);
  rig.ClearEvents();
  // DvRenderOpen is not called again, so this open can become a conversion only if the failed one
  // restored PlaybackOpen.
  rig.MustOpen(StreamMpegCapture, Mpeg2());
  EXPECT_EQ(ctx()->CaptureOpenCount, 1) << "counted: the encoder was started";
  EXPECT_EQ(rig.Sent(CMD_SET_MODE).size(), 1u);
  EXPECT_FALSE(rig.Sent(CMD_ENCODER_CONFIG).empty());
}

}  // namespace
