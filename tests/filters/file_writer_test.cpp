// The library's file writer in real graphs: bytes in arrival order, names, the run cycle, and a
// failed write (full disk or any other) that stops the writer, keeps the file and tells the user
// once, with no lock held while the user reads.
#include <atomic>
#include <cstring>
#include <thread>

#include "common/avbox.h"
#include "filters/module.h"
#include "platform/base/clock.h"
#include "platform/base/strings.h"
#include "platform/com/comtest.h"
#include "platform/win32/testing.h"
#include "platform/win32/windows.h"
#include "tests/dshow/dshow_fixture.h"

namespace filters_test {
namespace {

using dshow_test::ComPtr;
using dshow_test::QueryAs;
using dshow_test::Source;
using plat::test::win32::ShownMessageBox;

constexpr LONGLONG kGenerous = 120 * plat::clock::kUnitsPerSecond;
constexpr LONG kWaitMs = 120000;

class FileWriterTest : public dshow_test::Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    handles0 = plat::test::win32::OpenHandleCount();
    NewGraph();
  }
  void TearDown() override {
    DropGraph();
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    EXPECT_EQ(plat::test::win32::OpenHandleCount(), handles0);
    Machine::TearDown();
  }
  void NewGraph() {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()),
              S_OK);
    control = QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl);
    writer = NewWriter();
    ASSERT_TRUE(writer);
    sink = QueryAs<IFileSinkFilter>(writer.Get(), IID_IFileSinkFilter);
    ASSERT_TRUE(sink);
  }
  void DropGraph() {
    if (control) control->Stop();
    control.Reset();
    sink.Reset();
    writer.Reset();
    graph.Reset();
  }

  // Waits on the clock, generously, until `done` holds.
  template <class F>
  static bool Eventually(F done) {
    const LONGLONG end = plat::clock::Now() + kGenerous;
    while (!done()) {
      if (plat::clock::Now() > end) return false;
      plat::clock::Sleep(plat::clock::kUnitsPerMs);
    }
    return true;
  }

  // A writer from the library's own class table, as its class factory makes it.
  static ComPtr<IBaseFilter> NewWriter() {
    ComPtr<IBaseFilter> f;
    for (int i = 0; i < g_cTemplates; ++i)
      if (g_Templates[i].IsClassID(CLSID_AvBoxFileWriter)) {
        EXPECT_EQ(plat::dshow::CreateFromTemplate(&g_Templates[i], nullptr, IID_IBaseFilter, f.PutVoid()), S_OK);
      }
    return f;
  }

  // source -> writer, in the graph.
  void Connect(Source& src) {
    ASSERT_EQ(graph->AddFilter(src.filter.Get(), u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(writer.Get(), u"Halcyra USB AV File Writer"), S_OK);
    auto out = plat::dshow::PinsOf(src.filter.Get());
    auto in = plat::dshow::PinsOf(writer.Get());
    ASSERT_EQ(in.size(), 1u);
    ASSERT_EQ(graph->ConnectDirect(out[0].Get(), in[0].Get(), nullptr), S_OK);
  }

  HRESULT Name(const std::string& file) { return sink->SetFileName(WPath(file).c_str(), nullptr); }

  // The next event that ends a run.
  LONG WaitForEnd() {
    LONG code = 0;
    EXPECT_EQ(QueryAs<IMediaEvent>(graph.Get(), IID_IMediaEvent)->WaitForCompletion(kWaitMs, &code), S_OK);
    return code;
  }

  std::size_t handles0 = 0;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IBaseFilter> writer;
  ComPtr<IFileSinkFilter> sink;
};

