// The stock renderers as the program uses them: the pictures they keep, the mixing renderer's
// interfaces and its creation failure, the video window's destruction event, the audio renderer
// found by intelligent connect with its clock and IBasicAudio.
#include <gtest/gtest.h>

#include <cstring>

#include "frame_source.h"
#include "platform/dshow/vmr9.h"
#include "platform/filters/testing.h"
#include "platform/filters/videorender.h"
#include "platform/win32/testing.h"

namespace renderer_test {
namespace {

// The creation hook is set through a free function, so it is not tied to any one test object. The
// fixture clears it after every test, including one that a failed ASSERT ended halfway; otherwise
// later tests would still find the mixing renderer failing.
class StockRendererTest : public GraphFixture {
 protected:
  void TearDown() override {
    plat::test::filters::FailVmr9Creation(false);
    GraphFixture::TearDown();
  }
};

TEST_F(StockRendererTest, MixingRendererCreationFailsWhileTheHookIsSet) {
  plat::test::filters::FailVmr9Creation(true);
  ComPtr<IBaseFilter> f;
  // Any failure code will do here; the test also needs the pointer to stay empty, as a caller that
  // falls back to another renderer would check.
  EXPECT_TRUE(FAILED(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      f.PutVoid())));
  EXPECT_FALSE(f);
  EXPECT_TRUE(Create(CLSID_VideoRendererDefault));  // the fallback still works

  plat::test::filters::FailVmr9Creation(false);
  // The same class id works as soon as the hook is cleared, which shows that the failure above
  // came from the hook and not from a missing class.
  f = Create(CLSID_VideoMixingRenderer9);
  ASSERT_TRUE(f);
  ComPtr<IVMRAspectRatioControl9> ar = QueryAs<IVMRAspectRatioControl9>(f.Get(), IID_IVMRAspectRatioControl9);
  ComPtr<IVMRFilterConfig9> config = QueryAs<IVMRFilterConfig9>(f.Get(), IID_IVMRFilterConfig9);
  ASSERT_TRUE(ar && config);
  // Starts at a value that is neither mode used here, so a getter that succeeds without writing
  // its result is caught.
  DWORD mode = 99;
  EXPECT_EQ(ar->GetAspectRatioMode(&mode), S_OK);
  EXPECT_EQ(mode, VMR9ARMode_None);
  EXPECT_EQ(ar->SetAspectRatioMode(VMR9ARMode_LetterBox), S_OK);
  EXPECT_EQ(ar->GetAspectRatioMode(&mode), S_OK);
  EXPECT_EQ(mode, VMR9ARMode_LetterBox);
  EXPECT_EQ(ar->SetAspectRatioMode(7), E_INVALIDARG);
  EXPECT_EQ(config->SetNumberOfStreams(4), S_OK);
  DWORD streams = 0;
  EXPECT_EQ(config->GetNumberOfStreams(&streams), S_OK);
  EXPECT_EQ(streams, 4u);
  // Zero is refused although 4 was accepted just before: a mixer needs at least one input stream.
  EXPECT_EQ(config->SetNumberOfStreams(0), E_INVALIDARG);
  EXPECT_TRUE(QueryAs<IVideoWindow>(f.Get(), IID_IVideoWindow));

