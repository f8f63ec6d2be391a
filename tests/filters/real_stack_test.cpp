// The library on the real stack: registered through its own DllRegisterServer, aggregated by the
// proxy into the box's capture filter, and its file writer behind the capture pin and a tee.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/avbox_device.h"
#include "platform/com/ocidl.h"
#include "platform/win32/testing.h"
#include "platform/win32/modules.h"
#include "platform/win32/msgbox.h"
#include "tests/filters/register_library.h"
#include "tests/ksproxy/graph_rig.h"
#include "tests/support/mpeg_check.h"

namespace {

using namespace ksproxy_test;

// Captures through the proxy's capture filter into the library's file writer and compares the file
// with what the rig expects of the box. Each test lets GraphRig run the registration, routes the
// crossbar, builds a file branch on the MPEG or DV pin, runs the graph, waits and stops it, and
// only then reads the file. The order matters: encoder settings, where a test makes them, come
// before the run, and the stop ends the writing, so that the bytes compared no longer change.
constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;

class LibraryOnTheStack : public ProxyGraphTest {
 protected:
  static void Register() { filters_test::RegisterLibrary(); }
};

TEST_F(LibraryOnTheStack, TheCaptureFilterAnswersIAvBoxDeviceAndTheWriterHoldsTheEncodersStream) {
  // The proxy finds the handler and its page through the registry, so the registration is given to
  // the rig as part of its set-up.
  GraphRig rig(GraphRig::Warm(), [] { Register(); });
  ASSERT_TRUE(rig.ready());

  auto device = QueryAs<IAvBoxDevice>(rig.capture.Get(), IID_IAvBoxDevice);
  ASSERT_TRUE(device) << "the proxy did not aggregate the interface handler";
  // One object: the handler's interface leads back to the capture filter.
  EXPECT_TRUE(plat::dshow::SameObject(device.Get(), rig.capture.Get()));
  DeviceInfo info{};
  ASSERT_EQ(device->GetDeviceInfo(&info), S_OK);
  EXPECT_EQ(info.BusSpeed, 2u);
  EncoderConfig config{};
  config.StreamType = 2;
  config.BitRate = 4'000'000;
  // The mask names the two members to apply; the others in config are zero and are not meant to be
  // set.
  ASSERT_EQ(device->SetEncoderConfig(ENCODER_FIELD_STREAMTYPE | ENCODER_FIELD_BITRATE, &config), S_OK);
  // Kept by the driver until a capture pin opens; the stream below carries it.
  EncoderConfig current{};
  EXPECT_EQ(device->GetEncoderConfig(0xFFF, &current), S_OK);
  // Only non-zero here; the exact rate is read from the recorded stream at the end.
  EXPECT_NE(current.BitRate, 0);
  EXPECT_EQ(device->GetEncoderConfig(0xFFF, nullptr), E_POINTER);
  // The page registered for the set is among the filter's pages.
  auto pages = QueryAs<ISpecifyPropertyPages>(rig.capture.Get(), IID_ISpecifyPropertyPages);
  ASSERT_TRUE(pages);
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  EXPECT_TRUE(std::find(list.pElems, list.pElems + list.cElems, CLSID_AvBoxPropertyPage) != list.pElems + list.cElems);
  CoTaskMemFree(list.pElems);

  ASSERT_EQ(rig.ConnectCrossbar(), S_OK);
  const std::string path = rig.Path("capture.mpg");
  ASSERT_EQ(rig.BuildFileBranch(u"MPEG Out", path, CLSID_AvBoxFileWriter), S_OK);
  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  // Captured bytes still have to pass the tee and the writer, so the file gets a wait of its own,
  // with a lower mark of 400,000.
  ASSERT_TRUE(rig.WaitForCaptured(600'000, 60 * kSecond));
  ASSERT_TRUE(GraphRig::WaitForFile(path, 400'000, 60 * kSecond));
  ASSERT_EQ(rig.Stop(), S_OK);

  const Bytes file = ReadFile(path);
  ASSERT_GE(file.size(), 400'000u);
  // The expected stream is cut to the file's length, because the stop may fall anywhere. Plain ==
  // keeps a mismatch from printing the bytes.
  EXPECT_TRUE(file == rig.EncoderStream(file.size())) << "not the encoder's stream, byte for byte";
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(file);
  EXPECT_TRUE(report.ok()) << report.Describe();
  EXPECT_EQ(report.version, 2u);
  ASSERT_TRUE(report.video.sequence.has_value());
  // A sequence header gives the bit rate in units of 400 bit/s: 4,000,000 / 400 = 10,000.
  EXPECT_EQ(report.video.sequence->bitRate, 4'000'000u / 400);
  device.Reset();
  pages.Reset();
}

TEST_F(LibraryOnTheStack, DvFramesGoThroughTheWriterWhole) {
  GraphRig rig(GraphRig::Warm(), [] { Register(); });
  ASSERT_TRUE(rig.ready());
  ASSERT_EQ(rig.ConnectCrossbar(), S_OK);
  const std::string path = rig.Path("capture.dv");
  ASSERT_EQ(rig.BuildFileBranch(u"DV Out", path, CLSID_AvBoxFileWriter), S_OK);
  constexpr std::size_t kFrames = 8;
  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  ASSERT_TRUE(rig.WaitForCaptured(kFrames * GraphRig::kDvUnit, 60 * kSecond));
  // Waits for 4 of the 8 captured frames, leaving room for those still on their way when the graph
  // stops.
  ASSERT_TRUE(GraphRig::WaitForFile(path, kFrames / 2 * GraphRig::kDvFrame, 60 * kSecond));
  ASSERT_EQ(rig.Stop(), S_OK);
  rig.ExpectBoxDvFrames(ReadFile(path), kFrames / 2);
}

TEST_F(LibraryOnTheStack, AFullDiskDuringACaptureKeepsWhatFittedAndEndsTheJob) {
  GraphRig rig(GraphRig::Warm(), [] { Register(); });
  ASSERT_TRUE(rig.ready());
  ASSERT_EQ(rig.SetEncoder(2, 4'000'000), S_OK);
  ASSERT_EQ(rig.ConnectCrossbar(), S_OK);
  const std::string path = rig.Path("full.mpg");
  ASSERT_EQ(rig.BuildFileBranch(u"MPEG Out", path, CLSID_AvBoxFileWriter), S_OK);
  constexpr std::size_t kRoom = 300'000;
  plat::test::win32::FillDiskAt(rig.machine.Folder(), kRoom);
  plat::test::win32::HoldMessageBoxes(true);
  ASSERT_TRUE(SUCCEEDED(rig.Run()));

  plat::test::win32::ShownMessageBox box{};
  ASSERT_TRUE(plat::test::win32::WaitForMessageBox(120 * kSecond, &box));
  EXPECT_EQ(box.caption, "Halcyra USB AV File Writer");
  EXPECT_EQ(box.text.rfind("The capture was stopped because", 0), 0u);
  // The job waiting for its end gets it while the user still reads.
  LONG code = 0;
  ASSERT_EQ(QueryAs<IMediaEvent>(rig.graph.Get(), IID_IMediaEvent)->WaitForCompletion(120000, &code), S_OK);
  // A failed delivery may reach the application as a normal end or as an error abort; a user abort
  // would not pass.
  EXPECT_TRUE(code == EC_COMPLETE || code == EC_ERRORABORT) << code;
  ASSERT_TRUE(plat::test::win32::AnswerMessageBox(IDOK));
  ASSERT_EQ(rig.Stop(), S_OK);
  EXPECT_EQ(plat::test::win32::MessageBoxesShown().size(), 1u);

  const Bytes file = ReadFile(path);
  // Exactly the room: the write that hit the limit kept the part that fitted, and nothing came
  // after it.
  ASSERT_EQ(file.size(), kRoom);
  EXPECT_TRUE(file == rig.EncoderStream(kRoom)) << "what fitted, in order";
}

}  // namespace
