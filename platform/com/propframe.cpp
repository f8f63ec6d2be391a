// The OLE property frame: pages created, sited and connected here; shown by the frame host.
#include <mutex>

#include "platform/com/internal.h"
#include "platform/com/olectl.h"

namespace {

using plat::com::internal::Hand;
using plat::com::internal::Object;

// Takes a property frame from creating its pages to releasing them, with the installed host
// showing it in between. The PropertyFrame is a local of OleCreatePropertyFrame and each PageSite
// refers to it, so pages have to give up their sites before that call returns. The host is one
// function for the process, set and read under this lock.
std::mutex g_hostLock;
plat::com::PropertyFrameHost& Host() {
  static auto* host = new plat::com::PropertyFrameHost;
  return *host;
}

// The frame's side of one page: records what the page reports.
class PageSite final : public Object<IPropertyPageSite, IID_IPropertyPageSite> {
 public:
  PageSite(plat::com::PropertyFrame& frame, std::size_t index) : frame_(frame), index_(index) {}

  STDMETHODIMP OnStatusChange(DWORD flags) override {
    // The status slot gathers bits, while the callback gets just this report's flags: reports of 1
    // and then 2 leave 3 in the slot.
    frame_.status[index_] |= flags;
    if (frame_.onStatus) frame_.onStatus(index_, flags);
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID* lcid) override {
    if (!lcid) return E_POINTER;
    *lcid = frame_.lcid;
    return S_OK;
  }
  STDMETHODIMP GetPageContainer(IUnknown** container) override {
    if (container) *container = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP TranslateAccelerator(LPMSG) override { return S_FALSE; }

 private:
  plat::com::PropertyFrame& frame_;
  std::size_t index_;
};

}  // namespace

HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, CLSID* pages, LCID lcid,
                               DWORD, LPVOID) {
  if ((objectCount && !objects) || (pageCount && !pages)) return E_POINTER;
  plat::com::PropertyFrame frame{owner, x, y, caption ? caption : u"", {}, {}, {}, {}, lcid, {}};
  frame.objects.assign(objects, objects + objectCount);
  for (ULONG i = 0; i < pageCount; ++i) {
    IPropertyPage* page = nullptr;
    // A skipped page leaves no gap: if the second of three CLSIDs fails, the third gets index 1 in
    // all three lists.
    if (FAILED(CoCreateInstance(pages[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                reinterpret_cast<void**>(&page))) || !page)
      continue;
    frame.pageIds.push_back(pages[i]);
    frame.pages.push_back(page);
    frame.status.push_back(0);
  }
  // Sites are made once the page list is complete: each refers to the frame's status slot.
  std::vector<PageSite*> sites;
  for (std::size_t i = 0; i < frame.pages.size(); ++i) {
    sites.push_back(new PageSite(frame, i));
    frame.pages[i]->SetPageSite(sites.back());
    frame.pages[i]->SetObjects(objectCount, objects);
  }
  plat::com::PropertyFrameHost host;
  {
    // The host is copied under the lock and run outside it, so a frame that stays open does not
    // block SetPropertyFrameHost.
    std::lock_guard lock(g_hostLock);
    host = Host();
  }
  if (host) host(frame);
  for (std::size_t i = 0; i < frame.pages.size(); ++i) {
    // Pages drop their objects and site first, then the frame drops its references to page and
    // site.
    frame.pages[i]->SetObjects(0, nullptr);
    frame.pages[i]->SetPageSite(nullptr);
    frame.pages[i]->Release();
    sites[i]->Release();
  }
  return S_OK;
}

namespace plat::com {
void SetPropertyFrameHost(PropertyFrameHost host) {
  std::lock_guard lock(g_hostLock);
  Host() = std::move(host);
}
}  // namespace plat::com