  // The default renderer answers the non-9 forms.
  ComPtr<IBaseFilter> vr = Create(CLSID_VideoRendererDefault);
  ComPtr<IVMRAspectRatioControl> ar7 = QueryAs<IVMRAspectRatioControl>(vr.Get(), IID_IVMRAspectRatioControl);
  ASSERT_TRUE(ar7);
  EXPECT_EQ(ar7->SetAspectRatioMode(VMR_ARMODE_LETTER_BOX), S_OK);
  // The two generations are separate interfaces with separate ids, so code that looks for the 9
  // form must be ready to get none from the default renderer.
  EXPECT_FALSE(QueryAs<IVMRAspectRatioControl9>(vr.Get(), IID_IVMRAspectRatioControl9));
}

TEST_F(StockRendererTest, WindowDestroyedIsReportedOnlyWhenTheWindowReallyGoes) {
  Source source = MakeFrameSource(SourceConfig{});
  ASSERT_EQ(graph_->AddFilter(source.filter.Get(), u"Source"), S_OK);
  ASSERT_EQ(graph_->Render(FirstPin(source.filter.Get()).Get()), S_OK);
  ComPtr<IVideoWindow> window = QueryAs<IVideoWindow>(graph_.Get(), IID_IVideoWindow);
  ASSERT_TRUE(window);
  // With auto-show off, running the graph does not bring the window up by itself, so its
  // visibility follows the put_Visible calls alone.
  EXPECT_EQ(window->put_AutoShow(OAFALSE), S_OK);

  // Owned, shown, hidden, taken back, stopped, disconnected: the window lives on.
  HWND owner = plat::test::win32::CreateBareWindow();
  EXPECT_EQ(window->put_Owner(reinterpret_cast<OAHWND>(owner)), S_OK);
  EXPECT_EQ(window->put_WindowStyle(0x40000000 | 0x04000000 | 0x02000000), S_OK);
  EXPECT_EQ(window->SetWindowPosition(0, 0, 320, 240), S_OK);
  EXPECT_EQ(window->put_Visible(OATRUE), S_OK);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(window->put_Visible(OAFALSE), S_OK);
  // The window must be given back before its owner is destroyed. Left as a child, it would go down
  // with the owner, which is what the second half of the test provokes.
  EXPECT_EQ(window->put_Owner(0), S_OK);
  ASSERT_EQ(control_->Stop(), S_OK);
  EXPECT_TRUE(plat::test::win32::DestroyBareWindow(owner));  // no longer its parent
  // Starts as nonzero so that the check for OAFALSE (0) proves the getter wrote it.
  LONG visible = 1;
  EXPECT_EQ(window->get_Visible(&visible), S_OK);
  EXPECT_EQ(visible, OAFALSE);
  // Draining also empties the queue, so the count at the end covers only what follows the second
  // parent's destruction.
  for (LONG code : DrainEvents(events_.Get())) EXPECT_NE(code, EC_WINDOW_DESTROYED);

  // A parent that is destroyed takes the child window with it.
  HWND parent = plat::test::win32::CreateBareWindow();
  EXPECT_EQ(window->put_Owner(reinterpret_cast<OAHWND>(parent)), S_OK);
  EXPECT_TRUE(plat::test::win32::DestroyBareWindow(parent));
  EXPECT_EQ(window->get_Visible(&visible), E_UNEXPECTED);
  EXPECT_EQ(window->put_Visible(OATRUE), E_UNEXPECTED);
  std::vector<LONG> codes = DrainEvents(events_.Get());
  // Exactly one event: the two refused calls after the destruction must not report it again.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), EC_WINDOW_DESTROYED), 1);
}

TEST_F(StockRendererTest, IntelligentConnectRendersPcmWithTheAudioRendererAndItsClock) {
  SourceConfig config;
  config.audio = true;
  config.frames = 10;
  config.duration = 20 * kMs;  // 320 bytes of 8 kHz 16-bit mono a sample
  Source source = MakeFrameSource(config);
  ASSERT_EQ(graph_->AddFilter(source.filter.Get(), u"Source"), S_OK);
  ASSERT_EQ(graph_->Render(FirstPin(source.filter.Get()).Get()), S_OK);
  ComPtr<IBaseFilter> audio;
  // Render was given only the source's pin, so finding the filter under this name shows that the
  // graph chose and added it.
  ASSERT_EQ(graph_->FindFilterByName(u"Default DirectSound Device", audio.Put()), S_OK);
  ComPtr<IBasicAudio> basic = QueryAs<IBasicAudio>(audio.Get(), IID_IBasicAudio);
  ASSERT_TRUE(basic);
  // Volume is in hundredths of a decibel from -10000 to 0, so -2500 is 25 dB down and 1 is just
  // past the top. Balance runs from -10000 to 10000, so 10001 is the first value too high.
  EXPECT_EQ(basic->put_Volume(-2500), S_OK);
  EXPECT_EQ(basic->put_Volume(1), E_INVALIDARG);
  EXPECT_EQ(basic->put_Balance(-10000), S_OK);
  EXPECT_EQ(basic->put_Balance(10001), E_INVALIDARG);
  LONG volume = 0;
  EXPECT_EQ(basic->get_Volume(&volume), S_OK);
  // The refused value 1 left the earlier setting in place.
  EXPECT_EQ(volume, -2500);

  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(WaitComplete(), EC_COMPLETE);
  // The graph took the audio renderer's clock by default.
  ComPtr<IMediaFilter> mf = QueryAs<IMediaFilter>(graph_.Get(), IID_IMediaFilter);
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(mf->GetSyncSource(clock.Put()), S_OK);
  // The clock is compared by object identity, since the audio filter itself provides the clock
  // interface.
  EXPECT_TRUE(plat::dshow::SameObject(clock.Get(), audio.Get()));
  plat::test::filters::AudioConsumed consumed;
  ASSERT_TRUE(plat::test::filters::AudioConsumedBy(audio.Get(), &consumed));
  EXPECT_EQ(consumed.samples, 10);
  // 20 ms at 8000 samples a second is 160 samples of 2 bytes, 320 bytes a delivery; ten deliveries
  // make 3200.
  EXPECT_EQ(consumed.bytes, 3200u);
  EXPECT_EQ(consumed.balance, -10000);
  ASSERT_EQ(consumed.format.size(), sizeof(WAVEFORMATEX));
  WAVEFORMATEX wfx;
  // Copied out because the format is held as plain bytes, with no promise of alignment for the
  // structure.
  std::memcpy(&wfx, consumed.format.data(), sizeof(wfx));
  EXPECT_EQ(wfx.nSamplesPerSec, 8000u);
  EXPECT_EQ(wfx.wBitsPerSample, 16);
}

// One pixel of a known colour in each format the renderers take, as a decoder would write it.
struct FormatCase {
  const char* name;
  const GUID* subtype;
  // Bits per pixel averaged over the picture: the 12-bit formats hold 2 x 2 x 12 / 8 = 6 bytes,
  // four Y and one each of U and V.
  WORD bits;
  // RGB rows are padded to a multiple of 4 bytes, so an RGB24 row of two pixels takes 8 bytes, not
  // 6, and the picture 16.
  std::vector<BYTE> frame;  // a 2 x 2 picture
  BYTE r, g, b;
};

TEST_F(StockRendererTest, EveryUncompressedFormatIsKeptAsRgb) {
  // Y 81, U 90, V 240: studio-range red (255, 0, 0) within rounding.
  const std::vector<FormatCase> cases = {
      {"RGB32", &MEDIASUBTYPE_RGB32, 32, {0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0}, 255, 0, 0},
      {"RGB24", &MEDIASUBTYPE_RGB24, 24, {0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0}, 255, 0, 0},
      {"YUY2", &MEDIASUBTYPE_YUY2, 16, {81, 90, 81, 240, 81, 90, 81, 240}, 255, 0, 0},
      {"UYVY", &MEDIASUBTYPE_UYVY, 16, {90, 81, 240, 81, 90, 81, 240, 81}, 255, 0, 0},
      {"I420", &MEDIASUBTYPE_I420, 12, {81, 81, 81, 81, 90, 240}, 255, 0, 0},
      {"YV12", &MEDIASUBTYPE_YV12, 12, {81, 81, 81, 81, 240, 90}, 255, 0, 0},
      {"NV12", &MEDIASUBTYPE_NV12, 12, {81, 81, 81, 81, 90, 240}, 255, 0, 0},
  };
  for (const auto& c : cases) {
    // Names the format in a failure message; a failed ASSERT ends the whole test, so the formats
    // after it are not tried.
    SCOPED_TRACE(c.name);
    CMediaType mt;
    mt.InitMediaType();
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(c.subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER vih{};
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = 2;
    // A positive height means bottom-up rows for RGB. The pictures are one colour throughout, so
    // row order has no effect on the result.
    vih.bmiHeader.biHeight = 2;
    vih.bmiHeader.biBitCount = c.bits;
    mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih));
    plat::filters::PictureFormat f;
    ASSERT_EQ(plat::filters::ParsePictureFormat(&mt, &f), S_OK);
    std::vector<BYTE> rgb;
    ASSERT_TRUE(plat::filters::ConvertToRgb(f, c.frame.data(), static_cast<LONG>(c.frame.size()), &rgb));
    // Four pixels of three bytes, packed without row padding.
    ASSERT_EQ(rgb.size(), 12u);
    for (int px = 0; px < 4; ++px) {
      // The margin absorbs rounding in the YUV cases: by the usual studio-range formula red is
      // 1.164 x (81 - 16) + 1.596 x (240 - 128), about 254 and not 255.
      EXPECT_NEAR(rgb[px * 3], c.r, 3) << "pixel " << px;
      EXPECT_NEAR(rgb[px * 3 + 1], c.g, 3) << "pixel " << px;
      EXPECT_NEAR(rgb[px * 3 + 2], c.b, 3) << "pixel " << px;
    }
    // A buffer short of one frame is not shown.
    EXPECT_FALSE(plat::filters::ConvertToRgb(f, c.frame.data(), static_cast<LONG>(c.frame.size() - 1), &rgb));
  }
  // Compressed video and odd sizes of planar formats are refused at connection.
  CMediaType mpeg;
  mpeg.InitMediaType();
  mpeg.SetType(&MEDIATYPE_Video);
  mpeg.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  // Only the result code matters here, so no output structure is passed.
  EXPECT_EQ(plat::filters::ParsePictureFormat(&mpeg, nullptr), VFW_E_TYPE_NOT_ACCEPTED);
}

}  // namespace
}  // namespace renderer_test
