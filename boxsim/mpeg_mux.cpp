/*
 * Turns settings and a scene callback into a program stream, one 2048-byte pack at a time. Read
 * pulls packs from BuildPack, which retires decoded units, lets BuildDataPack carry the next bytes
 * of one track or falls back to padding, and then advances the clock. Elementary bytes are
 * produced on demand, as whole groups and whole audio frames, into the two tracks. The clock moves
 * once per pack built, so timing follows the pack count and not the sizes of the reads. Finish
 * builds the closing packs into a tail that Read then serves.
 */
#include "boxsim/mpeg_mux.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "boxsim/mpeg_audio.h"
#include "boxsim/mpeg_video.h"

namespace boxsim::mpeg {
namespace {

constexpr std::uint64_t kSystemClock = 27'000'000;
constexpr std::uint64_t kTimestampMask = (1ull << 33) - 1;
constexpr std::uint64_t kFirstDecode = 45000;            // 0.5 s, 90 kHz
constexpr std::uint64_t kLead = kSystemClock / 2;         // 0.5 s, 27 MHz
// Leaves 60 of the 2048 bytes for headers. An MPEG-2 video pack needs 33 (14 pack header, 9 packet
// header, 10 for time stamps), or 51 with the system header.
constexpr std::size_t kPayloadPerPack = 1988;             // for the mux rate's overhead
// A track whose decoder buffer has fewer free bytes than this waits for a later pack, which avoids
// packets of a few bytes.
constexpr std::size_t kMinPayload = 256;
constexpr std::size_t kCompactAt = 1 << 16;

constexpr std::uint8_t kVideoId = 0xE0;
constexpr std::uint8_t kAudioId = 0xC0;
constexpr std::uint8_t kPrivate1Id = 0xBD;
constexpr std::uint8_t kPaddingId = 0xBE;

struct Unit {
  std::uint64_t start = 0, anchor = 0, end = 0;  // stream offsets
  std::uint64_t pts = 0, dts = 0;                // 90 kHz
  std::uint64_t number = 0;
  bool groupStart = false;
};

// One elementary stream as the multiplexer sees it: the bytes produced so far that are not
// yet sent, and the access units not yet decoded.
struct Track {
  std::uint8_t streamId = 0;
  std::uint8_t subId = 0;        // private stream 1 sub-stream, 0 for none
  std::size_t stampRoom = 0;     // header bytes for PTS (and DTS)
  std::size_t subHeader = 0;     // sub-stream header bytes
  std::size_t align = 1;         // payload in multiples of
  bool bufferScale1024 = false;  // system header: bound in 1024-byte units, else 128
  unsigned bufferBound = 0;
  std::size_t bufferBytes() const { return bufferBound * (bufferScale1024 ? 1024u : 128u); }

  std::vector<std::uint8_t> data;  // stream bytes from `base`
  // Stream offset of data[0]. base <= sent <= produced() must hold, and offset x is found at
  // data[x - base].
  std::uint64_t base = 0;
  std::deque<Unit> units;
  std::uint64_t sent = 0;
  // Does not pass sent, because a unit is retired only once it is fully sent; sent - removed is
  // the fill of that buffer.
  std::uint64_t removed = 0;  // bytes the decoder has taken out of its buffer

