// The standard interfaces on the proxy filters that the system device enumerator binds: the
// program's way to the crossbar (upstream of the capture filter), its input routing, and the
// decoder and camera controls on the capture filter.
#include <gtest/gtest.h>

#include "platform/dshow/axextend.h"
#include "tests/ksproxy/graph_rig.h"

namespace {

using ksproxy_test::ComPtr;
using ksproxy_test::GraphRig;
using ksproxy_test::QueryAs;

constexpr std::uint8_t kTvp = 0xB8;

TEST(StandardInterfacesOnTheProxy, TheCrossbarUpstreamRoutesTheDecoderInputOfARunningCapture) {
  GraphRig r;
  ASSERT_TRUE(r.ready());
  ASSERT_EQ(r.ConnectCrossbar(), S_OK);
  ComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                             IID_ICaptureGraphBuilder2, builder.PutVoid()),
            S_OK);
  ASSERT_EQ(builder->SetFiltergraph(r.graph.Get()), S_OK);
  ComPtr<IAMCrossbar> crossbar;
  ASSERT_EQ(builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, r.capture.Get(), IID_IAMCrossbar,
                                   crossbar.PutVoid()),
            S_OK);

  // As the program selects an input: the connector's pin, the decoder output, the route.
  LONG outputs = 0, inputs = 0;
  ASSERT_EQ(crossbar->get_PinCounts(&outputs, &inputs), S_OK);
  LONG svideo = -1, decoderOut = -1;
  for (LONG i = 0; i < inputs; ++i) {
    LONG related = 0, type = 0;
    ASSERT_EQ(crossbar->get_CrossbarPinInfo(TRUE, i, &related, &type), S_OK);
    if (type == PhysConn_Video_SVideo) svideo = i;
  }
  for (LONG i = 0; i < outputs; ++i) {
    LONG related = 0, type = 0;
    ASSERT_EQ(crossbar->get_CrossbarPinInfo(FALSE, i, &related, &type), S_OK);
    if (type == PhysConn_Video_VideoDecoder) decoderOut = i;
  }
  ASSERT_GE(svideo, 0);
  ASSERT_GE(decoderOut, 0);
  ASSERT_EQ(r.BuildFileBranch(u"MPEG Out", r.Path("capture.mpg")), S_OK);
  ASSERT_EQ(crossbar->Route(decoderOut, svideo), S_OK);
  ASSERT_EQ(r.Run(), S_OK);
  EXPECT_EQ(r.box->chipRegister(kTvp, 0x00) & 0x01, 1) << "the decoder takes S-Video";
  // Routes are refused while the capture runs.
  EXPECT_TRUE(FAILED(crossbar->Route(decoderOut, 0)));
  EXPECT_EQ(r.Stop(), S_OK);
  LONG routed = -1;
  ASSERT_EQ(crossbar->get_IsRoutedTo(decoderOut, &routed), S_OK);
  EXPECT_EQ(routed, svideo);
}

TEST(StandardInterfacesOnTheProxy, TheCaptureFilterAnswersTheDecoderAndCameraControls) {
  GraphRig r;
  ASSERT_TRUE(r.ready());
  auto decoder = QueryAs<IAMAnalogVideoDecoder>(r.capture.Get(), IID_IAMAnalogVideoDecoder);
  ASSERT_TRUE(decoder);
  LONG standards = 0;
  ASSERT_EQ(decoder->get_AvailableTVFormats(&standards), S_OK);
  EXPECT_EQ(standards, 0x5FFF7);
  ASSERT_EQ(decoder->put_TVFormat(AnalogVideo_PAL_B), S_OK);
  LONG standard = 0;
  ASSERT_EQ(decoder->get_TVFormat(&standard), S_OK);
  EXPECT_EQ(standard, AnalogVideo_PAL_B);
  for (const IID* iid : {&IID_IAMVideoProcAmp, &IID_IAMVideoCompression, &IID_IAMExtDevice,
                         &IID_IAMExtTransport, &IID_IAMTimecodeReader}) {
    ComPtr<IUnknown> control = QueryAs<IUnknown>(r.capture.Get(), *iid);
    EXPECT_TRUE(control);
    // One object: every interface leads back to the filter.
    EXPECT_EQ(QueryAs<IBaseFilter>(control.Get(), IID_IBaseFilter).Get(), r.capture.Get());
  }
  // The proc-amp's ranges come from the driver's value descriptions.
  auto procAmp = QueryAs<IAMVideoProcAmp>(r.capture.Get(), IID_IAMVideoProcAmp);
  ASSERT_TRUE(procAmp);
  LONG min = -1, max = -1, step = -1, def = -1, caps = -1;
  ASSERT_EQ(procAmp->GetRange(VideoProcAmp_Sharpness, &min, &max, &step, &def, &caps), S_OK);
  EXPECT_EQ(max, 3);
  EXPECT_EQ(def, 2);
  // The camera controls wait for the 1394 source.
  auto transport = QueryAs<IAMExtTransport>(r.capture.Get(), IID_IAMExtTransport);
  ASSERT_TRUE(transport);
  LONG mode = 0;
  EXPECT_TRUE(FAILED(transport->get_Mode(&mode)));
}

}  // namespace
