// The outside filter modules as the program's folder has them installed: each module's
// classes, and for those that intelligent connect may pick, their merit and pin types for the
// filter mapper. A fresh machine registers them all (platform/machine); a module's own
// DllRegisterServer registers its entries.
#pragma once
#include "platform/base/guid.h"
#include "platform/base/types.h"
#include "platform/dshow/mediaformats.h"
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
  const char* module;  // file name in the program's folder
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

constexpr int Count(const auto& a) { return static_cast<int>(sizeof(a) / sizeof(a[0])); }

inline constexpr Pin kMpegVideoPins[] = {{false, kMpegVideoIn, Count(kMpegVideoIn)},
                                         {true, kPictureOut, Count(kPictureOut)}};
inline constexpr Pin kDvVideoPins[] = {{false, kDvVideoIn, Count(kDvVideoIn)},
                                       {true, kPictureOut, Count(kPictureOut)}};
inline constexpr Pin kMpegAudioPins[] = {{false, kMpegAudioIn, Count(kMpegAudioIn)},
                                         {true, kPcmOut, Count(kPcmOut)}};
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
};

}  // namespace table

inline constexpr const Filter* kFilters = table::kFilters;
inline constexpr int kFilterCount = table::Count(table::kFilters);

}  // namespace plat::outside
