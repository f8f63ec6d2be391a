// A capture graph built with the capture graph builder: a push source through an Infinite Pin
// Tee into two File Writers, run to its end, and the graph saved to a compound file.
#include "dshow_fixture.h"
#include "platform/com/storage.h"
#include "platform/com/comtest.h"
#include "platform/base/guid.h"

#include <cstdio>
#include <random>

namespace dshow_test {
namespace {

// Builds, runs, saves and loads a graph in which one source feeds two file writers through a tee.
// Build wires the fixture's members together, and RunToEnd then runs whatever graph the member
// holds, so a test can put a loaded graph there and run it the same way. Saved graphs are text in
// a stream of a compound file: the tests read that text, load it into new graphs, and feed in
// damaged text to see it refused without leaving filters behind. The stream has one position for
// reading and writing, so it must be rewound between saving, reading and loading. Tests that load
// the test source register its class first.
class CaptureGraph : public Machine {
 protected:
  void Build(int samples) {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICaptureGraphBuilder2, builder.PutVoid()), S_OK);
    // The builder works on the graph it is given, so this has to come before the first
    // RenderStream.
    ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
    source = MakeSource(samples);
    ASSERT_EQ(graph->AddFilter(source.filter.Get(), u"Source"), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, tee.PutVoid()), S_OK);
    ASSERT_EQ(graph->AddFilter(tee.Get(), u"Infinite Pin Tee Filter"), S_OK);
    // No category, no media type and no filter in between: the source's output is to be connected
    // to the tee.
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, source.filter.Get(), nullptr, tee.Get()), S_OK);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                 writers[i].PutVoid()), S_OK);
      auto sink = QueryAs<IFileSinkFilter2>(writers[i].Get(), IID_IFileSinkFilter2);
      ASSERT_TRUE(sink);
      ASSERT_EQ(sink->SetFileName(WPath("out" + std::to_string(i) + ".mpg").c_str(), nullptr), S_OK);
      // Overwriting makes a second run replace the file's bytes, which
      // RunningAgainStartsTheFilesAfresh relies on.
      ASSERT_EQ(sink->SetMode(AM_FILE_OVERWRITE), S_OK);
      // Both writers ask for the same name. The graph accepts the second but renames it, with a
      // success code that says so; the saved text shows it as File Writer 0001.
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
    // Run may return S_FALSE while the graph is still changing state, so any success code will do.
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    for (;;) {
      // The limit of 20000 milliseconds holds for each event and not for the whole run.
      ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 20000), S_OK) << "no EC_COMPLETE";
      // Every event taken from the queue has its parameters freed, the last one too, so this comes
      // before the break. For EC_COMPLETE p1 is a plain status code and can still be read below.
      events->FreeEventParams(code, p1, p2);
      if (code == EC_COMPLETE) break;
      ASSERT_NE(code, EC_ERRORABORT);
    }
    EXPECT_EQ(p1, S_OK);
    ASSERT_EQ(control->Stop(), S_OK);
    // Starts at a value that is no filter state, so the check below cannot pass on a variable
    // nobody wrote.
    OAFilterState state = -1;
    // A timeout of 0 does not wait, so S_OK means that the stop was already complete.
    ASSERT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
  }

  // What a source made from its class pushes: it saves no data of its own.
  static constexpr int kDefaultSamples = 8;

  // Reads from the current position, so a caller that has just written must seek to the start
  // first.
  static std::string ReadStreamText(IStream* stream) {
    std::string text;
    char buf[4096];
    ULONG got = 0;
    while (stream->Read(buf, sizeof buf, &got) == S_OK && got > 0) text.append(buf, got);
    return text;
  }
  // A path as a saved graph's quoted text shows it.
  std::string EscapedPath(const std::string& name) const {
    std::string out;
    for (char c : Path(name)) {
      // A backslash or a quote gets a backslash in front, so a"b is shown as a\"b.
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out;
  }
  ComPtr<IPersistStream> GraphStream(IUnknown* g) { return QueryAs<IPersistStream>(g, IID_IPersistStream); }
  // A stream in a fresh compound file holding `text`, read from its start.
  ComPtr<IStream> TextStream(const std::string& text) {
    EXPECT_EQ(StgCreateDocfile(WPath("text.grf").c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                               textStorage.Put()),
              S_OK);
    ComPtr<IStream> stream;
    EXPECT_EQ(textStorage->CreateStream(u"ActiveMovieGraph", STGM_READWRITE | STGM_CREATE | STGM_SHARE_EXCLUSIVE, 0,
                                        0, stream.Put()),
              S_OK);
    ULONG done = 0;
    EXPECT_EQ(stream->Write(text.data(), static_cast<ULONG>(text.size()), &done), S_OK);
    LARGE_INTEGER zero{};
    // Writing left the position at the end; the reader has to begin at the first byte.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
  }

  // Holds the storage that TextStream's stream lives in, so that it stays open after the function
  // returns.
  ComPtr<IStorage> textStorage;
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  Source source;
  ComPtr<IBaseFilter> tee;
  // The index matches the file name: writers[0] writes out0.mpg and writers[1] writes out1.mpg.
  ComPtr<IBaseFilter> writers[2];
};

