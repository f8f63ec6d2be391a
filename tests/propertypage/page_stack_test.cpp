// The encoder page on the real stack: the library registered as a registration tool does, the
// box brought up, the page found among the capture filter's pages through the proxy and shown
// in the property frame, and a user reading, changing and applying the settings; the box's next
// stream carries what was applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/avbox_device.h"
#include "filters/resource.h"
#include "platform/com/ocidl.h"
#include "platform/com/olectl.h"
#include "platform/dshow/axextend.h"
#include "platform/ui/prsht.h"
#include "platform/ui/test.h"
#include "platform/win32/modules.h"
#include "platform/win32/testing.h"
#include "tests/filters/register_library.h"
#include "tests/ksproxy/graph_rig.h"
#include "tests/support/mpeg_check.h"

namespace {

using namespace ksproxy_test;
namespace ui = plat::ui::test;

constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;
// The frame is captioned after the object it shows.
constexpr char kObjectName[] = "Capture Filter";
constexpr char kFrameTitle[] = "Capture Filter Properties";

void Register() { filters_test::RegisterLibrary(); }

// The pages that the object lists, shown in the property frame on a thread of their own (the
// frame is modal there), while the test acts as the user.
class Frame {
 public:
  explicit Frame(IUnknown* object) {
    auto specify = QueryAs<ISpecifyPropertyPages>(object, IID_ISpecifyPropertyPages);
    if (!specify) {
      ADD_FAILURE() << "the object lists no pages";
      return;
    }
    CAUUID pages{};
    if (specify->GetPages(&pages) != S_OK) {
      ADD_FAILURE() << "GetPages failed";
      return;
    }
    pages_.assign(pages.pElems, pages.pElems + pages.cElems);
    CoTaskMemFree(pages.pElems);
    Open(object);
  }
  Frame(IUnknown* object, std::vector<CLSID> pages) : pages_(std::move(pages)) { Open(object); }
  ~Frame() {
    if (thread_.joinable()) {
      if (top_) ui::Click(ui::FindControl(top_, IDCANCEL));
      thread_.join();
    }
  }

  bool shown() const { return top_ != nullptr; }
  bool ListsEncoderPage() const {
    return std::find(pages_.begin(), pages_.end(), CLSID_AvBoxPropertyPage) != pages_.end();
  }
  HWND Control(int id) const { return ui::FindControl(top_, id); }
  HWND top() const { return top_; }
  // The user closes the frame with one of its buttons; the frame's call returns.
  HRESULT Close(int button) {
    EXPECT_TRUE(ui::Click(Control(button)));
    thread_.join();
    top_ = nullptr;
    return result_;
  }

  // The rows as the list shows them: name and value.
  std::vector<std::vector<std::string>> Rows() const { return ui::Rows(Control(fenmoraif::IDC_PROPERTY_LIST)); }
  std::string Value(const std::string& name) const {
    for (const auto& row : Rows())
      if (row.size() > 1 && row[0] == name) return row[1];
    return "<no row " + name + ">";
  }
  // Selects the row (the first with that name, so "Bit rate" is the video one).
  bool Select(const std::string& name) const { return ui::ChooseItem(Control(fenmoraif::IDC_PROPERTY_LIST), name); }
  bool Choose(const std::string& name, const std::string& value) const {
    return Select(name) && ui::ChooseItem(Control(fenmoraif::IDC_VALUE_COMBO), value);
  }
  std::vector<std::string> Offered(const std::string& name) const {
    if (!Select(name)) return {"<no row " + name + ">"};
    return ui::Items(Control(fenmoraif::IDC_VALUE_COMBO));
  }
  // Replaces the edit box's text as a user would: select all, then type; returns once the
  // frame has taken every key.
  bool TypeValue(const std::string& name, const std::string& text) const {
    if (!Select(name)) return false;
    HWND edit = Control(fenmoraif::IDC_VALUE_EDIT);
    SendMessageA(edit, EM_SETSEL, 0, -1);
    return ui::Type(edit, text) && ui::WaitUntil([&] { return ui::Text(edit) == text; }, 60 * kSecond);
  }
  // Waits until the frame's thread has handled what the user did and the row shows `value`.
  bool Shows(const std::string& name, const std::string& value) const {
    return ui::WaitUntil([&] { return Value(name) == value; }, 60 * kSecond);
  }

