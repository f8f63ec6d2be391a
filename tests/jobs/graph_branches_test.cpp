// The graph manager's capture and device-output branches on the real stack: machine, driver,
// emulated box, proxy, the filter library and the stock filters, as the program builds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "apps/graphjob/capture_graph.h"
#include "boxsim/box.h"
#include "platform/base/strings.h"
#include "platform/dshow/uuids.h"
#include "platform/filters/stock.h"
#include "platform/win32/win_error.h"
#include "tests/e2e/running_box.h"
#include "tests/jobs/box_graph_test.h"
#include "tests/support/filter_names.h"
#include "tests/support/av/av_decode.h"
#include "tests/support/dv_check.h"
#include "tests/support/mpeg_check.h"
#include "workbench/dshow_util.h"
#include "workbench/graph_manager.h"

namespace {

using plat::dshow::ComPtr;
using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Sorted: a rebuilt branch may come back in another order.
std::vector<std::u16string> FilterNames(IFilterGraph* graph) {
  auto names = graphtest::FilterNames(graph);
  std::sort(names.begin(), names.end());
  return names;
}

bool Connected(IPin* pin) {
  ComPtr<IPin> peer;
  return pin && pin->ConnectedTo(peer.Put()) == S_OK;
}

// The box and the open device, with the branches' own helpers.
class BranchesOnTheStack : public jobstest::BoxGraphTest {
 protected:
  bool WaitForCaptured(std::size_t bytes) const {
    const LONGLONG deadline = plat::clock::Now() + e2e::kWait;
    while (CapturedSinceStart().size() < bytes) {
      if (plat::clock::Now() >= deadline) return false;
      plat::clock::Sleep(20 * plat::clock::kUnitsPerMs);
    }
    return true;
  }
  // Captures from the live input through the tee of `captureType` into `path` until the box has
  // sent `bytes`; returns the file.
  Bytes Capture(int captureType, const std::string& path, std::size_t bytes) {
    CGraphManager& m = *manager;
    EXPECT_EQ(m.PlayToDevice(1, ""), S_OK);
    EXPECT_EQ(m.InsertTee(captureType), S_OK);
    EXPECT_EQ(m.SetCaptureFile(path.c_str()), S_OK);
    EXPECT_TRUE(SUCCEEDED(m.Run()));
    EXPECT_TRUE(WaitForCaptured(bytes));
    EXPECT_EQ(m.StopAndWait(), S_OK);
    EXPECT_EQ(m.TeardownCaptureFile(), S_OK);
    return ReadFile(path);
  }
  // Plays `path` into the device until the box has played all of it; returns what it played.
  Bytes PlayOut(int inputType, const std::string& path, std::size_t bytes) {
    CGraphManager& m = *manager;
    EXPECT_EQ(m.PlayToDevice(inputType, path.c_str()), S_OK);
    EXPECT_TRUE(SUCCEEDED(m.Run()));
    EXPECT_TRUE(box->WaitForPlayed(bytes, e2e::kWait)) << "played " << box->playback().played;
    EXPECT_EQ(m.StopAndWait(), S_OK);
    const auto starts = box->playStartMarks();
    const Bytes all = box->playedBytes();
    if (starts.empty()) return all;
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(starts.back()), all.end());
  }

};