TEST_F(CaptureGraph, TwoWritersBehindTheTeeHoldTheSourcesBytes) {
  Build(20);
  // Each connected output gave the tee a new free one: Input, Output1..3.
  EXPECT_EQ(plat::dshow::PinsOf(tee.Get()).size(), 4u);
  // One connection from the source to the tee and one from the tee to each writer.
  EXPECT_EQ(ConnectionCount(graph.Get()), 3);
  RunToEnd();
  std::vector<BYTE> expected = ExpectedBytes(20);
  // The source delivers each sample once; it is the tee that passes it on to both writers.
  EXPECT_EQ(source.obj->Pin().delivered.load(), 20);
  EXPECT_EQ(ReadFileBytes(Path("out0.mpg")), expected);
  EXPECT_EQ(ReadFileBytes(Path("out1.mpg")), expected);
}

TEST_F(CaptureGraph, RunningAgainStartsTheFilesAfresh) {
  Build(5);
  RunToEnd();
  // The second run must start the source over and replace the files, leaving the bytes of 5
  // samples and not of 10.
  RunToEnd();
  EXPECT_EQ(ReadFileBytes(Path("out0.mpg")), ExpectedBytes(5));
  EXPECT_EQ(ReadFileBytes(Path("out1.mpg")), ExpectedBytes(5));
}

