// The filter graph dialog over the device graph on the real stack (machine, driver, emulated
// box, proxy, the filter library): its tree, the property frame it opens and the graph file it
// saves, which loads back into a graph that captures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/graphjob/capture_graph.h"
#include "boxsim/box.h"
#include "common/avbox.h"
#include "platform/base/strings.h"
#include "platform/com/olectl.h"
#include "platform/com/storage.h"
#include "platform/dshow/streams.h"
#include "platform/dshow/uuids.h"
#include "platform/filters/stock.h"
#include "platform/ui/test.h"
#include "platform/win32/testing.h"
#include "tests/e2e/running_box.h"
#include "workbench/dshow_util.h"
#include "workbench/graph_dialog.h"
#include "workbench/settings.h"

namespace {

namespace uit = plat::ui::test;
using plat::dshow::ComPtr;
using plat::dshow::QueryAs;

constexpr CLSID kAudioMixerPage = MakeGuid("2CA8CA52-3C3F-11D2-B73D-00C04FB6BD3D");
constexpr CLSID kTestPage = MakeGuid("5B0E8A51-77C2-4E0B-9E4D-3A1F2C6D8B01");

// A property page that does nothing but exist with its title, so that the frame shows its tab.
class CNullPage final : public IPropertyPage {
 public:
  // Keeps the pointer without copying the text, so the title has to outlive the page. The
  // factories pass string literals.
  explicit CNullPage(const char16_t* title) : title_(title) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IPropertyPage) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IPropertyPage*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local, because refs_ is gone once the object has deleted itself.
    ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  STDMETHODIMP SetPageSite(IPropertyPageSite*) override { return S_OK; }
  STDMETHODIMP Activate(HWND, const RECT*, BOOL) override { return S_OK; }
  STDMETHODIMP Deactivate() override { return S_OK; }
  STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override {
    // Room for the terminator is included: "Paged" takes (5 + 1) * 2 = 12 bytes, and the copy
    // below moves all six characters.
    const std::size_t bytes = (std::char_traits<char16_t>::length(title_) + 1) * sizeof(char16_t);
    // Taken from the COM task allocator because the caller of GetPageInfo frees the title.
    info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    std::copy(title_, title_ + bytes / sizeof(char16_t), info->pszTitle);
    info->size = {200, 100};
    return S_OK;
  }
  STDMETHODIMP SetObjects(ULONG, IUnknown**) override { return S_OK; }
  STDMETHODIMP Show(UINT) override { return S_OK; }
  STDMETHODIMP Move(const RECT*) override { return S_OK; }
  // S_FALSE means nothing has changed, so the frame has no reason to apply the page.
  STDMETHODIMP IsPageDirty() override { return S_FALSE; }
  STDMETHODIMP Apply() override { return S_OK; }
  STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

 private:
  // Starts at one for whoever calls new. CreateInstance gives that reference up again.
  std::atomic<ULONG> refs_{1};
  const char16_t* title_;
};

// Makes CNullPage objects with one fixed title. Its instances are static, so its reference counts
// are constants and nothing ever deletes it.
class CNullPageFactory final : public IClassFactory {
 public:
  explicit CNullPageFactory(const char16_t* title) : title_(title) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    // The page has no support for an outer object, so aggregation is refused before one is made.
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* page = new CNullPage(title_);
    HRESULT hr = page->QueryInterface(riid, ppv);
    // Drops the creator's reference. After a successful query the caller's reference keeps the
    // page alive, and after a failed one this call deletes it.
    page->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  const char16_t* title_;
};

HRESULT NullPageClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  // Made on the first call and kept until the process ends, as the constant reference counts need.
  static CNullPageFactory test(u"Paged"), mixer(u"Audio Input Mixer");
  // Every class id other than the mixer's gets the test page's factory, which is enough because
  // only these two ids are registered with this function.
  return (clsid == kAudioMixerPage ? mixer : test).QueryInterface(riid, ppv);
}

