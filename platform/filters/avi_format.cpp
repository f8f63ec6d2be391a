/*
 * Translates between DirectShow media types and the stream descriptions of an AVI file, and
 * between header structs and their little-endian bytes. For writing, FormatOfMediaType turns a
 * media type into a handler, strf bytes and a scale/rate tick, and the Put functions append the
 * headers. For reading, the Parse functions fill the structs, and MediaTypeOfStream rebuilds a
 * media type from a stream header and its strf. The functions share no state, but each pair has to
 * agree on field order and on how a frame time becomes a tick.
 */
#include "platform/filters/avi_format.h"

#include "platform/dshow/uuids.h"
#include "platform/ks/ksmedia.h"

namespace plat::filters::avi {
namespace {

constexpr LONGLONG kUnitsPerSecond = 10'000'000;
// 1001/30000 s is 333666.67 units, rounded up here; TickOf also takes the truncated 333666.
constexpr LONGLONG kNtscFrame = 333667;
constexpr LONGLONG kPalFrame = 400000;
// A DV frame is 10 sequences of 150 blocks of 80 bytes for 525 lines, and 12 sequences for 625.
constexpr DWORD kDvFrame525 = 120000;
constexpr DWORD kDvFrame625 = 144000;

// The GUID of a FOURCC or wave format tag: XXXXXXXX-0000-0010-8000-00AA00389B71.
GUID FourCCGuid(DWORD fcc) {
  // The PCM subtype already has the common tail, so only Data1 changes; tag 1 gives
  // MEDIASUBTYPE_PCM itself.
  GUID g = MEDIASUBTYPE_PCM;
  g.Data1 = fcc;
  return g;
}

// The tick of a frame duration: the exact NTSC and PAL rates, else 100 ns ticks.
void TickOf(LONGLONG frame, DWORD* scale, DWORD* rate) {
  // A frame of 200000 units matches no special case and becomes 200000/10000000, or 50 frames a
  // second. Zero, negative and oversized durations fall back to the NTSC rate, so the rate is
  // never 0.
  if (frame == kNtscFrame || frame == kNtscFrame - 1) {
    *scale = 1001;
    *rate = 30000;
  } else if (frame == kPalFrame) {
    *scale = 1;
    *rate = 25;
  } else if (frame > 0 && frame < 0xFFFFFFFFLL) {
    *scale = static_cast<DWORD>(frame);
    *rate = static_cast<DWORD>(kUnitsPerSecond);
  } else {
    *scale = 1001;
    *rate = 30000;
  }
}

}  // namespace

void PutMainHeader(std::vector<BYTE>& b, const MainHeader& h) {
  for (DWORD v : {h.microSecPerFrame, h.maxBytesPerSec, h.paddingGranularity, h.flags, h.totalFrames,
                  h.initialFrames, h.streams, h.suggestedBufferSize, h.width, h.height})
    Put32(b, v);
  // Ten fields and these four reserved zeros make the 56 bytes of kAvihBytes.
  for (int i = 0; i < 4; ++i) Put32(b, 0);
}

// Appends 12 + 4 + 32 + 8 = 56 bytes, matching kStrhBytes; ParseStreamHeader reads the same
// offsets.
void PutStreamHeader(std::vector<BYTE>& b, const StreamHeader& h) {
  Put32(b, h.fccType);
  Put32(b, h.fccHandler);
  Put32(b, h.flags);
  Put16(b, h.priority);
  Put16(b, h.language);
  for (DWORD v : {h.initialFrames, h.scale, h.rate, h.start, h.length, h.suggestedBufferSize, h.quality,
                  h.sampleSize})
    Put32(b, v);
  for (short s : h.frame) Put16(b, static_cast<unsigned>(static_cast<unsigned short>(s)));
}

bool ParseMainHeader(const BYTE* p, std::size_t n, MainHeader* h) {
  // The ten fields take 40 bytes, so a header without the reserved tail still parses. On false, h
  // is untouched.
  if (n < 40) return false;
  DWORD* f[] = {&h->microSecPerFrame, &h->maxBytesPerSec, &h->paddingGranularity, &h->flags, &h->totalFrames,
                &h->initialFrames, &h->streams, &h->suggestedBufferSize, &h->width, &h->height};
  for (std::size_t i = 0; i < 10; ++i) *f[i] = Get32(p + 4 * i);
  return true;
}

bool ParseStreamHeader(const BYTE* p, std::size_t n, StreamHeader* h) {
  if (n < 48) return false;
  h->fccType = Get32(p);
  h->fccHandler = Get32(p + 4);
  h->flags = Get32(p + 8);
  h->priority = static_cast<WORD>(Get16(p + 12));
  h->language = static_cast<WORD>(Get16(p + 14));
  DWORD* f[] = {&h->initialFrames, &h->scale, &h->rate, &h->start, &h->length, &h->suggestedBufferSize,
                &h->quality, &h->sampleSize};
  for (std::size_t i = 0; i < 8; ++i) *f[i] = Get32(p + 16 + 4 * i);
  // The frame rectangle is optional: with 48 to 55 bytes, h->frame keeps what the caller had in
  // it.
  if (n >= 56)
    for (int i = 0; i < 4; ++i) h->frame[i] = static_cast<short>(Get16(p + 48 + 2 * i));
  return true;
}

LONGLONG UnitsPerTick(const StreamHeader& h) {
  if (h.rate == 0) return 0;
  // Multiplying first keeps precision and fits 64 bits for any scale. 1001 * 10000000 / 30000
  // truncates to 333666, which TickOf maps back to 1001/30000.
  return static_cast<LONGLONG>(h.scale) * kUnitsPerSecond / static_cast<LONGLONG>(h.rate);
}

bool FormatOfMediaType(const AM_MEDIA_TYPE& mt, StreamFormat* out) {
  *out = StreamFormat{};
  if (mt.majortype == MEDIATYPE_Interleaved && mt.formattype == FORMAT_DvInfo &&
      mt.cbFormat >= sizeof(DVINFO) && mt.pbFormat) {
    DVINFO info;
    std::memcpy(&info, mt.pbFormat, sizeof(info));
    // The video source pack's 50/60 bit (byte 2 of the pack's data, bit 5).
    const bool is625 = (info.dwDVVAuxSrc >> 16) & 0x20;
    out->fccType = kIavs;
    // Data1 holds the FOURCC, the reverse of FourCCGuid.
    out->fccHandler = mt.subtype.Data1;
    out->strf.assign(mt.pbFormat, mt.pbFormat + sizeof(DVINFO));
    TickOf(is625 ? kPalFrame : kNtscFrame, &out->scale, &out->rate);
    out->width = 720;
    out->height = is625 ? 576 : 480;
    return true;
  }
  if (mt.majortype == MEDIATYPE_Video && mt.formattype == FORMAT_VideoInfo &&
      mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat) {
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt.pbFormat, sizeof(vih));
    out->fccType = kVids;
    out->fccHandler = vih.bmiHeader.biCompression != BI_RGB ? vih.bmiHeader.biCompression : 0;
    // The strf starts at the bitmap header and runs to the end of the block, so codec data or a
    // palette goes along. The frame time ahead of it survives only as scale and rate.
    const BYTE* bmi = mt.pbFormat + offsetof(VIDEOINFOHEADER, bmiHeader);
    out->strf.assign(bmi, static_cast<const BYTE*>(mt.pbFormat + mt.cbFormat));
    TickOf(vih.AvgTimePerFrame, &out->scale, &out->rate);
    out->width = vih.bmiHeader.biWidth;
    // A negative height marks a top-down bitmap; the reported height is positive, while the strf
    // keeps the sign.
    out->height = vih.bmiHeader.biHeight < 0 ? -vih.bmiHeader.biHeight : vih.bmiHeader.biHeight;
    return true;
  }
  if (mt.majortype == MEDIATYPE_Audio && mt.formattype == FORMAT_WaveFormatEx &&
      mt.cbFormat >= 16 && mt.pbFormat) {
    WAVEFORMATEX wfx{};
    std::memcpy(&wfx, mt.pbFormat, mt.cbFormat < sizeof(wfx) ? mt.cbFormat : sizeof(wfx));
    // These become scale, rate and sample size, so a zero would leave the stream without a usable
    // tick.
    if (wfx.nBlockAlign == 0 || wfx.nAvgBytesPerSec == 0) return false;
    out->fccType = kAuds;
    out->fccHandler = 0;
    // With cbSize 22 this is 18 + 22 = 40 bytes; a block too short to hold cbSize is cut to 16.
    // The clamp below stops a false cbSize from reading past the block.
    std::size_t n = mt.cbFormat >= sizeof(WAVEFORMATEX) ? sizeof(WAVEFORMATEX) + wfx.cbSize : 16;
    if (n > mt.cbFormat) n = mt.cbFormat;
    out->strf.assign(mt.pbFormat, mt.pbFormat + n);
    // For 16-bit stereo at 44100 Hz, 4/176400 makes one tick one PCM frame.
    out->scale = wfx.nBlockAlign;
    out->rate = wfx.nAvgBytesPerSec;
    out->sampleSize = wfx.nBlockAlign;
    return true;
  }
  return false;
}

