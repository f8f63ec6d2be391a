// The graph manager's readings of the device's decoder and timecode reader, on stand-ins that
// answer what a device may answer (line counts, lock, packed timecodes).
#include <gtest/gtest.h>

#include "workbench/dshow_util.h"
#include "workbench/graph_manager.h"

namespace {

// An interface of its own on the stack: reference counts are not used.
template <class I>
struct Stub : I {
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
};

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
    askedFlags = sample->dwFlags;
    sample->timecode.dwFrames = frames;
    return S_OK;
  }
};

TEST(GraphControls, TheStandardFollowsTheLineCountAndNeedsALock) {
  CGraphManager m;
  LONG standard = -1, locked = -1;
  EXPECT_EQ(m.DetectStandard(&standard), E_NOINTERFACE);
  EXPECT_EQ(m.LastResult, E_NOINTERFACE);

  Decoder decoder;
  m.Decoder = CGraphManager::Ref<IAMAnalogVideoDecoder>::Share(&decoder);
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
    EXPECT_EQ(locked, c.locked);
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(standard, c.standard);
    }
  }
  m.Decoder.Reset();
}

TEST(GraphControls, ATimecodeIsReadOnlyFromDecimalDigits) {
  CGraphManager m;
  LONG h = -1, mi = -1, s = -1, f = -1;
  EXPECT_EQ(m.GetTimecode(&h, &mi, &s, &f), E_NOINTERFACE);

  TimecodeReader reader;
  m.TimecodeReader = CGraphManager::Ref<IAMTimecodeReader>::Share(&reader);
  reader.frames = 0x12345678;
  ASSERT_EQ(m.GetTimecode(&h, &mi, &s, &f), S_OK);
  EXPECT_EQ(reader.askedFlags, static_cast<DWORD>(ED_DEVCAP_TIMECODE_READ));
  EXPECT_EQ(h, 12);
  EXPECT_EQ(mi, 34);
  EXPECT_EQ(s, 56);
  EXPECT_EQ(f, 78);
  // No timecode on the tape, and nibbles that are no digits (a value up to 165 otherwise).
  for (DWORD bad : {0xFFFFFFFFu, 0x12345A78u, 0xF0000000u, 0x0000000Bu}) {
    SCOPED_TRACE(bad);
    reader.frames = bad;
    h = mi = s = f = -1;
    EXPECT_EQ(m.GetTimecode(&h, &mi, &s, &f), E_FAIL);
    EXPECT_EQ(m.LastResult, E_FAIL);
    EXPECT_EQ(h, -1) << "nothing is handed out";
  }
  m.TimecodeReader.Reset();
}

TEST(GraphControls, WithoutAGraphEveryOperationNeedingOneRefusesAndCloseClears) {
  CGraphManager m;
  EXPECT_EQ(m.Run(), E_NOINTERFACE);
  EXPECT_EQ(m.StopAndWait(), E_NOINTERFACE);
  EXPECT_EQ(m.ProcessEvents(), E_NOINTERFACE);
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
  EXPECT_EQ(m.Close(), S_OK);
  EXPECT_EQ(m.OpenDevicePath, nullptr);
  EXPECT_EQ(m.CapturePath, nullptr);
  EXPECT_EQ(m.LastResult, S_OK);
}

}  // namespace
