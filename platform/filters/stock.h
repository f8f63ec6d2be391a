// The stock filters: Smart Tee (CLSID_SmartTee), Infinite Pin Tee (CLSID_InfTee), File Writer
// (CLSID_FileWriter) and the async file reader (CLSID_AsyncReader), creatable by class id
// through the COM runtime's built-in classes once this library is loaded.
//
//   Infinite Pin Tee: one input ("Input"), outputs "Output1", "Output2" ...: a new output appears
//     whenever the last free one is connected. Every sample goes to every connected output; an
//     output whose delivery fails is left out until the next run, the others go on.
//   Smart Tee: input "Input", outputs "Capture" (PIN_CATEGORY_CAPTURE: every sample as it is) and
//     "Preview" (PIN_CATEGORY_PREVIEW: copies without time stamps, dropped when no buffer is free,
//     so that the preview never holds up the capture).
//   File Writer: IFileSinkFilter2; opens the file when the graph pauses (CREATE_ALWAYS with
//     AM_FILE_OVERWRITE, else an existing file is written over from its start), writes each
//     sample's bytes in arrival order, closes it on stop. A failed write (a full disk) stops the
//     writing, is returned to the upstream pin and queued once as EC_ERRORABORT with its HRESULT.
//   Async reader: IFileSourceFilter; its output "Output" (MEDIATYPE_Stream, the subtype found in
//     the file's first bytes: MPEG-1 system, MPEG-2 program, AVI, else none) offers IAsyncReader
//     to a parser's input pin.
#pragma once
#include "platform/dshow/combase.h"

namespace plat::filters {
// Registers the stock filters' classes again (they are registered when the library loads).
void RegisterStockFilters();

CUnknown* CreateInfTee(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateSmartTee(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateFileWriter(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAsyncReader(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateVideoRenderer(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateVmr9(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAudioRenderer(LPUNKNOWN outer, HRESULT* phr);
}  // namespace plat::filters