bool MediaTypeOfStream(const StreamHeader& h, const BYTE* strf, std::size_t n, CMediaType* mt) {
  mt->InitMediaType();
  if (h.fccType == kIavs) {
    DVINFO info{};
    // A short strf leaves the rest zero, and without the 50/60 bit the stream counts as 525 lines.
    std::memcpy(&info, strf, n < sizeof(info) ? n : sizeof(info));
    const bool is625 = (info.dwDVVAuxSrc >> 16) & 0x20;
    mt->majortype = MEDIATYPE_Interleaved;
    mt->subtype = FourCCGuid(h.fccHandler ? h.fccHandler : FCC_dvsd);
    mt->formattype = FORMAT_DvInfo;
    mt->bFixedSizeSamples = TRUE;
    mt->lSampleSize = h.suggestedBufferSize ? h.suggestedBufferSize : (is625 ? kDvFrame625 : kDvFrame525);
    mt->SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof(info));
    return true;
  }
  if (h.fccType == kVids) {
    if (n < sizeof(BITMAPINFOHEADER)) return false;
    BITMAPINFOHEADER bmi;
    std::memcpy(&bmi, strf, sizeof(bmi));
    // Puts back the part of VIDEOINFOHEADER that the file does not store: 48 bytes ahead of the
    // strf, so a 40-byte strf gives 88.
    BYTE* f = mt->AllocFormatBuffer(static_cast<ULONG>(offsetof(VIDEOINFOHEADER, bmiHeader) + n));
    if (!f) return false;
    std::memset(f, 0, offsetof(VIDEOINFOHEADER, bmiHeader));
    std::memcpy(f + offsetof(VIDEOINFOHEADER, bmiHeader), strf, n);
    const LONGLONG frame = UnitsPerTick(h);
    std::memcpy(f + offsetof(VIDEOINFOHEADER, AvgTimePerFrame), &frame, sizeof(frame));
    mt->majortype = MEDIATYPE_Video;
    if (bmi.biCompression != BI_RGB)
      mt->subtype = FourCCGuid(bmi.biCompression);
    else
      mt->subtype = bmi.biBitCount == 32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24;
    mt->formattype = FORMAT_VideoInfo;
    mt->bFixedSizeSamples = bmi.biCompression == BI_RGB;
    // DV frames are coded independently, so dvsd is compressed but needs no earlier frame.
    mt->bTemporalCompression = bmi.biCompression != BI_RGB && bmi.biCompression != FCC_dvsd;
    mt->lSampleSize = bmi.biSizeImage;
    return true;
  }
  if (h.fccType == kAuds) {
    if (n < 16) return false;
    WAVEFORMATEX wfx{};
    std::memcpy(&wfx, strf, n < sizeof(wfx) ? n : sizeof(wfx));
    // With 17 bytes the copy fills half of cbSize, so it is cleared.
    if (n < sizeof(wfx)) wfx.cbSize = 0;
    std::size_t extra = n > sizeof(wfx) ? n - sizeof(wfx) : 0;
    // A cbSize of 22 with only 10 bytes behind the header becomes 10, which bounds the copy below.
    if (extra < wfx.cbSize) wfx.cbSize = static_cast<WORD>(extra);
    // The block has at least 18 bytes even for a 16-byte strf, as the audio renderer's
    // CheckMediaType requires.
    BYTE* f = mt->AllocFormatBuffer(static_cast<ULONG>(sizeof(wfx) + wfx.cbSize));
    if (!f) return false;
    std::memcpy(f, &wfx, sizeof(wfx));
    if (wfx.cbSize) std::memcpy(f + sizeof(wfx), strf + sizeof(wfx), wfx.cbSize);
    mt->majortype = MEDIATYPE_Audio;
    mt->subtype = FourCCGuid(wfx.wFormatTag);
    mt->formattype = FORMAT_WaveFormatEx;
    mt->bFixedSizeSamples = TRUE;
    mt->lSampleSize = wfx.nBlockAlign ? wfx.nBlockAlign : 1;
    return true;
  }
  return false;
}

}  // namespace plat::filters::avi