TEST_F(FileWriterTest, SamplesOfAnyTypeAreWrittenByteForByteInArrivalOrder) {
  // 188 + 2048 + 7 bytes, once from an MPEG output and once from one without a major type.
  for (GUID major : {MEDIATYPE_Stream, GUID_NULL}) {
    DropGraph();
    NewGraph();
    Source src = dshow_test::MakeSource(3);
    src.obj->Pin().major = major;
    src.obj->Pin().sub = major == GUID_NULL ? GUID_NULL : MEDIASUBTYPE_MPEG2_PROGRAM;
    Connect(src);
    ASSERT_EQ(Name("clip.mpg"), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
    ASSERT_EQ(control->Stop(), S_OK);
    std::vector<BYTE> file = ReadFileBytes(Path("clip.mpg"));
    EXPECT_EQ(file.size(), 2243u);
    EXPECT_EQ(file, dshow_test::ExpectedBytes(3));
  }
  EXPECT_TRUE(plat::test::win32::MessageBoxesShown().empty());
}

TEST_F(FileWriterTest, EachRunFromStopStartsTheFileAgainFromItsFirstSample) {
  Source src = dshow_test::MakeSource(7);
  Connect(src);
  ASSERT_EQ(Name("clip.mpg"), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(ReadFileBytes(Path("clip.mpg")), dshow_test::ExpectedBytes(7));
  src.obj->Pin().samples = 1;
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(ReadFileBytes(Path("clip.mpg")), dshow_test::ExpectedBytes(1));
}

TEST_F(FileWriterTest, NamesAreCheckedBeforeTheyReplaceTheOneInForce) {
  LPOLESTR name = nullptr;
  AM_MEDIA_TYPE mt;
  std::memset(&mt, 0xAB, sizeof mt);
  ASSERT_EQ(sink->GetCurFile(&name, &mt), S_OK);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(mt.majortype, GUID_NULL);
  EXPECT_EQ(mt.subtype, GUID_NULL);
  EXPECT_EQ(sink->GetCurFile(nullptr, nullptr), E_POINTER);

  // Naming a file creates it empty at once.
  {
    std::ofstream old(Path("old.mpg"), std::ios::binary);
    old << std::string(5000, 'Z');
  }
  ASSERT_EQ(Name("old.mpg"), S_OK);
  EXPECT_TRUE(std::filesystem::exists(Path("old.mpg")));
  EXPECT_EQ(std::filesystem::file_size(Path("old.mpg")), 0u);

  std::u16string unpaired = WPath("bad") + u"\xD800" + u".mpg";
  struct Case {
    std::u16string name;
    HRESULT result;
  } cases[] = {
      {std::u16string(261, u'a'), static_cast<HRESULT>(0x800700CE)},
      {unpaired, static_cast<HRESULT>(0x8007007B)},  // no exact ANSI form
      {std::u16string(260, u'a'), static_cast<HRESULT>(0x8007007B)},  // no room for the NUL
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sink->SetFileName(c.name.c_str(), nullptr), c.result);
    ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), WPath("old.mpg")) << "the previous name stays";
    CoTaskMemFree(name);
  }
  EXPECT_EQ(sink->SetFileName(nullptr, nullptr), E_POINTER);
  // A folder that does not exist: the name is kept, the open's error returned.
  EXPECT_EQ(Name("no/such/x.mpg"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));

  // Interfaces: the sink, the filter's, seeking through the input; no second sink interface.
  ComPtr<IUnknown> unk;
  EXPECT_EQ(writer->QueryInterface(IID_IFileSinkFilter2, unk.PutVoid()), E_NOINTERFACE);
  EXPECT_TRUE(QueryAs<IMediaSeeking>(writer.Get(), IID_IMediaSeeking));
  EXPECT_TRUE(QueryAs<IMediaPosition>(writer.Get(), IID_IMediaPosition));
  EXPECT_TRUE(QueryAs<IPersist>(sink.Get(), IID_IPersist));
}

