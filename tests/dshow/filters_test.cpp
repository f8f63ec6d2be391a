// The stock filters on real bytes, and what a full disk does to a capture.
#include <cstring>

#include "platform/com/comtest.h"
#include "platform/dshow/testing.h"
#include "platform/win32/testing.h"
#include "test_filters.h"

namespace dshow_test {
namespace {

constexpr CLSID CLSID_Probe = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0A31");

// Offers a graph, a builder and helpers that make filters, run the graph and read its events. It
// also records how much was allocated at the start, so that a test can end by checking that
// everything was given back.
class StockFilters : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    // The counts are taken after the machine is set up but before the graph and builder exist, so
    // whatever those two leave behind shows as a difference.
    tasks0 = plat::test::com::TaskMemBlocks();
    handles0 = plat::test::win32::OpenHandleCount();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICaptureGraphBuilder2, builder.PutVoid()), S_OK);
    builder->SetFiltergraph(graph.Get());
  }
  // The filter comes back already added to the graph, or empty if it could not be created. The
  // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  ComPtr<IBaseFilter> Create(const CLSID& clsid, const char16_t* name) {
    ComPtr<IBaseFilter> f;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.PutVoid()), S_OK);
    if (f) {
      EXPECT_TRUE(SUCCEEDED(graph->AddFilter(f.Get(), name)));
    }
    return f;
  }
  // By default an existing file is replaced. A mode of 0 leaves out that flag and keeps the old
  // contents in place.
  ComPtr<IBaseFilter> Writer(const std::string& path, DWORD mode = AM_FILE_OVERWRITE) {
    ComPtr<IBaseFilter> w = Create(CLSID_FileWriter, u"File Writer");
    auto sink = QueryAs<IFileSinkFilter2>(w.Get(), IID_IFileSinkFilter2);
    EXPECT_EQ(sink->SetFileName(plat::Widen(path).c_str(), nullptr), S_OK);
    EXPECT_EQ(sink->SetMode(mode), S_OK);
    return w;
  }
  // Runs until the graph reports `until` (or an error, when `until` is EC_COMPLETE, or nothing
  // more), then stops; the codes seen, and the first parameter of the last one.
  std::vector<LONG> RunUntil(LONG until, LONG_PTR* param1) {
    auto control = QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl);
    auto events = QueryAs<IMediaEventEx>(graph.Get(), IID_IMediaEventEx);
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    std::vector<LONG> codes;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // Only `until` or 20 seconds without an event ends this loop. An abort is recorded and the
    // wait goes on, which lets a test see a completion that follows an error.
    while (events->GetEvent(&code, &p1, &p2, 20000) == S_OK) {
      events->FreeEventParams(code, p1, p2);
      codes.push_back(code);
      // Written for an abort only, so the caller must initialise the variable it passes in.
      if (code == EC_ERRORABORT) *param1 = p1;
      if (code == until) break;
    }
    // Stopping deactivates the source's pin, which joins its thread, so the pin's counters are
    // final when this returns.
    EXPECT_EQ(control->Stop(), S_OK);
    return codes;
  }
  LONG RunToEvent(LONG_PTR* param1) {
    auto control = QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl);
    auto events = QueryAs<IMediaEventEx>(graph.Get(), IID_IMediaEventEx);
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, 20000) == S_OK) {
      events->FreeEventParams(code, p1, p2);
      // Unlike RunUntil, this stops at the first completion or abort, so it suits graphs in which
      // one such event settles the result.
      if (code == EC_COMPLETE || code == EC_ERRORABORT) break;
    }
    EXPECT_EQ(control->Stop(), S_OK);
    *param1 = p1;
    return code;
  }
  // Everything released: nothing of the runtime, the filters or the task allocator is left.
  void ExpectNothingLeft() {
    // The fixture's own pointers go first, or they would be counted as leaks. For the same reason
    // tests keep their filters in an inner block that closes before this call.
    graph.Reset();
    builder.Reset();
    EXPECT_EQ(plat::test::dshow::LiveObjects(), 0);
    EXPECT_EQ(plat::test::filters::LiveObjects(), 0);
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);  // the test's own filters
    EXPECT_EQ(plat::test::com::TaskMemBlocks(), tasks0);
    EXPECT_EQ(plat::test::win32::OpenHandleCount(), handles0);
  }

  std::size_t tasks0 = 0, handles0 = 0;
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
};