 private:
  void Open(IUnknown* object) {
    object_ = object;
    thread_ = std::thread([this] {
      CLSID* ids = pages_.data();
      const std::u16string caption = plat::Widen(kObjectName);
      CoInitialize(nullptr);
      result_ = OleCreatePropertyFrame(nullptr, 0, 0, caption.c_str(), 1, &object_,
                                       static_cast<ULONG>(pages_.size()), ids, 0, 0, nullptr);
      CoUninitialize();
    });
    top_ = ui::WaitForTopLevel(kFrameTitle, true, 60 * kSecond);
    EXPECT_NE(top_, nullptr) << "the property frame did not show";
  }

  std::vector<CLSID> pages_;
  IUnknown* object_ = nullptr;
  std::thread thread_;
  HWND top_ = nullptr;
  HRESULT result_ = E_UNEXPECTED;  // until the frame returns
};

class EncoderPageOnTheStack : public ProxyGraphTest {
 protected:
  // Captures to a file until the box has sent `bytes`; the file's report.
  static streamcheck::MpegReport Capture(GraphRig& rig, std::size_t bytes) {
    if (rig.ConnectCrossbar() != S_OK) ADD_FAILURE() << "crossbar";
    const std::string path = rig.Path("capture.mpg");
    EXPECT_EQ(rig.BuildFileBranch(u"MPEG Out", path, CLSID_AvBoxFileWriter), S_OK);
    EXPECT_TRUE(SUCCEEDED(rig.Run()));
    EXPECT_TRUE(rig.WaitForCaptured(bytes, 60 * kSecond));
    EXPECT_EQ(rig.Stop(), S_OK);
    return streamcheck::CheckMpegStream(ReadFile(path));
  }
  static boxsim::EncoderConfig BoxConfig(GraphRig& rig) {
    return rig.box->Inspect([](const boxsim::BoxState& s) { return s.encoder.config; });
  }
  static EncoderConfig DeviceConfig(GraphRig& rig) {
    EncoderConfig config{};
    auto device = QueryAs<IAvBoxDevice>(rig.capture.Get(), IID_IAvBoxDevice);
    EXPECT_TRUE(device && device->GetEncoderConfig(0xFFF, &config) == S_OK);
    return config;
  }
  static void SetStandard(GraphRig& rig, LONG standard) {
    auto decoder = QueryAs<IAMAnalogVideoDecoder>(rig.capture.Get(), IID_IAMAnalogVideoDecoder);
    ASSERT_TRUE(decoder);
    ASSERT_EQ(decoder->put_TVFormat(standard), S_OK);
  }
};

TEST_F(EncoderPageOnTheStack, TheUsersSettingsReachTheBoxsNextStream) {
  GraphRig rig(GraphRig::Warm(), [] { Register(); });
  ASSERT_TRUE(rig.ready());
  SetStandard(rig, AnalogVideo_NTSC_M);
  const EncoderConfig before = DeviceConfig(rig);
  ASSERT_EQ(before.StreamType, 2);

  Frame frame(rig.capture.Get());
  ASSERT_TRUE(frame.ListsEncoderPage());
  ASSERT_TRUE(frame.shown());
  EXPECT_EQ(ui::ActiveTab(frame.top()), "Capture Properties");
  // What the device holds, under the two groups.
  const auto rows = frame.Rows();
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.at(0));
  EXPECT_EQ(names, (std::vector<std::string>{"Video settings", "Standard", "Compression", "Resolution",
                                             "Bit rate control", "Bit rate", "Peak bit rate", "Closed GOP rate",
                                             "Audio settings", "Format", "Sampling rate", "Bit rate"}));
  EXPECT_EQ(frame.Value("Standard"), "NTSC");
  EXPECT_EQ(frame.Value("Compression"), "MPEG2");
  EXPECT_EQ(frame.Value("Bit rate"), std::to_string(before.BitRate));
  EXPECT_EQ(frame.Value("Resolution"), std::to_string(before.Width) + " x " + std::to_string(before.Height));
  // The "Compression" row is selected, its combo box shown.
  EXPECT_TRUE(ui::IsVisible(frame.Control(fenmoraif::IDC_VALUE_COMBO)));
  EXPECT_FALSE(ui::IsVisible(frame.Control(fenmoraif::IDC_VALUE_EDIT)));
  EXPECT_EQ(ui::Text(frame.Control(fenmoraif::IDC_VALUE_LABEL)), "Compression:");
  // A group header has no editor.
  ASSERT_TRUE(ui::ChooseIndex(frame.Control(fenmoraif::IDC_PROPERTY_LIST), 0));
  for (int id : {fenmoraif::IDC_VALUE_COMBO, fenmoraif::IDC_VALUE_EDIT, fenmoraif::IDC_VALUE_SPIN,
                 fenmoraif::IDC_VALUE_LABEL})
    EXPECT_FALSE(ui::IsVisible(frame.Control(id))) << id;