  std::uint64_t produced() const { return base + data.size(); }
  void Append(const std::uint8_t* p, std::size_t n) { data.insert(data.end(), p, p + n); }
  void Compact() {
    const std::size_t gone = static_cast<std::size_t>(sent - base);
    if (gone < kCompactAt) return;
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(gone));
    base = sent;
  }
};

// Spreads 33 bits as 3, 15 and 15 over five bytes, each group closed by a marker bit, with the
// prefix in the top four bits. With prefix 2, 45000 becomes 21 00 03 5F 91.
void PutTimestamp(std::uint8_t* p, unsigned prefix, std::uint64_t ts) {
  ts &= kTimestampMask;
  p[0] = static_cast<std::uint8_t>(prefix << 4 | (ts >> 30 & 7) << 1 | 1);
  p[1] = static_cast<std::uint8_t>(ts >> 22);
  p[2] = static_cast<std::uint8_t>((ts >> 15 & 0x7F) << 1 | 1);
  p[3] = static_cast<std::uint8_t>(ts >> 7);
  p[4] = static_cast<std::uint8_t>((ts & 0x7F) << 1 | 1);
}

void PutStartCode(std::uint8_t* p, std::uint8_t id, std::size_t length) {
  p[0] = 0;
  p[1] = 0;
  p[2] = 1;
  p[3] = id;
  p[4] = static_cast<std::uint8_t>(length >> 8);
  p[5] = static_cast<std::uint8_t>(length);
}

class ProgramStream final : public CaptureSource {
 public:
  ProgramStream(const MpegSettings& s, SceneFn scene)
      : s_(s),
        sceneFn_(std::move(scene)),
        audio_(s.audioFormat == 1   ? AudioKind::Lpcm
               : s.audioFormat == 2 ? AudioKind::Ac3
                                    : AudioKind::LayerII,
               s.sampleRate, s.audioBitRate),
        bytesPerSecond_(static_cast<std::uint64_t>(s.muxRate) * 50) {
    VideoFormat vf;
    vf.mpeg2 = s.mpeg2;
    vf.width = s.width;
    vf.height = s.height;
    vf.is625 = s.is625;
    vf.bitRate = s.headerBitRate;
    vf.gopLength = s.gopLength;
    vf.referenceDistance = s.referenceDistance;
    format_ = vf;
    gop_ = BuildGop(vf);
    gops_.emplace_back(Scene{}, gop_);
    period_ = PicturePeriod(s.is625);
    // A B picture with display index d is coded at position d + 1 of its group, after the
    // reference it needs. The extra period makes its PTS equal to its DTS instead of one picture
    // too early.
    firstPresentation_ = kFirstDecode + (gop_.reordered ? period_ : 0);
    packHeader_ = s.mpeg2 ? 14 : 12;
    minPadding_ = s.mpeg2 ? 6 : 7;

    Track& v = tracks_[0];
    v.streamId = kVideoId;
    v.stampRoom = 10;
    v.bufferScale1024 = true;
    // Larger than the buffers the sequence headers state: 237568 against 229376 bytes for MPEG-2,
    // 47104 against 40960 for MPEG-1.
    v.bufferBound = s.mpeg2 ? 232 : 46;
    Track& a = tracks_[1];
    a.stampRoom = 5;
    if (audio_.kind() == AudioKind::LayerII) {
      a.streamId = kAudioId;
      a.bufferBound = 32;
    } else {
      a.streamId = kPrivate1Id;
      a.bufferScale1024 = true;
      a.bufferBound = 58;
      a.subId = audio_.kind() == AudioKind::Ac3 ? 0x80 : 0xA0;
      a.subHeader = audio_.kind() == AudioKind::Ac3 ? 4 : 7;
      // Four bytes are one pair of 16-bit samples, so no packet splits a pair.
      if (audio_.kind() == AudioKind::Lpcm) a.align = 4;
    }
    BuildSystemHeader();
    BuildPaddingPack();
    // The remainder is kept apart so that no fraction of a tick is lost. At 805650 bytes/s a pack
    // lasts 68635 ticks with 212250 left over.
    scrStep_ = kPackSize * kSystemClock / bytesPerSecond_;
    scrStepRest_ = kPackSize * kSystemClock % bytesPerSecond_;
  }

  // Serves the rest of pack_ first, then new packs or, after Finish, the tail. packPos_ ==
  // kPackSize means pack_ is used up, so a partly read pack is completed before the tail begins.
  void Read(std::uint8_t* out, std::size_t n) override {
    while (n > 0) {
      if (packPos_ == kPackSize && finished_) {
        const std::size_t k = static_cast<std::size_t>(
            std::min<std::uint64_t>(n, tail_.size() - tailPos_));
        std::memcpy(out, tail_.data() + tailPos_, k);
        tailPos_ += k;
        std::memset(out + k, 0, n - k);  // past the end of the stream
        return;
      }
      if (packPos_ == kPackSize) {
        if (n >= kPackSize) {
          BuildPack(out);
          out += kPackSize;
          n -= kPackSize;
          continue;
        }
        BuildPack(pack_.data());
        packPos_ = 0;
      }
      const std::size_t k = std::min(n, kPackSize - packPos_);
      std::memcpy(out, pack_.data() + packPos_, k);
      packPos_ += k;
      out += k;
      n -= k;
    }
  }

