// The program's graph manager on the real stack: machine, driver module, emulated box, proxy and
// the filter library, as the program reaches them through COM.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/graphjob/capture_graph.h"
#include "boxsim/box.h"
#include "common/avbox_device.h"
#include "platform/base/strings.h"
#include "platform/dshow/uuids.h"
#include "platform/filters/stock.h"
#include "platform/win32/messages.h"
#include "platform/win32/testing.h"
#include "platform/win32/win_error.h"
#include "tests/e2e/running_box.h"
#include "tests/support/filter_names.h"
#include "workbench/dshow_util.h"
#include "workbench/graph_manager.h"

namespace {

using plat::dshow::ComPtr;
using plat::dshow::QueryAs;

constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;
constexpr UINT kGraphNotify = WM_APP + 11;

std::u16string PinName(IPin* pin) {
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return {};
  // QueryPinInfo hands out a counted reference to the owning filter. Without this release each
  // name lookup would keep the filter alive and upset the reference count checked at the end of
  // the unplug test.
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

using graphtest::FilterNames;

// Records the events it hears; by default it passes them on to the graph's own handling, as
// the main dialog does.
struct RecordingListener : IGraphListener {
  struct Event {
    LONG code;
    LONG_PTR param1, param2;
  };
  std::vector<Event> events;
  bool closeOnDeviceLost = false;
  HRESULT OnGraphEvent(CGraphManager* graph, LONG code, LONG_PTR p1, LONG_PTR p2) override {
    events.push_back({code, p1, p2});
    // Closes the graph from inside ProcessEvents, which is the hard case for the manager: its
    // event interface disappears while an event is still being handled. The default handling is
    // skipped.
    if (code == EC_DEVICE_LOST && closeOnDeviceLost) return graph->Close();
    return IGraphListener::OnGraphEvent(graph, code, p1, p2);
  }
  bool Heard(LONG code) const {
    for (auto& e : events)
      if (e.code == code) return true;
    return false;
  }
};

// The machine with a box, the library registered, COM up on this (the GUI) thread.
class GraphManagerOnTheStack : public ::testing::Test {
 protected:
  // The clock runs 20 times faster, so a 30 s wait in the manager takes about 1.5 s of real time.
  void SetUp() override { plat::test::clock::SetScale(20); }
  void TearDown() override {
    // The order matters: the manager gives up its interfaces while COM and the device still exist,
    // then the box goes and the machine settles, then COM is closed, and the machine goes last.
    // The checks cover a Plug that stopped half-way.
    manager.reset();
    if (box) box->Unplug();
    if (machine) machine->WaitIdle();
    if (com) CoUninitialize();
    machine.reset();
    plat::test::clock::SetScale(1);
  }

  // Plugs a box and waits for its running instance; the bring-up may still go on.
  void Plug(const boxsim::Config& config, bool placeFirmware) {
    machine = std::make_unique<plat::Machine>();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // Set only once CoInitialize has succeeded, so that TearDown's CoUninitialize stays balanced.
    com = true;
    plat::filters::RegisterStockFilters();
    RegisterLibrary();
    // The firmware files have to be in place before the box is plugged, because plugging starts
    // the bring-up that looks for them.
    if (placeFirmware) e2e::PlaceFirmware(*machine);
    box = boxsim::Box::Plug(machine->Bus(), config);
    ctx = e2e::WaitForRunningBox(*machine, *box);
    ASSERT_NE(ctx, nullptr);
    // Asked only after the box's instance is running, as the path comes from the list of present
    // capture devices.
    devicePath = CaptureDevicePath();
    ASSERT_FALSE(devicePath.empty());
    manager = std::make_unique<CGraphManager>();
  }
  // A box whose firmware already runs, so tests using it can pass false for placeFirmware.
  static boxsim::Config Warm() {
    boxsim::Config config;
    config.firmwareRunning = true;
    return config;
  }
  static void RegisterLibrary() { ASSERT_EQ(graphjob::CallServerExport(FENMORAIF_AX, "DllRegisterServer"), S_OK); }
  // The capture device's path, as the program lists video capture devices.
  static std::string CaptureDevicePath() {
    ComPtr<IMoniker> device;
    if (FindDevice(CLSID_VideoInputDeviceCategory, nullptr, nullptr, nullptr, 0, device.Put()) != S_OK) return {};
    ComPtr<IPropertyBag> bag;
    device->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid());
    char* path = nullptr;
    if (ReadBagString(bag.Get(), u"DevicePath", &path) != S_OK) return {};
    std::string out(path);
    // The string belongs to the caller and is freed once copied. Each failure above returns an
    // empty path, which Plug turns into a test failure.
    free(path);
    return out;
  }
  // A failed lookup is recorded but still returns an empty pointer, so callers assert on the
  // result before using it.
  static ComPtr<IBaseFilter> CaptureFilterByPath(const std::string& path) {
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(FindDeviceFilter(AM_KSCATEGORY_CAPTURE, nullptr, path.c_str(), nullptr, 0, filter.Put()), S_OK);
    return filter;
  }
  // Every interface field of the manager is empty.
  void ExpectClosed() const {
    const CGraphManager& m = *manager;
    const IUnknown* fields[] = {
        m.Graph.Get(),        m.Builder.Get(),        m.MediaControl.Get(), m.MediaEvent.Get(),
        m.Renderer.Get(),     m.VideoWindow.Get(),    m.CaptureFilter.Get(), m.OutputFilter.Get(),
        m.Decoder.Get(),      m.AnalogInPin.Get(),    m.DvInPin.Get(),      m.DvOutPin.Get(),
        m.MpegInPin.Get(),    m.MpegOutPin.Get(),     m.TeeSourcePin.Get(), m.DeviceInputPin.Get(),
        m.ExtDevice.Get(),    m.ExtTransport.Get(),   m.TimecodeReader.Get(), m.KsPropertySet.Get(),
        m.AvBoxDevice.Get(),  m.Crossbar.Get(),       m.Tee.Get(),          m.PreviewPin.Get(),
        m.CapturePin.Get(),   m.Writer.Get(),         m.FileSource.Get(),   m.MediaSeeking.Get()};
    // The index names the field in a failure message, counted from zero in the order of the list:
    // field 0 is Graph and field 6 is CaptureFilter.
    for (std::size_t i = 0; i < std::size(fields); ++i) EXPECT_EQ(fields[i], nullptr) << "field " << i;
    EXPECT_EQ(m.OpenDevicePath, nullptr);
    EXPECT_EQ(m.InputType, 0);
    EXPECT_EQ(m.CaptureType, 0);
  }
  // Waits for the manager's notification message on this thread's queue.
  static bool WaitForNotify(HWND window) {
    const LONGLONG deadline = plat::clock::Now() + e2e::kWait;
    MSG msg{};
    while (plat::clock::Now() < deadline) {
      // The same number as lower and upper bound takes out only the notification and leaves other
      // messages queued. Seeing it says only that events are waiting; ProcessEvents still has to
      // fetch them.
      if (PeekMessage(&msg, window, kGraphNotify, kGraphNotify, PM_REMOVE)) return true;
      // Waits in slices of at most a second of the scaled clock, so the deadline is looked at
      // again even if no message arrives.
      plat::win32::WaitForPostedMessage(kSecond);
    }
    return false;
  }

  // A capture branch as the program's builders leave it: the crossbar into the device, the MPEG
  // output into a tee, the stock file writer on the tee writing `name` in the machine's folder.
  void BuildCaptureBranch(const char* name) {
    CGraphManager& m = *manager;
    // The manager holds the crossbar by its routing interface, while the graph builder needs the
    // filter, so the same object is asked for its other interface.
    auto crossbar = QueryAs<IBaseFilter>(m.Crossbar.Get(), IID_IBaseFilter);
    ComPtr<IPin> video;
    ASSERT_EQ(m.Builder->FindPin(crossbar.Get(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, video.Put()), S_OK);
    ASSERT_EQ(m.Graph->ConnectDirect(video.Get(), m.AnalogInPin.Get(), nullptr), S_OK);
    ASSERT_EQ(m.AddFilterByClsid(&CLSID_InfTee, u"Infinite Pin Tee Filter", IID_IBaseFilter, m.Tee.PutVoid()), S_OK);
    // The fields are filled by hand because the branch is wired here and not by the manager. Its
    // handling of an abort is later expected to clear them together with the tee and the writer.
    m.TeeSourcePin = m.MpegOutPin;
    ASSERT_EQ(m.Builder->RenderStream(nullptr, nullptr, m.TeeSourcePin.Get(), nullptr, m.Tee.Get()), S_OK);
    m.CaptureType = 2;
    // Asks for an output that is still unconnected, which is the one the writer can be joined to.
    ASSERT_EQ(m.Builder->FindPin(m.Tee.Get(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, m.CapturePin.Put()), S_OK);
    ASSERT_EQ(m.AddFilterByClsid(&CLSID_FileWriter, u"File Writer", IID_IBaseFilter, m.Writer.PutVoid()), S_OK);
    ASSERT_EQ(m.Builder->RenderStream(nullptr, nullptr, m.CapturePin.Get(), nullptr, m.Writer.Get()), S_OK);
    captureFolder = machine->Folder() + "/capture";
    // The folder has to exist before the writer is given a file in it.
    std::filesystem::create_directories(captureFolder);
    capturePath = captureFolder + "/" + name;
    const std::u16string path = plat::Widen(capturePath);
    ASSERT_EQ(QueryAs<IFileSinkFilter>(m.Writer.Get(), IID_IFileSinkFilter)->SetFileName(path.c_str(), nullptr),
              S_OK);
    // Capture filter, crossbar, tee and writer. A further filter would mean that RenderStream had
    // put a converter in between.
    ASSERT_EQ(FilterNames(m.Graph.Get()).size(), 4u);
  }
  // Waits until the capture file holds at least `bytes`.
  bool WaitForCaptured(std::uintmax_t bytes) const {
    const LONGLONG deadline = plat::clock::Now() + e2e::kWait;
    for (;;) {
      std::error_code ec;
      // On an error file_size returns the largest possible value, which passes the size
      // comparison. The check of ec is what keeps a file that does not exist yet from counting as
      // captured.
      if (std::filesystem::file_size(capturePath, ec) >= bytes && !ec) return true;
      if (plat::clock::Now() >= deadline) return false;
      plat::clock::Sleep(20 * plat::clock::kUnitsPerMs);
    }
  }

  std::unique_ptr<plat::Machine> machine;
  std::string captureFolder, capturePath;
  bool com = false;
  std::shared_ptr<boxsim::Box> box;
  AdapterContext* ctx = nullptr;
  std::string devicePath;
  // Declared last, so that even without TearDown it would be destroyed before the machine whose
  // devices it uses.
  std::unique_ptr<CGraphManager> manager;
};

TEST_F(GraphManagerOnTheStack, OpensTheDeviceWithItsCrossbarPinsAndInterfaces) {
  // An ASSERT inside a helper only leaves the helper. This wrapper ends the test as well, so the
  // lines below do not run on a null manager.
  ASSERT_NO_FATAL_FAILURE(Plug(Warm(), false));
  ASSERT_EQ(manager->OpenDeviceByPath(devicePath.c_str()), S_OK);
  CGraphManager& m = *manager;
  ASSERT_TRUE(m.Graph && m.Builder && m.MediaControl && m.MediaEvent);
  ASSERT_TRUE(m.CaptureFilter);
  // Compares COM identity and not pointer values, as one object may show different addresses for
  // different interfaces.
  EXPECT_TRUE(plat::dshow::SameObject(m.OutputFilter.Get(), m.CaptureFilter.Get()))
      << "the device's inputs are on its capture filter";
  EXPECT_STREQ(m.OpenDevicePath, devicePath.c_str());
  EXPECT_TRUE(m.KsPropertySet);
  EXPECT_TRUE(m.Decoder);
  EXPECT_TRUE(m.AvBoxDevice) << "the library's interface through the capture filter";
  ASSERT_TRUE(m.Crossbar) << "the crossbar of the same device";
  EXPECT_EQ(PinName(m.AnalogInPin.Get()), u"Analog Video In");
  EXPECT_EQ(PinName(m.MpegOutPin.Get()), u"MPEG Out");
  EXPECT_EQ(PinName(m.DvOutPin.Get()), u"DV Out");
  ASSERT_TRUE(m.MpegInPin && m.DvInPin);
  EXPECT_EQ(plat::dshow::DirectionOf(m.MpegInPin.Get()), PINDIR_INPUT);
  EXPECT_EQ(plat::dshow::DirectionOf(m.DvInPin.Get()), PINDIR_INPUT);
  EXPECT_FALSE(plat::dshow::SameObject(m.MpegInPin.Get(), m.DvInPin.Get()));
  const auto names = FilterNames(m.Graph.Get());
  EXPECT_EQ(names.size(), 2u);
  EXPECT_NE(std::find(names.begin(), names.end(), u"Crossbar"), names.end());
  EXPECT_EQ(m.LastResult, S_OK);
  // Nothing queued: the listener hears nothing and the queue's answer comes back.
  RecordingListener listener;
  m.Listener = &listener;
  // E_ABORT is what the event queue answers when nothing arrives in the time allowed, so it marks
  // the normal end of the queue here and not a fault.
  EXPECT_EQ(m.ProcessEvents(), E_ABORT);
  EXPECT_TRUE(listener.events.empty());

  DeviceInfo info{};
  EXPECT_EQ(m.AvBoxDevice->GetDeviceInfo(&info), S_OK);
  EXPECT_EQ(info.BusSpeed, 2u);

  // The same device again: nothing is rebuilt, whatever filter comes with it.
  IGraphBuilder* graph = m.Graph.Get();
  // The path alone decides whether the device is already open: the null filter and the other name
  // are not looked at. The same graph pointer and filter list show that nothing was rebuilt.
  EXPECT_EQ(m.OpenDevice(nullptr, devicePath.c_str(), u"Other"), S_OK);
  EXPECT_EQ(m.Graph.Get(), graph);
  EXPECT_EQ(FilterNames(m.Graph.Get()), names);

  // Routing: an input the crossbar lacks changes nothing; S-Video goes to the decoder.
  LONG svideo = -1, related = -1, decoderOut = -1, routed = -1;
  ASSERT_EQ(m.FindCrossbarPin(true, PhysConn_Video_SVideo, &svideo, &related), S_OK);
  ASSERT_EQ(m.FindCrossbarPin(false, PhysConn_Video_VideoDecoder, &decoderOut, &related), S_OK);
  // The crossbar answers with the index of the input feeding this output. The value is kept to
  // prove below that a refused selection leaves the route as it was.
  ASSERT_EQ(m.Crossbar->get_IsRoutedTo(decoderOut, &routed), S_OK);
  const LONG before = routed;
  EXPECT_EQ(m.SelectInput(1 /* a tuner */, true), E_FAIL);
  EXPECT_EQ(m.LastResult, E_FAIL);
  EXPECT_EQ(m.Crossbar->get_IsRoutedTo(decoderOut, &routed), S_OK);
  EXPECT_EQ(routed, before);
  EXPECT_EQ(m.HasCrossbarInput(PhysConn_Video_Composite), S_OK);
  EXPECT_EQ(m.SelectInput(PhysConn_Video_SVideo, true), S_OK);
  EXPECT_EQ(m.Crossbar->get_IsRoutedTo(decoderOut, &routed), S_OK);
  // The route is read back from the crossbar itself, so a SelectInput that only reported success
  // would be caught.
  EXPECT_EQ(routed, svideo);

  LONG locked = -1, standard = -1;
  EXPECT_EQ(m.GetSignalStatus(&locked, &standard), S_OK);
  // Without a lock there is no standard to judge, and whether the emulated signal is locked is
  // left open here.
  if (locked) {
    EXPECT_TRUE(standard == AnalogVideo_NTSC_M || standard == AnalogVideo_PAL_B) << standard;
  }

  EXPECT_EQ(m.Close(), S_OK);
  // Close must also forget the path; otherwise the open below would take the shortcut for a device
  // already open and return S_OK without a graph.
  ExpectClosed();
  // A closed manager opens the same path anew.
  EXPECT_EQ(m.OpenDeviceByPath(devicePath.c_str()), S_OK);
  EXPECT_TRUE(m.Graph);
  EXPECT_EQ(m.OpenDeviceByPath(nullptr), E_INVALIDARG) << "no path: no device is taken at random";
}

TEST_F(GraphManagerOnTheStack, WaitsWhileTheBoxIsStillStarting) {
  boxsim::Config config;
  config.firmwareStart = boxsim::FirmwareStart::Delayed;
  // Slow enough that the box is surely still starting when the open begins, and ready well
  // before the open's 30 s are over.
  config.firmwareStartDelay = 10 * kSecond;
  // Replaces the fixture's scale of 20. The 10 s start delay then lasts about 5 s of real time
  // instead of half a second, which leaves room for the probes below to run before the box is
  // ready.
  plat::test::clock::SetScale(2);
  ASSERT_NO_FATAL_FAILURE(Plug(config, true));
  ComPtr<IBaseFilter> filter = CaptureFilterByPath(devicePath);
  ASSERT_TRUE(filter);
  // Proves the starting condition: if the box were ready already, the open would succeed without
  // waiting and the test would show nothing.
  ASSERT_EQ(ProbeDeviceReady(filter.Get()), kDeviceNotReady) << "the box answered before its firmware ran";
  EXPECT_EQ(ProbeDeviceByPath(devicePath.c_str()), kDeviceNotReady);

  const LONGLONG start = plat::clock::Now();
  ASSERT_EQ(manager->OpenDevice(filter.Get(), devicePath.c_str(), u"USB AV Box"), S_OK);
  // The delay is 10 s, but part of it passes before the open begins, so the test asks only for
  // more than one second.
  EXPECT_GT(plat::clock::Now() - start, kSecond) << "the open did not wait for the box";
  // The driver's own flag has to agree with what the manager concluded from its probe.
  EXPECT_EQ(ReadFlag(&ctx->DeviceReady), 1);
  EXPECT_EQ(ProbeDeviceReady(filter.Get()), S_OK);
  EXPECT_TRUE(manager->Crossbar);
  EXPECT_TRUE(manager->MpegOutPin);
}

TEST_F(GraphManagerOnTheStack, AFailedBringUpGivesNotReadyAfterTheWaitAndLeavesTheManagerClosed) {
  // No encoder firmware file: the bring-up ends without the device becoming ready.
  ASSERT_NO_FATAL_FAILURE(Plug(boxsim::Config{}, false));
  ComPtr<IBaseFilter> filter = CaptureFilterByPath(devicePath);
  ASSERT_TRUE(filter);
  const LONGLONG start = plat::clock::Now();
  EXPECT_EQ(manager->OpenDevice(filter.Get(), devicePath.c_str(), nullptr), kDeviceNotReady);
  // Not-ready alone could also come from giving up at the first probe. The elapsed time shows that
  // the full 30 s were spent, about 1.5 s of real time at this scale.
  EXPECT_GE(plat::clock::Now() - start, 30 * kSecond) << "gave up before the wait's end";
  EXPECT_EQ(manager->LastResult, kDeviceNotReady);
  ExpectClosed();
  // Not a false success for the same path afterwards.
  EXPECT_EQ(manager->OpenDevice(filter.Get(), devicePath.c_str(), nullptr), kDeviceNotReady);
  EXPECT_FALSE(manager->Graph);
}

TEST_F(GraphManagerOnTheStack, AnUnpluggedBoxIsReportedAsDeviceLostToTheNotifyWindow) {
  ASSERT_NO_FATAL_FAILURE(Plug(Warm(), false));
  ASSERT_EQ(manager->OpenDeviceByPath(devicePath.c_str()), S_OK);
  HWND window = plat::win32::NewWindowHandle();
  ASSERT_EQ(manager->MediaEvent->SetNotifyWindow(reinterpret_cast<OAHWND>(window), kGraphNotify, 0), S_OK);
  RecordingListener listener;
  listener.closeOnDeviceLost = true;  // as the owner does when its device goes away
  manager->Listener = &listener;
  // A reference of the test's own keeps the filter alive after the manager closes, so that its
  // count can be read at the end.
  ComPtr<IBaseFilter> capture = manager->CaptureFilter;
  // The event carries the filter's IUnknown as a number. The temporary reference is dropped at
  // once, which is fine because the value is only compared and capture keeps the object alive.
  const LONG_PTR captureUnknown = reinterpret_cast<LONG_PTR>(QueryAs<IUnknown>(capture.Get(), IID_IUnknown).Get());

  // Unplugged while the box streams into a capture.
  ASSERT_NO_FATAL_FAILURE(BuildCaptureBranch("lost.mpg"));
  ASSERT_TRUE(SUCCEEDED(manager->Run()));
  // Data in the file proves that the stream was flowing, so the unplug hits a running graph and
  // not one still starting.
  ASSERT_TRUE(WaitForCaptured(100'000));
  box->Unplug();
  ASSERT_TRUE(WaitForNotify(window)) << "no notification message";
  // The handler's Close took the event interface with it, so the loop has to stop there and not
  // ask the closed graph for another event.
  EXPECT_EQ(manager->ProcessEvents(), E_NOINTERFACE) << "the handler closed the graph";
  ASSERT_TRUE(listener.Heard(EC_DEVICE_LOST));
  for (auto& e : listener.events)
    if (e.code == EC_DEVICE_LOST) {
      EXPECT_EQ(e.param1, captureUnknown);
    }
  ExpectClosed();
  EXPECT_EQ(manager->ProcessEvents(), E_NOINTERFACE);
  // The event's reference to the filter was given back although the graph had gone.
  capture->AddRef();
  // With only capture left the count goes from 1 to 2 and back to 1. An event parameter that was
  // never freed would make it 2.
  EXPECT_EQ(capture->Release(), 1u) << "the event's parameters were not freed";
  plat::win32::ReleaseWindowHandle(window);
}

TEST_F(GraphManagerOnTheStack, AnErrorAbortTakesTheCaptureSourceAwayAndKeepsTheCode) {
  ASSERT_NO_FATAL_FAILURE(Plug(Warm(), false));
  CGraphManager& m = *manager;
  ASSERT_EQ(m.OpenDeviceByPath(devicePath.c_str()), S_OK);
  HWND window = plat::win32::NewWindowHandle();
  ASSERT_EQ(m.MediaEvent->SetNotifyWindow(reinterpret_cast<OAHWND>(window), kGraphNotify, 0), S_OK);

  ASSERT_NO_FATAL_FAILURE(BuildCaptureBranch("capture.mpg"));
  // Comes after the branch is built, which sets captureFolder, and before Run, so the writer meets
  // the full disk in the middle of the stream.
  plat::test::win32::FillDiskAt(captureFolder, 200'000);
  ASSERT_TRUE(SUCCEEDED(m.Run()));
  RecordingListener listener;
  m.Listener = &listener;
  // Other events may come first, and one notification may not bring the abort, so it drains the
  // queue until the abort is heard. Each round is limited by the wait's own deadline.
  while (!listener.Heard(EC_ERRORABORT)) {
    ASSERT_TRUE(WaitForNotify(window)) << "no EC_ERRORABORT";
    m.ProcessEvents();
  }
  // The handler goes on to stop the graph and remove filters, and the success of those steps must
  // not overwrite the reason for the abort.
  EXPECT_EQ(m.LastResult, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  EXPECT_FALSE(m.Tee || m.TeeSourcePin || m.CapturePin || m.Writer);
  EXPECT_EQ(m.CaptureType, 0);
  // Down from four: the capture filter and the crossbar stay, so the device remains open and a new
  // capture can be built on it.
  EXPECT_EQ(FilterNames(m.Graph.Get()).size(), 2u) << "tee and writer left the graph";
  ComPtr<IPin> peer;
  EXPECT_EQ(m.MpegOutPin->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
  OAFilterState state = State_Running;
  // The state starts as running, so State_Stopped below can only come from the manager's answer.
  EXPECT_EQ(m.GetState(&state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  plat::win32::ReleaseWindowHandle(window);
}

}  // namespace