TEST_F(BranchesOnTheStack, AnMpegCaptureFileHoldsExactlyWhatTheBoxSent) {
  CGraphManager& m = *manager;
  const std::string path = Path("capture.mpg");
  ASSERT_EQ(m.PlayToDevice(1, ""), S_OK);
  EXPECT_TRUE(Connected(m.AnalogInPin.Get())) << "crossbar into the capture filter";
  ASSERT_EQ(m.InsertTee(2), S_OK);
  ASSERT_EQ(m.SetCaptureFile(path.c_str()), S_OK);
  const auto built = FilterNames(m.Graph.Get());
  EXPECT_TRUE(std::count(built.begin(), built.end(), u"File Writer"));
  EXPECT_TRUE(std::count(built.begin(), built.end(), u"Infinite Pin Tee Filter"));
  // The same file again changes nothing.
  ASSERT_EQ(m.SetCaptureFile(path.c_str()), S_OK);
  EXPECT_EQ(FilterNames(m.Graph.Get()), built);
  ASSERT_TRUE(SUCCEEDED(m.Run()));
  ASSERT_TRUE(WaitForCaptured(400'000));
  // The writer follows the box a few buffers behind.
  for (const LONGLONG deadline = plat::clock::Now() + e2e::kWait; ReadFile(path).size() < 200'000;) {
    ASSERT_LT(plat::clock::Now(), deadline) << "the file stays short";
    plat::clock::Sleep(20 * plat::clock::kUnitsPerMs);
  }
  ASSERT_EQ(m.StopAndWait(), S_OK);
  ASSERT_EQ(m.SetCaptureFile(""), S_OK);
  EXPECT_FALSE(m.Writer || m.CapturePin || m.CapturePath);

  const Bytes file = ReadFile(path);
  const Bytes sent = CapturedSinceStart();
  ASSERT_GE(file.size(), 200'000u);
  // From the capture's first byte, in order and whole; what was still on its way at the stop
  // may be missing at the end.
  ASSERT_LE(file.size(), sent.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), sent.begin())) << "not the box's bytes";
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(file);
  EXPECT_TRUE(report.ok()) << report.Describe();
}

// Type 1: one interleaved DV stream; type 2: the DV Splitter's video and audio as two streams.
class DvCaptureTypes : public BranchesOnTheStack, public ::testing::WithParamInterface<bool> {};

TEST_P(DvCaptureTypes, ADvCaptureIsAnAviFileAPlayerReads) {
  CGraphManager& m = *manager;
  m.SplitDvType2 = GetParam();
  const Bytes file = Capture(3, Path("capture.avi"), 12 * 0x1D800);
  ASSERT_GT(file.size(), 12u);
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 4, "RIFF") && std::equal(file.begin() + 8, file.begin() + 12, "AVI "));
  const avcheck::DecodeReport report = avcheck::Decode(file);
  EXPECT_TRUE(report.ok()) << report.Describe();
  EXPECT_EQ(report.format, "avi");
  EXPECT_GE(report.pictures, 4u);
  if (GetParam()) {
    EXPECT_GT(report.audioFrames, 0u) << "the type-2 file's audio stream";
  }
}

TEST_P(DvCaptureTypes, ADvFilePlaysOutThroughTheBox) {
  CGraphManager& m = *manager;
  m.SplitDvType2 = GetParam();
  const Bytes avi = Capture(3, Path("source.avi"), 10 * 0x1D800);
  ASSERT_EQ(m.TeardownSource(), S_OK);
  const std::size_t frames = 4;
  const Bytes played = PlayOut(3, Path("source.avi"), frames * 120000);
  ASSERT_GE(played.size(), frames * 120000);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto frame = played.begin() + static_cast<std::ptrdiff_t>(i * 120000);
    const streamcheck::DvFrameReport dv = streamcheck::CheckDvFrame(std::span(&*frame, 120000));
    EXPECT_TRUE(dv.ok()) << "frame " << i << ": " << dv.error;
    // A type-1 file's frames go out as they are; a type-2 file's are muxed again.
    if (!GetParam()) {
      EXPECT_NE(std::search(avi.begin(), avi.end(), frame, frame + 120000), avi.end()) << "frame " << i;
    }
  }
  const auto all = FilterNames(m.Graph.Get());
  EXPECT_EQ(std::count(all.begin(), all.end(), u"ACM Wrapper"), GetParam() ? 1 : 0);
  EXPECT_EQ(std::count(all.begin(), all.end(), u"DV Muxer"), GetParam() ? 1 : 0);
  EXPECT_EQ(m.InputType, 3);
  // The DV file into the device feeds the MPEG tee (the conversion), never a DV tee.
  const auto names = FilterNames(m.Graph.Get());
  EXPECT_EQ(m.InsertTee(3), E_FAIL);
  EXPECT_EQ(FilterNames(m.Graph.Get()), names);
  EXPECT_EQ(m.InsertTee(2), S_OK);
  EXPECT_TRUE(Connected(m.TeeSourcePin.Get()));
  EXPECT_EQ(m.TeardownDeviceOutput(), S_OK);
  EXPECT_FALSE(m.FileSource || m.MediaSeeking || m.DeviceInputPin);
  EXPECT_TRUE(m.InputFilters.empty());
}