TEST_F(CaptureGraph, SavedGraphIsACompoundFileWithOneReadableGraphStreamThatLoadsBackAndRuns) {
  // Loading creates each filter from its class id, so the source's class has to be registered even
  // though Build makes its source directly.
  RegisterTestSourceClass();
  Build(3);
  auto persist = QueryAs<IPersistStream>(graph.Get(), IID_IPersistStream);
  ASSERT_TRUE(persist);
  std::u16string file = WPath("capture.grf");
  {
    ComPtr<IStorage> storage;
    // The storage is transacted, so what is written reaches the file only with the Commit below.
    ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, storage.Put()), S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(storage->CreateStream(u"ActiveMovieGraph", STGM_WRITE | STGM_CREATE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.Put()), S_OK);
    // TRUE asks the graph to clear its dirty flag, which the next line checks.
    ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
  }
  // Everything of the first graph is let go, so what is seen from here on comes from the file
  // alone.
  graph.Reset();
  builder.Reset();
  tee.Reset();
  writers[0].Reset();
  writers[1].Reset();
  source = {};

  ComPtr<IStorage> storage;
  // Exclusive access is possible because the block above has closed the writing storage and its
  // stream.
  ASSERT_EQ(StgOpenStorage(file.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.Put()), S_OK);
  ComPtr<IEnumSTATSTG> elements;
  ASSERT_EQ(storage->EnumElements(0, nullptr, 0, elements.Put()), S_OK);
  std::vector<std::u16string> names;
  STATSTG st{};
  ULONG got = 0;
  while (elements->Next(1, &st, &got) == S_OK && got == 1) {
    names.push_back(st.pwcsName);
    EXPECT_EQ(st.type, STGTY_STREAM);
    // The enumerator allocates each name for the caller, and names already holds a copy.
    CoTaskMemFree(st.pwcsName);
  }
  ASSERT_EQ(names, std::vector<std::u16string>{u"ActiveMovieGraph"});

  ComPtr<IStream> stream;
  ASSERT_EQ(storage->OpenStream(u"ActiveMovieGraph", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Put()), S_OK);
  // The stream is text a person reads: filters with their classes and data, connections by names.
  std::string text = ReadStreamText(stream.Get());
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(text.rfind("FILTERGRAPH 1\n", 0), 0u) << text;
  EXPECT_NE(text.find("FILTER \"Source\" " + plat::FormatGuid(CLSID_TestPushSource) + "\n"), std::string::npos) << text;
  // Bytes that are not printable are written as \x and two hex digits, so the writer's data shows
  // its escaped path followed by five such bytes.
  EXPECT_NE(text.find("FILTER \"File Writer 0001\" " + plat::FormatGuid(CLSID_FileWriter) + "\n  DATA \"" +
                      EscapedPath("out1.mpg") + "\\x00\\x01\\x00\\x00\\x00\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("CONNECT \"Source\" \"Out\" TO \"Infinite Pin Tee Filter\" \"Input\"\n  MEDIATYPE major " +
                      plat::FormatGuid(MEDIATYPE_Stream) + " subtype " + plat::FormatGuid(MEDIASUBTYPE_MPEG2_PROGRAM)),
            std::string::npos)
      << text;
  // The first writer took Output1, so the second hangs on Output2 and is named as the graph
  // renamed it.
  EXPECT_NE(text.find("CONNECT \"Infinite Pin Tee Filter\" \"Output2\" TO \"File Writer 0001\" \"in\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.substr(text.size() - 4), "END\n");

  LARGE_INTEGER zero{};
  // Reading the text moved the position to the end, and Load starts from wherever the stream
  // stands.
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             graph.PutVoid()), S_OK);
  auto lp = QueryAs<IPersistStream>(graph.Get(), IID_IPersistStream);
  ASSERT_EQ(lp->Load(stream.Get()), S_OK);
  std::vector<std::u16string> filterNames;
  for (auto& f : FiltersOf(graph.Get())) filterNames.push_back(FilterName(f.Get()));
  // The loaded filters come in the order in which Build added them, and the renamed writer keeps
  // its number.
  EXPECT_EQ(filterNames, (std::vector<std::u16string>{u"Source", u"Infinite Pin Tee Filter", u"File Writer",
                                                      u"File Writer 0001"}));
  EXPECT_EQ(ConnectionCount(graph.Get()), 3);

  // It runs: the loaded source's samples reach both files the writers were saved with.
  std::remove(Path("out0.mpg").c_str());
  // With both files removed first, the bytes compared below must come from the loaded graph's run.
  std::remove(Path("out1.mpg").c_str());
  RunToEnd();
  // 8 samples and not the 3 given to Build: the source saves no count, so the loaded one pushes
  // its default.
  const std::vector<BYTE> expected = ExpectedBytes(kDefaultSamples);
  EXPECT_EQ(ReadFileBytes(Path("out0.mpg")), expected);
  EXPECT_EQ(ReadFileBytes(Path("out1.mpg")), expected);
}

TEST_F(CaptureGraph, NamesWithQuotesAndAccentsAndTheChosenClockComeBack) {
  RegisterTestSourceClass();
  struct Case {
    const char* what;
    int clock;  // 0: none chosen, 1: no clock, 2: the system clock
  } cases[] = {{"the graph chooses at run", 0}, {"no clock", 1}, {"the system clock", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IGraphBuilder> g;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, g.PutVoid()), S_OK);
    Source src = MakeSource(1);
    // Holds quotes, a backslash, a tab and accented letters, the characters most likely to be lost
    // between quoted text and a wide string.
    const std::u16string odd = u"Quelle \"A\" \\ \u00E9t\u00E9\ttab";
    ASSERT_EQ(g->AddFilter(src.filter.Get(), odd.c_str()), S_OK);
    auto mf = QueryAs<IMediaFilter>(g.Get(), IID_IMediaFilter);
    ComPtr<IReferenceClock> system;
    if (c.clock == 2) {
      ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                 system.PutVoid()), S_OK);
    }
    // Case 0 leaves the graph untouched. Case 1 passes the still empty pointer, which tells the
    // graph to run without a clock, and case 2 passes the system clock.
    if (c.clock) {
      ASSERT_EQ(mf->SetSyncSource(system.Get()), S_OK);
    }
    ComPtr<IStream> stream = TextStream("");
    ASSERT_EQ(GraphStream(g.Get())->Save(stream.Get(), FALSE), S_OK);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    const std::string text = ReadStreamText(stream.Get());
    // Quotes and backslashes are escaped and the tab becomes \x09, while the accented letter stays
    // as its two UTF-8 bytes, C3 A9.
    EXPECT_NE(text.find("FILTER \"Quelle \\\"A\\\" \\\\ \xC3\xA9t\xC3\xA9\\x09tab\""), std::string::npos) << text;
    // With no choice made the text must not mention a clock; otherwise the first CLOCK found must
    // be the start of the whole expected line.
    EXPECT_EQ(text.find("CLOCK"), c.clock == 0 ? std::string::npos : text.find(c.clock == 1 ? "CLOCK NONE\n" : "CLOCK SYSTEM\n")) << text;

    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ComPtr<IGraphBuilder> back;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, back.PutVoid()), S_OK);
    ASSERT_EQ(GraphStream(back.Get())->Load(stream.Get()), S_OK);
    auto filters = FiltersOf(back.Get());
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(FilterName(filters[0].Get()), odd);
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(QueryAs<IMediaFilter>(back.Get(), IID_IMediaFilter)->GetSyncSource(clock.Put()), S_OK);
    // Cases 0 and 1 both come back without a clock object; only the saved text tells them apart.
    EXPECT_EQ(static_cast<bool>(clock), c.clock == 2);
  }
}