void RegisterNullPages() {
  plat::com::RegisterBuiltinClass(kTestPage, &NullPageClassObject);
  plat::com::RegisterBuiltinClass(kAudioMixerPage, &NullPageClassObject);
}

// A filter without pins whose pages are the audio mixer's and a page of its own.
class CPagedFilter final : public CBaseFilter, public ISpecifyPropertyPages {
 public:
  CPagedFilter(HRESULT* phr) : CBaseFilter("paged", nullptr, &m_lock, GUID_NULL, phr) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The extra interface is answered here and all others by the base class. Without this the
    // dialog would see a filter that has no pages.
    if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  STDMETHODIMP GetPages(CAUUID* pages) override {
    // The mixer's page stands both before and after the test page, so a dialog that dropped only
    // the first match would be caught: three ids go in and one should come out.
    const GUID ids[] = {kAudioMixerPage, kTestPage, kAudioMixerPage};
    pages->cElems = 3;
    // The caller owns the array and frees it with CoTaskMemFree, so the ids can't be handed out
    // from the local one.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof ids));
    std::copy(std::begin(ids), std::end(ids), pages->pElems);
    return S_OK;
  }

 private:
  CCritSec m_lock;
};

std::u16string FilterNameOf(IBaseFilter* f) {
  FILTER_INFO info{};
  f->QueryFilterInfo(&info);
  // QueryFilterInfo adds a reference to the graph, which would otherwise be leaked. It is null for
  // a filter that is in no graph.
  if (info.pGraph) info.pGraph->Release();
  return info.achName;
}

// The tree the dialog should show: every filter, then its pins, as the graph enumerates them.
std::vector<uit::TreeRow> ExpectedRows(IFilterGraph* graph) {
  std::vector<uit::TreeRow> rows;
  ComPtr<IEnumFilters> filters;
  graph->EnumFilters(filters.Put());
  IBaseFilter* f = nullptr;
  while (filters->Next(1, &f, nullptr) == S_OK) {
    // Filters are at depth 0 with image 0. Their pins follow at depth 1, with image 1 for an input
    // and 2 for an output.
    rows.push_back({plat::Narrow(FilterNameOf(f)), 0, false, false, 0});
    for (auto& pin : plat::dshow::PinsOf(f)) {
      PIN_INFO info{};
      pin->QueryPinInfo(&info);
      // QueryPinInfo adds a reference to the pin's filter, which is given back here.
      if (info.pFilter) info.pFilter->Release();
      rows.push_back({plat::Narrow(info.achName), 1, false, false, info.dir == PINDIR_INPUT ? 1 : 2});
    }
    // Gives back the reference that came with Next, once the filter's pins have been read.
    f->Release();
  }
  return rows;
}

