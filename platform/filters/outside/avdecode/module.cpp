// avdecode.ax: the system's decoders that intelligent connect finds through the filter mapper.
#include "platform/filters/outside/clsids.h"
#include "platform/filters/outside/decoders/decoders.h"

using namespace plat::outside;

namespace {
// A factory template's creation function takes only the outer unknown and the result pointer, so
// each of these wrappers adds the class id that its decoder is to carry.
CUnknown* CreateMpegVideo(LPUNKNOWN outer, HRESULT* phr) {
  return plat::avdec::CreateMpegVideoDecoder(outer, phr, CLSID_CMpegVideoCodec);
}
CUnknown* CreateMpegAudio(LPUNKNOWN outer, HRESULT* phr) {
  return plat::avdec::CreateMpegAudioDecoder(outer, phr, CLSID_CMpegAudioCodec);
}
CUnknown* CreateAc3(LPUNKNOWN outer, HRESULT* phr) {
  return plat::avdec::CreateAc3AudioDecoder(outer, phr, CLSID_Ac3AudioDecoder);
}
CUnknown* CreateDvVideo(LPUNKNOWN outer, HRESULT* phr) {
  return plat::avdec::CreateDvVideoDecoder(outer, phr, CLSID_DVVideoCodec);
}
}  // namespace

// The base classes' class factory code finds this table and its count by these exact names and
// searches it by class id. The two nulls mean no initialisation routine and no registration data.
CFactoryTemplate g_Templates[] = {
    {u"MPEG Video Decoder", &CLSID_CMpegVideoCodec, &CreateMpegVideo, nullptr, nullptr},
    {u"MPEG Audio Decoder", &CLSID_CMpegAudioCodec, &CreateMpegAudio, nullptr, nullptr},
    {u"AC3 Audio Decoder", &CLSID_Ac3AudioDecoder, &CreateAc3, nullptr, nullptr},
    {u"DV Video Decoder", &CLSID_DVVideoCodec, &CreateDvVideo, nullptr, nullptr},
};
// Computed from the array, so a new entry is counted without further change.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
