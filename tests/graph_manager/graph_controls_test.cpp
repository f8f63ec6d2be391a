// The graph manager's readings of the device's decoder and timecode reader, on stand-ins that
// answer what a device may answer (line counts, lock, packed timecodes).
#include <gtest/gtest.h>

#include "platform/base/clock.h"
#include "platform/win32/win_error.h"
#include "workbench/dshow_util.h"
#include "workbench/graph_manager.h"

namespace {

// An interface of its own on the stack: reference counts are not used.
template <class I>
struct Stub : I {
  // Clears the output before refusing, as COM demands, so a caller that ignores the result still
  // holds null and not an uninitialised pointer.
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants and Release never reports zero, so no pairing of the two calls can
  // destroy a stub. Its life is the scope it is declared in, and a manager that holds one has to
  // let go of it before that scope ends.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
};

// Only the lock and the line count give an answer, taken from fields the test changes between
// calls. The other methods refuse, so a reading that came to depend on one of them would fail
// here.
struct Decoder final : Stub<IAMAnalogVideoDecoder> {
  LONG lines = 525;
  LONG locked = 1;
  STDMETHODIMP get_AvailableTVFormats(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_TVFormat(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_TVFormat(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_HorizontalLocked(LONG* v) override {
    *v = locked;
    return S_OK;
  }
  STDMETHODIMP put_VCRHorizontalLocking(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_VCRHorizontalLocking(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_NumberOfLines(LONG* v) override {
    *v = lines;
    return S_OK;
  }
  STDMETHODIMP put_OutputEnable(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_OutputEnable(LONG*) override { return E_NOTIMPL; }
};

struct TimecodeReader final : Stub<IAMTimecodeReader> {
  DWORD frames = 0;
  DWORD askedFlags = 0;
  STDMETHODIMP GetTCRMode(LONG, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetTCRMode(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP put_VITCLine(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_VITCLine(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTimecode(PTIMECODE_SAMPLE sample) override {
    // The sample goes both ways: the caller's flags say what is asked for, and the answer is
    // written into the same structure. The flags are kept so that the test can check the request
    // as well as the digits.
    askedFlags = sample->dwFlags;
    sample->timecode.dwFrames = frames;
    return S_OK;
  }
};

TEST(GraphControls, TheStandardFollowsTheLineCountAndNeedsALock) {
  CGraphManager m;
  LONG standard = -1, locked = -1;
  // A missing interface is told apart from a bad signal: it gives E_NOINTERFACE, and LastResult
  // holds the same code as the return value.
  EXPECT_EQ(m.DetectStandard(&standard), E_NOINTERFACE);
  EXPECT_EQ(m.LastResult, E_NOINTERFACE);

  Decoder decoder;
  m.Decoder = CGraphManager::Ref<IAMAnalogVideoDecoder>::Share(&decoder);
  // 525 lines read as NTSC M and 625 as PAL B. 405 lines are an error only under lock; without
  // lock the same count succeeds with standard 0, because the count is then not judged. The -1 in
  // the failing row is a filler that is not compared.
  struct Case {
    LONG lines, locked;
    HRESULT result;
    LONG standard;
  } cases[] = {{525, 1, S_OK, AnalogVideo_NTSC_M}, {625, 1, S_OK, AnalogVideo_PAL_B},
               {405, 1, E_FAIL, -1},                {405, 0, S_OK, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    decoder.lines = c.lines;
    decoder.locked = c.locked;
    standard = -1;
    EXPECT_EQ(m.GetSignalStatus(&locked, &standard), c.result);
    EXPECT_EQ(m.LastResult, c.result);
    // Checked for the failing row too: with 405 lines and a lock the call returns E_FAIL but still
    // reports locked as 1.
    EXPECT_EQ(locked, c.locked);
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(standard, c.standard);
    }
  }
  // The stub is declared after the manager and so is destroyed first. Without this reset the
  // manager's destructor would release an object that is already gone.
  m.Decoder.Reset();
}

TEST(GraphControls, ATimecodeIsReadOnlyFromDecimalDigits) {
  CGraphManager m;
  LONG h = -1, mi = -1, s = -1, f = -1;
  EXPECT_EQ(m.GetTimecode(&h, &mi, &s, &f), E_NOINTERFACE);

  TimecodeReader reader;
  m.TimecodeReader = CGraphManager::Ref<IAMTimecodeReader>::Share(&reader);
  // Packed decimal, one digit per nibble and one byte per field: 0x12 is 12 hours, 0x34 is 34
  // minutes, 0x56 is 56 seconds and 0x78 is frame 78. Converting the bytes as plain binary would
  // give 18 hours instead.
  reader.frames = 0x12345678;
  ASSERT_EQ(m.GetTimecode(&h, &mi, &s, &f), S_OK);
  EXPECT_EQ(reader.askedFlags, static_cast<DWORD>(ED_DEVCAP_TIMECODE_READ));
  EXPECT_EQ(h, 12);
  EXPECT_EQ(mi, 34);
  EXPECT_EQ(s, 56);
  EXPECT_EQ(f, 78);
  // No timecode on the tape, and nibbles that are no digits (a value up to 165 otherwise).
  for (DWORD bad : {0xFFFFFFFFu, 0x12345A78u, 0xF0000000u, 0x0000000Bu}) {
    // The bad nibbles sit in different places: all of them, the units of the seconds (0x5A would
    // come out as 5 * 10 + 10 = 60), the tens of the hours, and the units of the frames. A check
    // of one field alone would let some through.
    SCOPED_TRACE(bad);
    reader.frames = bad;
    h = mi = s = f = -1;
    EXPECT_EQ(m.GetTimecode(&h, &mi, &s, &f), E_FAIL);
    EXPECT_EQ(m.LastResult, E_FAIL);
    EXPECT_EQ(h, -1) << "nothing is handed out";
  }
  m.TimecodeReader.Reset();
}

// A filter that only answers IKsPropertySet, whose Get answers `answer`.
struct PropertyFilter final : Stub<IBaseFilter> {
  struct Props final : Stub<IKsPropertySet> {
    HRESULT answer = S_OK;
    STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Get(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD, DWORD*) override { return answer; }
    STDMETHODIMP QuerySupported(REFGUID, DWORD, DWORD*) override { return E_NOTIMPL; }
  } props;
  // The cast picks the IKsPropertySet base of the nested object, since a void pointer carries no
  // type to adjust it later. No reference is added because the stubs do not count them.
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    *ppv = iid == IID_IKsPropertySet ? static_cast<IKsPropertySet*>(&props) : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
  STDMETHODIMP Stop() override { return E_NOTIMPL; }
  STDMETHODIMP Pause() override { return E_NOTIMPL; }
  STDMETHODIMP Run(REFERENCE_TIME) override { return E_NOTIMPL; }
  STDMETHODIMP GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
  STDMETHODIMP GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
  STDMETHODIMP EnumPins(IEnumPins**) override { return E_NOTIMPL; }
  STDMETHODIMP FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
  STDMETHODIMP QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
  STDMETHODIMP JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
};

// An answer that the property or its set is unknown still proves that the driver is up, so it maps
// to S_OK. Not-ready and a general failure come back unchanged, and of all these only not-ready is
// worth waiting on.
TEST(GraphControls, ADriverThatAnswersAtAllIsReadyOnlyNotReadyKeepsTheWaitGoing) {
  PropertyFilter filter;
  struct Case {
    HRESULT answer, probe;
  } cases[] = {{S_OK, S_OK},
               {E_NOTIMPL, S_OK},
               {HRESULT_FROM_WIN32(ERROR_NOT_FOUND), S_OK},
               {HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND), S_OK},
               {kDeviceNotReady, kDeviceNotReady},
               {HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    filter.props.answer = c.answer;
    EXPECT_EQ(ProbeDeviceReady(&filter), c.probe);
    if (c.answer != kDeviceNotReady) {
      // Any other answer ends the wait at once, whatever the time-out.
      EXPECT_EQ(WaitDeviceReady(&filter, 1000000), c.probe);
    }
  }
  EXPECT_EQ(ProbeDeviceReady(nullptr), E_NOINTERFACE);

  // With the clock running 100 times faster, the 5000 ms wait below costs about 50 ms of real
  // time.
  plat::test::clock::SetScale(100);
  filter.props.answer = kDeviceNotReady;
  const LONGLONG start = plat::clock::Now();
  EXPECT_EQ(WaitDeviceReady(&filter, 5000), kDeviceNotReady);
  EXPECT_GT(plat::clock::Now() - start, 5 * plat::clock::kUnitsPerSecond);
  // The scale is global to the process, so it is put back for the tests that follow.
  plat::test::clock::SetScale(1);
}

// A graph's control that fails to stop, or stops and never gets there.
struct StuckControl final : Stub<IMediaControl> {
  HRESULT stopAnswer = S_OK;
  int stops = 0;
  STDMETHODIMP Run() override { return E_NOTIMPL; }
  STDMETHODIMP Pause() override { return E_NOTIMPL; }
  STDMETHODIMP Stop() override {
    ++stops;
    return stopAnswer;
  }
  // Succeeds but reports a running graph for ever, so a wait for the stopped state can end only by
  // its time-out.
  STDMETHODIMP GetState(LONG, OAFilterState* state) override {
    *state = State_Running;
    return S_OK;
  }
  STDMETHODIMP RenderFile(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP AddSourceFilter(BSTR, IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP get_FilterCollection(IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP get_RegFilterCollection(IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP StopWhenReady() override { return E_NOTIMPL; }
};

TEST(GraphControls, AGraphThatDoesNotStopEndsTheWaitWithAFailure) {
  CGraphManager m;
  StuckControl control;
  m.MediaControl = CGraphManager::Ref<IMediaControl>::Share(&control);
  control.stopAnswer = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
  // When Stop itself fails, its code is handed on as it is.
  EXPECT_EQ(m.StopAndWait(), HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
  EXPECT_EQ(m.LastResult, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
  control.stopAnswer = S_OK;
  plat::test::clock::SetScale(100);
  EXPECT_TRUE(FAILED(m.StopAndWait())) << "a graph that stays running";
  plat::test::clock::SetScale(1);
  // One Stop for each of the two calls: the wait only asks for the state again and does not repeat
  // the Stop.
  EXPECT_EQ(control.stops, 2);
  m.MediaControl.Reset();
}

TEST(GraphControls, WithoutAGraphEveryOperationNeedingOneRefusesAndCloseClears) {
  CGraphManager m;
  EXPECT_EQ(m.Run(), E_NOINTERFACE);
  EXPECT_EQ(m.StopAndWait(), E_NOINTERFACE);
  EXPECT_EQ(m.ProcessEvents(), E_NOINTERFACE);
  // The crossbar and routing calls answer E_FAIL here, while the calls that need a graph or
  // transport interface answer E_NOINTERFACE. Null arguments give E_POINTER.
  EXPECT_EQ(m.FindCrossbarPin(true, PhysConn_Video_Composite, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(m.SelectInput(PhysConn_Video_Composite, true), E_FAIL);
  EXPECT_EQ(m.SetTransportMode(0), E_NOINTERFACE);
  EXPECT_EQ(m.DisconnectPin(nullptr), E_POINTER);
  EXPECT_EQ(m.RemoveAndRelease(nullptr), E_POINTER);
  EXPECT_EQ(m.FindCrossbar(), E_FAIL) << "no device path: no crossbar of some other device";
  EXPECT_TRUE(m.SplitDvType2);

  // A path kept from a failed open does not survive Close.
  ReplaceString(&m.OpenDevicePath, "\\\\?\\usb#box#1#{x}\\global");
  ReplaceString(&m.CapturePath, "c.mpg");
  // Close succeeds without a graph and leaves LastResult at S_OK, although the calls before it
  // failed.
  EXPECT_EQ(m.Close(), S_OK);
  EXPECT_EQ(m.OpenDevicePath, nullptr);
  EXPECT_EQ(m.CapturePath, nullptr);
  EXPECT_EQ(m.LastResult, S_OK);
}

}  // namespace
