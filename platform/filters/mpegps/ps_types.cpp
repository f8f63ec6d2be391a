/*
 * Turns the packets a parser reports into a description of a program stream, and that description
 * into DirectShow media types. Head bytes give the first pack and, per stream, a capped run of
 * payload with its first PTS; tail bytes give only the latest clock value, so a length can be
 * worked out from the two. StreamMediaType then looks for a codec header in the kept payload and
 * hands it to the builder for that codec. Each builder empties the caller's type first and reports
 * a failed format allocation as E_OUTOFMEMORY.
 */
#include "platform/filters/mpegps/ps_types.h"

#include <algorithm>
#include <cstring>

#include "platform/dshow/mediaformats.h"
#include "platform/dshow/uuids.h"

namespace plat::mpegps {

// The masked difference is read as a signed 33-bit number, so a wrap of the clock counts as a
// small step forward. From 2^33 - 100 to 50 gives 150; from 150 to 50 gives 2^33 - 100, which is
// at least 2^32 and so becomes -100.
std::int64_t TicksBetween(std::uint64_t from, std::uint64_t to) {
  std::uint64_t d = (to - from) & kTimestampMask;
  return d >= (1ull << 32) ? static_cast<std::int64_t>(d) - static_cast<std::int64_t>(1ull << 33)
                           : static_cast<std::int64_t>(d);
}

void StreamProbe::Head(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  // Set before Feed, because the parser calls back into OnPack and OnPes and both branch on it.
  // Earlier findings are not cleared: a second call adds to them.
  tail_ = false;
  parser_.Reset(offset);
  parser_.Feed(bytes.data(), bytes.size());
}

void StreamProbe::Tail(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  tail_ = true;
  parser_.Reset(offset);
  parser_.Feed(bytes.data(), bytes.size());
}

void StreamProbe::OnPack(const PackInfo& pack) {
  if (!tail_) {
    if (!firstPack_) firstPack_ = pack;
    return;
  }
  // The SCR counts at 27 MHz; 27,000,000 / 300 = 90,000 puts it on the scale of the PTS. Both
  // compete for lastTime_, which only moves forward on the wrapping clock.
  const std::uint64_t scr = pack.scr / 300;
  if (!lastTime_ || TicksBetween(*lastTime_, scr) > 0) lastTime_ = scr;
}

void StreamProbe::OnPes(const PesPacket& pes) {
  if (tail_) {
    if (pes.pts && (!lastTime_ || TicksBetween(*lastTime_, *pes.pts) > 0)) lastTime_ = *pes.pts;
    return;
  }
  // Packets ahead of the first pack header are ignored, so no stream is listed unless found() is
  // true.
  if (!firstPack_ || pes.streamId == kPaddingStream) return;
  // A stream is known by both ids, since several sub-streams share the one id of private stream 1.
  auto it = std::find_if(streams_.begin(), streams_.end(), [&](const ProbedStream& s) {
    return s.streamId == pes.streamId && s.subStream == pes.subStream;
  });
  if (it == streams_.end()) {
    streams_.push_back(ProbedStream{pes.streamId, pes.subStream, {}, {}});
    it = streams_.end() - 1;
  }
  if (!it->firstPts && pes.pts) it->firstPts = pes.pts;
  std::span<const std::uint8_t> payload = pes.payload;
  // Private stream 1 carries a sub-stream header: id, frame count, first access unit pointer.
  if (pes.streamId == kPrivateStream1) payload = payload.size() >= 4 ? payload.subspan(4) : payload.subspan(0, 0);
  // The inner min keeps the unsigned subtraction from wrapping. With 16,000 bytes kept, room is
  // 384, so a payload of 2,000 adds only its first 384 bytes.
  const std::size_t room = kProbeBytesPerStream - std::min(kProbeBytesPerStream, it->head.size());
  const std::size_t n = std::min(room, payload.size());
  it->head.insert(it->head.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n));
}

const ProbedStream* StreamProbe::Video() const {
  // Order of appearance decides, not the lowest id. The pointer refers into streams_ and is good
  // only until another Head call adds a stream.
  for (const auto& s : streams_)
    if ((s.streamId & 0xF0) == 0xE0) return &s;
  return nullptr;
}

const ProbedStream* StreamProbe::Audio() const {
  for (const auto& s : streams_) {
    if ((s.streamId & 0xE0) == 0xC0) return &s;
    // The mask keeps the low three bits free: 0x87 gives 0x80 and matches, 0x88 does not. AC-3
    // that appears before MPEG audio wins.
    if (s.streamId == kPrivateStream1 && (s.subStream & 0xF8) == 0x80) return &s;
  }
  return nullptr;
}