  double BytesPerSecond() const override { return static_cast<double>(bytesPerSecond_); }

  // The packs up to the one that holds byte `at` are the endless stream's; then the video
  // goes on to the end of the picture it is on and the audio to the end of its frame, the
  // video with a sequence end code; packs carry them out as the buffers allow, and the
  // program end code closes the stream.
  std::uint64_t Finish(std::uint64_t at) override {
    if (finished_) return length_;
    // Rounds up to whole packs, so at = 5000 gives 3, but does not go below the packs already
    // built, which cannot be taken back.
    const std::uint64_t normalPacks = std::max<std::uint64_t>((at + kPackSize - 1) / kPackSize, packs_);
    std::array<std::uint8_t, kPackSize> pack{};
    while (packs_ < normalPacks) {
      BuildPack(pack.data());
      tail_.insert(tail_.end(), pack.begin(), pack.end());
    }
    finishing_ = true;
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
      Track& t = tracks_[i];
      // The cut falls at the end of the unit that is partly sent. If sent lies on a unit boundary
      // nothing more is kept, and units not yet begun are dropped with their bytes.
      std::uint64_t stop = t.sent;
      for (const Unit& u : t.units)
        if (u.start < t.sent && u.end > t.sent) stop = u.end;
      t.data.resize(static_cast<std::size_t>(stop - t.base));
      while (!t.units.empty() && t.units.back().start >= stop) t.units.pop_back();
      if (i == 0) {
        constexpr std::uint8_t kSequenceEnd[] = {0x00, 0x00, 0x01, 0xB7};
        // These four bytes belong to no unit, so NextUnit gives null when only they are left.
        t.Append(kSequenceEnd, sizeof kSequenceEnd);
      }
    }
    // A pack may hold padding alone while the buffers are full; the clock still advances, units
    // are retired and room comes back.
    while (tracks_[0].sent < tracks_[0].produced() || tracks_[1].sent < tracks_[1].produced()) {
      BuildPack(pack.data());
      tail_.insert(tail_.end(), pack.begin(), pack.end());
    }
    constexpr std::uint8_t kProgramEnd[] = {0x00, 0x00, 0x01, 0xB9};
    tail_.insert(tail_.end(), kProgramEnd, kProgramEnd + sizeof kProgramEnd);
    finished_ = true;
    // The first term covers the packs built before the tail. With 10 packs, 4 of them in the tail,
    // this is 6 * 2048 + 4 * 2048 + 4 = 20484.
    length_ = (packs_ - (tail_.size() - sizeof kProgramEnd) / kPackSize) * kPackSize + tail_.size();
    return length_;
  }

