/*
 * Cuts an MPEG program stream that arrives in chunks of any size into pack headers and PES
 * packets, and reads stream parameters from MPEG video, MPEG audio and AC-3 data. Feed appends to
 * buffer_ and calls Resync or ParseUnit, depending on synced_; each returns the bytes it used,
 * with 0 meaning that more data is needed. Results go to sink_, with positions counted from
 * offset_, the stream position of the first buffered byte. Call Reset before feeding bytes that do
 * not continue the earlier ones. The Find functions keep no state and return the first header that
 * passes their checks.
 */
#include "platform/filters/mpegps/ps_parser.h"

#include <algorithm>
#include <cstring>

namespace plat::mpegps {
namespace {

// What the parser keeps at most while it waits for the rest of a packet (a PES packet is at
// most 6 + 65535 bytes).
constexpr std::size_t kCompactAt = 1 << 16;

bool IsStartCode(const std::uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// Stream ids whose packets carry no PES header extension.
bool HasNoPesHeader(std::uint8_t id) {
  // For these the payload starts right after the 6 bytes of start code and length, so
  // ParsePesPacket must not read header flags from it.
  return id == 0xBC || id == kPaddingStream || id == 0xBF || id == 0xF0 || id == 0xF1 ||
         id == 0xF2 || id == 0xF8 || id == 0xFF;
}

}  // namespace

// Joins 3 + 8 + 7 + 8 + 7 = 33 bits and steps over the marker bits unchecked. The bytes 21 00 05
// BF 21 (hex) give 65536 + 24448 + 16 = 90000, one second of the 90 kHz clock.
std::uint64_t ReadTimestamp(const std::uint8_t* p) {
  return (std::uint64_t{p[0]} >> 1 & 7) << 30 | std::uint64_t{p[1]} << 22 |
         (std::uint64_t{p[2]} >> 1) << 15 | std::uint64_t{p[3]} << 7 | std::uint64_t{p[4]} >> 1;
}

// Returns -1 when more bytes are needed, 0 when this is no pack header, and otherwise its length.
// That length may exceed `n`, because stuffing is counted but not waited for.
int PackHeaderLength(const std::uint8_t* p, std::size_t n, PackInfo* info) {
  if (n < 5) return -1;
  if (!IsStartCode(p) || p[3] != kPackStart) return 0;
  if ((p[4] & 0xC0) == 0x40) {
    if (n < 14) return -1;
    // '01', markers after each SCR part, after the extension and the mux rate.
    if ((p[4] & 0x04) == 0 || (p[6] & 0x04) == 0 || (p[8] & 0x04) == 0 || (p[9] & 1) == 0 ||
        (p[12] & 3) != 3)
      return 0;
    const std::uint64_t base = (std::uint64_t{p[4]} >> 3 & 7) << 30 | (std::uint64_t{p[4]} & 3) << 28 |
                               std::uint64_t{p[5]} << 20 | (std::uint64_t{p[6]} >> 3) << 15 |
                               (std::uint64_t{p[6]} & 3) << 13 | std::uint64_t{p[7]} << 5 |
                               std::uint64_t{p[8]} >> 3;
    const std::uint64_t ext = (std::uint64_t{p[8]} & 3) << 7 | std::uint64_t{p[9]} >> 1;
    if (info) {
      info->mpeg2 = true;
      // In 27 MHz ticks: a base of 90000 with extension 0 gives 27,000,000, one second. The MPEG-1
      // branch multiplies by 300 as well, so both kinds share one scale.
      info->scr = base * 300 + ext;
      info->muxRate = std::uint32_t{p[10]} << 14 | std::uint32_t{p[11]} << 6 | std::uint32_t{p[12]} >> 2;
    }
    // The low three bits count stuffing bytes, so the header is 14 to 21 bytes long.
    return 14 + (p[13] & 7);
  }
  if ((p[4] & 0xF1) == 0x21) {
    if (n < 12) return -1;
    if ((p[6] & 1) == 0 || (p[8] & 1) == 0 || (p[9] & 0x80) == 0 || (p[11] & 1) == 0) return 0;
    if (info) {
      info->mpeg2 = false;
      info->scr = ReadTimestamp(p + 4) * 300;
      info->muxRate = (std::uint32_t{p[9]} & 0x7F) << 15 | std::uint32_t{p[10]} << 7 | std::uint32_t{p[11]} >> 1;
    }
    return 12;
  }
  return 0;
}

// Expects one whole packet of `n` bytes starting at its start code. `packet` and `payload` are
// views into the caller's memory; Feed erases its buffer afterwards, so a sink must copy what it
// wants to keep. After false, `pes` may be partly filled.
bool ParsePesPacket(const std::uint8_t* p, std::size_t n, PesPacket* pes) {
  if (n < 6) return false;
  pes->streamId = p[3];
  pes->packet = std::span(p, n);
  pes->pts.reset();
  pes->dts.reset();
  pes->subStream = -1;
  std::size_t at = 6;
  if (!HasNoPesHeader(p[3])) {
    if (n >= 9 && (p[6] & 0xC0) == 0x80) {
      const std::uint8_t flags = p[7];
      // p[8] is the length of the rest of the header, so unread optional fields and stuffing are
      // passed over: a value of 10 puts the payload at 19.
      at = 9 + std::size_t{p[8]};
      if (at > n) return false;
      const unsigned stamps = flags >> 6;
      // The two flag bits mean no stamps (0), PTS only (2) or PTS and DTS (3); 1 is not allowed.
      // Each stamp needs 5 bytes inside the declared header length, which already fits in the
      // packet.
      if (stamps == 1) return false;
      if (stamps >= 2) {
        if (p[8] < 5) return false;
        pes->pts = ReadTimestamp(p + 9);
      }
      if (stamps == 3) {
        if (p[8] < 10) return false;
        pes->dts = ReadTimestamp(p + 14);
      }
    } else {
      // MPEG-1: stuffing, the STD buffer field, then the time stamps or '0000 1111'.
      int stuffing = 0;
      while (at < n && p[at] == 0xFF) {
        // Up to 16 stuffing bytes are accepted; the 17th rejects the packet.
        if (++stuffing > 16) return false;
        ++at;
      }
      if (at < n && (p[at] & 0xC0) == 0x40) at += 2;
      if (at >= n) return false;
      if ((p[at] & 0xF0) == 0x20) {
        if (at + 5 > n) return false;
        pes->pts = ReadTimestamp(p + at);
        at += 5;
      } else if ((p[at] & 0xF0) == 0x30) {
        if (at + 10 > n) return false;
        pes->pts = ReadTimestamp(p + at);
        pes->dts = ReadTimestamp(p + at + 5);
        at += 10;
      } else if (p[at] == 0x0F) {
        at += 1;
      } else {
        return false;
      }
    }
  }
  pes->payload = std::span(p + at, n - at);
  // An empty payload leaves subStream at -1.
  if (pes->streamId == kPrivateStream1 && !pes->payload.empty()) pes->subStream = pes->payload[0];
  return true;
}

void Parser::Reset(std::uint64_t offset) {
  buffer_.clear();
  offset_ = offset;
  synced_ = false;
  packs_ = 0;
  skipped_ = 0;
}

void Parser::Feed(const std::uint8_t* data, std::size_t size) {
  buffer_.insert(buffer_.end(), data, data + size);
  std::size_t pos = 0;
  for (;;) {
    // A zero ends the loop and leaves the rest in the buffer for the next Feed.
    const std::size_t used = synced_ ? ParseUnit(pos) : Resync(pos);
    if (used == 0) break;
    pos += used;
  }
  if (pos > 0) {
    // Erased once after the loop, not per unit: until then `pos` indexes the buffer and offset_ +
    // pos is the stream position reported to the sink.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
    offset_ += pos;
  }
  // Gives memory back after a large chunk: above 262144 bytes of capacity with fewer than 65536 in
  // use.
  if (buffer_.capacity() > 4 * kCompactAt && buffer_.size() < kCompactAt) buffer_.shrink_to_fit();
}

std::size_t Parser::Resync(std::size_t pos) {
  const std::size_t n = buffer_.size() - pos;
  const std::uint8_t* p = buffer_.data() + pos;
  for (std::size_t i = 0; i + 4 <= n; ++i) {
    if (!IsStartCode(p + i) || p[i + 3] != kPackStart) continue;
    const int len = PackHeaderLength(p + i, n - i, nullptr);
    if (len < 0) {
      // Perhaps a pack header: keep it for the next bytes.
      if (i > 0) {
        skipped_ += i;
        sink_->OnSkipped(offset_ + pos, offset_ + pos + i);
      }
      return i;
    }
    if (len == 0) continue;
    if (i > 0) {
      skipped_ += i;
      sink_->OnSkipped(offset_ + pos, offset_ + pos + i);
    }
    synced_ = true;
    // With bytes skipped, the pack itself is parsed on Feed's next turn. At i == 0 it must be
    // parsed now, since returning 0 would mean waiting for data.
    return i > 0 ? i : ParseUnit(pos);
  }
  // Keep the last three bytes: they may begin a start code.
  const std::size_t drop = n > 3 ? n - 3 : 0;
  if (drop > 0) {
    skipped_ += drop;
    sink_->OnSkipped(offset_ + pos, offset_ + pos + drop);
  }
  return drop;
}

std::size_t Parser::ParseUnit(std::size_t pos) {
  const std::size_t n = buffer_.size() - pos;
  const std::uint8_t* p = buffer_.data() + pos;
  if (n < 4) return 0;
  // Either no start code or one below the system codes: the position is lost, so the search for a
  // pack header begins again from here.
  if (!IsStartCode(p) || p[3] < kProgramEnd) {
    synced_ = false;
    return Resync(pos);
  }
  const std::uint8_t code = p[3];
  if (code == kProgramEnd) return 4;
  if (code == kPackStart) {
    PackInfo info;
    const int len = PackHeaderLength(p, n, &info);
    if (len < 0) return 0;
    if (len == 0) {
      synced_ = false;
      // Not a pack header after all: step over its start code.
      skipped_ += 4;
      sink_->OnSkipped(offset_ + pos, offset_ + pos + 4);
      return 4;
    }
    // The header is valid, but its stuffing has not all arrived.
    if (n < static_cast<std::size_t>(len)) return 0;
    info.offset = offset_ + pos;
    ++packs_;
    sink_->OnPack(info);
    return static_cast<std::size_t>(len);
  }
  if (n < 6) return 0;
  // The length field counts what follows it: 07 EC (hex) is 2028, so the packet takes 2034 bytes.
  const std::size_t total = 6 + (std::size_t{p[4]} << 8 | p[5]);
  if (n < total) return 0;
  if (code != kSystemHeader) {
    PesPacket pes;
    pes.offset = offset_ + pos;
    // A packet that does not parse is passed over by its length, without a report to the sink and
    // without losing sync.
    if (ParsePesPacket(p, total, &pes)) sink_->OnPes(pes);
  }
  return total;
}

// ---- Elementary streams ----------------------------------------------------------------------

std::optional<VideoSequence> FindSequenceHeader(std::span<const std::uint8_t> es) {
  for (std::size_t i = 0; i + 12 <= es.size(); ++i) {
    const std::uint8_t* p = es.data() + i;
    if (!IsStartCode(p) || p[3] != 0xB3) continue;
    VideoSequence s;
    // Twelve bits each: the bytes 2D 02 40 (hex) give 720 by 576.
    s.width = unsigned{p[4]} << 4 | p[5] >> 4;
    s.height = (unsigned{p[5]} & 0x0F) << 8 | p[6];
    s.aspect = p[7] >> 4;
    s.frameRateCode = p[7] & 0x0F;
    const std::uint32_t rate = std::uint32_t{p[8]} << 10 | std::uint32_t{p[9]} << 2 | p[10] >> 6;
    if (s.width == 0 || s.height == 0 || (p[10] & 0x20) == 0) continue;
    std::size_t len = 12;
    if (p[11] & 0x02) len += 64;  // intra quantiser matrix
    if (i + len > es.size()) return std::nullopt;
    // The non-intra flag is the last bit before its matrix: in p[11] without an intra matrix, in
    // p[75] with one. Hence the index by `len`.
    if (p[len - 1] & 0x01) len += 64;  // non-intra quantiser matrix
    if (i + len > es.size()) return std::nullopt;
    // The field counts units of 400 bits per second, so 15000 means 6,000,000. All ones marks a
    // variable rate and becomes 0.
    s.bitRate = rate == 0x3FFFF ? 0 : rate * 400;
    // A sequence extension right behind the header makes it MPEG-2.
    if (i + len + 10 <= es.size() && IsStartCode(p + len) && p[len + 3] == 0xB5 && (p[len + 4] >> 4) == 1) {
      const std::uint8_t* e = p + len;
      s.mpeg2 = true;
      s.profileLevel = (unsigned{e[4]} & 0x0F) << 4 | e[5] >> 4;
      // The extension supplies the bits above the 12 of width and height, and below the 12 above
      // the 18 of the rate.
      s.width |= ((unsigned{e[5]} & 1) << 1 | e[6] >> 7) << 12;
      s.height |= (e[6] >> 5 & 3) << 12;
      const std::uint32_t high = (std::uint32_t{e[6]} & 0x1F) << 7 | e[7] >> 1;
      if (s.bitRate != 0) s.bitRate = (rate | high << 18) * 400;
      len += 10;
    }
    s.bytes.assign(p, p + len);
    return s;
  }
  return std::nullopt;
}

// In units of 100 ns: code 3 gives 400000, 25 frames a second. Code 0 and codes past the table
// give 0.
std::int64_t FramePeriod(unsigned code) {
  static constexpr std::int64_t kPeriods[] = {0, 417083, 416667, 400000, 333667, 333333, 200000, 166833, 166667};
  return code < std::size(kPeriods) ? kPeriods[code] : 0;
}

std::optional<MpegAudioHeader> FindMpegAudioHeader(std::span<const std::uint8_t> es) {
  static constexpr unsigned kRates1[] = {44100, 48000, 32000};
  // Indexed by version (MPEG-1 first), layer - 1 and rate index, in kbit/s.
  static constexpr unsigned kBitRates[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  for (std::size_t i = 0; i + 4 <= es.size(); ++i) {
    const std::uint8_t* p = es.data() + i;
    if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) continue;
    const unsigned layerBits = p[1] >> 1 & 3;
    const unsigned rateIndex = p[2] >> 4;
    const unsigned srIndex = p[2] >> 2 & 3;
    // Reserved values and the free-format rate index 0 are passed over, which also keeps the table
    // lookups below in range.
    if (layerBits == 0 || rateIndex == 0 || rateIndex == 15 || srIndex == 3) continue;
    MpegAudioHeader h;
    h.mpeg1 = (p[1] & 0x08) != 0;
    // The bits run backwards: 3 is layer 1 and 1 is layer 3. FF FD C4 (hex) reads as MPEG-1 layer
    // 2, 48000 Hz, 256000 bits per second.
    h.layer = 4 - layerBits;
    h.protection = (p[1] & 1) == 0;
    h.sampleRate = kRates1[srIndex] / (h.mpeg1 ? 1 : 2);
    h.bitRate = kBitRates[h.mpeg1 ? 0 : 1][h.layer - 1][rateIndex] * 1000;
    h.privateBit = (p[2] & 1) != 0;
    h.mode = p[3] >> 6;
    h.modeExt = p[3] >> 4 & 3;
    h.copyright = (p[3] & 0x08) != 0;
    h.original = (p[3] & 0x04) != 0;
    h.emphasis = p[3] & 3;
    return h;
  }
  return std::nullopt;
}

std::optional<Ac3Header> FindAc3Header(std::span<const std::uint8_t> es) {
  static constexpr unsigned kRates[] = {48000, 44100, 32000};
  static constexpr unsigned kBitRates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                           192, 224, 256, 320, 384, 448, 512, 576, 640};
  static constexpr unsigned kChannels[] = {2, 1, 2, 3, 3, 4, 4, 5};
  for (std::size_t i = 0; i + 8 <= es.size(); ++i) {
    const std::uint8_t* p = es.data() + i;
    if (p[0] != 0x0B || p[1] != 0x77) continue;
    const unsigned fscod = p[4] >> 6;
    const unsigned frmsizecod = p[4] & 0x3F;
    // Two size codes share each bit rate: 28 / 2 = 14 gives 384 kbit/s.
    if (fscod == 3 || frmsizecod / 2 >= std::size(kBitRates)) continue;
    Ac3Header h;
    h.sampleRate = kRates[fscod];
    h.bitRate = kBitRates[frmsizecod / 2] * 1000;
    // acmod, then the optional mix levels before lfeon.
    const unsigned acmod = p[6] >> 5;
    // Each mix field present moves lfeon by two bits. For acmod 7 it is 3 + 2 + 2 = 7, the last
    // bit of p[6]; if set, the count is 5 + 1 = 6 channels.
    int bit = 3;  // bits of p[6] used after acmod
    if ((acmod & 1) && acmod != 1) bit += 2;
    if (acmod & 4) bit += 2;
    if (acmod == 2) bit += 2;
    const unsigned pos = 8 * 6 + bit;
    const bool lfe = (p[pos / 8] >> (7 - pos % 8) & 1) != 0;
    h.channels = kChannels[acmod] + (lfe ? 1 : 0);
    return h;
  }
  return std::nullopt;
}

}  // namespace plat::mpegps