namespace {
// `mt` emptied for a new type (its old format block freed).
void Fresh(CMediaType* mt) {
  // Must come first: InitMediaType zeroes the structure and would lose the pointer to the old
  // format block.
  FreeMediaType(*mt);
  mt->InitMediaType();
}
}  // namespace

// The subtype and format type are set last, so after E_OUTOFMEMORY `mt` holds only the major type
// and the sample flags.
HRESULT VideoMediaType(const VideoSequence& seq, CMediaType* mt) {
  Fresh(mt);
  mt->SetType(&MEDIATYPE_Video);
  mt->SetTemporalCompression(FALSE);
  mt->SetVariableSize();
  const std::int64_t period = FramePeriod(seq.frameRateCode);
  // MPEG-1 and MPEG-2 format blocks use different header structures with these fields in common,
  // so the fields are passed one by one by reference.
  auto fillHeader = [&](RECT& src, RECT& dst, DWORD& bitRate, REFERENCE_TIME& perFrame, BITMAPINFOHEADER& bmi) {
    src = RECT{0, 0, static_cast<LONG>(seq.width), static_cast<LONG>(seq.height)};
    dst = src;
    bitRate = seq.bitRate;
    perFrame = period;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = static_cast<LONG>(seq.width);
    bmi.biHeight = static_cast<LONG>(seq.height);
  };
  if (seq.mpeg2) {
    // The structure ends in a placeholder array, so the size is counted from that array's offset:
    // a 140-byte sequence header needs the offset plus 140.
    const ULONG size = static_cast<ULONG>(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + seq.bytes.size());
    BYTE* block = mt->AllocFormatBuffer(size);
    if (!block) return E_OUTOFMEMORY;
    // Fields not filled in below, such as the start time code, must read as zero; the allocation
    // does not clear them.
    std::memset(block, 0, size);
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block);
    fillHeader(info->hdr.rcSource, info->hdr.rcTarget, info->hdr.dwBitRate, info->hdr.AvgTimePerFrame,
               info->hdr.bmiHeader);
    // aspect_ratio_information of MPEG-2 is the display's shape.
    static constexpr DWORD kAspect[][2] = {{0, 0}, {0, 0}, {4, 3}, {16, 9}, {221, 100}};
    // Code 3 gives 16:9. Others, such as 1 for square samples, take the picture's own shape: 720
    // by 480 gives 720:480.
    if (seq.aspect >= 2 && seq.aspect <= 4) {
      info->hdr.dwPictAspectRatioX = kAspect[seq.aspect][0];
      info->hdr.dwPictAspectRatioY = kAspect[seq.aspect][1];
    } else {
      info->hdr.dwPictAspectRatioX = seq.width;
      info->hdr.dwPictAspectRatioY = seq.height;
    }
    info->cbSequenceHeader = static_cast<DWORD>(seq.bytes.size());
    // The shift binds before the mask: 0x48 gives profile 4 (main) and level 8 (main). Values not
    // in the lists below pass through as they are.
    const unsigned profile = seq.profileLevel >> 4 & 7;
    const unsigned level = seq.profileLevel & 0x0F;
    // profile_and_level_indication: profile 5 simple, 4 main; level 10 low, 8 main, 6 high-1440, 4 high.
    info->dwProfile = profile == 5 ? AM_MPEG2Profile_Simple : profile == 4 ? AM_MPEG2Profile_Main : profile;
    info->dwLevel = level == 10 ? AM_MPEG2Level_Low
                    : level == 8 ? AM_MPEG2Level_Main
                    : level == 6 ? AM_MPEG2Level_High1440
                    : level == 4 ? AM_MPEG2Level_High
                                 : level;
    if (!seq.bytes.empty())
      std::memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), seq.bytes.data(), seq.bytes.size());
    mt->SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    mt->SetFormatType(&FORMAT_MPEG2Video);
  } else {
    const ULONG size = static_cast<ULONG>(offsetof(MPEG1VIDEOINFO, bSequenceHeader) + seq.bytes.size());
    BYTE* block = mt->AllocFormatBuffer(size);
    if (!block) return E_OUTOFMEMORY;
    std::memset(block, 0, size);
    auto* info = reinterpret_cast<MPEG1VIDEOINFO*>(block);
    fillHeader(info->hdr.rcSource, info->hdr.rcTarget, info->hdr.dwBitRate, info->hdr.AvgTimePerFrame,
               info->hdr.bmiHeader);
    info->cbSequenceHeader = static_cast<DWORD>(seq.bytes.size());
    if (!seq.bytes.empty())
      std::memcpy(block + offsetof(MPEG1VIDEOINFO, bSequenceHeader), seq.bytes.data(), seq.bytes.size());
    mt->SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
    mt->SetFormatType(&FORMAT_MPEGVideo);
  }
  return S_OK;
}