TEST_F(CaptureGraph, MalformedTextLeavesTheGraphEmpty) {
  RegisterTestSourceClass();
  // A valid filter record. Placed before the damage in many cases, it makes the load fail after a
  // filter has already been read.
  const std::string source = "FILTER \"S\" " + plat::FormatGuid(CLSID_TestPushSource) + "\n";
  struct Case {
    const char* what;
    std::string text;
    // Text without the header line is not a graph at all and gives VFW_E_INVALID_FILE_FORMAT; a
    // fault after a good header gives VFW_E_CORRUPT_GRAPH_FILE.
    HRESULT expected;
  } cases[] = {
      {"no header", "FILTER \"S\" {00000000-0000-0000-0000-000000000000}\nEND\n", VFW_E_INVALID_FILE_FORMAT},
      {"empty", "", VFW_E_INVALID_FILE_FORMAT},
      {"cut short before END", "FILTERGRAPH 1\n" + source, VFW_E_CORRUPT_GRAPH_FILE},
      {"an open quote", "FILTERGRAPH 1\nFILTER \"S " + plat::FormatGuid(CLSID_TestPushSource) + "\nEND\n",
       VFW_E_CORRUPT_GRAPH_FILE},
      {"a bad escape", "FILTERGRAPH 1\nFILTER \"S\\q\" " + plat::FormatGuid(CLSID_TestPushSource) + "\nEND\n",
       VFW_E_CORRUPT_GRAPH_FILE},
      {"a bad class id", "FILTERGRAPH 1\nFILTER \"S\" {nonsense}\nEND\n", VFW_E_CORRUPT_GRAPH_FILE},
      {"two filters of one name", "FILTERGRAPH 1\n" + source + source + "END\n", VFW_E_CORRUPT_GRAPH_FILE},
      {"data before any filter", "FILTERGRAPH 1\nDATA \"x\"\n" + source + "END\n", VFW_E_CORRUPT_GRAPH_FILE},
      {"a media type without a connection", "FILTERGRAPH 1\n" + source + "MEDIATYPE major x\nEND\n",
       VFW_E_CORRUPT_GRAPH_FILE},
      {"odd hex", "FILTERGRAPH 1\n" + source + "CONNECT \"S\" \"Out\" TO \"S\" \"Out\"\n  MEDIATYPE major " +
           plat::FormatGuid(GUID_NULL) + " subtype " + plat::FormatGuid(GUID_NULL) + " fixed 1 temporal 0 samplesize 1 "
           "formattype " + plat::FormatGuid(GUID_NULL) + "\n  FORMAT ABC\nEND\n",
       VFW_E_CORRUPT_GRAPH_FILE},
      {"an unknown record", "FILTERGRAPH 1\n" + source + "PLUGH\nEND\n", VFW_E_CORRUPT_GRAPH_FILE},
      {"a clock of no kind", "FILTERGRAPH 1\n" + source + "CLOCK SOMETIMES\nEND\n", VFW_E_CORRUPT_GRAPH_FILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IGraphBuilder> g;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, g.PutVoid()), S_OK);
    EXPECT_EQ(GraphStream(g.Get())->Load(TextStream(c.text).Get()), c.expected);
    // A refused load takes back the filters it had read before the fault.
    EXPECT_TRUE(FiltersOf(g.Get()).empty());
  }
  // What the text names but the machine cannot make, or cannot connect, is left out.
  ComPtr<IGraphBuilder> g;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, g.PutVoid()), S_OK);
  // The comment line is skipped. The unknown class is left out together with the connection that
  // needs it, and the result is a success code, so the filter S stays.
  EXPECT_EQ(GraphStream(g.Get())->Load(TextStream("FILTERGRAPH 1\n# a comment\n" + source +
                                                  "FILTER \"Gone\" {6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0AFF}\n"
                                                  "CONNECT \"S\" \"Out\" TO \"Gone\" \"In\"\nEND\n")
                                           .Get()),
            VFW_S_PARTIAL_RENDER);
  auto filters = FiltersOf(g.Get());
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(FilterName(filters[0].Get()), u"S");
}