// A warm box, the filter library registered, the device open in the graph manager.
class GraphDialogOnTheStack : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown sets the scale back to 1.
    plat::test::clock::SetScale(10);
    machine = std::make_unique<plat::Machine>();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // Noted only once CoInitialize has succeeded. SetUp may stop at any assertion, and TearDown
    // still runs and undoes just what was done.
    com = true;
    plat::filters::RegisterStockFilters();
    ASSERT_EQ(graphjob::CallServerExport(FENMORAIF_AX, "DllRegisterServer"), S_OK);
    boxsim::Config config;
    config.firmwareRunning = true;
    config.recordCapture = true;
    box = boxsim::Box::Plug(machine->Bus(), config);
    // The device has to be up before it can be found in the video input category below.
    ASSERT_NE(e2e::WaitForRunningBox(*machine, *box), nullptr);
    ComPtr<IMoniker> device;
    ASSERT_EQ(FindDevice(CLSID_VideoInputDeviceCategory, nullptr, nullptr, nullptr, 0, device.Put()), S_OK);
    manager = std::make_unique<CGraphManager>();
    ASSERT_EQ(manager->OpenDeviceFromMoniker(device.Get()), S_OK);
    ASSERT_EQ(manager->PlayToDevice(1, ""), S_OK);
    ASSERT_EQ(manager->InsertTee(2), S_OK);
  }
  void TearDown() override {
    // The host function captures this fixture, so it is taken away before the fixture's members
    // go.
    if (recording) plat::com::SetPropertyFrameHost({});
    // The future is still valid only if a test ended without Close, after a failed assertion for
    // example. The dialog then runs on its own thread and uses the manager, so it has to end
    // before anything below is torn down.
    if (run.valid()) {
      plat::test::win32::HoldMessageBoxes(false);
      while (!finished) {
        // Sent again on each round, because the window may not exist yet or may be waiting under
        // another modal window when the first message arrives.
        if (HWND h = uit::FindTopLevel("DirectShow Filter Graph")) PostMessageA(h, WM_COMMAND, IDOK, 0);
        uit::WaitUntil([&] { return finished.load(); }, 1'000'000);
      }
      run.get();
    }
    // Teardown goes from user to used: the manager's graph, the box, the machine's remaining work,
    // COM, and the machine last.
    manager.reset();
    if (box) box->Unplug();
    if (machine) machine->WaitIdle();
    if (com) CoUninitialize();
    machine.reset();
    plat::test::clock::SetScale(1);
  }

  // The property frame records what it was given in place of showing the pages.
  void RecordFrames() {
    recording = true;
    // The host is called on the dialog's thread while the test thread polls FramesShown, hence the
    // mutex. The object is stored as a bare pointer, for comparing only.
    plat::com::SetPropertyFrameHost([this](plat::com::PropertyFrame& frame) {
      std::vector<CLSID> ids = frame.pageIds;
      IUnknown* object = frame.objects.empty() ? nullptr : frame.objects[0];
      std::lock_guard<std::mutex> g(framesMutex);
      framesShown.push_back({object, frame.objects.size(), ids, frame.owner, frame.caption});
    });
  }
  // A filter with pages of its own (and the mixer's) in the device graph.
  ComPtr<IBaseFilter> AddPagedFilter() {
    // The pages' classes have to be registered before a frame tries to create them.
    RegisterNullPages();
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> filter;
    (new CPagedFilter(&hr))->NonDelegatingQueryInterface(IID_IBaseFilter, filter.PutVoid());
    // The graph holds its own reference. The returned one keeps the filter alive for comparison
    // with what the frame was given.
    EXPECT_EQ(manager->Graph->AddFilter(filter.Get(), u"Paged"), S_OK);
    return filter;
  }

  // Runs the dialog modally on a GUI thread of its own; its window.
  HWND Open(CGraphManager* graph) {
    dialog = std::make_unique<CGraphDlg>(graph);
    // The async policy forces a real thread. A deferred task would not start before get, and the
    // wait for the window below would be in vain.
    run = std::async(std::launch::async, [this] {
      INT_PTR r = dialog->DoModal();
      // Set after DoModal returns, so a test can tell a closed dialog from one that is still up
      // without blocking on the future.
      finished = true;
      return r;
    });
    return uit::WaitForTopLevel("DirectShow Filter Graph");
  }
  INT_PTR Close(HWND dlg) {
    // OK ends the dialog. The get that follows joins its thread and leaves the future invalid,
    // which tells TearDown that there is nothing left to close.
    EXPECT_TRUE(uit::Click(uit::FindControl(dlg, IDOK)));
    return run.get();
  }

  struct Frame {
    IUnknown* object;
    std::size_t objects;
    std::vector<CLSID> pages;
    HWND owner;
    std::u16string caption;
  };

  std::unique_ptr<plat::Machine> machine;
  bool com = false;
  std::shared_ptr<boxsim::Box> box;
  std::unique_ptr<CGraphManager> manager;
  std::unique_ptr<CGraphDlg> dialog;
  std::future<INT_PTR> run;
  std::atomic<bool> finished{false};
  std::size_t FramesShown() {
    std::lock_guard<std::mutex> g(framesMutex);
    return framesShown.size();
  }
  bool recording = false;
  std::mutex framesMutex;
  std::vector<Frame> framesShown;  // written on the dialog's thread while the frame is modal
};