HRESULT MpegAudioMediaType(const MpegAudioHeader& h, bool programStream, CMediaType* mt) {
  Fresh(mt);
  mt->SetType(&MEDIATYPE_Audio);
  mt->SetSubtype(programStream ? &MEDIASUBTYPE_MPEG2_AUDIO : &MEDIASUBTYPE_MPEG1AudioPayload);
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  mt->SetSampleSize(1);
  MPEG1WAVEFORMAT w{};
  w.wfx.wFormatTag = WAVE_FORMAT_MPEG;
  w.wfx.nChannels = static_cast<WORD>(h.channels());
  w.wfx.nSamplesPerSec = h.sampleRate;
  w.wfx.nAvgBytesPerSec = h.bitRate / 8;
  // Layer I frames are 384 samples long, II and III 1152.
  const unsigned samples = h.layer == 1 ? 384 : 1152;
  // Average frame length in bytes, rounded down: layer II at 256,000 bit/s and 48,000 Hz gives
  // 1152 * 32,000 / 48,000 = 768. A zero rate gives 1 instead of a division by zero.
  w.wfx.nBlockAlign = static_cast<WORD>(h.sampleRate ? samples * (h.bitRate / 8) / h.sampleRate : 1);
  // cbSize counts only the bytes that follow the plain WAVEFORMATEX.
  w.wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
  w.fwHeadLayer = h.layer == 1 ? ACM_MPEG_LAYER1 : h.layer == 2 ? ACM_MPEG_LAYER2 : ACM_MPEG_LAYER3;
  w.dwHeadBitrate = h.bitRate;
  static constexpr WORD kModes[] = {ACM_MPEG_STEREO, ACM_MPEG_JOINTSTEREO, ACM_MPEG_DUALCHANNEL,
                                    ACM_MPEG_SINGLECHANNEL};
  // The table follows the order of the header's two mode bits, and the mask keeps the index inside
  // it.
  w.fwHeadMode = kModes[h.mode & 3];
  // The field is a set of flags, so a mode extension of 2 becomes bit 2, value 4. The emphasis
  // below is a number counted from 1, hence the + 1.
  w.fwHeadModeExt = static_cast<WORD>(1u << h.modeExt);
  w.wHeadEmphasis = static_cast<WORD>(h.emphasis + 1);
  w.fwHeadFlags = static_cast<WORD>((h.privateBit ? ACM_MPEG_PRIVATEBIT : 0) | (h.copyright ? ACM_MPEG_COPYRIGHT : 0) |
                                    (h.original ? ACM_MPEG_ORIGINALHOME : 0) |
                                    (h.protection ? ACM_MPEG_PROTECTIONBIT : 0) | (h.mpeg1 ? ACM_MPEG_ID_MPEG1 : 0));
  return mt->SetFormat(reinterpret_cast<const BYTE*>(&w), sizeof w) ? S_OK : E_OUTOFMEMORY;
}

// The subtype alone identifies the codec here: the format is a bare WAVEFORMATEX whose tag and
// cbSize stay 0.
HRESULT Ac3MediaType(const Ac3Header& h, CMediaType* mt) {
  Fresh(mt);
  mt->SetType(&MEDIATYPE_Audio);
  mt->SetSubtype(&MEDIASUBTYPE_DOLBY_AC3);
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  mt->SetSampleSize(1);
  WAVEFORMATEX w{};
  w.nChannels = static_cast<WORD>(h.channels);
  w.nSamplesPerSec = h.sampleRate;
  w.nAvgBytesPerSec = h.bitRate / 8;
  w.nBlockAlign = 1536;
  return mt->SetFormat(reinterpret_cast<const BYTE*>(&w), sizeof w) ? S_OK : E_OUTOFMEMORY;
}

// Branches on the same id tests as Video() and Audio(), so a stream from either reaches a builder.
// Other streams also end in E_FAIL, and `programStream` matters to MPEG audio only.
HRESULT StreamMediaType(const ProbedStream& s, bool programStream, CMediaType* mt) {
  if ((s.streamId & 0xF0) == 0xE0) {
    auto seq = FindSequenceHeader(s.head);
    return seq ? VideoMediaType(*seq, mt) : E_FAIL;
  }
  if ((s.streamId & 0xE0) == 0xC0) {
    auto h = FindMpegAudioHeader(s.head);
    return h ? MpegAudioMediaType(*h, programStream, mt) : E_FAIL;
  }
  if (s.streamId == kPrivateStream1 && (s.subStream & 0xF8) == 0x80) {
    auto h = FindAc3Header(s.head);
    return h ? Ac3MediaType(*h, mt) : E_FAIL;
  }
  return E_FAIL;
}

}  // namespace plat::mpegps