  // MPEG-1: its defaults, and what it greys.
  ASSERT_TRUE(frame.Choose("Compression", "MPEG1"));
  EXPECT_EQ(frame.Value("Resolution"), "352 x 240");
  EXPECT_EQ(frame.Value("Bit rate control"), "CBR");
  EXPECT_EQ(frame.Value("Bit rate"), "1100000");
  // Greyed values are drawn in the grey text colour, the others in the window text colour.
  const auto painted = ui::Painted(frame.Control(fenmoraif::IDC_PROPERTY_LIST));
  auto colourOf = [&](const std::string& text) {
    for (const auto& item : painted)
      if (item.kind == plat::ui::DrawKind::kText && item.text == text) return item.color;
    return static_cast<COLORREF>(CLR_INVALID);
  };
  EXPECT_EQ(colourOf("CBR"), GetSysColor(COLOR_GRAYTEXT));
  EXPECT_EQ(colourOf("352 x 240"), GetSysColor(COLOR_WINDOWTEXT));
  ASSERT_TRUE(frame.Select("Bit rate control"));
  EXPECT_FALSE(ui::IsEnabled(frame.Control(fenmoraif::IDC_VALUE_COMBO)));
  // A bit rate typed in, digit by digit; the spin control steps it by 500000.
  ASSERT_TRUE(frame.TypeValue("Bit rate", "2500000"));
  EXPECT_EQ(frame.Value("Bit rate"), "2500000");
  ASSERT_TRUE(ui::PressArrow(frame.Control(fenmoraif::IDC_VALUE_SPIN), false));
  EXPECT_TRUE(frame.Shows("Bit rate", "2000000"));
  ASSERT_TRUE(frame.Choose("Sampling rate", "44.1 KHz"));
  // The audio "Bit rate" is the list's last row.
  ASSERT_TRUE(ui::ChooseIndex(frame.Control(fenmoraif::IDC_PROPERTY_LIST), 11));
  ASSERT_TRUE(ui::ChooseItem(frame.Control(fenmoraif::IDC_VALUE_COMBO), "256 Kb"));
  // Apply writes them and leaves the page clean: OK then has nothing more to write.
  HWND apply = frame.Control(ID_APPLY_NOW);
  ASSERT_TRUE(ui::Click(apply));
  EXPECT_TRUE(ui::WaitUntil([&] { return !ui::IsEnabled(apply); }, 60 * kSecond));
  // Letters after the number are ignored; letters alone change nothing.
  ASSERT_TRUE(frame.TypeValue("Closed GOP rate", "many"));
  EXPECT_EQ(frame.Value("Closed GOP rate"), "0");
  ASSERT_TRUE(frame.TypeValue("Closed GOP rate", "3 pictures"));
  EXPECT_EQ(frame.Value("Closed GOP rate"), "3");
  EXPECT_EQ(frame.Close(IDOK), S_OK);

