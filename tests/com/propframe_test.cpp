// The property frame: pages created by class id, sited, connected and released.
#include "platform/com/olectl.h"
#include "tests/com/fixture.h"
#include "tests/com/test_server.h"

namespace comtest {
namespace {

using PropertyFrameTest = ComTest;

const CLSID kPage = MakeGuid("0D0E0A0D-0000-4000-8000-000000000030");

// A page that records what the frame gives it, so the test can look at it during the call and
// after it. It is never deleted, as its count only moves.
class Page final : public IPropertyPage {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return AnswerOne(this, IID_IPropertyPage, riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  // Holds a reference to the current site; a null argument gives the old one back and leaves the
  // page without a site.
  STDMETHODIMP SetPageSite(IPropertyPageSite* s) override {
    if (site) site->Release();
    site = s;
    if (site) site->AddRef();
    return S_OK;
  }
  STDMETHODIMP Activate(HWND, const RECT*, BOOL) override { return S_OK; }
  STDMETHODIMP Deactivate() override { return S_OK; }
  STDMETHODIMP GetPageInfo(PROPPAGEINFO*) override { return E_NOTIMPL; }
  STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override {
    objectCount = count;
    // Kept without a reference, so it is fit for comparing addresses only. A count of zero clears
    // it.
    first = count ? objects[0] : nullptr;
    return S_OK;
  }
  STDMETHODIMP Show(UINT) override { return S_OK; }
  STDMETHODIMP Move(const RECT*) override { return S_OK; }
  STDMETHODIMP IsPageDirty() override { return S_FALSE; }
  // Reports to the site, which is how the status reaches the frame. Without a site it fails.
  STDMETHODIMP Apply() override { return site ? site->OnStatusChange(PROPPAGESTATUS_CLEAN) : E_UNEXPECTED; }
  STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(LPMSG) override { return S_FALSE; }

  ULONG refs = 1;
  IPropertyPageSite* site = nullptr;
  ULONG objectCount = 0;
  IUnknown* first = nullptr;
};

// Hands out its one embedded page each time. The factory itself is static, so its reference counts
// are fixed numbers and control nothing.
class PageFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = this;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppv) override { return page.QueryInterface(riid, ppv); }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
  Page page;
};
PageFactory g_pages;
// Ignores the class id, so the id it is registered under decides when it is used.
HRESULT GetPageFactory(REFCLSID, REFIID, LPVOID* ppv) {
  *ppv = &g_pages;
  return S_OK;
}

TEST_F(PropertyFrameTest, HostSeesConnectedPagesAndTheirStatus) {
  plat::com::RegisterBuiltinClass(kPage, &GetPageFactory);
  Counted filter;
  IUnknown* objects[] = {&filter};
  CLSID pages[] = {kPage, MakeGuid("0D0E0A0D-0000-4000-8000-000000000031")};  // the second is not registered
  int shown = 0;
  plat::com::SetPropertyFrameHost([&](plat::com::PropertyFrame& frame) {
    // Counts the calls, because the checks in here would pass unnoticed if the host were never
    // run.
    ++shown;
    // Two pages were asked for and one cannot be created: it is left out and the frame still
    // opens.
    ASSERT_EQ(frame.pages.size(), 1u);
    EXPECT_EQ(frame.pageIds[0], kPage);
    EXPECT_EQ(frame.caption, u"Filter");
    EXPECT_EQ(g_pages.page.objectCount, 1u);
    EXPECT_EQ(g_pages.page.first, &filter);
    // Preset to 1, so reading 0 shows that the site wrote the locale given to the call.
    LCID lcid = 1;
    ASSERT_NE(g_pages.page.site, nullptr);
    g_pages.page.site->GetLocaleID(&lcid);
    EXPECT_EQ(lcid, 0u);
    // The page's Apply calls the site, and the site must store the state at this page's index.
    EXPECT_EQ(frame.pages[0]->Apply(), S_OK);
    EXPECT_EQ(frame.status[0], PROPPAGESTATUS_CLEAN);
  });
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Filter", 1, objects, 2, pages, 0, 0, nullptr), S_OK);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(g_pages.page.site, nullptr) << "the site is taken back";
  EXPECT_EQ(g_pages.page.objectCount, 0u) << "the objects are taken back";
  EXPECT_EQ(g_pages.page.refs, 1u);
  // One object is announced but the array is null, which has to be refused.
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, nullptr, 1, nullptr, 0, nullptr, 0, 0, nullptr), E_POINTER);
  // The host refers to this test's local variables, so it must be taken away before they go out of
  // scope.
  plat::com::SetPropertyFrameHost(nullptr);
  plat::com::UnregisterBuiltinClass(kPage);
}

}  // namespace
}  // namespace comtest
