// ulac32.ax: the AC-3 audio decoder that the program loads from its folder.
#include "platform/filters/outside/clsids.h"
#include "platform/filters/outside/decoders/decoders.h"

using namespace plat::outside;

namespace {
CUnknown* CreateDecoder(LPUNKNOWN outer, HRESULT* phr) {
  return plat::avdec::CreateAc3AudioDecoder(outer, phr, CLSID_UleadAc3AudioDecoder);
}
}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Ulead AC3 Audio Decoder", &CLSID_UleadAc3AudioDecoder, &CreateDecoder, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