 private:
  void BuildSystemHeader() {
    std::uint8_t* p = systemHeader_.data();
    PutStartCode(p, 0xBB, systemHeader_.size() - 6);
    const std::uint32_t rate = s_.muxRate;
    // The rate is split into 7, 8 and 7 bits beside the marker bits; SettingsFor caps it at 22
    // bits, so it fits.
    p[6] = static_cast<std::uint8_t>(0x80 | rate >> 15);
    p[7] = static_cast<std::uint8_t>(rate >> 7);
    p[8] = static_cast<std::uint8_t>((rate & 0x7F) << 1 | 1);
    p[9] = 1 << 2 | 1 << 1;  // one audio stream, fixed rate, not constrained
    p[10] = 0xE1;            // audio and video locked to the clock, one video stream
    p[11] = s_.mpeg2 ? 0x7F : 0xFF;
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
      const Track& t = tracks_[i];
      std::uint8_t* e = p + 12 + 3 * i;
      e[0] = t.streamId;
      // Two one bits, the scale bit and a 13-bit bound: MPEG-2 video gives E0 E0 E8, layer II
      // gives C0 C0 20.
      e[1] = static_cast<std::uint8_t>(0xC0 | (t.bufferScale1024 ? 0x20 : 0) | t.bufferBound >> 8);
      e[2] = static_cast<std::uint8_t>(t.bufferBound);
    }
  }

  void PutPackHeader(std::uint8_t* p) const {
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    p[3] = 0xBA;
    const std::uint32_t mux = s_.muxRate;
    if (s_.mpeg2) {
      // The clock goes out as a 90 kHz base and a remainder in 27 MHz ticks: 68635 gives base 228
      // and extension 235. MPEG-1 carries only the base.
      const std::uint64_t base = scr_ / 300 & kTimestampMask;
      const std::uint64_t ext = scr_ % 300;
      p[4] = static_cast<std::uint8_t>(0x44 | (base >> 30 & 7) << 3 | (base >> 28 & 3));
      p[5] = static_cast<std::uint8_t>(base >> 20);
      p[6] = static_cast<std::uint8_t>((base >> 15 & 0x1F) << 3 | 0x04 | (base >> 13 & 3));
      p[7] = static_cast<std::uint8_t>(base >> 5);
      p[8] = static_cast<std::uint8_t>((base & 0x1F) << 3 | 0x04 | (ext >> 7 & 3));
      p[9] = static_cast<std::uint8_t>((ext & 0x7F) << 1 | 1);
      p[10] = static_cast<std::uint8_t>(mux >> 14);
      p[11] = static_cast<std::uint8_t>(mux >> 6);
      p[12] = static_cast<std::uint8_t>((mux & 0x3F) << 2 | 3);
      p[13] = 0xF8;  // no pack stuffing
    } else {
      PutTimestamp(p + 4, 2, scr_ / 300);
      p[9] = static_cast<std::uint8_t>(0x80 | mux >> 15);
      p[10] = static_cast<std::uint8_t>(mux >> 7);
      p[11] = static_cast<std::uint8_t>((mux & 0x7F) << 1 | 1);
    }
  }

  // A padding packet filling `n` bytes (n >= minPadding_).
  void PutPadding(std::uint8_t* p, std::size_t n) const {
    PutStartCode(p, kPaddingId, n - 6);
    std::size_t at = 6;
    if (!s_.mpeg2) p[at++] = 0x0F;  // the MPEG-1 packet header without time stamps
    std::memset(p + at, 0xFF, n - at);
  }

  void BuildPaddingPack() {
    PutPackHeader(paddingPack_.data());
    PutPadding(paddingPack_.data() + packHeader_, kPackSize - packHeader_);
  }

  // --- the elementary streams ---

  // The group of pictures for the scene as the chips stand now (built once per scene).
  const GopTemplate& GopForScene() {
    // Sampled once per group, so a change of scene shows from the next group produced.
    // ProduceAudioFrame uses the same scene_, so the sound follows this sample too.
    if (sceneFn_) scene_ = sceneFn_();
    for (const auto& [scene, gop] : gops_)
      if (scene == scene_) return gop;
    // Drops the oldest entry after the first; the one for Scene{} stays. The reference returned
    // lasts only until the next call, which may move the entries.
    if (gops_.size() >= kMaxScenes) gops_.erase(gops_.begin() + 1);
    gops_.emplace_back(scene_, BuildGop(format_, scene_));
    return gops_.back().second;
  }

  void ProduceGroup() {
    Track& v = tracks_[0];
    const std::uint64_t at = v.produced();
    const std::uint64_t g = groups_++;
    const GopTemplate& gop = GopForScene();
    const std::uint64_t n = gop.pictures.size();
    v.Append(gop.bytes.data(), gop.bytes.size());
    const bool closed = s_.closedGopFreq == 0 || g % s_.closedGopFreq == 0;
    // Patches the copy in the track, not the cached template. The picture count g * n relies on
    // groups of equal length for every scene.
    PatchGopHeader(v.data.data() + (at - v.base) + gop.gopHeaderField, g * n, closed, s_.is625);
    for (std::size_t c = 0; c < gop.pictures.size(); ++c) {
      const CodedPicture& p = gop.pictures[c];
      Unit u;
      u.start = at + p.start;
      u.anchor = at + p.anchor;
      u.end = at + p.end;
      u.number = g * n + c;
      u.dts = kFirstDecode + u.number * period_;
      u.pts = firstPresentation_ + (g * n + p.displayIndex) * period_;
      u.groupStart = p.type == 'I';
      v.units.push_back(u);
    }
  }

  void ProduceAudioFrame() {
    Track& a = tracks_[1];
    const std::uint64_t k = audioFrames_++;
    const std::vector<std::uint8_t>& f = audio_.Frame(k, scene_);
    Unit u;
    u.start = u.anchor = a.produced();
    u.end = u.start + f.size();
    u.number = k;
    u.pts = u.dts = firstPresentation_ + audio_.Offset(k);
    a.Append(f.data(), f.size());
    a.units.push_back(u);
  }

  void EnsureAhead(std::size_t i, std::uint64_t upTo) {
    // The tracks have been cut to their last unit by then and must not grow again, or Finish would
    // not reach their end.
    if (finishing_) return;
    while (tracks_[i].produced() < upTo) {
      if (i == 0)
        ProduceGroup();
      else
        ProduceAudioFrame();
    }
  }

  // --- packs ---

  void AdvanceClock() {
    scr_ += scrStep_;
    scrRest_ += scrStepRest_;
    // Both remainders are below bytesPerSecond_, so one carry is enough. With 212250 left over per
    // pack at 805650 bytes/s, the fourth pack brings the first extra tick, and the clock does not
    // drift.
    if (scrRest_ >= bytesPerSecond_) {
      scrRest_ -= bytesPerSecond_;
      ++scr_;
    }
    ++packs_;
  }

  void BuildPack(std::uint8_t* dst) {
    for (Track& t : tracks_) {
      while (!t.units.empty() && t.units.front().end <= t.sent &&
             t.units.front().dts * 300 <= scr_) {
        t.removed = t.units.front().end;
        t.units.pop_front();
      }
    }
    if (!BuildDataPack(dst)) {
      std::memcpy(dst, paddingPack_.data(), kPackSize);
      PutPackHeader(dst);
      if (packs_ == 0) {
        // The first pack always names the streams.
        std::memcpy(dst + packHeader_, systemHeader_.data(), systemHeader_.size());
        PutPadding(dst + packHeader_ + systemHeader_.size(),
                   kPackSize - packHeader_ - systemHeader_.size());
      }
    }
    // Comes last, because the pack header and the schedule use the clock at the pack's start.
    AdvanceClock();
  }

  // Units are in stream order, so the first one that ends after sent holds the next byte to go
  // out.
  const Unit* NextUnit(const Track& t) const {
    for (const Unit& u : t.units)
      if (u.end > t.sent) return &u;
    return nullptr;
  }

  // Picks a track, sizes the payload, then writes. Each return of false comes before dst is
  // written and before sent moves, so the caller can fill the pack with padding.
  bool BuildDataPack(std::uint8_t* dst) {
    const std::size_t maxPayload = kPackSize - packHeader_;
    int chosen = -1;
    std::uint64_t due = 0;
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
      // A payload is shorter than maxPayload, so the units that can start in this packet exist
      // before they are searched. Video comes first, and its first group sets scene_ before the
      // first audio frame is made.
      EnsureAhead(i, tracks_[i].sent + maxPayload);
      const Track& t = tracks_[i];
      if (t.sent >= t.produced()) continue;
      const Unit* u = NextUnit(t);
      // Finishing, the rest goes out as soon as the buffer has room.
      const std::uint64_t dts = u ? u->dts : 0;
      // At clock 0 the first picture, which decodes at 45000 * 300 = 13500000, is just within the
      // lead.
      if (!finishing_ && dts * 300 > scr_ + kLead) continue;
      const std::uint64_t held = t.sent - t.removed;
      if (held + kMinPayload > t.bufferBytes()) continue;
      if (chosen < 0 || dts < due) {
        chosen = static_cast<int>(i);
        due = dts;
      }
    }
    if (chosen < 0) return false;
    Track& t = tracks_[static_cast<std::size_t>(chosen)];
    const Unit* first = NextUnit(t);
    const bool system = packs_ == 0 || (first && first->groupStart && first->start == t.sent);
    const std::size_t pesHeader = (s_.mpeg2 ? 9 : 6) + t.stampRoom + t.subHeader;
    std::size_t room = kPackSize - packHeader_ - (system ? systemHeader_.size() : 0) - pesHeader;
    std::size_t payload = static_cast<std::size_t>(std::min<std::uint64_t>(
        {room, t.bufferBytes() - (t.sent - t.removed), t.produced() - t.sent}));
    // A group of pictures starts a packet of its own.
    for (const Unit& u : t.units)
      if (u.groupStart && u.start > t.sent && u.start < t.sent + payload)
        payload = static_cast<std::size_t>(u.start - t.sent);
    payload -= payload % t.align;
    const std::size_t left = room - payload;
    // A gap too small for a padding packet is widened by shortening the payload. For LPCM in
    // MPEG-2, room 2013 and payload 2012 leave 1; the payload drops to 2007, then to 2004 for
    // alignment, and 9 bytes become padding.
    if (left > 0 && left < minPadding_) {
      if (payload <= minPadding_ - left) return false;
      payload -= minPadding_ - left;
      payload -= payload % t.align;
    }
    if (payload == 0) return false;

    // The first access unit that starts in the payload, and how many start there.
    const Unit* stamped = nullptr;
    std::size_t starts = 0;
    // Looks for anchors in [sent, sent + payload). A unit whose anchor went out in an earlier
    // packet is passed over, so it gets no second time stamp.
    for (const Unit& u : t.units) {
      if (u.anchor >= t.sent + payload) break;
      if (u.anchor < t.sent) continue;
      if (!stamped) stamped = &u;
      ++starts;
    }

    std::uint8_t* p = dst;
    PutPackHeader(p);
    p += packHeader_;
    if (system) {
      std::memcpy(p, systemHeader_.data(), systemHeader_.size());
      p += systemHeader_.size();
    }
    PutStartCode(p, t.streamId, pesHeader - 6 + payload);
    const bool withDts = stamped && stamped->dts != stamped->pts;
    const std::size_t stampBytes = !stamped ? 0 : withDts ? 10 : 5;
    if (s_.mpeg2) {
      p[6] = 0x80;
      p[7] = static_cast<std::uint8_t>(!stamped ? 0 : withDts ? 0xC0 : 0x80);
      // The header length is fixed, so the payload could be sized before the time stamps were
      // known; the unused part becomes stuffing.
      p[8] = static_cast<std::uint8_t>(t.stampRoom);
      std::uint8_t* ts = p + 9;
      if (stamped) PutTimestamp(ts, withDts ? 3 : 2, stamped->pts);
      if (withDts) PutTimestamp(ts + 5, 1, stamped->dts);
      std::memset(ts + stampBytes, 0xFF, t.stampRoom - stampBytes);
      p += 9 + t.stampRoom;
    } else {
      // Stuffing first, then the time stamps or the '0000 1111' byte.
      std::uint8_t* ts = p + 6;
      // Without a time stamp the 0x0F byte takes one place, so unstamped video has 9 stuffing
      // bytes before it.
      const std::size_t used = stamped ? stampBytes : 1;
      std::memset(ts, 0xFF, t.stampRoom - used);
      ts += t.stampRoom - used;
      if (!stamped) *ts = 0x0F;
      if (stamped) PutTimestamp(ts, withDts ? 3 : 2, stamped->pts);
      if (withDts) PutTimestamp(ts + 5, 1, stamped->dts);
      p += 6 + t.stampRoom;
    }
    if (t.subHeader) {
      // Counts from the last byte of the pointer field, so the byte after it is 1. A frame at the
      // start of the payload gives 1 for AC-3 and 4 for LPCM, whose header has three more bytes; 0
      // says that no frame starts here.
      const std::size_t pointer = stamped ? stamped->anchor - t.sent + (t.subHeader - 3) : 0;
      p[0] = t.subId;
      p[1] = static_cast<std::uint8_t>(starts);
      p[2] = static_cast<std::uint8_t>(pointer >> 8);
      p[3] = static_cast<std::uint8_t>(pointer);
      if (t.subHeader == 7) {
        const Unit* next = NextUnit(t);
        const std::uint64_t frame = stamped ? stamped->number : next ? next->number : 0;
        p[4] = static_cast<std::uint8_t>(frame % 20);
        const unsigned rate = audio_.sampleRate() == 44100 ? 2 : audio_.sampleRate() == 32000 ? 3 : 0;
        p[5] = static_cast<std::uint8_t>(rate << 4 | 1);  // 16 bits, two channels
        p[6] = 0x80;
      }
      p += t.subHeader;
    }
    // Must precede Compact, which may move the bytes and base.
    std::memcpy(p, t.data.data() + (t.sent - t.base), payload);
    p += payload;
    t.sent += payload;
    t.Compact();
    const std::size_t rest = kPackSize - static_cast<std::size_t>(p - dst);
    if (rest > 0) PutPadding(p, rest);
    return true;
  }

  static constexpr std::size_t kMaxScenes = 8;

  MpegSettings s_;
  SceneFn sceneFn_;
  Scene scene_;
  AudioFrames audio_;
  VideoFormat format_;
  GopTemplate gop_;  // of Scene{}: the group's structure, the same for every scene
  std::vector<std::pair<Scene, GopTemplate>> gops_;
  bool finishing_ = false, finished_ = false;
  std::vector<std::uint8_t> tail_;  // after Finish: the stream from the next pack to its end
  std::size_t tailPos_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t bytesPerSecond_;
  std::uint32_t period_ = 3600;
  std::uint64_t firstPresentation_ = kFirstDecode;
  std::size_t packHeader_ = 14;
  std::size_t minPadding_ = 6;
  std::array<Track, 2> tracks_;
  std::array<std::uint8_t, 18> systemHeader_{};
  std::array<std::uint8_t, kPackSize> paddingPack_{};
  std::array<std::uint8_t, kPackSize> pack_{};
  std::size_t packPos_ = kPackSize;
  std::uint64_t groups_ = 0;
  std::uint64_t audioFrames_ = 0;
  std::uint64_t packs_ = 0;
  std::uint64_t scr_ = 0;  // 27 MHz
  std::uint64_t scrRest_ = 0, scrStep_ = 0, scrStepRest_ = 0;
};

}  // namespace