TEST_F(StockFilters, AFullDiskStopsOneWriterWithAClearErrorWhileTheOtherWritesOn) {
  std::filesystem::create_directories(dir_ / "full");
  std::filesystem::create_directories(dir_ / "roomy");
  // The first three samples take 2243 bytes and the fourth has 4096, so the limit of 5000 is
  // reached in the middle of the fourth, after 2757 of its bytes.
  plat::test::win32::FillDiskAt((dir_ / "full").string(), 5000);
  {
    Source src = MakeSource(20);
    graph->AddFilter(src.filter.Get(), u"Source");
    ComPtr<IBaseFilter> tee = Create(CLSID_InfTee, u"Tee");
    ComPtr<IBaseFilter> w1 = Writer(Path("full/a.mpg"));
    ComPtr<IBaseFilter> w2 = Writer(Path("roomy/b.mpg"));
    // The tee is given as the intermediate filter here, which connects source to tee and tee to
    // the first writer. The next call starts from the tee and uses another of its outputs.
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, src.filter.Get(), tee.Get(), w1.Get()), S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, tee.Get(), nullptr, w2.Get()), S_OK);
    LONG_PTR hr = 0;
    // The error first; the end of the stream still reaches both writers.
    EXPECT_EQ(RunUntil(EC_COMPLETE, &hr), (std::vector<LONG>{EC_ERRORABORT, EC_COMPLETE}));
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(112));  // ERROR_DISK_FULL
    std::vector<BYTE> all = ExpectedBytes(20);
    // The full disk kept what fitted; the other file has everything.
    EXPECT_EQ(ReadFileBytes(Path("full/a.mpg")), std::vector<BYTE>(all.begin(), all.begin() + 5000));
    EXPECT_EQ(ReadFileBytes(Path("roomy/b.mpg")), all);
    // The tee does not pass the failed writer's error back to the source while the other writer
    // still accepts data, so all 20 deliveries succeed.
    EXPECT_EQ(src.obj->Pin().delivered.load(), 20);
  }
  ExpectNothingLeft();
}

// More outputs than the tee lists in place when it passes a sample on: every file has it all.
TEST_F(StockFilters, AnInfiniteTeeGivesTenWritersEveryByte) {
  constexpr int kWriters = 10;
  {
    Source src = MakeSource(20);
    graph->AddFilter(src.filter.Get(), u"Source");
    ComPtr<IBaseFilter> tee = Create(CLSID_InfTee, u"Tee");
    std::vector<ComPtr<IBaseFilter>> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.push_back(Writer(Path("w" + std::to_string(i) + ".mpg")));
      // Only the first pass connects the source, through the tee. Later passes start at the tee,
      // as the source's single output is then taken.
      IBaseFilter* from = i == 0 ? src.filter.Get() : tee.Get();
      ASSERT_EQ(builder->RenderStream(nullptr, nullptr, from, i == 0 ? tee.Get() : nullptr,
                                      writers.back().Get()),
                S_OK)
          << i;
    }
    LONG_PTR hr = 0;
    EXPECT_EQ(RunToEvent(&hr), EC_COMPLETE);
    const std::vector<BYTE> all = ExpectedBytes(20);
    for (int i = 0; i < kWriters; ++i)
      EXPECT_EQ(ReadFileBytes(Path("w" + std::to_string(i) + ".mpg")), all) << i;
  }
  ExpectNothingLeft();
}

