// The host as the program runs on it, two runs on one machine folder: the registry (and so the
// settings) and drive C: are what the run before left; installing again changes nothing that
// the device, the proxy or the filter library need.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "apps/graphjob/capture_graph.h"
#include "platform/base/guid.h"
#include "platform/com/objbase.h"
#include "platform/win32/files.h"
#include "common/avbox.h"
#include "tests/host/host_stack.h"
#include "workbench/settings.h"

namespace {

using hosttest::kWait;
using hosttest::kWaitSeconds;

constexpr char kCapture[] = "C:\\first run.mpg";
constexpr char kBytes[] = "what the first run wrote";

class HostRuns : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }

  hosttest::TempFolder folder_;
};

TEST_F(HostRuns, TheMachineFolderKeepsSettingsAndDriveCBetweenRuns) {
  {
    lunetka::Host host(hosttest::Options(folder_.Path()));
    ASSERT_TRUE(host.Ready());
    EXPECT_EQ(host.DriveC(), folder_.Path() + "/c");
    CAppSettings settings;
    ASSERT_TRUE(settings.Load(kSettingsSection));
    ASSERT_TRUE(settings.SetInt(SETTING_BITRATE, 5'000'000));
    ASSERT_TRUE(settings.SetString(SETTING_MPEG_FILE, kCapture));
    ASSERT_TRUE(settings.Save(kSettingsSection));
    HANDLE file = CreateFileA(kCapture, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, kBytes, sizeof kBytes - 1, &written, nullptr));
    CloseHandle(file);
  }
  lunetka::Host host(hosttest::Options(folder_.Path()));
  ASSERT_TRUE(host.Ready());
  CAppSettings settings;
  ASSERT_TRUE(settings.Load(kSettingsSection));
  EXPECT_EQ(settings.GetIntOr(SETTING_BITRATE, 0), 5'000'000);
  EXPECT_EQ(settings.GetStringOr(SETTING_MPEG_FILE), kCapture);
  std::ifstream in(host.DriveC() + "/first run.mpg", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kBytes);
}

TEST_F(HostRuns, InstallingAgainOnALaterRunLeavesOneWorkingDevice) {
  std::string writerServer;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    lunetka::Host host(hosttest::Options(folder_.Path()));
    std::string why;
    ASSERT_TRUE(host.Ready(&why)) << why;
    ASSERT_TRUE(host.Box().Plugged());
    // A cold box each run: the boot image, then the encoder firmware, then the device answers.
    ASSERT_TRUE(host.Box().WaitRunning(kWaitSeconds));
    EXPECT_EQ(hosttest::VideoCaptureDevices(), 1);
    {
      graphjob::CaptureGraph graph;
      DeviceInfo info{};
      ASSERT_EQ(graph.Open(kWait, &info), S_OK) << graph.error();
      EXPECT_NE(graph.Device(), nullptr);  // the library's handler, aggregated by the proxy
      EXPECT_EQ(info.BusSpeed, 2u);
    }
    const std::string server = hosttest::ClassesValue(
        "CLSID\\" + plat::FormatGuid(CLSID_AvBoxFileWriter) + "\\InprocServer32", "");
    EXPECT_FALSE(server.empty());
    if (run == 0) writerServer = server;
    EXPECT_EQ(server, writerServer);
  }
}

// What a capture file holds is what the box sent, and the record the host writes at its end
// holds every byte the box sent: the file is its beginning.
TEST_F(HostRuns, TheRecordFileHoldsWhatTheBoxSentOnItsCapturePipe) {
  const std::string record = folder_.Path() + "/box.record";
  std::string captured;
  {
    lunetka::HostOptions options = hosttest::Options(folder_.Path() + "/machine");
    options.recordFile = record;
    lunetka::Host host(options);
    ASSERT_TRUE(host.Ready());
    ASSERT_TRUE(host.Box().WaitRunning(kWaitSeconds));
    const std::string file = host.DriveC() + "/record.mpg";
    graphjob::CaptureGraph graph;
    ASSERT_EQ(graph.Open(kWait), S_OK) << graph.error();
    ASSERT_EQ(graph.RouteVideoInput(PhysConn_Video_Composite), S_OK) << graph.error();
    ASSERT_EQ(graph.BuildFileBranch(u"MPEG Out", file), S_OK) << graph.error();
    ASSERT_EQ(graph.Run(), S_OK) << graph.error();
    const LONGLONG until = plat::clock::Now() + kWait;
    std::error_code ec;
    while (std::filesystem::file_size(file, ec) < 100'000 && plat::clock::Now() < until)
      plat::clock::Sleep(20 * plat::clock::kUnitsPerMs);
    ASSERT_EQ(graph.Stop(), S_OK) << graph.error();
    std::ifstream in(file, std::ios::binary);
    captured.assign(std::istreambuf_iterator<char>(in), {});
    ASSERT_GE(captured.size(), 100'000u);
    EXPECT_FALSE(std::filesystem::exists(record));  // written as the host goes down
  }
  std::ifstream in(record, std::ios::binary);
  const std::string recorded(std::istreambuf_iterator<char>(in), {});
  ASSERT_GE(recorded.size(), captured.size());
  EXPECT_TRUE(recorded.compare(0, captured.size(), captured) == 0);
}

TEST(MachineFolder, TheOptionThenTheEnvironmentChooseIt) {
  struct Case {
    const char* given;
    const char* lunetkaHome;
    const char* xdgDataHome;
    const char* home;
    const char* folder;
  } const cases[] = {
      {"/m/given", "/m/lunetka", "/m/xdg", "/m/home", "/m/given"},
      {"", "/m/lunetka", "/m/xdg", "/m/home", "/m/lunetka"},
      {"", "", "/m/xdg", "/m/home", "/m/xdg/lunetka"},
      {"", nullptr, nullptr, "/m/home", "/m/home/.local/share/lunetka"},
      {"", nullptr, nullptr, nullptr, ""},
  };
  auto put = [](const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  };
  for (const Case& c : cases) {
    put("LUNETKA_HOME", c.lunetkaHome);
    put("XDG_DATA_HOME", c.xdgDataHome);
    put("HOME", c.home);
    EXPECT_EQ(lunetka::ChooseMachineFolder(c.given), c.folder) << c.given << " " << (c.lunetkaHome ? c.lunetkaHome : "-");
  }
}

}  // namespace
