// A capture graph built with the capture graph builder: a push source through an Infinite Pin
// Tee into two File Writers, run to its end, and the graph saved to a compound file.
#include "dshow_fixture.h"
#include "platform/com/storage.h"
#include "platform/com/comtest.h"

namespace dshow_test {
namespace {

class CaptureGraph : public Machine {
 protected:
  void Build(int samples) {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICaptureGraphBuilder2, builder.PutVoid()), S_OK);
    ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
    source = MakeSource(samples);
    ASSERT_EQ(graph->AddFilter(source.filter.Get(), u"Source"), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, tee.PutVoid()), S_OK);
    ASSERT_EQ(graph->AddFilter(tee.Get(), u"Infinite Pin Tee Filter"), S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, source.filter.Get(), nullptr, tee.Get()), S_OK);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                 writers[i].PutVoid()), S_OK);
      auto sink = QueryAs<IFileSinkFilter2>(writers[i].Get(), IID_IFileSinkFilter2);
      ASSERT_TRUE(sink);
      ASSERT_EQ(sink->SetFileName(WPath("out" + std::to_string(i) + ".mpg").c_str(), nullptr), S_OK);
      ASSERT_EQ(sink->SetMode(AM_FILE_OVERWRITE), S_OK);
      ASSERT_EQ(graph->AddFilter(writers[i].Get(), u"File Writer"), i == 0 ? S_OK : VFW_S_DUPLICATE_NAME);
      // The tee's first free output each time.
      ASSERT_EQ(builder->RenderStream(nullptr, nullptr, tee.Get(), nullptr, writers[i].Get()), S_OK);
    }
  }

  // Runs the graph until every renderer has reported its end, then stops it.
  void RunToEnd() {
    auto control = QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl);
    auto events = QueryAs<IMediaEventEx>(graph.Get(), IID_IMediaEventEx);
    ASSERT_TRUE(control && events);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    for (;;) {
      ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 20000), S_OK) << "no EC_COMPLETE";
      events->FreeEventParams(code, p1, p2);
      if (code == EC_COMPLETE) break;
      ASSERT_NE(code, EC_ERRORABORT);
    }
    EXPECT_EQ(p1, S_OK);
    ASSERT_EQ(control->Stop(), S_OK);
    OAFilterState state = -1;
    ASSERT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  Source source;
  ComPtr<IBaseFilter> tee;
  ComPtr<IBaseFilter> writers[2];
};

TEST_F(CaptureGraph, TwoWritersBehindTheTeeHoldTheSourcesBytes) {
  Build(20);
  // Each connected output gave the tee a new free one: Input, Output1..3.
  EXPECT_EQ(plat::dshow::PinsOf(tee.Get()).size(), 4u);
  EXPECT_EQ(ConnectionCount(graph.Get()), 3);
  RunToEnd();
  std::vector<BYTE> expected = ExpectedBytes(20);
  EXPECT_EQ(source.obj->Pin().delivered.load(), 20);
  EXPECT_EQ(ReadFileBytes(Path("out0.mpg")), expected);
  EXPECT_EQ(ReadFileBytes(Path("out1.mpg")), expected);
}

TEST_F(CaptureGraph, RunningAgainStartsTheFilesAfresh) {
  Build(5);
  RunToEnd();
  RunToEnd();
  EXPECT_EQ(ReadFileBytes(Path("out0.mpg")), ExpectedBytes(5));
  EXPECT_EQ(ReadFileBytes(Path("out1.mpg")), ExpectedBytes(5));
}

TEST_F(CaptureGraph, SavedGraphIsACompoundFileWithOneGraphStreamThatLoadsBack) {
  RegisterTestSourceClass();
  Build(3);
  auto persist = QueryAs<IPersistStream>(graph.Get(), IID_IPersistStream);
  ASSERT_TRUE(persist);
  std::u16string file = WPath("capture.grf");
  {
    ComPtr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, storage.Put()), S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(storage->CreateStream(u"ActiveMovieGraph", STGM_WRITE | STGM_CREATE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.Put()), S_OK);
    ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
  }
  graph.Reset();
  builder.Reset();

  ComPtr<IStorage> storage;
  ASSERT_EQ(StgOpenStorage(file.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.Put()), S_OK);
  ComPtr<IEnumSTATSTG> elements;
  ASSERT_EQ(storage->EnumElements(0, nullptr, 0, elements.Put()), S_OK);
  std::vector<std::u16string> names;
  STATSTG st{};
  ULONG got = 0;
  while (elements->Next(1, &st, &got) == S_OK && got == 1) {
    names.push_back(st.pwcsName);
    EXPECT_EQ(st.type, STGTY_STREAM);
    CoTaskMemFree(st.pwcsName);
  }
  ASSERT_EQ(names, std::vector<std::u16string>{u"ActiveMovieGraph"});

  ComPtr<IStream> stream;
  ASSERT_EQ(storage->OpenStream(u"ActiveMovieGraph", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Put()), S_OK);
  ComPtr<IGraphBuilder> loaded;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             loaded.PutVoid()), S_OK);
  auto lp = QueryAs<IPersistStream>(loaded.Get(), IID_IPersistStream);
  ASSERT_EQ(lp->Load(stream.Get()), S_OK);
  std::vector<std::u16string> filterNames;
  for (auto& f : FiltersOf(loaded.Get())) filterNames.push_back(FilterName(f.Get()));
  EXPECT_EQ(filterNames, (std::vector<std::u16string>{u"Source", u"Infinite Pin Tee Filter", u"File Writer",
                                                      u"File Writer 0001"}));
  EXPECT_EQ(ConnectionCount(loaded.Get()), 3);
}

TEST_F(CaptureGraph, StreamThatIsNotAGraphIsRefused) {
  ComPtr<IStorage> storage;
  std::u16string file = WPath("junk.grf");
  ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, storage.Put()), S_OK);
  ComPtr<IStream> stream;
  ASSERT_EQ(storage->CreateStream(u"ActiveMovieGraph", STGM_WRITE | STGM_CREATE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.Put()), S_OK);
  ULONG done = 0;
  ASSERT_EQ(stream->Write("0000\r\nFILTERS", 13, &done), S_OK);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ComPtr<IGraphBuilder> g;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, g.PutVoid()), S_OK);
  EXPECT_EQ(QueryAs<IPersistStream>(g.Get(), IID_IPersistStream)->Load(stream.Get()), VFW_E_INVALID_FILE_FORMAT);
  EXPECT_TRUE(FiltersOf(g.Get()).empty());
}

}  // namespace
}  // namespace dshow_test
