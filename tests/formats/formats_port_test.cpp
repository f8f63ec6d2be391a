// The capture filter's formats over the whole stack: a box is plugged in and brought up by the
// driver, and a client negotiates formats through the stream class port as the proxy does:
// a size query first, then the format itself.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "boxsim/box.h"
#include "platform/dshow/uuids.h"
#include "tests/e2e/running_box.h"

namespace {

using Ready = e2e::ReadyBox;

// Checks that size queries, format answers and framing requests come out right after passing
// through the port. Each test builds its own ReadyBox and takes the expected encoder kind or video
// standard from the device context instead of fixing it. The two intersection tests ask first with
// a ULONG-sized buffer, then with a buffer of the size learned. The framing test opens the analog
// input and the DV capture stream, and compares the unit the driver stored with the one it
// answered.
struct DvFormat {
  KSDATAFORMAT Format;
  DVINFO Info;
};
struct AnalogFormat {
  KSDATAFORMAT Format;
  KS_ANALOGVIDEOINFO Info;
};

// A bare header with no format block behind it, so FormatSize is just the size of KSDATARANGE.
KSDATARANGE MpegRange(const GUID& subFormat) {
  return {sizeof(KSDATARANGE), 0, 0, 0, MEDIATYPE_Stream, subFormat, KSDATAFORMAT_SPECIFIER_NONE};
}

// Asks with the 525-line frame size and a zeroed DVINFO, so a 144000-byte answer or filled DV
// words must come from the driver.
DvFormat DvRange() {
  DvFormat dv{};
  dv.Format = {sizeof(DvFormat), 0, 120000, 0, MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd,
               FORMAT_DvInfo};
  return dv;
}

// PAL_M is tested first because it is a 525-line system despite its name. Otherwise a standard
// with none of the NTSC bits counts as 625 lines.
bool Is625(ULONG standard) {
  return standard != KS_AnalogVideo_PAL_M &&
         (standard & (KS_AnalogVideo_NTSC_M | KS_AnalogVideo_NTSC_M_J | KS_AnalogVideo_NTSC_433)) ==
             0;
}

TEST(FormatsOverThePort, MpegCaptureOffersTheEncodersKindAfterASizeQuery) {
  Ready r;
  ASSERT_NE(r.filter, nullptr);
  const LONG kind = r.ctx->Encoder.StreamType;
  ASSERT_TRUE(kind == 1 || kind == 2);
  const KSDATARANGE offered =
      MpegRange(kind == 1 ? MEDIASUBTYPE_MPEG1System : MEDIASUBTYPE_MPEG2_PROGRAM);
  const KSDATARANGE other =
      MpegRange(kind == 1 ? MEDIASUBTYPE_MPEG2_PROGRAM : MEDIASUBTYPE_MPEG1System);

  ULONG size = 0;
  ULONG returned = 0;
  ASSERT_EQ(plat::ks::DataIntersection(*r.filter, StreamMpegCapture, &offered, &size, sizeof size,
                                       &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, sizeof size);
  ASSERT_EQ(size, sizeof(KSDATAFORMAT));

  // The 16 extra bytes stay outside the size passed to the driver; the first of them is checked
  // below for an overrun.
  std::vector<UCHAR> buffer(size + 16, 0xCD);
  ASSERT_EQ(plat::ks::DataIntersection(*r.filter, StreamMpegCapture, &offered, buffer.data(), size,
                                       &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, size);
  KSDATAFORMAT format;
  std::memcpy(&format, buffer.data(), sizeof format);
  EXPECT_EQ(std::memcmp(&format, &offered, sizeof format), 0);
  EXPECT_EQ(buffer[size], 0xCD);

  // The kind the encoder is not set to fails even as a size query, so the client gets an error
  // here and not a size of 0.
  EXPECT_EQ(plat::ks::DataIntersection(*r.filter, StreamMpegCapture, &other, &size, sizeof size,
                                       &returned),
            STATUS_NOT_IMPLEMENTED);
  // One byte short of the header: the call fails, yet the returned count still tells the client
  // how much room it needs.
  std::vector<UCHAR> small(sizeof(KSDATAFORMAT) - 1);
  EXPECT_EQ(plat::ks::DataIntersection(*r.filter, StreamMpegCapture, &offered, small.data(),
                                       static_cast<ULONG>(small.size()), &returned),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(returned, sizeof(KSDATAFORMAT));
}

TEST(FormatsOverThePort, DvCaptureAnswersTheCaptureStandardsFrame) {
  Ready r;
  ASSERT_NE(r.filter, nullptr);
  const DvFormat asked = DvRange();
  ULONG size = 0;
  ULONG returned = 0;
  ASSERT_EQ(plat::ks::DataIntersection(*r.filter, StreamDvCapture, &asked.Format, &size,
                                       sizeof size, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, sizeof size);
  ASSERT_EQ(size, sizeof(DvFormat));

  DvFormat answer{};
  ASSERT_EQ(plat::ks::DataIntersection(*r.filter, StreamDvCapture, &asked.Format, &answer, size,
                                       &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, sizeof(DvFormat));
  EXPECT_EQ(answer.Format.FormatSize, sizeof(DvFormat));
  EXPECT_EQ(answer.Format.SubFormat, MEDIASUBTYPE_dvsd);
  // The request always carried 120000, so on a 625-line standard this shows that the capture
  // standard decides and not the caller's sample size.
  const bool line625 = Is625(r.ctx->CaptureStandard);
  EXPECT_EQ(answer.Format.SampleSize, line625 ? 144000u : 120000u);
  EXPECT_EQ(answer.Info.dwDVAAuxSrc, line625 ? 0xD1E030D0u : 0xD1C030CFu);

  // A range of another size is no DV capture range: the size query learns nothing.
  DvFormat odd = asked;
  // Declares 64 bytes where the DV format has 96. The query still succeeds with four bytes
  // returned, and the 96 left in size by the first query is replaced by 0.
  odd.Format.FormatSize = sizeof(KSDATAFORMAT);
  ASSERT_EQ(plat::ks::DataIntersection(*r.filter, StreamDvCapture, &odd.Format, &size, sizeof size,
                                       &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(size, 0u);
}

// The port checks stream properties against the stream's table, which lists the plain framing
// only: the extended framing never reaches the driver, and the plain one always has room.
TEST(FormatsOverThePort, DvCaptureFramingSetsTheReadUnitAndTheExtendedFormIsRefused) {
  Ready r;
  ASSERT_NE(r.filter, nullptr);
  AnalogFormat analog{};
  analog.Format = {sizeof(AnalogFormat), 0, 16, 0, MEDIATYPE_AnalogVideo, MEDIASUBTYPE_None,
                   FORMAT_AnalogVideo};
  plat::ks::StreamPtr analogIn;
  ASSERT_EQ(plat::ks::OpenStream(*r.filter, StreamAnalogIn, &analog.Format, &analogIn),
            STATUS_SUCCESS);
  const DvFormat dv = DvRange();
  plat::ks::StreamPtr capture;
  ASSERT_EQ(plat::ks::OpenStream(*r.filter, StreamDvCapture, &dv.Format, &capture), STATUS_SUCCESS);

  KSPROPERTY property{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
                      KSPROPERTY_TYPE_GET};
  KSALLOCATOR_FRAMING framing{};
  ULONG returned = 0;
  ASSERT_EQ(plat::ks::StreamPropertyRequest(*capture, &property, sizeof property, &framing,
                                            sizeof framing, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, sizeof framing);
  const ULONG frame = Is625(r.ctx->CaptureStandard) ? 144000u : 120000u;
  EXPECT_EQ(framing.Frames, 16u);
  EXPECT_EQ(framing.FrameSize, frame);
  // The framing request has a side effect: the driver keeps the frame size it answered as the unit
  // for its capture reads.
  EXPECT_EQ(r.ctx->CaptureSrbUnit, frame);

  EXPECT_EQ(plat::ks::StreamPropertyRequest(*capture, &property, sizeof property, &framing,
                                            sizeof framing - 4, &returned),
            STATUS_BUFFER_TOO_SMALL);
  property.Id = KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX;
  KSALLOCATOR_FRAMING_EX ex{};
  EXPECT_EQ(plat::ks::StreamPropertyRequest(*capture, &property, sizeof property, &ex, sizeof ex,
                                            &returned),
            STATUS_NOT_FOUND);
  // The structure was zeroed before the call, so a zero count agrees with nothing having been
  // filled in.
  EXPECT_EQ(ex.CountItems, 0u);
  EXPECT_EQ(plat::ks::CloseStream(*capture), STATUS_SUCCESS);
  EXPECT_EQ(plat::ks::CloseStream(*analogIn), STATUS_SUCCESS);
}

}  // namespace