TEST_F(StockFilters, AFullDiskBehindTheOnlyWriterStopsTheSource) {
  // The first sample has 188 bytes, so a limit of 100 makes the very first write fail.
  plat::test::win32::FillDiskAt(dir_.string(), 100);
  {
    Source src = MakeSource(20);
    graph->AddFilter(src.filter.Get(), u"Source");
    ComPtr<IBaseFilter> w = Writer(Path("a.mpg"));
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, src.filter.Get(), nullptr, w.Get()), S_OK);
    LONG_PTR hr = 0;
    EXPECT_EQ(RunToEvent(&hr), EC_ERRORABORT);
    // With no tee between them, the writer's error comes back as the result of Deliver. The source
    // stops there, so its count of delivered samples stays 0.
    EXPECT_EQ(src.obj->Pin().lastDeliver.load(), HRESULT_FROM_WIN32(112));
    EXPECT_EQ(src.obj->Pin().delivered.load(), 0);
    // The part of the first sample that fitted stays in the file.
    EXPECT_EQ(ReadFileBytes(Path("a.mpg")).size(), 100u);
  }
  ExpectNothingLeft();
}

TEST_F(StockFilters, WriterNamesAreCheckedAndAnOpenFailureFailsThePause) {
  ComPtr<IBaseFilter> w = Create(CLSID_FileWriter, u"File Writer");
  auto sink = QueryAs<IFileSinkFilter2>(w.Get(), IID_IFileSinkFilter2);
  // One character more than MAX_PATH, which is 260.
  std::u16string tooLong(261, u'a');
  EXPECT_EQ(sink->SetFileName(tooLong.c_str(), nullptr), HRESULT_FROM_WIN32(206));
  EXPECT_EQ(sink->SetFileName(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(sink->SetMode(0x10), E_INVALIDARG);
  LPOLESTR name = nullptr;
  // Having no name is not an error: the call succeeds and returns null. It also shows that the
  // rejected names above were not kept.
  ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
  EXPECT_EQ(name, nullptr);
  // Setting a name does not open the file, so a missing folder goes unnoticed until the graph is
  // paused.
  ASSERT_EQ(sink->SetFileName(WPath("no/such/folder/x.mpg").c_str(), nullptr), S_OK);
  ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), WPath("no/such/folder/x.mpg"));
  // The returned name is a copy from the task allocator, and the caller has to free it.
  CoTaskMemFree(name);
  Source src = MakeSource(1);
  graph->AddFilter(src.filter.Get(), u"Source");
  ASSERT_EQ(builder->RenderStream(nullptr, nullptr, src.filter.Get(), nullptr, w.Get()), S_OK);
  auto control = QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl);
  EXPECT_EQ(control->Pause(), HRESULT_FROM_WIN32(3));  // ERROR_PATH_NOT_FOUND
  OAFilterState s;
  control->GetState(0, &s);
  // A failed pause must not leave the graph between states; it reports that it is stopped.
  EXPECT_EQ(s, State_Stopped);
}

TEST_F(StockFilters, WithoutOverwriteAnExistingFileIsWrittenOverFromItsStart) {
  {
    std::ofstream old(Path("x.mpg"), std::ios::binary);
    old << std::string(10000, 'Z');
  }
  Source src = MakeSource(2);  // 188 + 2048 bytes
  graph->AddFilter(src.filter.Get(), u"Source");
  // Mode 0 asks for no overwrite, so the old file is neither refused nor cut to zero length.
  ComPtr<IBaseFilter> w = Writer(Path("x.mpg"), 0);
  ASSERT_EQ(builder->RenderStream(nullptr, nullptr, src.filter.Get(), nullptr, w.Get()), S_OK);
  LONG_PTR hr = 0;
  EXPECT_EQ(RunToEvent(&hr), EC_COMPLETE);
  std::vector<BYTE> file = ReadFileBytes(Path("x.mpg"));
  // The new data is only 2236 bytes long, and the size stays at 10000 because the tail of the old
  // file is kept.
  ASSERT_EQ(file.size(), 10000u);
  std::vector<BYTE> head = ExpectedBytes(2);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), file.begin()));
  // Byte 2236 is the first one after the new data and must still be the old filler.
  EXPECT_EQ(file[head.size()], 'Z');
}