// Compares the tree with a fresh enumeration of the same graph row by row, so the order counts as
// well as the names.
TEST_F(GraphDialogOnTheStack, TheTreeListsTheDeviceGraphsFiltersWithTheirPins) {
  // A name with no ANSI text (a lone surrogate) shows as the kind and the object's address.
  HRESULT hr = S_OK;
  ComPtr<IBaseFilter> nameless;
  (new CPagedFilter(&hr))->NonDelegatingQueryInterface(IID_IBaseFilter, nameless.PutVoid());
  const char16_t lone[] = {0xD800, 0};
  ASSERT_EQ(manager->Graph->AddFilter(nameless.Get(), lone), S_OK);
  char address[40];
  // The address is padded to the full pointer width: two hex digits a byte, so 16 digits for a
  // pointer of 8 bytes. It is the address of the IBaseFilter interface.
  std::snprintf(address, sizeof address, "Filter %0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                reinterpret_cast<std::uintptr_t>(nameless.Get()));

  HWND dlg = Open(manager.get());
  ASSERT_NE(dlg, nullptr);
  HWND tree = uit::FindControl(dlg, IDC_GRAPH_TREE);
  ASSERT_NE(tree, nullptr);
  const auto rows = uit::TreeRows(tree);
  const auto expected = ExpectedRows(manager->Graph.Get());
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].text);
    // The expected rows come from the graph and hold the name as narrowed, so the one row whose
    // name is the lone surrogate is swapped for the address text.
    EXPECT_EQ(rows[i].text, expected[i].text == plat::Narrow(lone) ? address : expected[i].text);
    EXPECT_EQ(rows[i].depth, expected[i].depth);
    EXPECT_EQ(rows[i].image, expected[i].image);
  }
  // The device's capture filter is there with the driver's pins.
  const std::string capture = plat::Narrow(FilterNameOf(manager->CaptureFilter.Get()));
  auto at = std::find_if(rows.begin(), rows.end(), [&](const uit::TreeRow& r) { return r.text == capture; });
  ASSERT_NE(at, rows.end());
  std::vector<std::string> pins;
  // A filter's pins are the rows after it up to the next row at depth 0, so the walk stops at the
  // next filter or at the end.
  for (auto p = at + 1; p != rows.end() && p->depth == 1; ++p) pins.push_back(p->text);
  EXPECT_EQ(pins, (std::vector<std::string>{"MPEG Out", "Analog Video In", "MPEG In", "DV Out", "DV In"}));
  EXPECT_FALSE(uit::IsEnabled(uit::FindControl(dlg, IDC_GRAPH_PROPERTIES))) << "nothing selected";
  EXPECT_EQ(Close(dlg), IDOK);
}