  // Kept by the driver until the capture pin opens: the stream carries them.
  const streamcheck::MpegReport report = Capture(rig, 300'000);
  EXPECT_TRUE(report.ok()) << report.Describe();
  EXPECT_EQ(report.version, 1u);
  ASSERT_TRUE(report.video.sequence.has_value());
  EXPECT_EQ(report.video.sequence->width, 352u);
  EXPECT_EQ(report.video.sequence->height, 240u);
  EXPECT_EQ(report.video.sequence->bitRate, 2'000'000u / 400);
  const boxsim::EncoderConfig box = BoxConfig(rig);
  EXPECT_EQ(box.streamType, 1u);
  EXPECT_EQ(box.bitRate, 2'000'000u);
  EXPECT_EQ(box.sampleRate, 44100u);
  EXPECT_EQ(box.closedGopFreq, 3u);
  EXPECT_EQ(box.vbr, 0u);
  EXPECT_EQ(box.audioBitRate, 256'000u);
}

// The resolutions that each stream type offers, by the standard the capture filter reports.
struct RangeCase {
  LONG standard;
  const char* shown;  // the "Standard" row
  std::vector<std::string> mpeg1;
  std::vector<std::string> mpeg2;
};

class EncoderPageRanges : public EncoderPageOnTheStack, public testing::WithParamInterface<RangeCase> {};

TEST_P(EncoderPageRanges, EachStreamTypeOffersTheSizesOfTheStandard) {
  const RangeCase& c = GetParam();
  GraphRig rig(GraphRig::Warm(), [] { Register(); });
  ASSERT_TRUE(rig.ready());
  SetStandard(rig, c.standard);
  Frame frame(rig.capture.Get());
  ASSERT_TRUE(frame.shown());
  EXPECT_EQ(frame.Value("Standard"), c.shown);
  ASSERT_TRUE(frame.Choose("Compression", "MPEG1"));
  EXPECT_EQ(frame.Offered("Resolution"), c.mpeg1);
  EXPECT_EQ(frame.Offered("Compression"), (std::vector<std::string>{"MPEG1", "MPEG2"}));
  ASSERT_TRUE(frame.Choose("Compression", "MPEG2"));
  EXPECT_EQ(frame.Value("Resolution"), c.mpeg2.at(3)) << "the MPEG-2 default is the fourth size";
  EXPECT_EQ(frame.Offered("Resolution"), c.mpeg2);
  EXPECT_EQ(frame.Offered("Sampling rate"), (std::vector<std::string>{"32.0 KHz", "44.1 KHz", "48.0 KHz"}));
  EXPECT_EQ(frame.Close(IDCANCEL), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Standards, EncoderPageRanges,
    testing::Values(
        RangeCase{AnalogVideo_NTSC_M, "NTSC", {"352 x 240"},
                  {"352 x 480", "480 x 480", "544 x 480", "640 x 480", "704 x 480", "720 x 480"}},
        RangeCase{AnalogVideo_PAL_B, "PAL", {"352 x 288"},
                  {"352 x 576", "480 x 576", "544 x 576", "640 x 576", "704 x 576", "720 x 576"}}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.shown); });

TEST_F(EncoderPageOnTheStack, CancelLeavesTheDeviceAndTheNextStreamAsTheyWere) {
  GraphRig rig(GraphRig::Warm(), [] { Register(); });
  ASSERT_TRUE(rig.ready());
  const EncoderConfig before = DeviceConfig(rig);
  {
    Frame frame(rig.capture.Get());
    ASSERT_TRUE(frame.shown());
    ASSERT_TRUE(frame.Choose("Compression", "MPEG1"));
    ASSERT_TRUE(ui::Click(frame.Control(fenmoraif::IDC_RESTORE_DEFAULTS)));
    EXPECT_TRUE(frame.Shows("Compression", "MPEG2"));
    ASSERT_TRUE(frame.TypeValue("Bit rate", "3000000"));
    EXPECT_EQ(frame.Value("Bit rate"), "3000000");
    EXPECT_EQ(frame.Close(IDCANCEL), S_OK);
  }
  const EncoderConfig after = DeviceConfig(rig);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  const streamcheck::MpegReport report = Capture(rig, 300'000);
  EXPECT_EQ(report.version, 2u);
  ASSERT_TRUE(report.video.sequence.has_value());
  EXPECT_EQ(report.video.sequence->bitRate, static_cast<std::uint32_t>(before.BitRate) / 400);
  EXPECT_EQ(BoxConfig(rig).bitRate, static_cast<std::uint32_t>(before.BitRate));
}

TEST_F(EncoderPageOnTheStack, ApplyingWhileTheBoxCapturesFailsAndSaysSoAndTheEditsStay) {
  GraphRig rig(GraphRig::Warm(), [] { Register(); });
  ASSERT_TRUE(rig.ready());
  ASSERT_EQ(rig.ConnectCrossbar(), S_OK);
  ASSERT_EQ(rig.BuildFileBranch(u"MPEG Out", rig.Path("running.mpg"), CLSID_AvBoxFileWriter), S_OK);
  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  ASSERT_TRUE(rig.WaitForCaptured(100'000, 60 * kSecond));
  const std::uint32_t configs = rig.box->Inspect([](const boxsim::BoxState& s) { return s.encoder.configs; });

  plat::test::win32::HoldMessageBoxes(true);
  Frame frame(rig.capture.Get());
  ASSERT_TRUE(frame.shown());
  ASSERT_TRUE(frame.TypeValue("Bit rate", "4000000"));
  ASSERT_TRUE(ui::Click(frame.Control(ID_APPLY_NOW)));
  plat::test::win32::ShownMessageBox box{};
  ASSERT_TRUE(plat::test::win32::WaitForMessageBox(60 * kSecond, &box));
  EXPECT_EQ(box.caption, "Error");
  EXPECT_EQ(box.text.rfind("Failed to set capture parameters. \n\nError: 0x", 0), 0u) << box.text;
  const std::string code = box.text.substr(box.text.find("0x") + 2);
  EXPECT_EQ(code.size(), 8u);
  EXPECT_EQ(code.find_first_not_of("0123456789ABCDEF"), std::string::npos) << code;
  ASSERT_TRUE(plat::test::win32::AnswerMessageBox(IDOK));
  // Still dirty, still showing the edit: the user may apply again.
  EXPECT_EQ(frame.Value("Bit rate"), "4000000");
  EXPECT_TRUE(ui::IsEnabled(frame.Control(ID_APPLY_NOW)));
  plat::test::win32::HoldMessageBoxes(false);
  EXPECT_EQ(frame.Close(IDCANCEL), S_OK);
  EXPECT_EQ(rig.Stop(), S_OK);
  EXPECT_EQ(rig.box->Inspect([](const boxsim::BoxState& s) { return s.encoder.configs; }), configs)
      << "the running encoder got no new block";
}

// Hands out the capture filter's IAvBoxDevice but nothing else: a filter the page can only
// half connect to.
struct DeviceOnly final : IUnknown {
  IUnknown* filter = nullptr;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      return S_OK;
    }
    if (riid == IID_IAvBoxDevice) return filter->QueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
};

TEST_F(EncoderPageOnTheStack, APageWithoutItsDeviceShowsNoRowsAndWritesNothing) {
  GraphRig rig(GraphRig::Warm(), [] { Register(); });
  ASSERT_TRUE(rig.ready());
  const EncoderConfig before = DeviceConfig(rig);
  // A filter without the device's interfaces, and one with only half of them.
  ComPtr<IBaseFilter> tee;
  ASSERT_EQ(CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, tee.PutVoid()), S_OK);
  DeviceOnly half;
  half.filter = rig.capture.Get();
  for (IUnknown* object : {static_cast<IUnknown*>(tee.Get()), static_cast<IUnknown*>(&half)}) {
    Frame frame(object, {CLSID_AvBoxPropertyPage});
    ASSERT_TRUE(frame.shown());
    EXPECT_TRUE(frame.Rows().empty());
    EXPECT_FALSE(ui::IsVisible(frame.Control(fenmoraif::IDC_VALUE_COMBO)));
    EXPECT_FALSE(ui::IsVisible(frame.Control(fenmoraif::IDC_VALUE_EDIT)));
    EXPECT_FALSE(ui::IsVisible(frame.Control(fenmoraif::IDC_VALUE_LABEL)));
    EXPECT_EQ(frame.Close(IDOK), S_OK);
  }
  const EncoderConfig after = DeviceConfig(rig);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

}  // namespace
