// uldsmpeg.ax: the MPEG video decoder that the program loads from its folder.
#include "platform/filters/outside/clsids.h"
#include "platform/filters/outside/decoders/decoders.h"

using namespace plat::outside;

namespace {
CUnknown* CreateDecoder(LPUNKNOWN outer, HRESULT* phr) {
  return plat::avdec::CreateMpegVideoDecoder(outer, phr, CLSID_UleadMpegVideoDecoder);
}
}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Ulead MPEG Video Decoder", &CLSID_UleadMpegVideoDecoder, &CreateDecoder, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
