// The standard control interfaces over the whole stack: a box brought up by the driver, its
// filter reached through an outer object that aggregates the interfaces as the proxy filter
// does, and what the box's chips and camera then see.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "boxsim/box.h"
#include "platform/com/objbase.h"
#include "platform/dshow/axextend.h"
#include "platform/dshow/pinutil.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/ntstatus.h"
#include "platform/win32/win_error.h"
#include "tests/e2e/running_box.h"
#include "tests/ksproxy_std/proxy_outer.h"

namespace {

using plat::dshow::ComPtr;
using plat::dshow::QueryAs;

constexpr LONGLONG kMs = plat::clock::kUnitsPerMs;
constexpr std::uint8_t kTvp = 0xB8;

// A ready box and the outer object over its filter.
struct Rig : e2e::ReadyBox {
  // Without a filter the outer pointer stays null, which is why each test asserts it before its
  // first query. Otherwise the rig owns the outer object through one non-delegating reference.
  explicit Rig(const boxsim::Config& config = Warm()) : ReadyBox(config) {
    if (filter == nullptr) return;
    outer = new ksstd::CProxyOuter(filter);
    outer->NonDelegatingAddRef();
  }
  // This body runs before the stream member and the ReadyBox base are destroyed. Interface
  // pointers declared in a test after its rig are gone by then, so this normally drops the last
  // reference.
  ~Rig() {
    if (outer) outer->NonDelegatingRelease();
  }
  // The query reaches the outer object's NonDelegatingQueryInterface, which makes a standard
  // interface the first time and finds it again later. The result counts as a reference on the
  // outer object.
  template <class T>
  ComPtr<T> Query(REFIID iid) {
    return QueryAs<T>(outer->GetInner(), iid);
  }
  // Opens the analog video pin, behind which the decoder follows the crossbar.
  void OpenAnalogIn() {
    // A failed assertion leaves only this helper, not the test that called it.
    KSDATAFORMAT format{};
    format.FormatSize = sizeof format;
    format.MajorFormat = MEDIATYPE_AnalogVideo;
    format.Specifier = FORMAT_AnalogVideo;
    ASSERT_EQ(plat::ks::OpenStream(*filter, StreamAnalogIn, &format, &analogIn), STATUS_SUCCESS);
  }

