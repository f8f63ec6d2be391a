// The machine's panel driven as a person does, on the host's own machine and box: its controls
// change the box, and the program's road (the enumerator, the proxy, the driver) sees it.
#include <gtest/gtest.h>

#include "apps/graphjob/capture_graph.h"
#include "apps/lunetka/machine_panel.h"
#include "apps/lunetka/machine_panel_ids.h"
#include "platform/com/objbase.h"
#include "platform/ui/test.h"
#include "platform/ui/winuser.h"
#include "tests/host/host_stack.h"

namespace {

namespace ui = plat::ui::test;
using hosttest::kWait;
using hosttest::kWaitSeconds;
using lunetka::Signal;


// Each test gets its own folder, host, box and open panel, so what one test unplugs or chooses
// does not reach the next. A test acts on the panel's controls and then reads the outcome from the
// box, from the panel's own texts, or through a capture graph.
class MachinePanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    host_ = std::make_unique<lunetka::Host>(hosttest::Options(folder_.Path()));
    ASSERT_TRUE(host_->Ready());
    // The box is brought up before the panel opens, so a test may count devices or open a graph
    // without waiting first.
    ASSERT_TRUE(Box().WaitRunning(kWaitSeconds));
    panel_ = std::make_unique<lunetka::MachinePanel>(Box());
    panel_->Open();
    top_ = ui::WaitForTopLevel("Machine", true, kWait);
    ASSERT_NE(top_, nullptr);
  }
  void TearDown() override {
    // The panel works on the host's box and goes before the host. COM stays up until both are
    // gone, and the folder, a member, is removed after that.
    panel_.reset();
    host_.reset();
    CoUninitialize();
  }

  lunetka::EmulatedBox& Box() { return host_->Box(); }
  HWND Control(int id) { return ui::FindControl(top_, id); }
  // The panel's thread runs the click; what it changed shows once it ran.
  bool Eventually(const std::function<bool()>& done) { return ui::WaitUntil(done, kWait); }

  // Whether the driver reports a lock on the composite input, asked through the proxy.
  bool CompositeLocked() {
    // The graph lives for one call, so each answer comes from a fresh open of the device and
    // nothing holds it between calls. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value; the code therefore goes on after a failed open, and the
    // capture filter is tested for null below.
    graphjob::CaptureGraph graph;
    EXPECT_EQ(graph.Open(kWait), S_OK) << graph.error();
    EXPECT_EQ(graph.RouteVideoInput(PhysConn_Video_Composite), S_OK) << graph.error();
    IAMAnalogVideoDecoder* decoder = nullptr;
    if (!graph.CaptureFilter() ||
        FAILED(graph.CaptureFilter()->QueryInterface(IID_IAMAnalogVideoDecoder, reinterpret_cast<void**>(&decoder))))
      return false;
    LONG locked = -1;
    EXPECT_EQ(decoder->get_HorizontalLocked(&locked), S_OK);
    decoder->Release();
    return locked != 0;
  }

  hosttest::TempFolder folder_;
  std::unique_ptr<lunetka::Host> host_;
  std::unique_ptr<lunetka::MachinePanel> panel_;
  HWND top_ = nullptr;
};

