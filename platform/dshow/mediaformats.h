// The format blocks of media types (AM_MEDIA_TYPE::pbFormat): video, MPEG video, audio and DV.
// Their layouts are the platform's, byte for byte (LONG/DWORD 32 bits, REFERENCE_TIME 64): format
// blocks cross module boundaries and are stored in files (AVI stream formats, saved graphs).
#pragma once
#include <cstddef>

#include "platform/base/types.h"
#include "platform/ks/ks.h"  // DVINFO

using REFERENCE_TIME = LONGLONG;

inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_BITFIELDS = 3;

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: bottom-up rows
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;  // BI_RGB or a FOURCC
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88 && offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

// dwInterlaceFlags
inline constexpr DWORD AMINTERLACE_IsInterlaced = 0x00000001;
inline constexpr DWORD AMINTERLACE_1FieldPerSample = 0x00000002;
inline constexpr DWORD AMINTERLACE_Field1First = 0x00000004;
// dwControlFlags
inline constexpr DWORD AMCONTROL_USED = 0x00000001;
inline constexpr DWORD AMCONTROL_PAD_TO_4x3 = 0x00000002;
inline constexpr DWORD AMCONTROL_PAD_TO_16x9 = 0x00000004;

struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  union {
    DWORD dwControlFlags;
    DWORD dwReserved1;
  };
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER2) == 112 && offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);

// MPEG-1 video: the sequence header (and its extensions) follow the record; the block is
// offsetof(bSequenceHeader) + cbSequenceHeader bytes long.
struct MPEG1VIDEOINFO {
  VIDEOINFOHEADER hdr;
  DWORD dwStartTimeCode;  // 25 bits of the group-of-pictures time code
  DWORD cbSequenceHeader;
  BYTE bSequenceHeader[1];
};
static_assert(offsetof(MPEG1VIDEOINFO, bSequenceHeader) == 96);
inline constexpr size_t SIZE_MPEG1VIDEOINFO(const MPEG1VIDEOINFO* info) {
  return offsetof(MPEG1VIDEOINFO, bSequenceHeader) + info->cbSequenceHeader;
}

// dwProfile / dwLevel of MPEG2VIDEOINFO.
inline constexpr DWORD AM_MPEG2Profile_Simple = 1;
inline constexpr DWORD AM_MPEG2Profile_Main = 2;
inline constexpr DWORD AM_MPEG2Level_Low = 1;
inline constexpr DWORD AM_MPEG2Level_Main = 2;
inline constexpr DWORD AM_MPEG2Level_High1440 = 3;
inline constexpr DWORD AM_MPEG2Level_High = 4;

struct MPEG2VIDEOINFO {
  VIDEOINFOHEADER2 hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  DWORD dwProfile;
  DWORD dwLevel;
  DWORD dwFlags;
  DWORD dwSequenceHeader[1];  // the sequence header and extension bytes, cbSequenceHeader long
};
static_assert(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) == 132 && sizeof(MPEG2VIDEOINFO) == 136);
inline constexpr size_t SIZE_MPEG2VIDEOINFO(const MPEG2VIDEOINFO* info) {
  return offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + info->cbSequenceHeader;
}
inline const BYTE* MPEG2_SEQUENCE_INFO(const MPEG2VIDEOINFO* info) {
  return reinterpret_cast<const BYTE*>(info->dwSequenceHeader);
}

inline constexpr WORD WAVE_FORMAT_PCM = 0x0001;
inline constexpr WORD WAVE_FORMAT_MPEG = 0x0050;
inline constexpr WORD WAVE_FORMAT_MPEGLAYER3 = 0x0055;
inline constexpr WORD WAVE_FORMAT_DOLBY_AC3_SPDIF = 0x0092;

// The audio records are byte-packed, as on the platform (WAVEFORMATEX is 18 bytes).
#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // bytes of format-specific data after the record
};
static_assert(sizeof(WAVEFORMATEX) == 18);

// fwHeadLayer
inline constexpr WORD ACM_MPEG_LAYER1 = 0x0001;
inline constexpr WORD ACM_MPEG_LAYER2 = 0x0002;
inline constexpr WORD ACM_MPEG_LAYER3 = 0x0004;
// fwHeadMode
inline constexpr WORD ACM_MPEG_STEREO = 0x0001;
inline constexpr WORD ACM_MPEG_JOINTSTEREO = 0x0002;
inline constexpr WORD ACM_MPEG_DUALCHANNEL = 0x0004;
inline constexpr WORD ACM_MPEG_SINGLECHANNEL = 0x0008;
// fwHeadFlags
inline constexpr WORD ACM_MPEG_PRIVATEBIT = 0x0001;
inline constexpr WORD ACM_MPEG_COPYRIGHT = 0x0002;
inline constexpr WORD ACM_MPEG_ORIGINALHOME = 0x0004;
inline constexpr WORD ACM_MPEG_PROTECTIONBIT = 0x0008;
inline constexpr WORD ACM_MPEG_ID_MPEG1 = 0x0010;

struct MPEG1WAVEFORMAT {
  WAVEFORMATEX wfx;
  WORD fwHeadLayer;
  DWORD dwHeadBitrate;  // bit/s
  WORD fwHeadMode;
  WORD fwHeadModeExt;
  WORD wHeadEmphasis;
  WORD fwHeadFlags;
  DWORD dwPTSLow;
  DWORD dwPTSHigh;
};
static_assert(sizeof(MPEG1WAVEFORMAT) == 40);
#pragma pack(pop)

// The uncompressed picture formats that decoders offer and renderers take.
inline constexpr GUID MEDIASUBTYPE_RGB32 = MakeGuid("E436EB7E-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_RGB565 = MakeGuid("E436EB7B-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_RGB555 = MakeGuid("E436EB7C-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_YV12 = MakeGuid("32315659-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIASUBTYPE_I420 = MakeGuid("30323449-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIASUBTYPE_IYUV = MakeGuid("56555949-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIASUBTYPE_NV12 = MakeGuid("3231564E-0000-0010-8000-00AA00389B71");
// MPEG-1 audio as elementary payload (WAVE_FORMAT_MPEG in the FOURCC GUID).
inline constexpr GUID MEDIASUBTYPE_MPEG1AudioPayload = MakeGuid("00000050-0000-0010-8000-00AA00389B71");
// DV audio/video interleaved as one stream, and the DV type-1 AVI FOURCC.
inline constexpr DWORD FCC_dvsd = 0x64737664;  // 'dvsd'
inline constexpr DWORD FCC_iavs = 0x73766169;  // 'iavs'

// A FOURCC as the four characters in file order.
inline constexpr DWORD MakeFourCC(char a, char b, char c, char d) {
  return DWORD(BYTE(a)) | (DWORD(BYTE(b)) << 8) | (DWORD(BYTE(c)) << 16) | (DWORD(BYTE(d)) << 24);
}