TEST_F(GraphDialogOnTheStack, PropertiesOpensTheSelectedFiltersPagesWithoutTheAudioMixerPage) {
  // Comes before the dialog opens, so that each click on the button is recorded and no real frame
  // appears.
  RecordFrames();
  ComPtr<IBaseFilter> pagedFilter = AddPagedFilter();

  HWND dlg = Open(manager.get());
  ASSERT_NE(dlg, nullptr);
  HWND tree = uit::FindControl(dlg, IDC_GRAPH_TREE);
  HWND properties = uit::FindControl(dlg, IDC_GRAPH_PROPERTIES);

  // The capture filter lists its pages through the proxy: the filter library's encoder page.
  const std::string capture = plat::Narrow(FilterNameOf(manager->CaptureFilter.Get()));
  ASSERT_TRUE(uit::ChooseItem(tree, capture));
  // The dialog handles the selection on its own thread, so the button is waited for before it is
  // clicked.
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::IsEnabled(properties); }));
  ASSERT_TRUE(uit::Click(properties));
  // The first frame is waited for before another row is chosen, so that the two recordings keep
  // their order.
  ASSERT_TRUE(uit::WaitUntil([&] { return FramesShown() == 1; }));

  // A pin is enabled exactly when it answers ISpecifyPropertyPages.
  ASSERT_TRUE(uit::ChooseItem(tree, "MPEG Out"));
  // The pin itself is asked, so the test holds whether or not it offers pages: the button just has
  // to agree with it.
  const bool pinPages = static_cast<bool>(
      QueryAs<ISpecifyPropertyPages>(manager->MpegOutPin.Get(), IID_ISpecifyPropertyPages));
  EXPECT_TRUE(uit::WaitUntil([&] { return uit::IsEnabled(properties) == pinPages; }));

  ASSERT_TRUE(uit::ChooseItem(tree, "Paged"));
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::IsEnabled(properties); }));
  ASSERT_TRUE(uit::Click(properties));
  ASSERT_TRUE(uit::WaitUntil([&] { return FramesShown() == 2; }));
  EXPECT_EQ(Close(dlg), IDOK);

  // Read without the mutex, which is fine after Close: the dialog's thread has ended and nobody
  // writes any more.
  ASSERT_EQ(framesShown.size(), 2u);
  // Compared as COM objects, since the frame may have been given another interface of the same
  // filter.
  EXPECT_TRUE(plat::dshow::SameObject(framesShown[0].object, manager->CaptureFilter.Get()));
  EXPECT_EQ(framesShown[0].objects, 1u);
  EXPECT_EQ(framesShown[0].owner, dlg);
  ComPtr<ISpecifyPropertyPages> specify =
      QueryAs<ISpecifyPropertyPages>(manager->CaptureFilter.Get(), IID_ISpecifyPropertyPages);
  ASSERT_TRUE(specify);
  CAUUID listed{};
  ASSERT_EQ(specify->GetPages(&listed), S_OK);
  // Copied before the array is freed, which is up to the caller of GetPages.
  const std::vector<CLSID> captureListed(listed.pElems, listed.pElems + listed.cElems);
  CoTaskMemFree(listed.pElems);
  // Checked apart from the frame's list, so that a failure shows whether the filter did not list
  // the page or the dialog lost it.
  EXPECT_NE(std::find(captureListed.begin(), captureListed.end(), CLSID_AvBoxPropertyPage), captureListed.end());
  EXPECT_NE(std::find(framesShown[0].pages.begin(), framesShown[0].pages.end(), CLSID_AvBoxPropertyPage),
            framesShown[0].pages.end())
      << "the encoder page was not made";

  EXPECT_TRUE(plat::dshow::SameObject(framesShown[1].object, pagedFilter.Get()));
  // Of the three ids that the filter lists, only the one in the middle is left.
  EXPECT_EQ(framesShown[1].pages, std::vector<CLSID>{kTestPage}) << "the mixer page is never offered";
}

// RecordFrames is not called here, so the real frame opens and its effect on the dialog can be
// seen.
TEST_F(GraphDialogOnTheStack, ThePropertyFrameIsModalOverTheDialogAndClosesBackToIt) {
  ComPtr<IBaseFilter> paged = AddPagedFilter();
  HWND dlg = Open(manager.get());
  ASSERT_NE(dlg, nullptr);
  ASSERT_TRUE(uit::ChooseItem(uit::FindControl(dlg, IDC_GRAPH_TREE), "Paged"));
  HWND properties = uit::FindControl(dlg, IDC_GRAPH_PROPERTIES);
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::IsEnabled(properties); }));
  ASSERT_TRUE(uit::Click(properties));
  HWND frame = uit::WaitForTopLevel("Properties");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(uit::Tabs(frame), std::vector<std::string>{"Paged"}) << "the mixer page is never offered";
  // A modal frame disables its owner, so the dialog takes no input while the pages are open.
  EXPECT_FALSE(uit::IsEnabled(dlg)) << "the frame is modal";
  ASSERT_TRUE(uit::Click(uit::FindControl(frame, IDCANCEL)));
  // The dialog is enabled again only when the frame is done, so this is the sign that it can be
  // closed.
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::IsEnabled(dlg); }));
  // Cancel was pressed in the frame and must not have ended the dialog under it.
  EXPECT_FALSE(finished.load());
  EXPECT_EQ(Close(dlg), IDOK);
}