TEST_F(FileWriterTest, ASampleBeforeThePauseIsDroppedAndAccepted) {
  ASSERT_EQ(Name("early.mpg"), S_OK);
  auto in = plat::dshow::PinsOf(writer.Get());
  auto mem = QueryAs<IMemInputPin>(in[0].Get(), IID_IMemInputPin);
  ASSERT_TRUE(mem);
  ComPtr<IMemAllocator> alloc;
  ASSERT_EQ(mem->GetAllocator(alloc.Put()), S_OK);
  ALLOCATOR_PROPERTIES want{1, 512, 1, 0}, got{};
  ASSERT_EQ(alloc->SetProperties(&want, &got), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(alloc->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);
  sample->SetActualDataLength(100);
  EXPECT_EQ(mem->Receive(sample.Get()), S_OK);
  EXPECT_EQ(mem->Receive(nullptr), E_POINTER);
  sample.Reset();
  alloc->Decommit();
  EXPECT_EQ(std::filesystem::file_size(Path("early.mpg")), 0u);
}

TEST_F(FileWriterTest, AFullDiskStopsTheWriterKeepsTheFileAndTellsTheUserOnceWithNoLockHeld) {
  plat::test::win32::FillDiskAt(dir_.string(), 2100);  // the second sample does not fit
  plat::test::win32::HoldMessageBoxes(true);
  Source src = dshow_test::MakeSource(7);
  Connect(src);
  ASSERT_EQ(Name("full.mpg"), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));

  ShownMessageBox box{};
  ASSERT_TRUE(plat::test::win32::WaitForMessageBox(kGenerous, &box));
  EXPECT_EQ(box.text, fenmoraif::LoadResString(fenmoraif::IDS_CAPTURE_STOPPED_DISK));
  EXPECT_EQ(box.caption, "Halcyra USB AV File Writer");
  EXPECT_EQ(box.type, MB_ICONWARNING | MB_OK);
  EXPECT_EQ(box.owner, nullptr);
  // While the user reads: the graph has its end, and the writer answers, its file closed (it
  // no longer keeps others from writing it).
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  HANDLE other = CreateFileA(Path("full.mpg").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(other, INVALID_HANDLE_VALUE);
  CloseHandle(other);
  LPOLESTR name = nullptr;
  ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
  CoTaskMemFree(name);
  ASSERT_TRUE(plat::test::win32::AnswerMessageBox(IDOK));

  // The source heard the disk-full code; every byte that fitted is kept, in order.
  EXPECT_TRUE(Eventually([&] { return src.obj->Pin().lastDeliver != S_OK; }));
  EXPECT_EQ(src.obj->Pin().lastDeliver.load(), static_cast<HRESULT>(0x80070070));
  std::vector<BYTE> kept = dshow_test::ExpectedBytes(2);
  kept.resize(2100);
  EXPECT_EQ(ReadFileBytes(Path("full.mpg")), kept);

  // A pause and a run that keep the branch keep the file too, and end again.
  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  EXPECT_EQ(ReadFileBytes(Path("full.mpg")), kept);
  EXPECT_EQ(plat::test::win32::MessageBoxesShown().size(), 1u);

  // Stopped and run again, with room on the disk: a new file.
  ASSERT_EQ(control->Stop(), S_OK);
  plat::test::win32::FillDiskAt(dir_.string(), 1u << 20);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(ReadFileBytes(Path("full.mpg")), dshow_test::ExpectedBytes(7));
  EXPECT_EQ(plat::test::win32::MessageBoxesShown().size(), 1u);
}

TEST_F(FileWriterTest, AnyOtherFailedWriteAlsoStopsTheWriterAndIsReported) {
  plat::test::win32::FailWritesAt(dir_.string(), 2100, ERROR_GEN_FAILURE);
  plat::test::win32::AnswerNextMessageBox(IDOK);
  Source src = dshow_test::MakeSource(7);
  Connect(src);
  ASSERT_EQ(Name("fault.mpg"), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  EXPECT_TRUE(Eventually([&] { return src.obj->Pin().lastDeliver != S_OK; }));
  EXPECT_EQ(src.obj->Pin().lastDeliver.load(), HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
  ASSERT_EQ(control->Stop(), S_OK);
  auto shown = plat::test::win32::MessageBoxesShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "The capture was stopped because the capture file could not be written.");
  // No hole: the file is what came before the failure, nothing after it.
  std::vector<BYTE> kept = dshow_test::ExpectedBytes(2);
  kept.resize(2100);
  EXPECT_EQ(ReadFileBytes(Path("fault.mpg")), kept);
}

TEST_F(FileWriterTest, StopsAndNewNamesFromTheApplicationNeverMeetAWriteInProgress) {
  // Samples stream while the application's thread stops, renames and runs again; under the
  // thread checker this shows any write on a closed handle and any lock taken out of order.
  plat::test::win32::SetSlowDisk(dir_.string(), plat::clock::kUnitsPerMs / 10);
  Source src = dshow_test::MakeSource(400);
  Connect(src);
  for (int round = 0; round < 6; ++round) {
    const std::string file = "race" + std::to_string(round % 2) + ".mpg";
    ASSERT_EQ(Name(file), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    plat::clock::Sleep(plat::clock::kUnitsPerMs * (round + 1));
    if (round % 3 == 1) {
      ASSERT_EQ(Name("renamed.mpg"), S_OK);  // closes the open file
    }
    ASSERT_EQ(control->Stop(), S_OK);
    // Whatever arrived is a prefix of the stream, in order.
    std::vector<BYTE> got = ReadFileBytes(Path(file));
    std::vector<BYTE> all = dshow_test::ExpectedBytes(400);
    ASSERT_LE(got.size(), all.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin())) << round;
  }
  // And the full-disk road's own stop against the graph's.
  plat::test::win32::FillDiskAt(dir_.string(), 3000);
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(Name("full.mpg"), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    plat::clock::Sleep(plat::clock::kUnitsPerMs * round);
    ASSERT_EQ(control->Stop(), S_OK);
    plat::test::win32::FillDiskAt(dir_.string(), 3000);
  }
}

}  // namespace
}  // namespace filters_test
