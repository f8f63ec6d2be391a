// The settings sheet over a device on the real stack: machine, driver, emulated box, proxy and
// the filter library, the device opened by the device controller as the program does. The
// standards offered, the Capture page and the bit-rate limits come from the device.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/com/objbase.h"
#include "platform/win32/testing.h"
#include "tests/lunetka/box_run.h"
#include "tests/lunetka/controller_stack.h"
#include "tests/panels/settings_sheet_run.h"
#include "workbench/capture_profiles.h"
#include "workbench/device_controller.h"

namespace {

using namespace sheettest;
namespace wt = plat::test::win32;
using Texts = std::vector<std::string>;

constexpr LONGLONG kOpenWait = 400 * plat::clock::kUnitsPerSecond;
// MPEG child controls; 1009 (compression) is the child's own, so it finds the child.
constexpr int kCompression = 1009, kProfile = 1013, kResolution = 1010, kBitrate = 1011,
              kPeak = 1012, kAudioBitrate = 1015, kBitrateControl = 1016, kAudioFormat = 1018,
              kSampling = 1019, kRestoreDefaults = 3, kFileType = 1045;

class SheetOnTheStack : public ControllerStackTest {
 protected:
  // The main dialog's part: select the device that came, refill the standards when ready.
  struct Dialog : IControllerCallback {
    CDeviceController* controller = nullptr;
    int readies = 0;
    void OnDevicesChanged() override {
      if (!controller->Devices.empty()) controller->SelectDevice(controller->Devices.back());
    }
    void OnDeviceReady() override {
      ++readies;
      LoadSupportedStandards(controller);
    }
  };

  void SetUp() override { StartController(&dialog, 2); }
  void TearDown() override {
    StopController();
    SupportedStandards.clear();
  }
  void Open(const BoxOptions& options = {}) {
    ASSERT_TRUE(run->Plug(options, true));
    ASSERT_TRUE(uit::RunUntil([&] { return dialog.readies > 0; }, kOpenWait));
    ASSERT_TRUE(controller->AvBoxDevice);
  }
  bool Run(int source, int destination, const User& user) {
    SettingsSheetRequest request;
    request.Controller = controller.get();
    request.SourceKind = source;
    request.DestinationKind = destination;
    request.CameraMode = [] { return CString("PAL SD signal"); };
    return RunSheet(&store, request, user);
  }
  std::string Key(std::uint32_t key) {
    const std::string* text = store.FindKey(key);
    return text ? *text : "(none)";
  }