TEST_F(MachinePanelTest, UnplugTakesTheDeviceAwayAndPlugInBringsTheColdBoxBack) {
  EXPECT_EQ(ui::Text(Control(IDC_BOX_STATE)), "plugged in");
  EXPECT_FALSE(ui::IsEnabled(Control(IDC_PLUG_IN)));
  ASSERT_EQ(hosttest::VideoCaptureDevices(), 1);

  ASSERT_TRUE(ui::Click(ui::FindControlByText(top_, "Unplug")));
  // The click does not wait for the box to change, so the box is polled first, and the device list
  // and the label are then polled on their own.
  ASSERT_TRUE(Eventually([&] { return !Box().Plugged(); }));
  Box().WaitIdle();
  // A box pulled during its bring-up leaves once the driver's start has given up.
  EXPECT_TRUE(Eventually([&] { return hosttest::VideoCaptureDevices() == 0; }));
  EXPECT_TRUE(Eventually([&] { return ui::Text(Control(IDC_BOX_STATE)) == "unplugged"; }));
  // The two button checks do not poll: they count on the panel having switched its buttons by the
  // time the label reads unplugged.
  EXPECT_TRUE(ui::IsEnabled(Control(IDC_PLUG_IN)));
  EXPECT_FALSE(ui::IsEnabled(Control(IDC_UNPLUG)));

  ASSERT_TRUE(ui::Click(ui::FindControlByText(top_, "Plug in")));
  ASSERT_TRUE(Eventually([&] { return Box().Plugged(); }));
  // The device count below is read once, without polling, so the box has to be running by then.
  ASSERT_TRUE(Box().WaitRunning(kWaitSeconds));
  EXPECT_EQ(hosttest::VideoCaptureDevices(), 1);
  // Being listed is not yet being usable; opening a graph shows that the device that came back
  // also answers.
  graphjob::CaptureGraph graph;
  EXPECT_EQ(graph.Open(kWait), S_OK) << graph.error();
}

TEST_F(MachinePanelTest, TheSignalChosenOnAnInputIsWhatTheDecoderLocksTo) {
  HWND composite = Control(IDC_COMPOSITE_SIGNAL);
  const std::vector<std::string> offered = ui::Items(composite);
  // The comparison is exact, so adding, renaming or reordering a signal in the panel's list fails
  // here.
  EXPECT_EQ(offered, (std::vector<std::string>{"None", "NTSC-M", "NTSC 4.43", "PAL", "PAL-M", "PAL-N", "SECAM"}));
  EXPECT_EQ(ui::Text(composite), "NTSC-M");
  EXPECT_EQ(ui::Text(Control(IDC_SVIDEO_SIGNAL)), "NTSC-M");
  EXPECT_TRUE(CompositeLocked());

  ASSERT_TRUE(ui::ChooseItem(composite, "None"));
  // The box must hold the new signal before the decoder is asked, since CompositeLocked reads the
  // lock once and does not wait for a change.
  ASSERT_TRUE(Eventually([&] { return Box().InputSignal(lunetka::EmulatedBox::kComposite) == Signal::None; }));
  // Both inputs began as NTSC-M, so this shows that the choice reached the composite input alone.
  EXPECT_EQ(Box().InputSignal(lunetka::EmulatedBox::kSVideo), Signal::NtscM);
  EXPECT_FALSE(CompositeLocked());
  EXPECT_TRUE(Eventually([&] { return ui::Text(Control(IDC_LOCK_STATE)) == "no lock"; }));

  // PAL rather than NTSC-M again: the lock has to come back on a standard other than the one the
  // box started with.
  ASSERT_TRUE(ui::ChooseItem(composite, "PAL"));
  ASSERT_TRUE(Eventually([&] { return Box().InputSignal(lunetka::EmulatedBox::kComposite) == Signal::Pal; }));
  EXPECT_TRUE(CompositeLocked());
}

TEST_F(MachinePanelTest, ThePictureOfAnInputStaysWhenItsSignalChanges) {
  using lunetka::EmulatedBox;
  using lunetka::Picture;
  HWND picture = Control(IDC_SVIDEO_PICTURE);
  EXPECT_EQ(ui::Items(picture), (std::vector<std::string>{"Colour bars", "Grey ramp"}));
  ASSERT_TRUE(ui::ChooseItem(picture, "Grey ramp"));
  ASSERT_TRUE(Eventually([&] { return Box().InputPicture(EmulatedBox::kSVideo) == Picture::Ramp; }));
  // The other input still has its colour bars: the picture is kept per input.
  EXPECT_EQ(Box().InputPicture(EmulatedBox::kComposite), Picture::Bars);

  ASSERT_TRUE(ui::ChooseItem(Control(IDC_SVIDEO_SIGNAL), "SECAM"));
  // Waiting for SECAM first matters: read earlier, the ramp could be the state from before the
  // signal changed, and the check would prove nothing.
  ASSERT_TRUE(Eventually([&] { return Box().InputSignal(EmulatedBox::kSVideo) == Signal::Secam; }));
  EXPECT_EQ(Box().InputPicture(EmulatedBox::kSVideo), Picture::Ramp);
  // No signal, no picture to choose.
  ASSERT_TRUE(ui::ChooseItem(Control(IDC_SVIDEO_SIGNAL), "None"));
  EXPECT_TRUE(Eventually([&] { return !ui::IsEnabled(picture); }));
}