TEST_F(StockFilters, AMultiplexerWritesAtPositionsThroughTheWritersInputStream) {
  Source src = MakeSource(3);
  graph->AddFilter(src.filter.Get(), u"Source");
  ComPtr<IBaseFilter> w = Writer(Path("mux.avi"));
  ASSERT_EQ(builder->RenderStream(nullptr, nullptr, src.filter.Get(), nullptr, w.Get()), S_OK);
  auto control = QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl);
  auto events = QueryAs<IMediaEventEx>(graph.Get(), IID_IMediaEventEx);
  // The stream is offered by the writer's input pin, not by the filter, because that is what a
  // multiplexer is connected to.
  ComPtr<IPin> in = plat::dshow::PinsOf(w.Get())[0];
  auto stream = QueryAs<IStream>(in.Get(), IID_IStream);
  ASSERT_TRUE(stream);
  LARGE_INTEGER zero{};
  EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), E_UNEXPECTED);  // no file while stopped
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  // Completion does not stop the graph. It is still running below, so the file stays open for the
  // seeks and the write.
  ASSERT_EQ(events->WaitForCompletion(20000, &code), S_OK);
  // The header goes back over the start; the end is where the samples stopped.
  ULONG done = 0;
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Write("RIFF", 4, &done), S_OK);
  EXPECT_EQ(done, 4u);
  ULARGE_INTEGER end{};
  // The end is measured from the data, not from the last write: 188 + 2048 + 7 = 2243, although
  // the position had just been 4.
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_END, &end), S_OK);
  std::vector<BYTE> expected = ExpectedBytes(3);
  EXPECT_EQ(end.QuadPart, expected.size());
  ASSERT_EQ(control->Stop(), S_OK);
  // Four bytes at the start are replaced and nothing is inserted, so the length does not change.
  std::memcpy(expected.data(), "RIFF", 4);
  EXPECT_EQ(ReadFileBytes(Path("mux.avi")), expected);
}

TEST_F(StockFilters, SmartTeePreviewGetsUntimedCopiesAndCaptureTheSamples) {
  CProbeFilter* capture = nullptr;
  CProbeFilter* preview = nullptr;
  // `capture` and `preview` are plain pointers to the probes for reading their counters; c and p
  // keep the objects alive.
  ComPtr<IBaseFilter> c = MakeProbe(CLSID_Probe, "capture", GUID_NULL, GUID_NULL, nullptr, &capture);
  ComPtr<IBaseFilter> p = MakeProbe(CLSID_Probe, "preview", GUID_NULL, GUID_NULL, nullptr, &preview);
  Source src = MakeSource(6);
  graph->AddFilter(src.filter.Get(), u"Source");
  ComPtr<IBaseFilter> tee = Create(CLSID_SmartTee, u"Smart Tee");
  graph->AddFilter(c.Get(), u"Capture sink");
  graph->AddFilter(p.Get(), u"Preview sink");
  ASSERT_EQ(builder->RenderStream(nullptr, nullptr, src.filter.Get(), nullptr, tee.Get()), S_OK);
  // The pins are chosen by category and connected preview first, so the result cannot depend on
  // the order of the tee's outputs.
  ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, nullptr, tee.Get(), nullptr, p.Get()), S_OK);
  ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, nullptr, tee.Get(), nullptr, c.Get()), S_OK);
  LONG_PTR hr = 0;
  EXPECT_EQ(RunToEvent(&hr), EC_COMPLETE);
  EXPECT_EQ(capture->received.load(), 6);
  // The capture side must receive all six samples, but the preview may miss some. How many arrive
  // depends on timing, so only a range is checked.
  EXPECT_GE(preview->received.load(), 1);
  EXPECT_LE(preview->received.load(), 6);
}

