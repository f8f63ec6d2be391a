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
//   ACM Wrapper (CLSID_ACMWrapper): PCM in, PCM out at the input's rate: the input's own format
//     first (samples pass unchanged), then 16 bits, then 16-bit stereo and mono, converting
//     between 8 and 16 bits and one and two channels.
//   MPEG-2 Demultiplexer (CLSID_MPEG2Demultiplexer): a program stream in (pushed, or read from
//     the async reader), output pins made through IMpeg2Demultiplexer, each delivering the
//     stream ids that IMPEG2StreamIdMap maps to it (platform/filters/mpegps/ps_splitter.h); read
//     from a file, it makes "Video" and "Audio" pins for the streams it finds.
//   AVI Mux: inputs "Input 01", "Input 02" ... (a new one whenever the last is connected) take
//     DV interleaved (an 'iavs' stream), video with VIDEOINFOHEADER ('vids') and audio with
//     WAVEFORMATEX ('auds'); its output "AVI Out" needs a pin with IStream (the File Writer's
//     input) and writes a RIFF AVI through it with idx1, in time order across its inputs.
//   AVI Splitter: input "input pin" on an IAsyncReader; an output "Stream NN" for each stream
//     of the file, with IMediaSeeking.
//   DV Splitter: input "Input" (DV interleaved); outputs "DVVidOut0" (the frames as DV video)
//     and "AudOut00" (the first audio pair as 16-bit PCM).
//   DV Muxer: inputs "Video" (DV) and "Audio" (16-bit PCM at 32, 44.1 or 48 kHz), output
//     "Output": DV interleaved with the audio in the frames.
#pragma once
#include "platform/dshow/combase.h"
#include "platform/dshow/dllsetup.h"

namespace plat::filters {
// Registers the stock filters' classes again (they are registered when the library loads).
void RegisterStockFilters();

CUnknown* CreateInfTee(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateSmartTee(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateFileWriter(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAsyncReader(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAcmWrapper(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateMpeg2Demultiplexer(LPUNKNOWN outer, HRESULT* phr);
// The demultiplexer's registration with the filter mapper.
const AMOVIESETUP_FILTER* Mpeg2DemultiplexerSetup();
CUnknown* CreateVideoRenderer(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateVmr9(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAudioRenderer(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAviMux(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAviSplitter(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateDvSplitter(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateDvMux(LPUNKNOWN outer, HRESULT* phr);
}  // namespace plat::filters
