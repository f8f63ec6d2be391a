// The stock filters as built-in classes of the COM runtime.
#include "platform/com/objbase.h"
#include "platform/dshow/builtin.h"
#include "platform/dshow/testing.h"
#include "platform/dshow/strmif.h"
#include "platform/dshow/uuids.h"
#include "platform/filters/stock.h"
#include "platform/ks/ksmedia.h"

namespace plat::filters {
namespace {

// What intelligent connect finds the parsers by.
const REGPINTYPES kAviIn[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi}};
// GUID_NULL as subtype matches any subtype, so a stream inside an AVI file is described by its
// major type alone. The three rows are counted by hand in kAviSplitterPins.
const REGPINTYPES kAnyVideoAudio[] = {{&MEDIATYPE_Video, &GUID_NULL}, {&MEDIATYPE_Audio, &GUID_NULL},
                                      {&MEDIATYPE_Interleaved, &GUID_NULL}};
const REGPINTYPES kDvIn[] = {{&MEDIATYPE_Interleaved, &MEDIASUBTYPE_dvsd}};
const REGPINTYPES kDvVideoOut[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_dvsd}};
const REGPINTYPES kPcmOut[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
// The one "Output" entry has bMany set, since it stands for as many output pins as the file has
// streams.
const AMOVIESETUP_PIN kAviSplitterPins[] = {
    {u"input pin", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, kAviIn},
    {u"Output", FALSE, TRUE, FALSE, TRUE, nullptr, nullptr, 3, kAnyVideoAudio},
};
// bZero is set on "AudOut00" alone: the filter may have no audio pin, while the video pin is
// expected.
const AMOVIESETUP_PIN kDvSplitterPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, kDvIn},
    {u"DVVidOut0", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, kDvVideoOut},
    {u"AudOut00", FALSE, TRUE, TRUE, FALSE, nullptr, nullptr, 1, kPcmOut},
};
// The pin count is a literal and must follow kAviSplitterPins: a larger number would let a reader
// run past the array.
const AMOVIESETUP_FILTER kAviSplitterSetup = {&CLSID_AviSplitter, u"AVI Splitter", MERIT_NORMAL, 2,
                                              kAviSplitterPins};
const AMOVIESETUP_FILTER kDvSplitterSetup = {&CLSID_DVSplitter, u"DV Splitter", MERIT_NORMAL, 3,
                                             kDvSplitterPins};

// One row per class id, so a creator may appear twice, as CreateVideoRenderer does for two ids.
// The demultiplexer's row calls a function for its setup data, so the table may be filled at run
// time and must stay above kRegistered, whose initializer reads it.
const CFactoryTemplate kStockFilters[] = {
    {u"Smart Tee", &CLSID_SmartTee, &CreateSmartTee, nullptr, nullptr},
    {u"Infinite Pin Tee Filter", &CLSID_InfTee, &CreateInfTee, nullptr, nullptr},
    {u"File writer", &CLSID_FileWriter, &CreateFileWriter, nullptr, nullptr},
    {u"File Source (Async.)", &CLSID_AsyncReader, &CreateAsyncReader, nullptr, nullptr},
    {u"ACM Wrapper", &CLSID_ACMWrapper, &CreateAcmWrapper, nullptr, nullptr},
    {u"MPEG-2 Demultiplexer", &CLSID_MPEG2Demultiplexer, &CreateMpeg2Demultiplexer, nullptr,
     Mpeg2DemultiplexerSetup()},
    {u"Video Renderer", &CLSID_VideoRenderer, &CreateVideoRenderer, nullptr, nullptr},
    {u"Video Renderer", &CLSID_VideoRendererDefault, &CreateVideoRenderer, nullptr, nullptr},
    {u"Video Mixing Renderer 9", &CLSID_VideoMixingRenderer9, &CreateVmr9, nullptr, nullptr},
    {u"Default DirectSound Device", &CLSID_DSoundRender, &CreateAudioRenderer, nullptr, nullptr},
    {u"AVI Mux", &CLSID_AviDest, &CreateAviMux, nullptr, nullptr},
    {u"AVI Splitter", &CLSID_AviSplitter, &CreateAviSplitter, nullptr, &kAviSplitterSetup},
    {u"DV Splitter", &CLSID_DVSplitter, &CreateDvSplitter, nullptr, &kDvSplitterSetup},
    {u"DV Muxer", &CLSID_DVMux, &CreateDvMux, nullptr, nullptr},
};

// The renderers that intelligent connect finds for uncompressed video and PCM audio.
const plat::dshow::PlatformFilter kRenderers[] = {
    {&CLSID_VideoRenderer, u"Video Renderer", MERIT_PREFERRED + 1, false, &MEDIATYPE_Video, &GUID_NULL},
    {&CLSID_DSoundRender, u"Default DirectSound Device", MERIT_PREFERRED, false, &MEDIATYPE_Audio,
     &MEDIASUBTYPE_PCM},
    {&CLSID_VideoMixingRenderer9, u"Video Mixing Renderer 9", MERIT_DO_NOT_USE, false, &MEDIATYPE_Video,
     &GUID_NULL},
};

// Registered for each row of kStockFilters; the clsid passed in tells which row is wanted.
HRESULT StockGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return plat::dshow::GetBuiltinClassObject(kStockFilters, sizeof(kStockFilters) / sizeof(kStockFilters[0]),
                                            clsid, riid, ppv);
}

// The comma expression runs the registration while the module's statics are initialized and then
// yields true. Statics of one source file are initialized in order of definition, so this line
// belongs below the tables.
[[maybe_unused]] const bool kRegistered = (RegisterStockFilters(), true);

}  // namespace

// The class and renderer registrations are repeated on each call; only the splitters' mapper data
// is held to one time.
void RegisterStockFilters() {
  for (const auto& t : kStockFilters) plat::com::RegisterBuiltinClass(*t.m_ClsID, &StockGetClassObject);
  plat::dshow::RegisterPlatformFilters(kRenderers, sizeof(kRenderers) / sizeof(kRenderers[0]));
  // A function-local static runs its initializer once, even with concurrent callers, so a second
  // call adds no duplicate splitter entries.
  static const bool kMapperData = [] {
    for (const AMOVIESETUP_FILTER* f : {&kAviSplitterSetup, &kDvSplitterSetup}) plat::dshow::AddPlatformFilterData(f);
    return true;
  }();
  (void)kMapperData;
}

}  // namespace plat::filters

namespace plat::test::filters {
LONG LiveObjects() { return plat::dshow::ModuleObjectCount(); }
}  // namespace plat::test::filters
