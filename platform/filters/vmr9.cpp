// The Video Mixing Renderer 9 (CLSID_VideoMixingRenderer9), as the program uses it: windowed, with
// its aspect-ratio mode. Its creation fails on a system without its display
// support (the test interface can make it so).
#include <atomic>
#include <new>

#include "platform/dshow/vmr9.h"
#include "platform/filters/stock.h"
#include "platform/filters/videorender.h"

namespace plat::filters {
namespace {

std::atomic<bool> g_failCreation{false};

class CVmr9 final : public TMixingRenderer<IVMRAspectRatioControl9, IVMRFilterConfig9, MAX_MIXER_STREAMS> {
 public:
  CVmr9(LPUNKNOWN pUnk, HRESULT* phr)
      : TMixingRenderer(CLSID_VideoMixingRenderer9, "Video Mixing Renderer 9", pUnk, phr, u"VMR Input0") {}

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    return Answer(riid, IID_IVMRAspectRatioControl9, IID_IVMRFilterConfig9, ppv);
  }
};

}  // namespace

CUnknown* CreateVmr9(LPUNKNOWN outer, HRESULT* phr) {
  if (g_failCreation) {
    *phr = E_FAIL;
    return nullptr;
  }
  auto* f = new (std::nothrow) CVmr9(outer, phr);
  if (!f) *phr = E_OUTOFMEMORY;
  return f;
}

}  // namespace plat::filters

namespace plat::test::filters {
void FailVmr9Creation(bool fail) { plat::filters::g_failCreation = fail; }
}  // namespace plat::test::filters