INSTANTIATE_TEST_SUITE_P(Types, DvCaptureTypes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Type2" : "Type1"; });

TEST_F(BranchesOnTheStack, AnMpegFilePlaysOutThroughTheBoxByteForByte) {
  CGraphManager& m = *manager;
  const Bytes mpeg = Capture(2, Path("source.mpg"), 300'000);
  // The file trails what the box sent by the reads that were out at the stop.
  ASSERT_GE(mpeg.size(), 200'000u);
  ASSERT_EQ(m.TeardownSource(), S_OK);
  const std::string path = Path("source.mpg");
  const Bytes played = PlayOut(2, path, mpeg.size());
  EXPECT_TRUE(std::equal(mpeg.begin(), mpeg.end(), played.begin(), played.begin() + std::min(played.size(), mpeg.size())) &&
              played.size() >= mpeg.size())
      << "played " << played.size() << " of " << mpeg.size();
  EXPECT_EQ(m.InputType, 2);
  EXPECT_TRUE(m.MediaSeeking);
  // The same file again keeps the branch.
  const auto names = FilterNames(m.Graph.Get());
  EXPECT_EQ(m.PlayToDevice(2, path.c_str()), S_OK);
  EXPECT_EQ(FilterNames(m.Graph.Get()), names);
  // A DV tee cannot follow a file into the device; the graph stays as it was.
  EXPECT_EQ(m.InsertTee(3), E_FAIL);
  EXPECT_EQ(FilterNames(m.Graph.Get()), names);
  EXPECT_EQ(m.TeardownDeviceOutput(), S_OK);
  EXPECT_FALSE(m.FileSource || m.MediaSeeking || m.DeviceInputPin);
}

TEST_F(BranchesOnTheStack, FailedBuildsLeaveTheGraphAsItWas) {
  CGraphManager& m = *manager;
  const std::string mpeg = Path("not-an-avi.mpg");
  WriteFile(mpeg, Bytes(4096, 0x42));
  const auto before = FilterNames(m.Graph.Get());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(FAILED(m.PlayToDevice(3, mpeg.c_str())));
    EXPECT_TRUE(FAILED(m.PlayToDevice(2, Path("missing.mpg").c_str())));
    EXPECT_TRUE(FAILED(m.LastResult));
    EXPECT_EQ(FilterNames(m.Graph.Get()), before);
    EXPECT_FALSE(m.FileSource || m.DeviceInputPin);
    EXPECT_EQ(m.InputType, 0);
  }
  // Refused before anything changes: no path, unknown types, paths beyond the platform's limit.
  EXPECT_EQ(m.PlayToDevice(2, ""), E_POINTER);
  EXPECT_EQ(m.SetCaptureFile("x.mpg"), E_NOINTERFACE);
  for (int type : {0, 1, 4, 5}) EXPECT_EQ(m.InsertTee(type), E_INVALIDARG) << type;
  EXPECT_EQ(FilterNames(m.Graph.Get()), before);
  ASSERT_EQ(m.PlayToDevice(1, ""), S_OK);
  ASSERT_EQ(m.InsertTee(2), S_OK);
  const auto withTee = FilterNames(m.Graph.Get());
  const std::string tooLong = folder + "/" + std::string(260, 'a') + ".mpg";
  EXPECT_EQ(m.SetCaptureFile(tooLong.c_str()), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(m.PlayToDevice(2, tooLong.c_str()), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(m.CapturePath, nullptr);
  EXPECT_EQ(FilterNames(m.Graph.Get()), withTee);
  // A capture file on a tee without its source fails, and keeps failing: the path is not kept
  // as if the branch stood.
  const std::string path = Path("capture.mpg");
  ASSERT_EQ(m.DisconnectPin(m.TeeSourcePin.Get()), S_OK);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(FAILED(m.SetCaptureFile(path.c_str())));
    EXPECT_EQ(m.CapturePath, nullptr);
    EXPECT_FALSE(m.Writer || m.CapturePin);
    EXPECT_EQ(FilterNames(m.Graph.Get()), withTee);
  }
  ASSERT_EQ(m.ReconnectSourceToTee(), S_OK);
  EXPECT_EQ(m.SetCaptureFile(path.c_str()), S_OK);
  EXPECT_TRUE(m.Writer && m.CapturePin);
}

TEST_F(BranchesOnTheStack, ATeeThatLeftTheGraphIsBuiltAgain) {
  CGraphManager& m = *manager;
  ASSERT_EQ(m.PlayToDevice(1, ""), S_OK);
  ASSERT_EQ(m.InsertTee(2), S_OK);
  // As a playback on the PC leaves it: the tee gone from the graph, the fields still set.
  ASSERT_EQ(m.Graph->RemoveFilter(m.Tee.Get()), S_OK);
  ASSERT_TRUE(m.TeeSourcePin && m.Tee);
  ASSERT_FALSE(Connected(m.TeeSourcePin.Get()));
  // Reconnecting to it fails, and says so.
  EXPECT_TRUE(FAILED(m.ReconnectSourceToTee()));
  EXPECT_TRUE(FAILED(m.LastResult));
  ASSERT_EQ(m.InsertTee(2), S_OK);
  EXPECT_TRUE(Connected(m.TeeSourcePin.Get()));
  const auto names = FilterNames(m.Graph.Get());
  EXPECT_EQ(std::count(names.begin(), names.end(), u"Infinite Pin Tee Filter"), 1);
  ASSERT_EQ(m.ReconnectSourceToTee(), S_OK);
  EXPECT_TRUE(Connected(m.TeeSourcePin.Get()));
}

TEST_F(BranchesOnTheStack, TheLiveInputJoinsTheCrossbarOnceAndLeavesWithTheInputSide) {
  CGraphManager& m = *manager;
  ASSERT_EQ(m.PlayToDevice(1, nullptr), S_OK);
  ASSERT_TRUE(Connected(m.AnalogInPin.Get()));
  ComPtr<IPin> peer;
  ASSERT_EQ(m.AnalogInPin->ConnectedTo(peer.Put()), S_OK);
  const auto names = FilterNames(m.Graph.Get());
  // Already joined: nothing changes.
  ASSERT_EQ(m.PlayToDevice(1, ""), S_OK);
  ComPtr<IPin> again;
  ASSERT_EQ(m.AnalogInPin->ConnectedTo(again.Put()), S_OK);
  EXPECT_EQ(again.Get(), peer.Get());
  EXPECT_EQ(FilterNames(m.Graph.Get()), names);
  EXPECT_EQ(m.InputType, 1);
  EXPECT_FALSE(IsNonEmpty(m.PlaybackPath));
  // The box's encoder runs from the live input.
  ASSERT_EQ(m.InsertTee(2), S_OK);
  ASSERT_TRUE(SUCCEEDED(m.Run()));
  EXPECT_TRUE(WaitForCaptured(100'000));
  ASSERT_EQ(m.TeardownSource(), S_OK);
  ASSERT_EQ(m.TeardownDeviceOutput(), S_OK);
  EXPECT_FALSE(Connected(m.AnalogInPin.Get()));
  EXPECT_FALSE(Connected(peer.Get()));
  EXPECT_EQ(m.InputType, 0);
  EXPECT_EQ(FilterNames(m.Graph.Get()), names) << "the crossbar stays";
}

}  // namespace
