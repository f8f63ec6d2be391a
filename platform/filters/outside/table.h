// The outside filter modules as the program's folder has them installed: each module's
// classes, and for those that intelligent connect may pick, their merit and pin types for the
// filter mapper. A fresh machine registers them all (platform/machine); a module's own
// DllRegisterServer registers its entries.
#pragma once
#include "platform/base/guid.h"
#include "platform/base/types.h"
#include "platform/dshow/mediaformats.h"
#include "platform/dshow/uuids.h"
#include "platform/filters/outside/clsids.h"
#include "platform/ks/ksmedia.h"

namespace plat::outside {

struct MediaTypePair {
  const GUID* major;
  const GUID* minor;
};

struct Pin {
  bool output;
  const MediaTypePair* types;
  int typeCount;
};

struct Filter {
  const char* module;  // file name in the program's folder; null: built into the platform
  const CLSID* clsid;
  const char16_t* name;
  DWORD merit;  // 0: a COM class only, no mapper entry
  const Pin* pins;
  int pinCount;
};

namespace table {
inline constexpr DWORD kMeritNormal = 0x600000;

// ---- Pin types ----
inline constexpr MediaTypePair kMpegVideoIn[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Packet},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Video},
};
inline constexpr MediaTypePair kDvVideoIn[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_dvsd}};
inline constexpr MediaTypePair kPictureOut[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_I420},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12},
};
inline constexpr MediaTypePair kMpegAudioIn[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},  {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload}, {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Packet},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Audio},
};
inline constexpr MediaTypePair kAc3In[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3}};
inline constexpr MediaTypePair kPcmOut[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};

inline constexpr MediaTypePair kMpeg1SystemIn[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System}};
inline constexpr MediaTypePair kMpeg1VideoOut[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload}};
inline constexpr MediaTypePair kMpeg1AudioOut[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload}};
inline constexpr MediaTypePair kMpegStreams[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM},
                                                 {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System}};
inline constexpr MediaTypePair kProgramStreamIn[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM}};
inline constexpr MediaTypePair kProgramStreamOut[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
                                                      {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
                                                      {&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3}};

constexpr int Count(const auto& a) { return static_cast<int>(sizeof(a) / sizeof(a[0])); }

inline constexpr Pin kMpegVideoPins[] = {{false, kMpegVideoIn, Count(kMpegVideoIn)},
                                         {true, kPictureOut, Count(kPictureOut)}};
inline constexpr Pin kDvVideoPins[] = {{false, kDvVideoIn, Count(kDvVideoIn)},
                                       {true, kPictureOut, Count(kPictureOut)}};
inline constexpr Pin kMpegAudioPins[] = {{false, kMpegAudioIn, Count(kMpegAudioIn)},
                                         {true, kPcmOut, Count(kPcmOut)}};
inline constexpr Pin kMpegSplitterPins[] = {{false, kMpeg1SystemIn, Count(kMpeg1SystemIn)},
                                            {true, kMpeg1VideoOut, Count(kMpeg1VideoOut)},
                                            {true, kMpeg1AudioOut, Count(kMpeg1AudioOut)}};
inline constexpr Pin kPlaybackProxyPins[] = {{false, kMpegStreams, Count(kMpegStreams)},
                                             {true, kMpegStreams, Count(kMpegStreams)}};
inline constexpr Pin kDemultiplexerPins[] = {{false, kProgramStreamIn, Count(kProgramStreamIn)},
                                             {true, kProgramStreamOut, Count(kProgramStreamOut)}};
inline constexpr Pin kAc3Pins[] = {{false, kAc3In, Count(kAc3In)}, {true, kPcmOut, Count(kPcmOut)}};

// ---- The modules ----
inline constexpr Filter kFilters[] = {
    // The program loads these two from its folder, or creates them by class id.
    {"uldsmpeg.ax", &CLSID_UleadMpegVideoDecoder, u"Ulead MPEG Video Decoder", 0, kMpegVideoPins,
     Count(kMpegVideoPins)},
    {"ulac32.ax", &CLSID_UleadAc3AudioDecoder, u"Ulead AC3 Audio Decoder", 0, kAc3Pins, Count(kAc3Pins)},
    // The system's decoders, found by intelligent connect.
    {"avdecode.ax", &CLSID_CMpegVideoCodec, u"MPEG Video Decoder", kMeritNormal, kMpegVideoPins,
     Count(kMpegVideoPins)},
    {"avdecode.ax", &CLSID_CMpegAudioCodec, u"MPEG Audio Decoder", kMeritNormal, kMpegAudioPins,
     Count(kMpegAudioPins)},
    {"avdecode.ax", &CLSID_Ac3AudioDecoder, u"AC3 Audio Decoder", kMeritNormal, kAc3Pins, Count(kAc3Pins)},
    {"avdecode.ax", &CLSID_DVVideoCodec, u"DV Video Decoder", kMeritNormal, kDvVideoPins,
     Count(kDvVideoPins)},
    // The program creates these by class id; the splitter also renders MPEG-1 files.
    {"mpegsplit.ax", &CLSID_MpegSplitter, u"MPEG Splitter", kMeritNormal, kMpegSplitterPins,
     Count(kMpegSplitterPins)},
    {"playproxy.ax", &CLSID_AvBoxPlaybackProxy, u"Playback Proxy", 0, kPlaybackProxyPins,
     Count(kPlaybackProxyPins)},
};

// Filters built into the platform's own libraries (their classes are built-in COM classes):
// only their filter mapper entries, so that intelligent connect finds them.
inline constexpr Filter kBuiltinFilters[] = {
    {nullptr, &CLSID_MPEG2Demultiplexer, u"MPEG-2 Demultiplexer", kMeritNormal, kDemultiplexerPins,
     Count(kDemultiplexerPins)},
};

}  // namespace table

inline constexpr const Filter* kFilters = table::kFilters;
inline constexpr int kFilterCount = table::Count(table::kFilters);
inline constexpr const Filter* kBuiltinFilters = table::kBuiltinFilters;
inline constexpr int kBuiltinFilterCount = table::Count(table::kBuiltinFilters);

}  // namespace plat::outside