TEST_F(GraphDialogOnTheStack, TheCaptureFiltersPropertiesShowTheBoxsEncoderPage) {
  HWND dlg = Open(manager.get());
  ASSERT_NE(dlg, nullptr);
  const std::string capture = plat::Narrow(FilterNameOf(manager->CaptureFilter.Get()));
  ASSERT_TRUE(uit::ChooseItem(uit::FindControl(dlg, IDC_GRAPH_TREE), capture));
  HWND properties = uit::FindControl(dlg, IDC_GRAPH_PROPERTIES);
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::IsEnabled(properties); }));
  ASSERT_TRUE(uit::Click(properties));
  // This wait is given its own limit of 60 seconds.
  HWND frame = uit::WaitForTopLevel("Properties", true, 60 * plat::clock::kUnitsPerSecond);
  ASSERT_NE(frame, nullptr);
  const auto tabs = uit::Tabs(frame);
  EXPECT_NE(std::find(tabs.begin(), tabs.end(), "Capture Properties"), tabs.end());
  // A control from inside the page shows that the page was really created and not just given a
  // tab.
  EXPECT_NE(uit::FindControlByText(frame, "Restore &defaults"), nullptr);
  ASSERT_TRUE(uit::Click(uit::FindControl(frame, IDCANCEL)));
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::IsEnabled(dlg); }));
  EXPECT_EQ(Close(dlg), IDOK);
}

TEST_F(GraphDialogOnTheStack, WithoutAGraphTheTreeIsEmptyAndSaveDoesNothing) {
  // Never opens a device, so the dialog has no graph to list or save.
  CGraphManager empty;
  HWND dlg = Open(&empty);
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(uit::TreeRows(uit::FindControl(dlg, IDC_GRAPH_TREE)).empty());
  EXPECT_FALSE(uit::IsEnabled(uit::FindControl(dlg, IDC_GRAPH_PROPERTIES)));
  ASSERT_TRUE(uit::PressKey(dlg, VK_ESCAPE));
  // Close can find and click OK only if the dialog is still there after Escape, so its result is
  // the proof that Escape did not end it.
  EXPECT_EQ(Close(dlg), IDOK) << "Escape closed the dialog";
  // Checked after the dialog's thread has ended, when a file dialog caused by Escape would already
  // have been recorded.
  EXPECT_TRUE(uit::FileDialogsShown().empty()) << "nothing to save without a graph";
}

