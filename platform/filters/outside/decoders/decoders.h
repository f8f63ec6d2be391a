// The decoder filters on libavcodec, for the outside modules to serve under their class ids.
//
//   video  input "XForm In": MPEG-1/2 video (MEDIASUBTYPE_MPEG2_VIDEO, MPEG1Payload,
//          MPEG1Packet, MPEG1Video) or DV (dvsd), with a VIDEOINFOHEADER(2) or MPEG video
//          format that gives the picture size; output "XForm Out": RGB32, then I420, then
//          YV12 (VIDEOINFOHEADER) of that size, one sample per picture at its time.
//   audio  input: MPEG audio layer I/II or AC-3; output: 16-bit stereo PCM (WAVEFORMATEX) at
//          the input format's rate (48 kHz when it gives none), one sample per audio frame.
//          More channels are mixed down to two, one is doubled.
#pragma once
#include "platform/dshow/combase.h"

namespace plat::avdec {

CUnknown* CreateMpegVideoDecoder(LPUNKNOWN outer, HRESULT* phr, REFCLSID clsid);
CUnknown* CreateDvVideoDecoder(LPUNKNOWN outer, HRESULT* phr, REFCLSID clsid);
CUnknown* CreateMpegAudioDecoder(LPUNKNOWN outer, HRESULT* phr, REFCLSID clsid);
CUnknown* CreateAc3AudioDecoder(LPUNKNOWN outer, HRESULT* phr, REFCLSID clsid);

}  // namespace plat::avdec