// Texts cut and changed at random (fixed seed) load, partly load or are refused; never more.
TEST_F(CaptureGraph, ChangedTextsAreLoadedOrRefusedButNeverMisread) {
  RegisterTestSourceClass();
  // Gives the longest text at hand to damage: four filters and three connections.
  Build(1);
  ComPtr<IStream> saved = TextStream("");
  ASSERT_EQ(GraphStream(graph.Get())->Save(saved.Get(), FALSE), S_OK);
  LARGE_INTEGER zero{};
  saved->Seek(zero, STREAM_SEEK_SET, nullptr);
  const std::string text = ReadStreamText(saved.Get());
  // TextStream creates text.grf anew in each round, so the stream in the old one is let go first.
  saved.Reset();
  // The standard fixes this generator's sequence for a given seed, so a failing round can be
  // repeated; the trace below prints its text.
  std::mt19937 random(20261219);
  // Characters that matter to the format: quotes, escapes, line ends, separators, a zero byte, and
  // the first byte of a two-byte UTF-8 letter.
  const char marks[] = {'"', '\\', '\n', ' ', 'x', '{', '0', '\0', '\xC3'};
  for (int round = 0; round < 300; ++round) {
    std::string changed = text;
    // Between one and three changes per round, each made to the result of the one before.
    for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) {
      const std::size_t at = random() % changed.size();
      switch (random() % 3) {
        case 0: changed[at] = marks[random() % sizeof marks]; break;
        // erase stops at the end of the string, so a count that reaches past it does no harm.
        case 1: changed.erase(at, 1 + random() % 8); break;
        default: changed.resize(at); break;
      }
      // A cut at position 0 leaves nothing, and the next change would then take a remainder by a
      // size of zero.
      if (changed.empty()) changed = "F";
    }
    SCOPED_TRACE(changed);
    ComPtr<IGraphBuilder> g;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, g.PutVoid()), S_OK);
    const HRESULT hr = GraphStream(g.Get())->Load(TextStream(changed).Get());
    EXPECT_TRUE(hr == S_OK || hr == VFW_S_PARTIAL_RENDER || hr == VFW_E_INVALID_FILE_FORMAT ||
                hr == VFW_E_CORRUPT_GRAPH_FILE)
        << std::hex << hr;
    if (FAILED(hr)) {
      EXPECT_TRUE(FiltersOf(g.Get()).empty());
    }
    // The saved text names four filters, so no damaged form of it may load more.
    EXPECT_LE(FiltersOf(g.Get()).size(), 4u);
  }
}

TEST_F(CaptureGraph, StreamThatIsNotAGraphIsRefused) {
  ComPtr<IStorage> storage;
  std::u16string file = WPath("junk.grf");
  ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, storage.Put()), S_OK);
  ComPtr<IStream> stream;
  ASSERT_EQ(storage->CreateStream(u"ActiveMovieGraph", STGM_WRITE | STGM_CREATE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.Put()), S_OK);
  ULONG done = 0;
  // 13 counts the four zeros, the line end of two characters and the seven letters, without the
  // terminating zero.
  ASSERT_EQ(stream->Write("0000\r\nFILTERS", 13, &done), S_OK);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ComPtr<IGraphBuilder> g;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, g.PutVoid()), S_OK);
  // The text does not begin with the header line, so it is refused as a foreign format and not as
  // a corrupt graph.
  EXPECT_EQ(QueryAs<IPersistStream>(g.Get(), IID_IPersistStream)->Load(stream.Get()), VFW_E_INVALID_FILE_FORMAT);
  EXPECT_TRUE(FiltersOf(g.Get()).empty());
}

}  // namespace
}  // namespace dshow_test