TEST_F(MachinePanelTest, TheCameraIsAttachedAndItsTapePutInOrTakenOut) {
  HWND camera = Control(IDC_CAMERA);
  HWND tape = Control(IDC_TAPE);
  EXPECT_EQ(ui::CheckState(camera), BST_CHECKED);
  EXPECT_EQ(ui::CheckState(tape), BST_CHECKED);

  ASSERT_TRUE(ui::Click(tape));
  // Clicks toggle, so each one is seen in the box before the next is sent; otherwise a state left
  // over from before could satisfy the wait.
  EXPECT_TRUE(Eventually([&] { return !Box().TapeIn(); }));
  ASSERT_TRUE(ui::Click(tape));
  EXPECT_TRUE(Eventually([&] { return Box().TapeIn(); }));

  ASSERT_TRUE(ui::Click(camera));
  EXPECT_TRUE(Eventually([&] { return !Box().CameraAttached(); }));
  // No camera, no tape to put in.
  EXPECT_TRUE(Eventually([&] { return !ui::IsEnabled(tape); }));
  ASSERT_TRUE(ui::Click(camera));
  // Both conditions sit in one poll because the box and the tape control may change at different
  // moments.
  EXPECT_TRUE(Eventually([&] { return Box().CameraAttached() && ui::IsEnabled(tape); }));
}

TEST_F(MachinePanelTest, EscOrCloseShutsThePanelAndGivesTheKeysBack) {
  ASSERT_TRUE(ui::PressKey(top_, VK_ESCAPE));
  // Esc takes away the window but not the panel object, which is why panel_ can open it again
  // below.
  ASSERT_TRUE(Eventually([] { return ui::FindTopLevel("Machine") == nullptr; }));

  // A window of this thread in front, as the program's dialog is when the key opens the panel;
  // this thread runs its messages while the panel's thread activates it.
  HWND program = CreateWindowExA(0, "Static", "Program", WS_POPUP | WS_CAPTION, 0, 0, 200, 100, nullptr,
                                 nullptr, nullptr, nullptr);
  ASSERT_NE(program, nullptr);
  ShowWindow(program, SW_SHOW);
  ASSERT_TRUE(ui::RunUntil([&] { return ui::Foreground() == program; }, kWait));
  panel_->Open();
  ASSERT_TRUE(ui::RunUntil([] { return ui::FindTopLevel("Machine") != nullptr; }, kWait));
  // top_ still holds the handle of the window Esc closed, so the reopened one is looked up afresh.
  HWND again = ui::FindTopLevel("Machine");
  ASSERT_TRUE(ui::RunUntil([&] { return ui::Foreground() == again; }, kWait));
  // Opened twice, it is one window.
  panel_->Open();
  ASSERT_TRUE(ui::Click(ui::FindControlByText(again, "Close")));
  // Closing has to do two things, remove the panel and bring the program's window back to the
  // front, and both must hold at once.
  ASSERT_TRUE(ui::RunUntil([&] { return ui::FindTopLevel("Machine") == nullptr && ui::Foreground() == program; }, kWait));
  // The one window left is the program's; a second panel from the second Open would be counted
  // here.
  EXPECT_EQ(ui::TopLevelWindows().size(), 1u);
  EXPECT_TRUE(Box().Plugged());
  DestroyWindow(program);
}

}  // namespace