  // Held by one non-delegating reference, taken in the constructor and dropped in the destructor.
  ksstd::CProxyOuter* outer = nullptr;
  // Keeps the pin open until the rig is destroyed; a local in OpenAnalogIn would close it on
  // return.
  plat::ks::StreamPtr analogIn;
};

TEST(StandardInterfaces, OnlyTheSevenAreMadeAndEachLivesInsideTheOuterObject) {
  Rig r;
  ASSERT_NE(r.outer, nullptr);
  for (const IID* iid :
       {&IID_IAMCrossbar, &IID_IAMAnalogVideoDecoder, &IID_IAMVideoProcAmp,
        &IID_IAMVideoCompression, &IID_IAMExtDevice, &IID_IAMExtTransport, &IID_IAMTimecodeReader})
    EXPECT_TRUE(plat::ksproxy::IsStandardInterface(*iid));
  EXPECT_FALSE(plat::ksproxy::IsStandardInterface(IID_IKsPropertySet));
  // Starts as a non-null value that is never dereferenced, so the null check below shows that a
  // refused creation clears the output.
  IUnknown* inner = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(plat::ksproxy::CreateStandardInterface(IID_IBaseFilter, r.outer->GetInner(),
                                                   r.outer->PropertySet(), &inner),
            E_NOINTERFACE);
  EXPECT_EQ(inner, nullptr);
  // A property set that cannot be reached (the filter gone) gives no interface either.
  {
    // Made without an owner and apart from the rig's own property set, so detaching it leaves the
    // outer object working for the rest of the test.
    auto* detached = new CKsPropertySet(nullptr, r.filter);
    detached->NonDelegatingAddRef();
    detached->Detach();
    EXPECT_EQ(plat::ksproxy::CreateStandardInterface(IID_IAMCrossbar, nullptr, detached, &inner),
              E_NOINTERFACE);
    EXPECT_EQ(inner, nullptr);
    detached->NonDelegatingRelease();
  }

  // The object holds no reference on its outer; its IUnknown is the outer's.
  const ULONG before = r.outer->GetInner()->AddRef();
  r.outer->GetInner()->Release();
  auto crossbar = r.Query<IAMCrossbar>(IID_IAMCrossbar);
  ASSERT_TRUE(crossbar);
  // Asked of the crossbar and not of the outer object: the query succeeds only if the inner object
  // passes it on to its owner. The next query goes on from the decoder in the same way.
  auto decoder = QueryAs<IAMAnalogVideoDecoder>(crossbar.Get(), IID_IAMAnalogVideoDecoder);
  ASSERT_TRUE(decoder);
  auto props = QueryAs<IKsPropertySet>(decoder.Get(), IID_IKsPropertySet);
  EXPECT_EQ(props.Get(), r.outer->PropertySet());
  // Each of these pointers holds a reference on the outer object. With all three dropped, a higher
  // count below could only come from an inner object keeping its owner alive, a cycle that would
  // never be freed.
  crossbar.Reset();
  decoder.Reset();
  props.Reset();
  EXPECT_EQ(r.outer->GetInner()->AddRef(), before);
  r.outer->GetInner()->Release();
}

TEST(StandardInterfaces, CrossbarReportsItsPinsAndRoutesTheDecoderInput) {
  Rig r;
  ASSERT_NE(r.outer, nullptr);
  r.OpenAnalogIn();
  auto crossbar = r.Query<IAMCrossbar>(IID_IAMCrossbar);
  ASSERT_TRUE(crossbar);
  LONG outputs = 0, inputs = 0;
  ASSERT_EQ(crossbar->get_PinCounts(&outputs, &inputs), S_OK);
  EXPECT_EQ(outputs, 2);
  EXPECT_EQ(inputs, 5);

  // The expected answer for one pin; inputs and outputs are numbered separately, each from zero.
  struct Pin {
    BOOL input;
    LONG index, type, related;
  };
  // The related pin is the one on the same side that carries the matching audio or video.
  // Composite and S-Video both name line audio, input 3, which can name only one back and names
  // composite, 0. The 1394 inputs 2 and 4 name each other, as do the two outputs.
  const Pin pins[] = {
      {TRUE, 0, PhysConn_Video_Composite, 3},     {TRUE, 1, PhysConn_Video_SVideo, 3},
      {TRUE, 2, PhysConn_Video_1394, 4},          {TRUE, 3, PhysConn_Audio_Line, 0},
      {TRUE, 4, PhysConn_Audio_1394, 2},          {FALSE, 0, PhysConn_Video_VideoDecoder, 1},
      {FALSE, 1, PhysConn_Audio_AudioDecoder, 0},
  };
  for (const Pin& p : pins) {
    // The start value -5 is neither a pin index nor the -1 that stands for no input, so an output
    // left unwritten fails the comparison.
    LONG related = -5, type = -5;
    ASSERT_EQ(crossbar->get_CrossbarPinInfo(p.input, p.index, &related, &type), S_OK) << p.index;
    EXPECT_EQ(type, p.type) << p.index;
    EXPECT_EQ(related, p.related) << p.index;
  }
  LONG related = 0, type = 0;
  // The five inputs are 0 to 4, so 5 is the first index out of range.
  EXPECT_TRUE(FAILED(crossbar->get_CrossbarPinInfo(TRUE, 5, &related, &type)));
  EXPECT_EQ(crossbar->get_CrossbarPinInfo(TRUE, 0, nullptr, &type), E_POINTER);

  // The output comes first, then the input. A pair that can't be made gives S_FALSE, which is
  // itself a success code, so the exact value has to be compared. Video output 0 takes S-Video but
  // not line audio, and input -1, meaning none, is accepted for the audio output only.
  EXPECT_EQ(crossbar->CanRoute(0, 1), S_OK);
  EXPECT_EQ(crossbar->CanRoute(0, 3), S_FALSE);
  EXPECT_EQ(crossbar->CanRoute(1, -1), S_OK);
  EXPECT_EQ(crossbar->CanRoute(0, -1), S_FALSE);

  // S-Video, then composite: the decoder's input register follows.
  LONG routed = -5;
  ASSERT_EQ(crossbar->Route(0, 1), S_OK);
  // Bit 0 of this register follows the route: 1 for S-Video, 0 for composite. The mask leaves the
  // other bits out of the test.
  EXPECT_EQ(r.box->chipRegister(kTvp, 0x00) & 0x01, 1);
  ASSERT_EQ(crossbar->get_IsRoutedTo(0, &routed), S_OK);
  EXPECT_EQ(routed, 1);
  ASSERT_EQ(crossbar->Route(0, 0), S_OK);
  EXPECT_EQ(r.box->chipRegister(kTvp, 0x00) & 0x01, 0);
  // A pair the crossbar cannot make is refused and changes nothing.
  EXPECT_TRUE(FAILED(crossbar->Route(0, 3)));
  // Still composite from the last good route, so the refused call did not store its input before
  // failing.
  ASSERT_EQ(crossbar->get_IsRoutedTo(0, &routed), S_OK);
  EXPECT_EQ(routed, 0);

  // Audio: the 1394 input, then none.
  ASSERT_EQ(crossbar->Route(1, 4), S_OK);
  ASSERT_EQ(crossbar->get_IsRoutedTo(1, &routed), S_OK);
  EXPECT_EQ(routed, 4);
  ASSERT_EQ(crossbar->Route(1, -1), S_OK);
  ASSERT_EQ(crossbar->get_IsRoutedTo(1, &routed), S_OK);
  EXPECT_EQ(routed, -1);
  // With two outputs, 0 and 1, index 2 is out of range.
  EXPECT_EQ(crossbar->get_IsRoutedTo(2, &routed), E_INVALIDARG);
}

TEST(StandardInterfaces, DecoderStandardReachesTheChipAndTheLockFollowsTheSignal) {
  Rig r;
  ASSERT_NE(r.outer, nullptr);
  r.OpenAnalogIn();
  auto decoder = r.Query<IAMAnalogVideoDecoder>(IID_IAMAnalogVideoDecoder);
  ASSERT_TRUE(decoder);
  LONG value = 0;
  ASSERT_EQ(decoder->get_AvailableTVFormats(&value), S_OK);
  EXPECT_EQ(value, 0x5FFF7);

  ASSERT_EQ(decoder->put_TVFormat(AnalogVideo_PAL_B), S_OK);
  ASSERT_EQ(decoder->get_TVFormat(&value), S_OK);
  EXPECT_EQ(value, AnalogVideo_PAL_B);
  EXPECT_EQ(r.box->chipRegister(kTvp, 0x28), 0x04) << "PAL";
  ASSERT_EQ(decoder->put_TVFormat(AnalogVideo_SECAM_L), S_OK);
  EXPECT_EQ(r.box->chipRegister(kTvp, 0x28), 0x0C) << "SECAM";

  // An NTSC signal on the composite input locks at 525 lines; without one, 625 and unlocked.
  r.box->SetSignal(0, boxsim::InputSignal{true, boxsim::LineStandard::NtscM});
  // The standard set last is SECAM, which has 625 lines, yet 525 is expected: the count follows
  // the signal found and not the standard selected. No route is made in this test, so it relies on
  // composite being the input in use from the start.
  LONG locked = -1, lines = 0;
  ASSERT_EQ(decoder->get_HorizontalLocked(&locked), S_OK);
  ASSERT_EQ(decoder->get_NumberOfLines(&lines), S_OK);
  EXPECT_EQ(locked, 1);
  EXPECT_EQ(lines, 525);
  // The signal still names NTSC but is marked absent, so the line count must not be taken from its
  // standard alone.
  r.box->SetSignal(0, boxsim::InputSignal{false, boxsim::LineStandard::NtscM});
  ASSERT_EQ(decoder->get_HorizontalLocked(&locked), S_OK);
  ASSERT_EQ(decoder->get_NumberOfLines(&lines), S_OK);
  EXPECT_EQ(locked, 0);
  EXPECT_EQ(lines, 625);

  // The output switch and VCR timing read back as set.
  ASSERT_EQ(decoder->put_VCRHorizontalLocking(1), S_OK);
  ASSERT_EQ(decoder->get_VCRHorizontalLocking(&value), S_OK);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(decoder->put_OutputEnable(0), S_OK);
  ASSERT_EQ(decoder->get_OutputEnable(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(decoder->get_TVFormat(nullptr), E_POINTER);
}

TEST(StandardInterfaces, ProcAmpRangesComeFromTheDriverAndValuesReachTheDecoder) {
  Rig r;
  ASSERT_NE(r.outer, nullptr);
  r.OpenAnalogIn();
  auto procAmp = r.Query<IAMVideoProcAmp>(IID_IAMVideoProcAmp);
  ASSERT_TRUE(procAmp);
  struct Range {
    LONG property, min, max, step, def;
  };
  // Sharpness has only four steps, 0 to 3, while the other two use a full byte. Manual is the only
  // flag expected in the capabilities, so automatic control is not offered.
  for (const Range& want :
       {Range{VideoProcAmp_Brightness, 0, 255, 1, 128}, Range{VideoProcAmp_Hue, 0, 255, 1, 128},
        Range{VideoProcAmp_Sharpness, 0, 3, 1, 2}}) {
    // No expected value is -1, so an output that GetRange leaves unwritten is caught.
    LONG min = -1, max = -1, step = -1, def = -1, caps = -1;
    ASSERT_EQ(procAmp->GetRange(want.property, &min, &max, &step, &def, &caps), S_OK);
    EXPECT_EQ(min, want.min);
    EXPECT_EQ(max, want.max);
    EXPECT_EQ(step, want.step);
    EXPECT_EQ(def, want.def);
    EXPECT_EQ(caps, VideoProcAmp_Flags_Manual);
  }

  // Brightness 200 and hue 100 (the chip's hue is signed around 128); sharpness in bits 3:2.
  ASSERT_EQ(procAmp->Set(VideoProcAmp_Brightness, 200, VideoProcAmp_Flags_Manual), S_OK);
  EXPECT_EQ(r.box->chipRegister(kTvp, 0x09), 200);
  ASSERT_EQ(procAmp->Set(VideoProcAmp_Hue, 100, VideoProcAmp_Flags_Manual), S_OK);
  // 100 - 128 is -28, which as a byte is 0xE4, or 228. A value of 128 would give zero, the middle
  // of the chip's range.
  EXPECT_EQ(r.box->chipRegister(kTvp, 0x0B), (100 - 128) & 0xFF);
  ASSERT_EQ(procAmp->Set(VideoProcAmp_Sharpness, 3, VideoProcAmp_Flags_Manual), S_OK);
  // The mask 0x0C keeps bits 3 and 2 alone; a sharpness of 3 fills both and reads as 12.
  EXPECT_EQ(r.box->chipRegister(kTvp, 0x08) & 0x0C, 3 << 2);
  // One above the maximum of 3. Shifted into the register, 4 would be 0x10 and leave the masked
  // bits zero, so the check that follows would notice if it had been written.
  EXPECT_TRUE(FAILED(procAmp->Set(VideoProcAmp_Sharpness, 4, VideoProcAmp_Flags_Manual)));
  EXPECT_EQ(r.box->chipRegister(kTvp, 0x08) & 0x0C, 3 << 2);
  LONG value = 0, flags = 0;
  ASSERT_EQ(procAmp->Get(VideoProcAmp_Brightness, &value, &flags), S_OK);
  EXPECT_EQ(value, 200);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
  // An item the set does not have.
  EXPECT_TRUE(FAILED(procAmp->Get(5, &value, &flags)));
}

TEST(StandardInterfaces, CompressionSettingsRestartTheEncoderWithThem) {
  Rig r;
  ASSERT_NE(r.outer, nullptr);
  auto compression = r.Query<IAMVideoCompression>(IID_IAMVideoCompression);
  ASSERT_TRUE(compression);
  LONG keyFrames = 0, pFrames = 0, caps = 0;
  double quality = -1;
  // Both sizes are in bytes, going in as the room available and coming back as the length. The
  // version buffer starts with an 'x', so the zero expected in its first element must have been
  // written by the call.
  int versionBytes = sizeof(WCHAR[8]), descriptionBytes = 0;
  WCHAR version[8] = {'x'};
  ASSERT_EQ(compression->GetInfo(version, &versionBytes, nullptr, &descriptionBytes, &keyFrames,
                                 &pFrames, &quality, &caps),
            S_OK);
  EXPECT_EQ(version[0], 0);
  // An empty string still takes its terminator, one two-byte WCHAR.
  EXPECT_EQ(versionBytes, 2);
  // Checked against the driver's own encoder parameters, so the test doesn't depend on particular
  // defaults.
  EXPECT_EQ(keyFrames, r.ctx->Encoder.IntraPictDistance);
  EXPECT_EQ(pFrames, r.ctx->Encoder.ReferencePictDistance);
  EXPECT_EQ(caps, CompressionCaps_CanQuality | CompressionCaps_CanCrunch |
                      CompressionCaps_CanKeyFrame | CompressionCaps_CanBFrame);
  EXPECT_GE(quality, 0.0);
  EXPECT_LE(quality, 1.0);

  // Each call takes a fresh reading of the simulated box, so one made before a setting and one
  // made after it can be compared. The count shows whether the encoder was configured again, and
  // the configuration shows with what.
  const auto configs = [&] {
    return r.box->Inspect([](const boxsim::BoxState& s) { return s.encoder.configs; });
  };
  const auto config = [&] {
    return r.box->Inspect([](const boxsim::BoxState& s) { return s.encoder.config; });
  };
  // One picture distance, a GOP of 12, then half quality: each change reaches the encoder.
  ASSERT_EQ(compression->put_PFramesPerKeyFrame(3), S_OK);
  // 12 is a multiple of the picture distance of 3 set just before, so it is accepted; 13 is
  // refused further down because it is not.
  ASSERT_EQ(compression->put_KeyFrameRate(12), S_OK);
  ASSERT_EQ(compression->get_KeyFrameRate(&keyFrames), S_OK);
  ASSERT_EQ(compression->get_PFramesPerKeyFrame(&pFrames), S_OK);
  EXPECT_EQ(keyFrames, 12);
  EXPECT_EQ(pFrames, 3);
  EXPECT_EQ(config().intraPictDistance, 12u);
  EXPECT_EQ(config().referencePictDistance, 3u);
  const std::uint32_t before = configs();
  ASSERT_EQ(compression->put_Quality(0.5), S_OK);
  ASSERT_EQ(compression->get_Quality(&quality), S_OK);
  EXPECT_DOUBLE_EQ(quality, 0.5);
  const std::uint32_t after = configs();
  EXPECT_GT(after, before);
  // A reference to the driver's live parameters, so the bit rate read below is the one after the
  // quality change.
  const EncoderParams& e = r.ctx->Encoder;
  // Quality is applied in ten-thousandths of the bit rate range, so 0.5 is 5000 steps. Dividing
  // first drops the remainder: a range of 4,005,000 gives steps of 400 and adds 2,000,000, not
  // 2,002,500. The expectation must keep this order to match exactly.
  EXPECT_EQ(e.BitRate, e.MinBitRate + (e.MaxBitRate - e.MinBitRate) / 10000 * 5000);
  EXPECT_EQ(config().bitRate, static_cast<std::uint32_t>(e.BitRate));
  // The same value again changes nothing; a key-frame rate that is no multiple of the picture
  // distance and a quality above 1 are refused.
  ASSERT_EQ(compression->put_Quality(0.5), S_OK);
  // An equal count means that the encoder was not restarted for a value it already had.
  EXPECT_EQ(configs(), after);
  EXPECT_TRUE(FAILED(compression->put_KeyFrameRate(13)));
  EXPECT_EQ(compression->put_Quality(1.5), E_INVALIDARG);
  // The refused rate of 13 has not replaced the 12 set earlier.
  ASSERT_EQ(compression->get_KeyFrameRate(&keyFrames), S_OK);
  EXPECT_EQ(keyFrames, 12);
  EXPECT_EQ(compression->put_WindowSize(1), E_NOTIMPL);
}

// The DV camera on the 1394 port, reached once the crossbar has selected it.
boxsim::Config WithCamera() {
  boxsim::Config config = e2e::ReadyBox::Warm();
  // The first two numbers return in the external device ID as 0506070801020304, the second before
  // the first. Their digits all differ in position, so a swapped half or byte would show.
  config.camera = boxsim::CameraIdentity{0x01020304, 0x05060708, 9, 10, "DVCAM", "DV"};
  return config;
}

// The timecode as a frame count (30 frames a second), or -1.
LONG Frames(IAMTimecodeReader* reader) {
  TIMECODE_SAMPLE sample{};
  // The flag selects what GetTimecode is asked for; a sample with no flags is refused, as the
  // transport test checks.
  sample.dwFlags = ED_DEVCAP_TIMECODE_READ;
  if (reader->GetTimecode(&sample) != S_OK) return -1;
  // Each byte holds two decimal digits, one in each half, so 0x29 means 29. Byte 3 is hours, 2
  // minutes, 1 seconds and 0 frames.
  auto bcd = [&](int n) {
    const DWORD b = sample.timecode.dwFrames >> (8 * n) & 0xFF;
    return static_cast<LONG>((b >> 4) * 10 + (b & 0xF));
  };
  // For example 0x00010203 is one minute, two seconds and three frames: 62 seconds times 30, plus
  // 3, gives 1863.
  return ((bcd(3) * 60 + bcd(2)) * 60 + bcd(1)) * 30 + bcd(0);
}

// Waits (bounded on the clock) until the timecode has passed `from` by more than `frames`.
LONG WaitPast(IAMTimecodeReader* reader, LONG from, LONG frames) {
  // After the time limit the last reading is returned as it is, so callers must compare the result
  // themselves to learn whether the tape moved far enough.
  const LONGLONG end = plat::clock::Now() + e2e::kWait;
  LONG now = Frames(reader);
  // A failed read gives -1, which is below the target for the positions used here, so it is simply
  // tried again. The target must be passed, not just reached: from 0 by 3 frames, the wait ends at
  // 4 or more.
  while (now <= from + frames && plat::clock::Now() < end) {
    plat::clock::Sleep(10 * kMs);
    now = Frames(reader);
  }
  return now;
}

TEST(StandardInterfaces, CameraTransportModesAndTimecodeThroughTheInterfaces) {
  Rig r(WithCamera());
  ASSERT_NE(r.outer, nullptr);
  auto transport = r.Query<IAMExtTransport>(IID_IAMExtTransport);
  auto reader = r.Query<IAMTimecodeReader>(IID_IAMTimecodeReader);
  auto crossbar = r.Query<IAMCrossbar>(IID_IAMCrossbar);
  ASSERT_TRUE(transport && reader && crossbar);
  // Not while composite is selected.
  LONG mode = 0;
  // The general failure status arrives as its HRESULT, 0x8007001F. Routing video output 0 to input
  // 2, the 1394 video input, is what makes the camera answer, so it has to come before the other
  // transport calls.
  EXPECT_EQ(transport->get_Mode(&mode), HResultFromNtStatus(STATUS_UNSUCCESSFUL));
  ASSERT_EQ(crossbar->Route(0, 2), S_OK);

  ASSERT_EQ(transport->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, ED_MODE_STOP);
  // Zero is a real position here and differs from the -1 of a failed read, so this also shows that
  // the reader works while the tape is stopped.
  EXPECT_EQ(Frames(reader.Get()), 0);
  ASSERT_EQ(transport->put_Mode(ED_MODE_PLAY), S_OK);
  ASSERT_EQ(transport->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, ED_MODE_PLAY);
  // The mode alone could be a stored value; a timecode that advances shows that the camera is
  // really playing. The position is kept as the starting point for the fast forward check.
  const LONG played = WaitPast(reader.Get(), 0, 3);
  EXPECT_GT(played, 3);
  // Pause is a state of play, fast forward one of stop.
  ASSERT_EQ(transport->put_Mode(ED_MODE_FREEZE), S_OK);
  ASSERT_EQ(transport->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, ED_MODE_FREEZE);
  ASSERT_EQ(transport->put_Mode(ED_MODE_FF), S_OK);
  ASSERT_EQ(transport->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, ED_MODE_FF);
  // Measured from the position read during play, so the tape must have gone more than 30 frames,
  // one second of timecode, beyond it.
  EXPECT_GT(WaitPast(reader.Get(), played, 30), played + 30);
  ASSERT_EQ(transport->put_Mode(ED_MODE_STOP), S_OK);
  ASSERT_EQ(transport->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, ED_MODE_STOP);
  EXPECT_TRUE(FAILED(transport->put_Mode(4299))) << "no such mode";

  LONG signal = 0;
  // The value comes back as a number, so the string output is not asked for and is null.
  ASSERT_EQ(transport->GetTransportBasicParameters(ED_TRANSBASIC_OUTPUT_SIGNAL, &signal, nullptr),
            S_OK);
  EXPECT_EQ(signal, ED_TRANSBASIC_SIGNAL_525_60_SD);

  // The absolute track number; a sample that asks for nothing the reader knows.
  TIMECODE_SAMPLE track{};
  track.dwFlags = ED_DEVCAP_ATN_READ;
  ASSERT_EQ(reader->GetTimecode(&track), S_OK);
  EXPECT_EQ(track.dwFlags, static_cast<DWORD>(ED_DEVCAP_ATN_READ));
  // The flags are all zero, so the request names no item to read.
  TIMECODE_SAMPLE none{};
  EXPECT_EQ(reader->GetTimecode(&none), E_INVALIDARG);
}

TEST(StandardInterfaces, CameraIdentityAndCapabilitiesThroughTheExternalDevice) {
  Rig r(WithCamera());
  ASSERT_NE(r.outer, nullptr);
  auto device = r.Query<IAMExtDevice>(IID_IAMExtDevice);
  auto crossbar = r.Query<IAMCrossbar>(IID_IAMCrossbar);
  ASSERT_TRUE(device && crossbar);
  ASSERT_EQ(crossbar->Route(0, 2), S_OK);

  struct Capability {
    LONG capability, value;
  };
  // A yes is reported as -1, the OLE form of true. The unknown seek type is still an S_OK answer
  // whose value says unknown, unlike a capability number that is not supported, which fails with
  // E_NOTIMPL below.
  for (const Capability& c :
       {Capability{ED_DEVCAP_CAN_RECORD, -1}, Capability{ED_DEVCAP_DEVICE_TYPE, ED_DEVTYPE_VCR},
        Capability{ED_DEVCAP_NORMAL_RATE, ED_RATE_2997}, Capability{ED_DEVCAP_TIMECODE_READ, -1},
        Capability{ED_DEVCAP_SEEK_TYPE, ED_CAPABILITY_UNKNOWN}}) {
    LONG value = 0;
    ASSERT_EQ(device->GetCapability(c.capability, &value, nullptr), S_OK) << c.capability;
    EXPECT_EQ(value, c.value) << c.capability;
  }
  LONG value = 0;
  EXPECT_EQ(device->GetCapability(4096, &value, nullptr), E_NOTIMPL);

  LPOLESTR text = nullptr;
  // The string belongs to the caller and is released with CoTaskMemFree. That happens before the
  // next call, which overwrites the same pointer; the comparison works on a copy.
  ASSERT_EQ(device->get_ExternalDeviceID(&text), S_OK);
  EXPECT_EQ(std::u16string(text), u"0506070801020304");
  CoTaskMemFree(text);
  ASSERT_EQ(device->get_ExternalDeviceVersion(&text), S_OK);
  EXPECT_EQ(std::u16string(text), u"2.0.1");
  CoTaskMemFree(text);
  ASSERT_EQ(device->get_DevicePort(&value), S_OK);
  EXPECT_EQ(value, static_cast<LONG>(DEV_PORT_1394));
  ASSERT_EQ(device->get_DevicePower(&value), S_OK);
  EXPECT_EQ(value, ED_POWER_ON);
  // The driver has no power switch: the item is not there to set.
  EXPECT_EQ(device->put_DevicePower(ED_POWER_OFF), E_PROP_ID_UNSUPPORTED);
}

// A cold box whose firmware takes long to start: the driver answers "not ready" until then.
TEST(StandardInterfaces, ABoxStillStartingAnswersNotReady) {
  // Declared first and so destroyed last, after the box and the filter that depend on it.
  plat::Machine machine;
  {
    const std::string folder = machine.DriveRoot('c') + "/Windows/System32/drivers";
    std::filesystem::create_directories(folder);
    std::string image(70'000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 29 + 11);
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the box is plugged in.
    std::ofstream(folder + "/fenmora.fw", std::ios::binary).write(image.data(), image.size());
  }
  boxsim::Config config;
  config.firmwareStart = boxsim::FirmwareStart::Delayed;
  // An hour on the platform clock, far longer than the test needs, so the firmware can't finish
  // starting while the requests are made.
  config.firmwareStartDelay = 3600 * plat::clock::kUnitsPerSecond;
  auto box = boxsim::Box::Plug(machine.Bus(), config);
  plat::ks::AdapterInfo running;
  // The driver has to bring the box up even though its firmware has not started; the adapter ID
  // needed to open the filter comes from here.
  ASSERT_NE(e2e::WaitForRunningBox(machine, *box, &running), nullptr);
  plat::ks::FilterPtr filter;
  ASSERT_EQ(plat::ks::OpenFilter(running.Id, &filter), STATUS_SUCCESS);
  {
    auto* outer = new ksstd::CProxyOuter(filter);
    outer->NonDelegatingAddRef();
    // The interfaces exist (the driver's table has their sets); their requests are refused.
    auto decoder = QueryAs<IAMAnalogVideoDecoder>(outer->GetInner(), IID_IAMAnalogVideoDecoder);
    auto crossbar = QueryAs<IAMCrossbar>(outer->GetInner(), IID_IAMCrossbar);
    ASSERT_TRUE(decoder && crossbar);
    LONG value = 0;
    // ERROR_NOT_READY is 21, so the exact code is 0x80070015. A plain failure check would also
    // accept an unsupported property, which is not what is tested.
    EXPECT_EQ(decoder->get_AvailableTVFormats(&value), HRESULT_FROM_WIN32(ERROR_NOT_READY));
    LONG outputs = 0, inputs = 0;
    EXPECT_EQ(crossbar->get_PinCounts(&outputs, &inputs), HRESULT_FROM_WIN32(ERROR_NOT_READY));
    // Both pointers hold references on the outer object. Once they are gone, the release below is
    // the last one and destroys it, inner objects included, before the filter is let go.
    decoder.Reset();
    crossbar.Reset();
    outer->NonDelegatingRelease();
  }
  // The test's own filter reference is dropped before the box is unplugged, so the removal does
  // not happen under a filter still held open here.
  filter.reset();
  box->Unplug();
  machine.WaitIdle();
}

}  // namespace