  Dialog dialog;
  CAppSettings store;
};

HWND Mpeg(HWND sheet, int id) { return ControlBeside(sheet, kCompression, id); }
std::string Selected(HWND list) {
  const int index = uit::Selection(list);
  const Texts items = uit::Items(list);
  return index >= 0 && index < static_cast<int>(items.size()) ? items[index] : "(none)";
}
void Press(HWND sheet, int button) { EXPECT_TRUE(uit::Click(uit::FindControl(sheet, button))); }

TEST_F(SheetOnTheStack, OffersTheDecodersStandardsAndTheEncoderValues) {
  Open();
  EXPECT_TRUE(Run(KIND_COMPOSITE, KIND_MPEG_FILE, [](HWND sheet) {
    EXPECT_EQ(uit::Tabs(sheet), (Texts{"Source", "Capture", "Duration"}));
    EXPECT_EQ(uit::Items(uit::FindControl(sheet, 1013)),
              (Texts{"Autodetect", "NTSC-M", "NTSC-M Japan", "NTSC-433", "PAL-B", "PAL-D", "PAL-G",
                     "PAL-H", "PAL-I", "PAL-M", "PAL-N", "PAL-60", "SECAM-B", "SECAM-D",
                     "SECAM-G", "SECAM-H", "SECAM-K", "SECAM-L"}));
    EXPECT_EQ(uit::Text(uit::FindControl(sheet, 1029)), "NTSC");
    EXPECT_EQ(uit::Text(uit::FindControl(sheet, 1030)), "PAL SD signal");
    EXPECT_TRUE(uit::ChooseItem(uit::FindControl(sheet, 1013), "PAL-M"));

    EXPECT_TRUE(uit::ChooseTab(sheet, "Capture"));
    EXPECT_TRUE(Eventually([&] { return Selected(uit::FindControl(sheet, kFileType)) == "MPEG File"; }));
    EXPECT_TRUE(uit::IsVisible(uit::FindControl(sheet, kCompression)));
    EXPECT_EQ(Selected(Mpeg(sheet, kProfile)), "MPEG-2 Custom Settings");
    EXPECT_EQ(Selected(Mpeg(sheet, kCompression)), "MPEG-2");
    EXPECT_FALSE(uit::IsEnabled(Mpeg(sheet, kCompression)));
    // PAL-M: the 525-line sizes.
    EXPECT_EQ(uit::Items(Mpeg(sheet, kResolution)),
              (Texts{"352 x 480", "480 x 480", "544 x 480", "640 x 480", "704 x 480", "720 x 480"}));
    EXPECT_EQ(Selected(Mpeg(sheet, kBitrateControl)), "Variable");
    EXPECT_EQ(uit::Text(Mpeg(sheet, kBitrate)), "6500");
    EXPECT_EQ(uit::Text(Mpeg(sheet, kPeak)), "8000");
    // The bit rate and its peak raised together, the bit rate above the old peak.
    Retype(Mpeg(sheet, kPeak), "9000");
    Retype(Mpeg(sheet, kBitrate), "8500");
    Press(sheet, IDOK);
  }));
  for (const auto& box : wt::MessageBoxesShown()) ADD_FAILURE() << box.text;
  EXPECT_EQ(store.GetIntOr(SETTING_ANALOG_STANDARD, 0), 512);
  EXPECT_EQ(Key(402 + 100), "8500000");
  EXPECT_EQ(Key(403 + 100), "9000000");

  // With the destination DV File the Capture page opens on the DV child.
  EXPECT_TRUE(Run(KIND_DV_CAMERA, KIND_DV_FILE, [](HWND sheet) {
    EXPECT_EQ(uit::ActiveTab(sheet), "Capture");  // where the last run ended
    EXPECT_EQ(Selected(uit::FindControl(sheet, kFileType)), "DV File");
    EXPECT_FALSE(uit::IsVisible(uit::FindControl(sheet, kCompression)));
    HWND type = GetDlgItem(GetParent(uit::FindControlByText(sheet, "DV Profile")), kProfile);
    EXPECT_EQ(uit::Items(type), (Texts{"DV Type-1", "DV Type-2"}));
    EXPECT_EQ(uit::Selection(type), 1);
    EXPECT_TRUE(uit::ChooseItem(type, "DV Type-1"));
    Press(sheet, IDOK);
  }));
  EXPECT_EQ(store.GetIntOr(SETTING_DV_TYPE2, -1), 0);

  // A stored type that the list does not hold: no selection, and the store keeps it.
  ASSERT_TRUE(store.SetInt(SETTING_DV_TYPE2, 7));
  EXPECT_FALSE(Run(-1, KIND_DV_FILE, [](HWND sheet) {
    HWND type = GetDlgItem(GetParent(uit::FindControlByText(sheet, "DV Profile")), kProfile);
    EXPECT_EQ(uit::Selection(type), -1);
    Press(sheet, IDOK);
  }));
  EXPECT_EQ(Key(SETTING_DV_TYPE2), "7");
}

TEST_F(SheetOnTheStack, ProfileListsFollowTheProfileAndTheAudio) {
  Open();
  EXPECT_FALSE(Run(-1, KIND_MPEG_FILE, [](HWND sheet) {
    EXPECT_EQ(uit::Tabs(sheet), (Texts{"Capture", "Duration"}));
    // The edited bit rate goes to the profile it was shown for; then the DVD values show.
    Retype(Mpeg(sheet, kBitrate), "7000");
    EXPECT_TRUE(uit::ChooseItem(Mpeg(sheet, kProfile), "DVD"));
    EXPECT_TRUE(Eventually([&] { return uit::Text(Mpeg(sheet, kPeak)) == "7500"; }));
    EXPECT_EQ(uit::Text(Mpeg(sheet, kBitrate)), "6000");
    EXPECT_EQ(uit::Items(Mpeg(sheet, kResolution)), (Texts{"720 x 480"}));
    EXPECT_FALSE(uit::IsEnabled(Mpeg(sheet, kResolution)));
    EXPECT_EQ(uit::Items(Mpeg(sheet, kAudioFormat)), (Texts{"MPEG-1 L2", "AC3"}));
    EXPECT_EQ(Selected(Mpeg(sheet, kAudioFormat)), "AC3");
    EXPECT_EQ(uit::Items(Mpeg(sheet, kAudioBitrate)), (Texts{"256", "384"}));
    EXPECT_EQ(Selected(Mpeg(sheet, kSampling)), "48.0 KHz");
    EXPECT_FALSE(uit::IsEnabled(Mpeg(sheet, kSampling)));

    EXPECT_TRUE(uit::ChooseItem(Mpeg(sheet, kAudioFormat), "MPEG-1 L2"));
    EXPECT_EQ(uit::Items(Mpeg(sheet, kAudioBitrate)),
              (Texts{"128", "160", "192", "224", "256", "320", "384"}));
    // Restore Defaults: the DVD values only; the profile stays.
    EXPECT_TRUE(uit::Click(Mpeg(sheet, kRestoreDefaults)));
    EXPECT_TRUE(Eventually([&] { return Selected(Mpeg(sheet, kAudioFormat)) == "AC3"; }));
    EXPECT_EQ(Selected(Mpeg(sheet, kProfile)), "DVD");

    // MPEG-2 Custom at 44.1 kHz: only 224 kbit/s; the bit rate typed before is back.
    EXPECT_TRUE(uit::ChooseItem(Mpeg(sheet, kProfile), "MPEG-2 Custom Settings"));
    EXPECT_EQ(uit::Text(Mpeg(sheet, kBitrate)), "7000");
    EXPECT_TRUE(uit::ChooseItem(Mpeg(sheet, kSampling), "44.1 KHz"));
    EXPECT_EQ(uit::Items(Mpeg(sheet, kAudioBitrate)), (Texts{"224"}));
    EXPECT_FALSE(uit::IsEnabled(Mpeg(sheet, kAudioBitrate)));
    Press(sheet, IDCANCEL);
  }));
  EXPECT_EQ(store.Count(), 0u);
}

TEST_F(SheetOnTheStack, UsbFullSpeedHoldsThePeakBelowTheLinksCeiling) {
  BoxOptions options;
  options.fullSpeed = true;
  Open(options);
  ASSERT_TRUE(store.SetInt(SETTING_PROFILE, 4));
  ASSERT_TRUE(store.SetInt(SETTING_AUDIO_FORMAT, 0));
  EXPECT_TRUE(Run(-1, KIND_MPEG_FILE, [](HWND sheet) {
    EXPECT_EQ(uit::Text(Mpeg(sheet, kPeak)), "4000");
    Retype(Mpeg(sheet, kPeak), "9000");
    Press(sheet, IDOK);
    // The platform's range message; the sheet stays open on the page.
    EXPECT_TRUE(Eventually([] { return !wt::MessageBoxesShown().empty(); }));
    Retype(Mpeg(sheet, kPeak), "4616");
    Press(sheet, IDOK);
  }));
  const auto boxes = wt::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Please enter an integer between 2000 and 4616.");
  EXPECT_EQ(Key(403 + 400), "4616000");
}

}  // namespace