TEST_F(StockFilters, AsyncReaderOffersTheFilesBytesAndItsStreamType) {
  // These 7 bytes and the 5000 that follow make a file of 5007 bytes, and the reader is expected
  // to tell the subtype from its contents.
  std::vector<BYTE> data = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04};
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<BYTE>(i));
  {
    std::ofstream f(Path("in.mpg"), std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  {
    ComPtr<IBaseFilter> reader = Create(CLSID_AsyncReader, u"Async File Reader");
    auto source = QueryAs<IFileSourceFilter>(reader.Get(), IID_IFileSourceFilter);
    EXPECT_EQ(source->Load(WPath("missing.mpg").c_str(), nullptr), HRESULT_FROM_WIN32(2));
    // The output pin appears only once a file has been loaded, so a failed Load leaves the filter
    // without pins.
    EXPECT_TRUE(plat::dshow::PinsOf(reader.Get()).empty());
    ASSERT_EQ(source->Load(WPath("in.mpg").c_str(), nullptr), S_OK);
    auto pins = plat::dshow::PinsOf(reader.Get());
    ASSERT_EQ(pins.size(), 1u);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(pins[0]->EnumMediaTypes(types.Put()), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    ASSERT_EQ(types->Next(1, &mt, &got), S_OK);
    EXPECT_EQ(mt->majortype, MEDIATYPE_Stream);
    EXPECT_EQ(mt->subtype, MEDIASUBTYPE_MPEG2_PROGRAM);
    // Next allocates the media type, and the caller must free both it and its format block.
    DeleteMediaType(mt);

    auto async = QueryAs<IAsyncReader>(pins[0].Get(), IID_IAsyncReader);
    ASSERT_TRUE(async);
    LONGLONG total = 0, available = 0;
    ASSERT_EQ(async->Length(&total, &available), S_OK);
    EXPECT_EQ(total, static_cast<LONGLONG>(data.size()));
    BYTE buf[16];
    EXPECT_EQ(async->SyncRead(3, 4, buf), S_OK);
    EXPECT_EQ(std::vector<BYTE>(buf, buf + 4), std::vector<BYTE>(data.begin() + 3, data.begin() + 7));
    // Four bytes are asked for where two remain. A short read is reported as S_FALSE, not as an
    // error.
    EXPECT_EQ(async->SyncRead(total - 2, 4, buf), S_FALSE);

    // A queued request comes back filled; the end of the file shortens it.
    ALLOCATOR_PROPERTIES props{2, 4096, 1, 0};
    ComPtr<IMemAllocator> alloc;
    ASSERT_EQ(async->RequestAllocator(nullptr, &props, alloc.Put()), S_OK);
    // An allocator gives out no buffers until it is committed.
    ASSERT_EQ(alloc->Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    // The reader takes a request's range from the sample's times, as byte positions multiplied by
    // 10000000. This one asks for bytes 4096 to 8191.
    REFERENCE_TIME t0 = 4096LL * 10000000, t1 = 8192LL * 10000000;
    s->SetTime(&t0, &t1);
    ASSERT_EQ(async->Request(s, 42), S_OK);
    IMediaSample* back = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(async->WaitForNext(1000, &back, &user), S_FALSE);
    EXPECT_EQ(back, s);
    EXPECT_EQ(user, 42u);
    // Of the 4096 bytes asked for, only 5007 - 4096 = 911 exist, which is why the wait above
    // returned S_FALSE.
    EXPECT_EQ(back->GetActualDataLength(), static_cast<LONG>(data.size() - 4096));
    BYTE* p = nullptr;
    back->GetPointer(&p);
    // Offset 4096 lies 4089 bytes into the counted part, and 4089 cut to a byte is 249.
    EXPECT_EQ(p[0], data[4096]);
    // `s` and `back` are the same sample, so it is released once.
    back->Release();
    // The only request has been handed back, so with a timeout of 0 the call returns at once.
    EXPECT_EQ(async->WaitForNext(0, &back, &user), VFW_E_TIMEOUT);
    ASSERT_EQ(async->BeginFlush(), S_OK);
    // During a flush a wait ends with VFW_E_WRONG_STATE instead of a timeout, so a reading thread
    // can tell that it is being stopped.
    EXPECT_EQ(async->WaitForNext(1000, &back, &user), VFW_E_WRONG_STATE);
    async->EndFlush();
    alloc->Decommit();
  }
  ExpectNothingLeft();
}

}  // namespace
}  // namespace dshow_test
