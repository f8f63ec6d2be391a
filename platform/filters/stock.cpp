// The stock filters as built-in classes of the COM runtime.
#include "platform/com/objbase.h"
#include "platform/dshow/builtin.h"
#include "platform/dshow/testing.h"
#include "platform/dshow/strmif.h"
#include "platform/dshow/uuids.h"
#include "platform/filters/stock.h"

namespace plat::filters {
namespace {

const CFactoryTemplate kStockFilters[] = {
    {u"Smart Tee", &CLSID_SmartTee, &CreateSmartTee, nullptr, nullptr},
    {u"Infinite Pin Tee Filter", &CLSID_InfTee, &CreateInfTee, nullptr, nullptr},
    {u"File writer", &CLSID_FileWriter, &CreateFileWriter, nullptr, nullptr},
    {u"File Source (Async.)", &CLSID_AsyncReader, &CreateAsyncReader, nullptr, nullptr},
    {u"Video Renderer", &CLSID_VideoRenderer, &CreateVideoRenderer, nullptr, nullptr},
    {u"Video Renderer", &CLSID_VideoRendererDefault, &CreateVideoRenderer, nullptr, nullptr},
    {u"Video Mixing Renderer 9", &CLSID_VideoMixingRenderer9, &CreateVmr9, nullptr, nullptr},
    {u"Default DirectSound Device", &CLSID_DSoundRender, &CreateAudioRenderer, nullptr, nullptr},
};

// The renderers that intelligent connect finds for uncompressed video and PCM audio.
const plat::dshow::PlatformFilter kRenderers[] = {
    {&CLSID_VideoRenderer, u"Video Renderer", MERIT_PREFERRED + 1, false, &MEDIATYPE_Video, &GUID_NULL},
    {&CLSID_DSoundRender, u"Default DirectSound Device", MERIT_PREFERRED, false, &MEDIATYPE_Audio,
     &MEDIASUBTYPE_PCM},
    {&CLSID_VideoMixingRenderer9, u"Video Mixing Renderer 9", MERIT_DO_NOT_USE, false, &MEDIATYPE_Video,
     &GUID_NULL},
};

HRESULT StockGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return plat::dshow::GetBuiltinClassObject(kStockFilters, sizeof(kStockFilters) / sizeof(kStockFilters[0]),
                                            clsid, riid, ppv);
}

[[maybe_unused]] const bool kRegistered = (RegisterStockFilters(), true);

}  // namespace

void RegisterStockFilters() {
  for (const auto& t : kStockFilters) plat::com::RegisterBuiltinClass(*t.m_ClsID, &StockGetClassObject);
  plat::dshow::RegisterPlatformFilters(kRenderers, sizeof(kRenderers) / sizeof(kRenderers[0]));
}

}  // namespace plat::filters

namespace plat::test::filters {
LONG LiveObjects() { return plat::dshow::ModuleObjectCount(); }
}  // namespace plat::test::filters