TEST_F(GraphDialogOnTheStack, EscapeSavesTheGraphIntoAFileThatLoadsBackAndCaptures) {
  const std::string path = machine->Folder() + "/device.grf";
  // An earlier path is stored first, to see that the file dialog starts from it and that the new
  // path then replaces it.
  g_AppSettings.SetString(SETTING_GRAPH_FILE, (machine->Folder() + "/earlier.grf").c_str());
  HWND dlg = Open(manager.get());
  ASSERT_NE(dlg, nullptr);
  // The answer is set up before the key is pressed, so it is ready when the dialog's thread asks
  // for a file.
  uit::AnswerNextFileDialog(path);
  ASSERT_TRUE(uit::PressKey(dlg, VK_ESCAPE));
  ASSERT_TRUE(uit::WaitUntil([&] { return !uit::FileDialogsShown().empty(); }));
  // The file dialog closes before the save is done, so the file is waited for until it is a valid
  // storage.
  ASSERT_TRUE(uit::WaitUntil([&] { return StgIsStorageFile(plat::Widen(path).c_str()) == S_OK; }));
  EXPECT_FALSE(finished.load()) << "Escape closed the dialog";
  EXPECT_EQ(Close(dlg), IDOK);

  const auto shown = uit::FileDialogsShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].save);
  EXPECT_EQ(shown[0].title, "Filter Graph File");
  EXPECT_EQ(shown[0].filter, "Filter Graph (*.grf)|*.grf|Any Files (*.*)|*.*|");
  EXPECT_EQ(shown[0].initialFile, machine->Folder() + "/earlier.grf");
  EXPECT_EQ(g_AppSettings.GetStringOr(SETTING_GRAPH_FILE), path);

  // The file loads into a new graph that captures the box's stream, once the device graph is gone.
  const auto expected = ExpectedRows(manager->Graph.Get());
  // Frees the device for the loaded graph. The expected rows were taken just before, since the
  // manager's graph is gone after this.
  manager->Close();
  ComPtr<IStorage> storage;
  ASSERT_EQ(StgOpenStorage(plat::Widen(path).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                           storage.Put()),
            S_OK);
  ComPtr<IStream> stream;
  // A filter graph's file keeps the graph in a stream of this name inside the storage.
  ASSERT_EQ(storage->OpenStream(u"ActiveMovieGraph", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Put()),
            S_OK);
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
            S_OK);
  // Loading has to create the filters again from their class ids, restore their state and connect
  // their pins.
  ASSERT_EQ(QueryAs<IPersistStream>(graph.Get(), IID_IPersistStream)->Load(stream.Get()), S_OK);
  const auto loaded = ExpectedRows(graph.Get());
  ASSERT_EQ(loaded.size(), expected.size());
  // Names only: the same filters and pins in the same order.
  for (std::size_t i = 0; i < loaded.size(); ++i) EXPECT_EQ(loaded[i].text, expected[i].text);

  // Counted before Run, so that capture starts made earlier are not taken for the loaded graph's.
  const std::size_t startsBefore = box->captureStartMarks().size();
  auto control = QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  const LONGLONG deadline = plat::clock::Now() + e2e::kWait;
  // The box notes a start some time after Run returns, so the count is polled until it grows or
  // the time is up. The check below then tells which it was.
  while (box->captureStartMarks().size() == startsBefore && plat::clock::Now() < deadline)
    plat::clock::Sleep(20 * plat::clock::kUnitsPerMs);
  EXPECT_GT(box->captureStartMarks().size(), startsBefore) << "the loaded graph did not start the capture";
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphDialogOnTheStack, AFailedSaveReportsItAndKeepsThePathForTheNextSave) {
  const std::string path = machine->Folder() + "/no such folder/device.grf";
  HWND dlg = Open(manager.get());
  ASSERT_NE(dlg, nullptr);
  // Both answers are set up before the click, as the file dialog and then the error message would
  // each hold up the dialog's thread.
  plat::test::win32::AnswerNextMessageBox(IDOK);
  uit::AnswerNextFileDialog(path);
  // The control with the id IDCANCEL saves in this dialog and does not close it, just as Escape
  // does.
  ASSERT_TRUE(uit::Click(uit::FindControl(dlg, IDCANCEL)));
  ASSERT_TRUE(uit::WaitUntil([&] { return !plat::test::win32::MessageBoxesShown().empty(); }));
  const auto box = plat::test::win32::MessageBoxesShown().back();
  EXPECT_EQ(box.text, "Unable to save filter graph to file: " + path);
  // The type also carries the buttons, so only the icon bits are compared.
  EXPECT_EQ(box.type & MB_ICONMASK, MB_ICONERROR);
  // The path is stored even though nothing could be written to it.
  EXPECT_EQ(g_AppSettings.GetStringOr(SETTING_GRAPH_FILE), path);

  // The next save starts from the remembered path.
  uit::AnswerNextFileDialog("");
  ASSERT_TRUE(uit::Click(uit::FindControl(dlg, IDCANCEL)));
  // The first save's file dialog is still in the list, so the second one makes two and stands at
  // index 1.
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::FileDialogsShown().size() == 2; }));
  EXPECT_EQ(uit::FileDialogsShown()[1].initialFile, path);
  EXPECT_EQ(Close(dlg), IDOK);
}

}  // namespace