MpegSettings SettingsFor(const EncoderConfig& c, bool is625) {
  MpegSettings s;
  s.mpeg2 = c.streamType != 1;
  s.is625 = is625;
  s.width = c.width != 0 ? c.width : s.mpeg2 ? 720 : 352;
  s.height = c.height != 0 ? c.height : (s.mpeg2 ? 2 : 1) * (is625 ? 288 : 240);
  // Within high level's picture, so that an intra picture fits the video buffer.
  s.width = std::min(s.width, 1920u);
  s.height = std::min(s.height, 1152u);
  s.videoBitRate = c.bitRate != 0 ? c.bitRate : s.mpeg2 ? 6'000'000 : 1'150'000;
  s.headerBitRate = c.vbr != 0 ? std::max(s.videoBitRate, c.peakBitRate) : s.videoBitRate;
  // Keeps display indices within the 10 bits of the picture header's temporal reference.
  s.gopLength = std::min(c.intraPictDistance != 0 ? c.intraPictDistance : 15u, 1023u);
  s.referenceDistance = std::min(c.referencePictDistance != 0 ? c.referencePictDistance : 3u,
                                 s.gopLength);
  s.closedGopFreq = c.closedGopFreq;
  s.audioFormat = c.audioFormat <= 2 ? c.audioFormat : 0;
  // Built only to learn the sample rate and bit rate that the frames will carry, which then enter
  // the mux rate.
  const AudioFrames audio(s.audioFormat == 1   ? AudioKind::Lpcm
                          : s.audioFormat == 2 ? AudioKind::Ac3
                                               : AudioKind::LayerII,
                          c.sampleRate, c.audioBitRate != 0 ? c.audioBitRate : 256000);
  s.sampleRate = audio.sampleRate();
  s.audioBitRate = audio.bitRate();
  const std::uint64_t bits = static_cast<std::uint64_t>(s.videoBitRate) + s.audioBitRate;
  // Rounds up to bytes here and to units of 50 below. 6256000 bit/s gives 805602 bytes/s, so
  // muxRate is 16113, which is 805650 bytes/s. The cap is the 22-bit rate field.
  const std::uint64_t bytes = (bits * kPackSize + 8 * kPayloadPerPack - 1) / (8 * kPayloadPerPack);
  s.muxRate = static_cast<std::uint32_t>(std::min<std::uint64_t>((bytes + 49) / 50, (1u << 22) - 1));
  return s;
}

}  // namespace boxsim::mpeg

namespace boxsim {

std::unique_ptr<CaptureSource> MakeMpegSource(const EncoderConfig& config, bool is625,
                                              SceneFn scene) {
  return std::make_unique<mpeg::ProgramStream>(mpeg::SettingsFor(config, is625), std::move(scene));
}

}  // namespace boxsim
