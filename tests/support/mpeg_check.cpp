/*
 * Checks an MPEG program stream in passes that share one report. The system pass walks packs and
 * packets, checks clocks and headers, and gathers the first video and first audio stream into byte
 * buffers, with a note of which packet each stretch came from. The video and audio passes then
 * parse those buffers, check time stamps against picture and frame counts, and record when each
 * unit leaves the decoder. The buffer pass needs both results, so it runs last. Clock references
 * and removal times are in 27 MHz units, PTS and DTS in 90 kHz ticks.
 */
#include "tests/support/mpeg_check.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace streamcheck {
namespace {

// Time stamps have 33 bits, so sums and differences of them are taken modulo this value.
constexpr std::uint64_t kWrap = 1ull << 33;

// ---------------------------------------------------------------- bit reading

class Bits {
 public:
  Bits(const std::uint8_t* p, std::size_t n) : p_(p), size_(n * 8) {}
  std::size_t left() const { return size_ - pos_; }
  // Peek and Get go on past the end and deliver zero bits there, so a caller that must tell real
  // zeros from missing data asks here first.
  bool Has(std::size_t k) const { return pos_ + k <= size_; }
  std::uint32_t Peek(int k) const {
    std::uint32_t v = 0;
    for (int i = 0; i < k; ++i) {
      const std::size_t at = pos_ + static_cast<std::size_t>(i);
      const std::uint32_t bit = at < size_ ? (p_[at >> 3] >> (7 - (at & 7))) & 1u : 0u;
      v = v << 1 | bit;
    }
    return v;
  }
  std::uint32_t Get(int k) {
    const std::uint32_t v = Peek(k);
    pos_ += static_cast<std::size_t>(k);
    return v;
  }
  void Skip(std::size_t k) { pos_ += k; }
  // True when every remaining bit is zero.
  bool RestZero() const {
    for (std::size_t at = pos_; at < size_; ++at)
      if ((p_[at >> 3] >> (7 - (at & 7))) & 1u) return false;
    return true;
  }

 private:
  const std::uint8_t* p_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A variable-length code table as the standard prints it: bit strings.
struct Code {
  const char* bits;
  int value;
};

// Tries the codes one by one and consumes bits only on a match. No code in a table is the
// beginning of another, so the order of the entries does not matter. A code longer than what is
// left is passed over, or the zeros Peek supplies past the end could complete it.
std::optional<int> ReadCode(Bits& b, std::span<const Code> table) {
  for (const Code& c : table) {
    const int n = static_cast<int>(std::strlen(c.bits));
    if (!b.Has(static_cast<std::size_t>(n))) continue;
    std::uint32_t want = 0;
    for (int i = 0; i < n; ++i) want = want << 1 | (c.bits[i] == '1' ? 1u : 0u);
    if (b.Peek(n) == want) {
      b.Skip(static_cast<std::size_t>(n));
      return c.value;
    }
  }
  return std::nullopt;
}

// ISO/IEC 13818-2 tables B.1, B.2-B.4, B.10, B.12, B.13.
constexpr Code kIncrement[] = {
    {"1", 1},           {"011", 2},         {"010", 3},         {"0011", 4},
    {"0010", 5},        {"00011", 6},       {"00010", 7},       {"0000111", 8},
    {"0000110", 9},     {"00001011", 10},   {"00001010", 11},   {"00001001", 12},
    {"00001000", 13},   {"00000111", 14},   {"00000110", 15},   {"0000010111", 16},
    {"0000010110", 17}, {"0000010101", 18}, {"0000010100", 19}, {"0000010011", 20},
    {"0000010010", 21}, {"00000100011", 22}, {"00000100010", 23}, {"00000100001", 24},
    {"00000100000", 25}, {"00000011111", 26}, {"00000011110", 27}, {"00000011101", 28},
    {"00000011100", 29}, {"00000011011", 30}, {"00000011010", 31}, {"00000011001", 32},
    {"00000011000", 33}};
constexpr const char* kEscape = "00000001000";
constexpr const char* kStuffing = "00000001111";

// Macroblock type flags. The type tables map each code to a set of these, and Slice uses the set
// to decide which fields follow in the macroblock.
enum : int { kQuant = 16, kForward = 8, kBackward = 4, kPattern = 2, kIntraMb = 1 };
constexpr Code kTypeI[] = {{"1", kIntraMb}, {"01", kQuant | kIntraMb}};
constexpr Code kTypeP[] = {{"1", kForward | kPattern},      {"01", kPattern},
                           {"001", kForward},               {"00011", kIntraMb},
                           {"00010", kQuant | kForward | kPattern},
                           {"00001", kQuant | kPattern},    {"000001", kQuant | kIntraMb}};
constexpr Code kTypeB[] = {{"10", kForward | kBackward},
                           {"11", kForward | kBackward | kPattern},
                           {"010", kBackward},
                           {"011", kBackward | kPattern},
                           {"0010", kForward},
                           {"0011", kForward | kPattern},
                           {"00011", kIntraMb},
                           {"00010", kQuant | kForward | kBackward | kPattern},
                           {"000011", kQuant | kForward | kPattern},
                           {"000010", kQuant | kBackward | kPattern},
                           {"000001", kQuant | kIntraMb}};
constexpr Code kTypeD[] = {{"1", kIntraMb}};
// Holds magnitudes; the sign is a separate bit that Slice reads after any code other than 0.
constexpr Code kMotion[] = {{"1", 0},           {"01", 1},          {"001", 2},
                            {"0001", 3},        {"000011", 4},      {"0000101", 5},
                            {"0000100", 6},     {"0000011", 7},     {"000001011", 8},
                            {"000001010", 9},   {"000001001", 10},  {"0000010001", 11},
                            {"0000010000", 12}, {"0000001111", 13}, {"0000001110", 14},
                            {"0000001101", 15}, {"0000001100", 16}};
constexpr Code kDcLuma[] = {{"100", 0},      {"00", 1},        {"01", 2},         {"101", 3},
                            {"110", 4},      {"1110", 5},      {"11110", 6},      {"111110", 7},
                            {"1111110", 8},  {"11111110", 9},  {"111111110", 10}, {"111111111", 11}};
constexpr Code kDcChroma[] = {{"00", 0},        {"01", 1},          {"10", 2},
                              {"110", 3},       {"1110", 4},        {"11110", 5},
                              {"111110", 6},    {"1111110", 7},     {"11111110", 8},
                              {"111111110", 9}, {"1111111110", 10}, {"1111111111", 11}};

// Looks without consuming, so the caller skips the code itself once it has decided to take it.
bool Matches(Bits& b, const char* bits) {
  const int n = static_cast<int>(std::strlen(bits));
  std::uint32_t want = 0;
  for (int i = 0; i < n; ++i) want = want << 1 | (bits[i] == '1' ? 1u : 0u);
  return b.Has(static_cast<std::size_t>(n)) && b.Peek(n) == want;
}

// The 33 bits lie in groups of 3, 15 and 15, each followed by a marker bit. The bytes 21 00 05 BF
// 21 (hex) give 2 << 15 = 65536, plus 191 << 7 = 24448, plus 16, which is 90000 ticks or one
// second.
std::uint64_t ReadStamp(const std::uint8_t* p) {
  return (static_cast<std::uint64_t>(p[0] >> 1 & 7) << 30) | (static_cast<std::uint64_t>(p[1]) << 22) |
         (static_cast<std::uint64_t>(p[2] >> 1) << 15) | (static_cast<std::uint64_t>(p[3]) << 7) |
         (p[4] >> 1);
}
bool StampMarkers(const std::uint8_t* p) { return (p[0] & 1) && (p[2] & 1) && (p[4] & 1); }

// Signed difference a - b of two 33-bit time stamps.
std::int64_t StampDiff(std::uint64_t a, std::uint64_t b) {
  // Works across the wrap: for a = 5 and b = 2^33 - 5 the masked difference is 10. For a = 2 and b
  // = 5 it is 2^33 - 3, at or above half the range, so it becomes -3.
  std::int64_t d = static_cast<std::int64_t>((a - b) & (kWrap - 1));
  if (d >= static_cast<std::int64_t>(kWrap / 2)) d -= static_cast<std::int64_t>(kWrap);
  return d;
}

// CRC-16, x^16 + x^15 + x^2 + 1, table-driven.
std::uint16_t Crc16(const std::uint8_t* p, std::size_t n) {
  static const auto table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned r = i << 8;
      for (int k = 0; k < 8; ++k) r = (r & 0x8000) ? ((r << 1) ^ 0x8005) & 0xFFFF : (r << 1) & 0xFFFF;
      t[i] = static_cast<std::uint16_t>(r);
    }
    return t;
  }();
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^ table[((crc >> 8) ^ p[i]) & 0xFF]);
  return crc;
}

// ---------------------------------------------------------------- elementary streams

struct PacketRef {
  // Offset of the packet's first payload byte in the gathered stream; fileOffset is where the
  // packet itself starts in the input, for error messages.
  std::size_t esOffset;
  std::size_t fileOffset;
  std::optional<std::uint64_t> pts, dts;
  std::uint64_t scr;  // of its pack, 27 MHz
};

// An access unit leaves the decoder's buffer, whole, at its decoding time.
struct Removal {
  std::size_t end;      // stream offset after the unit
  // Kept in the SCR's unit so that CheckBuffer can compare the two directly.
  std::uint64_t time;   // 27 MHz
};

struct Es {
  std::size_t bufferBound = 0;  // bytes, from the system header (0: not named)
  std::vector<Removal> removals;
  std::size_t removedAtStart = 0;  // bytes before the first unit the parser followed
  std::vector<std::uint8_t> bytes;
  std::vector<PacketRef> packets;
  std::vector<std::size_t> declaredStarts;  // from sub-stream headers
  // The packet that holds byte `at`.
  std::size_t PacketOf(std::size_t at) const {
    // Finds the last packet that starts at or before `at`. With packets at 0, 2000 and 4000, byte
    // 2000 belongs to packet 1. Packets without payload share the offset of their successor, and
    // the last of them, the one with the bytes, is taken. There must be at least one packet, or
    // the subtraction below would wrap.
    const auto it = std::upper_bound(packets.begin(), packets.end(), at,
                                     [](std::size_t v, const PacketRef& p) { return v < p.esOffset; });
    return static_cast<std::size_t>(it - packets.begin()) - 1;
  }
};

void Error(MpegReport& r, std::size_t at, std::string what) {
  r.errors.push_back({at, std::move(what)});
}

std::string Hex(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// The system target decoder's input buffer of one stream: a packet's bytes enter at its
// pack's SCR (the earliest they can), units leave at their decoding times; the bytes held
// may never exceed the bound the system header names.
void CheckBuffer(const Es& es, const char* name, MpegReport& r) {
  // Without a named bound or without removals there is nothing to compare. The latter holds for
  // LPCM, whose parser records none.
  if (es.bufferBound == 0 || es.removals.empty()) return;
  std::size_t k = 0, removed = es.removedAtStart;
  for (std::size_t i = 0; i < es.packets.size(); ++i) {
    const PacketRef& p = es.packets[i];
    const std::size_t end = i + 1 < es.packets.size() ? es.packets[i + 1].esOffset : es.bytes.size();
    // Packets that lie wholly before the first unit the parser followed have no known removal time
    // and are left out.
    if (end <= es.removedAtStart) continue;
    while (k < es.removals.size() && es.removals[k].time <= p.scr) removed = std::max(removed, es.removals[k++].end);
    // `end` counts all bytes that have entered so far and `removed` all that have left. With 10000
    // removed and a bound of 4096, a packet ending at 14200 leaves 4200 bytes held and is
    // reported. The first overflow ends the check, because later packets would mostly repeat it.
    if (end > removed + es.bufferBound) {
      Error(r, p.fileOffset, std::string(name) + " buffer holds " + std::to_string(end - removed) +
                                 " bytes, above its bound of " + std::to_string(es.bufferBound));
      return;
    }
  }
}

// Pictures per 90 kHz tick as a fraction: period = 90000 * den / num.
bool FramePeriod(unsigned code, std::uint64_t& num, std::uint64_t& den) {
  static constexpr std::uint64_t kNum[] = {0, 24000, 24, 25, 30000, 30, 50, 60000, 60};
  static constexpr std::uint64_t kDen[] = {0, 1001, 1, 1, 1001, 1, 1, 1001, 1};
  // A bad code leaves num and den untouched. VideoParser starts with a numerator of 0 and so
  // treats the rate as unknown, which turns its timing checks off.
  if (code == 0 || code > 8) return false;
  // A fraction keeps the NTSC rates exact: code 4 gives 90000 * 1001 / 30000 = 3003 ticks per
  // picture, while code 1 gives 3753.75, which no whole number of ticks could hold.
  num = kNum[code];
  den = kDen[code];
  return true;
}

class VideoParser {
 public:
  VideoParser(Es& es, MpegReport& r) : es_(es), r_(r), v_(r.video) {}

  // Lists every start code first, so that each unit's size is the distance to the next one, then
  // dispatches the units in order. Nothing is parsed before the first sequence header, since size
  // and rate are unknown until then.
  void Run() {
    const auto& b = es_.bytes;
    std::vector<std::size_t> codes;
    for (std::size_t i = 0; i + 3 < b.size(); ++i)
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) codes.push_back(i);
    bool synced = false;
    for (std::size_t k = 0; k < codes.size(); ++k) {
      const std::size_t at = codes[k];
      const bool last = k + 1 == codes.size();
      const std::size_t end = last ? b.size() : codes[k + 1];
      const std::uint8_t code = b[at + 3];
      if (!synced) {
        if (code != 0xB3) continue;
        synced = true;
        v_.skippedBytes = at;
      }
      const std::uint8_t* body = b.data() + at + 4;
      const std::size_t size = end - at - 4;
      // A unit starts with the sequence or group header before its picture.
      if ((code == 0xB3 || code == 0xB8 || code == 0x00) && !unitOpen_) {
        unitOpen_ = true;
        unitStarts_.push_back(at);
      }
      // The picture header closes the unit, so the next sequence, group or picture header starts a
      // new one. In the order sequence, group, picture the unit begins at the sequence header, and
      // the two later headers add no start.
      if (code == 0x00) unitOpen_ = false;
      if (code >= 0x01 && code <= 0xAF) {
        // An unterminated last slice may be cut off by the capture's end.
        if (!last) Slice(at, code, body, size);
        continue;
      }
      // A sequence end code has no body and so cannot be cut; it is still handled when it comes
      // last.
      if (last && code != 0xB7) break;  // a header the end may have cut
      switch (code) {
        case 0x00: Picture(at, body, size); break;
        case 0xB3: EndPicture(); SequenceHeader(at, body, size); break;
        case 0xB5: Extension(at, body, size); break;
        case 0xB8: EndPicture(); Group(at, body, size); break;
        case 0xB7: EndPicture(); ++v_.sequenceEnds; break;
        case 0xB2: break;  // user data
        default: Error(r_, FileAt(at), "unexpected start code " + Hex(code) + " in the video stream");
      }
    }
    // The last group is not counted in groupLengths: the capture may have cut it.
    if (!synced) v_.skippedBytes = b.size();
    // Needs one stamped picture as a reference and a known rate. The first PTS is then reckoned
    // back to the picture shown earliest, which need not be the first one coded.
    if (refSet_ && rateNum_ != 0) {
      v_.firstPts = Expect(refPts_, static_cast<std::int64_t>(minDisplay_) - static_cast<std::int64_t>(refDisplay_));
      // Picture k (coded order) ends where picture k + 1's unit starts.
      es_.removedAtStart = v_.skippedBytes;
      // The last unit gets no removal, as no later unit start marks its end.
      for (std::size_t k = 0; k + 1 < unitStarts_.size(); ++k) {
        const std::uint64_t dts = Expect(refDts_, static_cast<std::int64_t>(k) - static_cast<std::int64_t>(refCoded_));
        es_.removals.push_back({unitStarts_[k + 1], dts * 300});
      }
    }
  }

 private:
  std::size_t FileAt(std::size_t esAt) const {
    // Turns a stream offset into the input offset of the packet that holds it; errors therefore
    // point at packets, not at single bytes.
    return es_.packets.empty() ? 0 : es_.packets[es_.PacketOf(esAt)].fileOffset;
  }

  void SequenceHeader(std::size_t at, const std::uint8_t* p, std::size_t n) {
    // Eight bytes cover the fields up to the first matrix flag. Later reads past the end yield
    // zeros.
    if (n < 8) return Error(r_, FileAt(at), "short sequence header");
    Bits bits(p, n);
    SequenceInfo s;
    s.width = bits.Get(12);
    s.height = bits.Get(12);
    s.aspect = bits.Get(4);
    s.frameRateCode = bits.Get(4);
    s.bitRate = bits.Get(18);
    if (bits.Get(1) != 1) Error(r_, FileAt(at), "sequence header marker bit");
    s.vbvBufferSize = bits.Get(10);
    s.constrained = bits.Get(1) == 1;
    // The two optional quantiser matrices have 64 bytes each. The second flag comes after the
    // first matrix, so the skip is needed to find it.
    if (bits.Get(1)) bits.Skip(64 * 8);
    if (bits.Get(1)) bits.Skip(64 * 8);
    if (s.width == 0 || s.height == 0) Error(r_, FileAt(at), "zero picture size");
    if (s.aspect == 0 || s.aspect == 15) Error(r_, FileAt(at), "forbidden aspect ratio code");
    std::uint64_t num, den;
    if (!FramePeriod(s.frameRateCode, num, den)) Error(r_, FileAt(at), "bad frame rate code");
    if (s.bitRate == 0) Error(r_, FileAt(at), "zero bit rate");
    ++v_.sequenceHeaders;
    // Only parked here: an MPEG-2 extension may still add high bits to the size, bit rate and
    // buffer size. Comparing with the first header now would compare half-filled values.
    pending_ = s;
    pendingAt_ = at;
    havePending_ = true;
    // A sequence extension, when there is one, comes next; the header is settled then.
    seqExtExpected_ = true;
  }

  // Makes the parked header final. Extension calls it once the high bits are in; groups, pictures
  // and slices call it too, which covers MPEG-1 streams that have no extension. Repeated calls do
  // nothing.
  void SettleSequence() {
    if (!havePending_) return;
    havePending_ = false;
    if (!v_.sequence) {
      v_.sequence = pending_;
      mbWidth_ = (pending_.width + 15) / 16;
      const bool fieldPairs = pending_.mpeg2 && !pending_.progressiveSequence;
      // Without progressive_sequence each field must hold whole macroblock rows, so the height
      // rounds up to a multiple of 32 lines. 720 lines give 2 * 23 = 46 rows here, against 45 in
      // the progressive case.
      mbHeight_ = fieldPairs ? 2 * ((pending_.height + 31) / 32) : (pending_.height + 15) / 16;
      FramePeriod(pending_.frameRateCode, rateNum_, rateDen_);
    } else if (!(*v_.sequence == pending_)) {
      Error(r_, FileAt(pendingAt_), "sequence header differs from the first");
    }
  }

  void Extension(std::size_t at, const std::uint8_t* p, std::size_t n) {
    if (n < 1) return Error(r_, FileAt(at), "empty extension");
    Bits bits(p, n);
    const unsigned id = bits.Get(4);
    if (id == 1) {
      if (!seqExtExpected_ || !havePending_)
        return Error(r_, FileAt(at), "sequence extension without a sequence header");
      if (n < 6) return Error(r_, FileAt(at), "short sequence extension");
      pending_.mpeg2 = true;
      pending_.profileLevel = bits.Get(8);
      pending_.progressiveSequence = bits.Get(1) == 1;
      pending_.chromaFormat = bits.Get(2);
      // The first header held the low 12 bits. A coded width of 256 with extension bits 1 makes
      // 4096 + 256 = 4352.
      pending_.width |= bits.Get(2) << 12;
      pending_.height |= bits.Get(2) << 12;
      pending_.bitRate |= bits.Get(12) << 18;
      if (bits.Get(1) != 1) Error(r_, FileAt(at), "sequence extension marker bit");
      pending_.vbvBufferSize |= bits.Get(8) << 10;
      bits.Get(1);  // low_delay
      bits.Get(7);  // frame rate extension
      if (pending_.chromaFormat == 0) Error(r_, FileAt(at), "reserved chroma format");
      seqExtExpected_ = false;
      SettleSequence();
      return;
    }
    // An extension of another kind also means that the sequence header is complete. Of these, just
    // the picture coding extension (8) is read further.
    SettleSequence();
    if (id == 8) {
      if (!inPicture_) return Error(r_, FileAt(at), "picture coding extension outside a picture");
      if (n < 5) return Error(r_, FileAt(at), "short picture coding extension");
      // Order: forward horizontal, forward vertical, backward horizontal, backward vertical. Slice
      // indexes them as 2 * direction + component. They replace the values taken from the picture
      // header.
      for (auto& f : fCode_) f = bits.Get(4);
      dcPrecision_ = bits.Get(2);
      structure_ = bits.Get(2);
      bits.Get(1);  // top_field_first
      framePredFrameDct_ = bits.Get(1) == 1;
      concealment_ = bits.Get(1) == 1;
      bits.Get(1);  // q_scale_type
      intraVlc1_ = bits.Get(1) == 1;
      bits.Get(1);  // alternate_scan
      bits.Get(1);  // repeat_first_field
      const bool chroma420 = bits.Get(1) == 1;
      const bool progressiveFrame = bits.Get(1) == 1;
      if (structure_ == 0) Error(r_, FileAt(at), "reserved picture structure");
      if (structure_ != 3) Error(r_, FileAt(at), "field pictures not covered");
      if (chroma420 != progressiveFrame) Error(r_, FileAt(at), "chroma_420_type differs from progressive_frame");
      if (v_.sequence && v_.sequence->progressiveSequence && !progressiveFrame)
        Error(r_, FileAt(at), "interlaced frame in a progressive sequence");
      // Slices of an MPEG-2 picture are refused until this is set, because precision, VLC table
      // and motion syntax come from this extension.
      codingExt_ = true;
    }
  }

  void Group(std::size_t at, const std::uint8_t* p, std::size_t n) {
    SettleSequence();
    if (n < 4) return Error(r_, FileAt(at), "short group header");
    Bits bits(p, n);
    // Peeked as one 25-bit value for the report, then read again in pieces to reach the marker bit
    // in its middle and the flags behind it.
    const std::uint32_t tc = bits.Peek(25);
    bits.Get(12);
    if (bits.Get(1) != 1) Error(r_, FileAt(at), "group header marker bit");
    bits.Get(12);
    const bool closed = bits.Get(1) == 1;
    const bool broken = bits.Get(1) == 1;
    if (groupOpen_) v_.groupLengths.push_back(groupPictures_);
    groupOpen_ = true;
    // Temporal references restart with each group, so the pictures of the earlier groups are added
    // to get a running display number: after a group of 15, temporal reference 2 is display number
    // 17. This must come before the count is cleared.
    groupBase_ += groupPictures_;
    groupPictures_ = 0;
    ++v_.groups;
    if (closed) ++v_.closedGroups;
    if (broken) ++v_.brokenLinks;
    v_.closed.push_back(closed);
    v_.timeCodes.push_back(tc);
    const unsigned minutes = tc >> 13 & 0x3F, seconds = tc >> 6 & 0x3F, pictures = tc & 0x3F;
    if ((tc >> 19 & 0x1F) > 23 || minutes > 59 || seconds > 59 || pictures > 59)
      Error(r_, FileAt(at), "time code out of range");
  }

  void EndPicture() {
    // Compares the macroblocks its slices covered, skipped ones included, with the picture's size.
    // It runs when the next picture, group, sequence header or sequence end shows the picture to
    // be complete. A picture left open at the end of the data is not judged, as it may have been
    // cut. A second call finds no open picture and reports nothing.
    if (inPicture_ && sliceSeen_ && covered_ != mbWidth_ * mbHeight_)
      Error(r_, FileAt(pictureAt_), "picture covers " + std::to_string(covered_) + " of " +
                                         std::to_string(mbWidth_ * mbHeight_) + " macroblocks");
    inPicture_ = false;
  }

  void Picture(std::size_t at, const std::uint8_t* p, std::size_t n) {
    SettleSequence();
    // The previous picture is closed before the fields below are overwritten. A header refused
    // after this leaves no picture open, so its slices are reported as lying outside one.
    EndPicture();
    if (n < 4) return Error(r_, FileAt(at), "short picture header");
    Bits bits(p, n);
    tr_ = bits.Get(10);
    type_ = bits.Get(3);
    bits.Get(16);  // vbv_delay
    if (type_ < 1 || type_ > 4) return Error(r_, FileAt(at), "bad picture coding type");
    if (type_ == 2 || type_ == 3) {
      bits.Get(1);
      // MPEG-1 has one f_code per direction, so both components get the same value.
      fCode_[0] = fCode_[1] = bits.Get(3);
      if (fCode_[0] == 0) Error(r_, FileAt(at), "forward_f_code 0");
    }
    if (type_ == 3) {
      bits.Get(1);
      fCode_[2] = fCode_[3] = bits.Get(3);
      if (fCode_[2] == 0) Error(r_, FileAt(at), "backward_f_code 0");
    }
    ++v_.pictures[std::min(type_, 3u)];
    inPicture_ = true;
    pictureAt_ = at;
    sliceSeen_ = false;
    codingExt_ = false;
    covered_ = 0;
    lastRow_ = -1;
    // These are the settings that hold for MPEG-1: 8-bit DC, frame prediction and the first intra
    // table. An MPEG-2 picture coding extension overwrites them.
    dcPrecision_ = 0;
    framePredFrameDct_ = true;
    concealment_ = false;
    intraVlc1_ = false;
    minDisplay_ = std::min(minDisplay_, groupBase_ + tr_);
    // Must run before coded_ grows, since it takes coded_ as this picture's own number in coding
    // order.
    Stamps(at);
    ++groupPictures_;
    ++coded_;
  }

  // `base` moved by a number of picture periods (rounded to the nearest tick).
  std::uint64_t Expect(std::uint64_t base, std::int64_t pictures) const {
    // Multiplies before dividing and counts from the reference, so rounding does not add up over a
    // long stream. At 24000/1001, one picture gives 3754 ticks but four give 15015, not 4 * 3754.
    const std::int64_t t = pictures * 90000 * static_cast<std::int64_t>(rateDen_);
    const std::int64_t n = static_cast<std::int64_t>(rateNum_);
    // Integer division cuts towards zero, so half the divisor is subtracted for negative distances
    // to round them to the nearest tick as well.
    const std::int64_t q = (t >= 0 ? t + n / 2 : t - n / 2) / n;
    return (base + static_cast<std::uint64_t>(q)) & (kWrap - 1);
  }

  // The picture's time stamps from the packet where its start code begins.
  void Stamps(std::size_t at) {
    if (es_.packets.empty()) return;
    const std::size_t k = es_.PacketOf(at);
    // A packet's stamps belong to the first picture that starts in it; later pictures in the same
    // packet have no stamps of their own.
    if (k == lastStampPacket_) return;  // not the first picture of that packet
    lastStampPacket_ = k;
    const PacketRef& pk = es_.packets[k];
    if (!pk.pts) return Error(r_, pk.fileOffset, "video packet starts a picture without a PTS");
    const std::uint64_t pts = *pk.pts;
    // A packet with a PTS alone means that decoding and display coincide.
    const std::uint64_t dts = pk.dts.value_or(pts);
    if (StampDiff(pts, dts) < 0) Error(r_, pk.fileOffset, "DTS after PTS");
    const std::uint64_t display = groupBase_ + tr_;
    // The first stamped picture becomes the reference and is not tested itself. Later ones are
    // measured against it, DTS by coding order and PTS by display order.
    if (!refSet_) {
      refSet_ = true;
      refPts_ = pts;
      refDts_ = dts;
      refCoded_ = coded_;
      refDisplay_ = display;
      return;
    }
    if (rateNum_ == 0) return;
    const std::uint64_t wantDts = Expect(refDts_, static_cast<std::int64_t>(coded_ - refCoded_));
    const std::uint64_t wantPts =
        Expect(refPts_, static_cast<std::int64_t>(display) - static_cast<std::int64_t>(refDisplay_));
    // One tick is allowed, since stream and checker may round a fractional period differently.
    if (std::abs(StampDiff(dts, wantDts)) > 1)
      Error(r_, pk.fileOffset, "picture DTS off the picture rate by " + std::to_string(StampDiff(dts, wantDts)));
    if (std::abs(StampDiff(pts, wantPts)) > 1)
      Error(r_, pk.fileOffset, "picture PTS does not follow its temporal reference (off by " +
                                   std::to_string(StampDiff(pts, wantPts)) + ")");
  }

  // Follows one slice macroblock by macroblock through the syntax it covers: intra blocks with
  // nothing but a DC, and predicted macroblocks without a coded block pattern. On anything else it
  // reports and returns, because the position of the next field is then unknown. A slice left
  // early adds nothing to covered_, so EndPicture can report the picture as well.
  void Slice(std::size_t at, unsigned code, const std::uint8_t* p, std::size_t n) {
    SettleSequence();
    if (!inPicture_ || !v_.sequence) return Error(r_, FileAt(at), "slice outside a picture");
    if (v_.sequence->mpeg2 && !codingExt_) return Error(r_, FileAt(at), "slice before the picture coding extension");
    ++v_.slices;
    sliceSeen_ = true;
    const int row = static_cast<int>(code) - 1;
    if (row >= static_cast<int>(mbHeight_)) return Error(r_, FileAt(at), "slice below the picture");
    // The start code gives the row, counted from 1. Each slice must lie below the one before it,
    // so a second slice on the same row is reported too.
    if (row <= lastRow_) Error(r_, FileAt(at), "slices out of order");
    lastRow_ = row;
    const bool mpeg2 = v_.sequence->mpeg2;
    Bits b(p, n);
    if (b.Get(5) == 0) Error(r_, FileAt(at), "quantiser scale 0");
    if (mpeg2 && b.Peek(1) == 1) {
      b.Get(1 + 1 + 7);  // intra_slice_flag, intra_slice, reserved
    }
    while (b.Peek(1) == 1) b.Get(9);  // extra_bit_slice, extra_information_slice
    b.Get(1);
    // The DC predictors restart at mid-range: 128 at 8-bit precision, 512 at 10-bit (dcPrecision_
    // 2).
    const int reset = 128 << dcPrecision_;
    int dc[3] = {reset, reset, reset};
    // One before the row's first macroblock, so that an increment of 1 lands on column 0.
    long address = static_cast<long>(row) * mbWidth_ - 1;
    const long rowEnd = static_cast<long>(row + 1) * mbWidth_;
    bool first = true;
    bool prevIntra = false;
    // Luminance is recorded from the first I-picture slice that yields any. Once the list has
    // entries, later slices leave it alone.
    const bool recordBars = v_.firstRowLuma.empty() && type_ == 1;
    std::span<const Code> types = type_ == 1 ? std::span<const Code>(kTypeI)
                                  : type_ == 2 ? std::span<const Code>(kTypeP)
                                  : type_ == 3 ? std::span<const Code>(kTypeB)
                                               : std::span<const Code>(kTypeD);
    for (;;) {
      long increment = 0;
      for (;;) {
        if (Matches(b, kEscape)) {
          b.Skip(11);
          // Each escape adds 33 to the code that ends the run: one escape followed by the code for
          // 2 moves on by 35.
          increment += 33;
        } else if (!mpeg2 && Matches(b, kStuffing)) {
          b.Skip(11);
        } else {
          break;
        }
      }
      const auto inc = ReadCode(b, kIncrement);
      if (!inc) return Error(r_, FileAt(at), "bad macroblock address increment");
      increment += *inc;
      if (!first && increment > 1) {
        const long skipped = increment - 1;
        if (type_ == 1) return Error(r_, FileAt(at), "skipped macroblock in an I picture");
        if (type_ == 3 && prevIntra) Error(r_, FileAt(at), "B macroblock skipped after an intra one");
        v_.skippedMacroblocks += static_cast<std::size_t>(skipped);
        // A skipped macroblock resets the DC predictors just as a predicted one does; without
        // this, the next intra macroblock would be decoded from a stale value.
        dc[0] = dc[1] = dc[2] = reset;
      }
      address += increment;
      first = false;
      // A slice may not run on into the next row, and the coverage sum at the end depends on that.
      if (address >= rowEnd) return Error(r_, FileAt(at), "macroblock beyond its row");
      const auto type = ReadCode(b, types);
      if (!type) return Error(r_, FileAt(at), "bad macroblock type");
      const bool intra = *type & kIntraMb;
      const bool motion = *type & (kForward | kBackward);
      // The two bits of the motion type are present when frame prediction is not imposed. The
      // order of the conditions matters, as Get consumes them only when the earlier ones hold. The
      // value 2 is frame motion.
      if (mpeg2 && motion && !framePredFrameDct_ && b.Get(2) != 2)
        return Error(r_, FileAt(at), "field motion not covered");
      if (mpeg2 && !framePredFrameDct_ && (intra || (*type & kPattern))) b.Get(1);  // dct_type
      if (*type & kQuant && b.Get(5) == 0) Error(r_, FileAt(at), "quantiser scale 0");
      if (mpeg2 && intra && concealment_) return Error(r_, FileAt(at), "concealment vectors not covered");
      for (int dir = 0; dir < 2; ++dir) {
        if (!(*type & (dir == 0 ? kForward : kBackward))) continue;
        for (int c = 0; c < 2; ++c) {
          const auto m = ReadCode(b, kMotion);
          if (!m) return Error(r_, FileAt(at), "bad motion code");
          if (*m != 0) b.Get(1);  // sign
          // MPEG-2 has an f_code per component, MPEG-1 one per direction.
          const unsigned f = mpeg2 ? fCode_[2 * dir + c] : fCode_[2 * dir];
          if (f == 15 || f == 0) return Error(r_, FileAt(at), "motion vector with an unused f_code");
          // f_code - 1 residual bits follow a non-zero motion code: 2 bits for an f_code of 3. The
          // vector's value is not needed, but its bits must be passed over to stay in step.
          if (f > 1 && *m != 0) b.Get(static_cast<int>(f) - 1);
        }
      }
      if (*type & kPattern) return Error(r_, FileAt(at), "coded block pattern not covered");
      if (intra) {
        for (int blk = 0; blk < 6; ++blk) {
          // Blocks 0 to 3 are luminance and share predictor 0; block 4 uses predictor 1 and block
          // 5 predictor 2.
          const int comp = blk < 4 ? 0 : blk - 3;
          const auto size = ReadCode(b, comp == 0 ? std::span<const Code>(kDcLuma)
                                                  : std::span<const Code>(kDcChroma));
          if (!size) return Error(r_, FileAt(at), "bad dct_dc_size");
          int diff = 0;
          if (*size > 0) {
            const int raw = static_cast<int>(b.Get(*size));
            // A leading 1 bit means a positive difference. With size 3, the bits 101 give 5, while
            // 010 give 2 - 8 + 1 = -5.
            diff = raw >> (*size - 1) ? raw : raw - (1 << *size) + 1;
          }
          dc[comp] += diff;
          if (dc[comp] < 0 || dc[comp] >= (256 << dcPrecision_))
            return Error(r_, FileAt(at), "DC value out of range");
          // Takes the top left block of each macroblock, scaled down to 8 bits whatever the coded
          // precision.
          if (recordBars && blk == 0) v_.firstRowLuma.push_back(dc[0] >> dcPrecision_);
          // The end-of-block code depends on the intra table in use. It must follow the DC at
          // once, since AC coefficients are not decoded.
          const char* eob = mpeg2 && intraVlc1_ ? "0110" : "10";
          if (!Matches(b, eob)) return Error(r_, FileAt(at), "AC coefficients not covered");
          b.Skip(std::strlen(eob));
        }
      } else {
        // A macroblock that is not intra breaks the DC prediction chain.
        dc[0] = dc[1] = dc[2] = reset;
      }
      if (type_ == 4 && b.Get(1) != 1) Error(r_, FileAt(at), "end_of_macroblock missing");
      prevIntra = intra;
      ++v_.codedMacroblocks;
      // The slice ends where only the zero bits before the next start code remain.
      if (b.left() < 24 ? b.RestZero() : b.Peek(23) == 0) {
        // The body ends at the next start code, so once 23 zero bits are seen all that is left
        // must be zero stuffing.
        if (!b.RestZero()) return Error(r_, FileAt(at), "non-zero bits after the slice");
        break;
      }
    }
    // From the row's first macroblock to the last one reached. With 45 per row, row 2 ending at
    // address 134 covers 135 - 90 = 45.
    covered_ += static_cast<std::size_t>(address + 1 - (static_cast<long>(row) * mbWidth_));
  }

  Es& es_;
  MpegReport& r_;
  VideoReport& v_;
  std::vector<std::size_t> unitStarts_;  // of each picture, coded order
  bool unitOpen_ = false;
  SequenceInfo pending_;
  std::size_t pendingAt_ = 0;
  bool havePending_ = false, seqExtExpected_ = false;
  unsigned mbWidth_ = 0, mbHeight_ = 0;
  // A numerator of 0 means that the rate is not known yet.
  std::uint64_t rateNum_ = 0, rateDen_ = 1;
  bool inPicture_ = false, sliceSeen_ = false, codingExt_ = false;
  std::size_t pictureAt_ = 0, covered_ = 0;
  int lastRow_ = -1;
  unsigned tr_ = 0, type_ = 0;
  std::array<unsigned, 4> fCode_{};
  unsigned dcPrecision_ = 0, structure_ = 3;
  bool framePredFrameDct_ = true, concealment_ = false, intraVlc1_ = false;
  bool groupOpen_ = false;
  std::size_t groupPictures_ = 0, groupBase_ = 0, coded_ = 0;
  // The largest value matches no packet index, so the first picture is always looked at.
  std::size_t lastStampPacket_ = static_cast<std::size_t>(-1);
  bool refSet_ = false;
  std::uint64_t refPts_ = 0, refDts_ = 0;
  std::size_t refCoded_ = 0, refDisplay_ = 0;
  std::size_t minDisplay_ = static_cast<std::size_t>(-1);
};

// ---------------------------------------------------------------- audio

struct AudioFrame {
  bool valid = false;
  std::size_t length = 0;
  unsigned samples = 0, sampleRate = 0, bitRate = 0, layer = 0, mode = 0;
};

// Reads 4 bytes and returns valid = false for anything that is not an MPEG-1 audio header with a
// listed bit rate. Rate index 0 is refused as well, because the frame length could not be computed
// from it.
AudioFrame MpegAudioHeader(const std::uint8_t* p) {
  AudioFrame f;
  if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return f;
  const unsigned id = p[1] >> 3 & 1, layerBits = p[1] >> 1 & 3;
  const unsigned rateIndex = p[2] >> 4, fsIndex = p[2] >> 2 & 3, pad = p[2] >> 1 & 1;
  if (id != 1 || layerBits == 0 || rateIndex == 0 || rateIndex == 15 || fsIndex == 3 ||
      (p[3] & 3) == 2)
    return f;
  static constexpr unsigned kRates[3][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
  static constexpr unsigned kFs[3] = {44100, 48000, 32000};
  f.layer = 4 - layerBits;
  f.bitRate = kRates[f.layer - 1][rateIndex] * 1000;
  f.sampleRate = kFs[fsIndex];
  f.mode = p[3] >> 6;
  f.samples = f.layer == 1 ? 384 : 1152;
  f.length = f.layer == 1 ? (12 * f.bitRate / f.sampleRate + pad) * 4 : 144 * f.bitRate / f.sampleRate + pad;
  f.valid = true;
  return f;
}

// A/52 table of frame sizes in 16-bit words: per bit rate, 48 kHz, 44.1 kHz (two sizes), 32 kHz.
constexpr unsigned kAc3Sizes[19][4] = {
    {64, 69, 70, 96},       {80, 87, 88, 120},      {96, 104, 105, 144},
    {112, 121, 122, 168},   {128, 139, 140, 192},   {160, 174, 175, 240},
    {192, 208, 209, 288},   {224, 243, 244, 336},   {256, 278, 279, 384},
    {320, 348, 349, 480},   {384, 417, 418, 576},   {448, 487, 488, 672},
    {512, 557, 558, 768},   {640, 696, 697, 960},   {768, 835, 836, 1152},
    {896, 975, 976, 1344},  {1024, 1114, 1115, 1536}, {1152, 1253, 1254, 1728},
    {1280, 1393, 1394, 1920}};
constexpr unsigned kAc3Rates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                    192, 224, 256, 320, 384, 448, 512, 576, 640};

// Reads up to byte 6, so the caller must have 7 bytes.
AudioFrame Ac3Header(const std::uint8_t* p) {
  AudioFrame f;
  if (p[0] != 0x0B || p[1] != 0x77) return f;
  const unsigned fscod = p[4] >> 6, frmsizecod = p[4] & 0x3F;
  if (fscod == 3 || frmsizecod >= 38 || (p[5] >> 3) > 8) return f;
  // Two codes share a bit rate and differ at 44.1 kHz alone: 28 and 29 both mean 384 kbit/s, with
  // 768 words at 48 kHz, but 835 and 836 words at 44.1 kHz.
  const unsigned row = frmsizecod / 2;
  const unsigned words = fscod == 0   ? kAc3Sizes[row][0]
                         : fscod == 1 ? kAc3Sizes[row][1 + (frmsizecod & 1)]
                                      : kAc3Sizes[row][3];
  f.length = 2 * words;
  f.sampleRate = fscod == 0 ? 48000 : fscod == 1 ? 44100 : 32000;
  f.bitRate = kAc3Rates[row] * 1000;
  f.samples = 1536;
  f.mode = p[6] >> 5;
  f.valid = true;
  return f;
}

class AudioParser {
 public:
  AudioParser(Es& es, AudioKind kind, MpegReport& r) : es_(es), kind_(kind), r_(r), a_(r.audio) {}

  // Finds the first frame, then steps from frame to frame by the length each header gives,
  // checking stamps on the way. Afterwards it records when each frame leaves the buffer and tests
  // the starts that the sub-stream headers declared.
  void Run() {
    a_.kind = kind_;
    if (kind_ == AudioKind::Lpcm) return;  // checked packet by packet
    const auto& b = es_.bytes;
    const std::size_t headerBytes = kind_ == AudioKind::Ac3 ? 7 : 4;
    auto header = [&](std::size_t at) {
      return kind_ == AudioKind::Ac3 ? Ac3Header(b.data() + at) : MpegAudioHeader(b.data() + at);
    };
    // Sync: a valid header whose successor is valid too (or lies beyond the end).
    std::size_t at = 0;
    bool synced = false;
    for (; at + headerBytes <= b.size(); ++at) {
      const AudioFrame f = header(at);
      if (!f.valid) continue;
      const std::size_t next = at + f.length;
      // One valid header could be chance bytes within a frame, so the place it points to must hold
      // another one, unless that place lies too near the end to tell.
      if (next + headerBytes > b.size() || header(next).valid) {
        synced = true;
        break;
      }
    }
    a_.skippedBytes = synced ? at : b.size();
    if (!synced) return;
    std::vector<std::size_t> starts;
    while (at + headerBytes <= b.size()) {
      const AudioFrame f = header(at);
      if (!f.valid) {
        // Once the chain of lengths breaks, the parse ends. No removals are recorded then, so the
        // buffer check has nothing to work on.
        Error(r_, FileAt(at), "audio frame header expected at the end of the previous frame");
        return;
      }
      if (at + f.length > b.size()) break;  // cut by the capture's end
      // Layer, mode and rates come from the first frame. They must be set before Stamp runs, since
      // FrameOffset divides by the sampling rate.
      if (a_.frames == 0) {
        a_.layer = f.layer;
        a_.mode = f.mode;
        a_.sampleRate = f.sampleRate;
        a_.bitRate = f.bitRate;
        samples_ = f.samples;
      } else if (f.sampleRate != a_.sampleRate || f.layer != a_.layer) {
        Error(r_, FileAt(at), "audio sampling rate or layer changes");
      }
      if (kind_ == AudioKind::Mpeg && f.layer == 2) LayerIIMode(at, f);
      if (kind_ == AudioKind::Ac3) Ac3Crc(at, f);
      starts.push_back(at);
      Stamp(at, a_.frames);
      ++a_.frames;
      at += f.length;
    }
    if (refSet_) {
      es_.removedAtStart = a_.skippedBytes;
      for (std::size_t k = 0; k < starts.size(); ++k) {
        // Frames before the reference make the difference negative; the unsigned sum and the mask
        // still give the right 33-bit time.
        const std::uint64_t t = (refPts_ + FrameOffset(k) - FrameOffset(refFrame_)) & (kWrap - 1);
        es_.removals.push_back({k + 1 < starts.size() ? starts[k + 1] : at, t * 300});
      }
    }
    for (std::size_t d : es_.declaredStarts)
      if (d >= a_.skippedBytes && d < at && !std::binary_search(starts.begin(), starts.end(), d))
        Error(r_, FileAt(d), "first access unit pointer misses a frame start");
  }

 private:
  std::size_t FileAt(std::size_t esAt) const {
    return es_.packets.empty() ? 0 : es_.packets[es_.PacketOf(esAt)].fileOffset;
  }

  void LayerIIMode(std::size_t at, const AudioFrame& f) {
    const unsigned kbps = f.bitRate / 1000;
    const bool mono = f.mode == 3;
    if (!mono && (kbps == 32 || kbps == 48 || kbps == 56 || kbps == 80))
      Error(r_, FileAt(at), "layer II rate allowed only for one channel");
    if (mono && kbps >= 224) Error(r_, FileAt(at), "layer II rate not allowed for one channel");
  }

  void Ac3Crc(std::size_t at, const AudioFrame& f) {
    const std::uint8_t* p = es_.bytes.data() + at;
    const std::size_t words = f.length / 2;
    // The first CRC covers five eighths of the frame: for 768 words that is 384 + 96 = 480 words,
    // or 960 bytes. The sync word is outside both CRCs, hence the start at byte 2.
    const std::size_t first58 = 2 * (words / 2 + words / 8);
    if (Crc16(p + 2, first58 - 2) != 0) Error(r_, FileAt(at), "AC-3 crc1 wrong");
    if (Crc16(p + 2, f.length - 2) != 0) Error(r_, FileAt(at), "AC-3 crc2 wrong");
    ++a_.crcChecked;
  }

  std::uint64_t FrameOffset(std::size_t frames) const {
    // Computed from the whole frame count, not added up frame by frame, so that fractions of a
    // tick do not pile up. An AC-3 frame at 48 kHz lasts 1536 * 90000 / 48000 = 2880 ticks.
    return static_cast<std::uint64_t>(frames) * samples_ * 90000 / a_.sampleRate;
  }

  void Stamp(std::size_t at, std::size_t frame) {
    const std::size_t k = es_.PacketOf(at);
    // The packet's PTS belongs to the first frame that starts in it, so later frames in the same
    // packet are not compared.
    if (k == lastPacket_) return;
    lastPacket_ = k;
    const PacketRef& pk = es_.packets[k];
    if (!pk.pts) return Error(r_, pk.fileOffset, "audio packet starts a frame without a PTS");
    const auto offset = [&](std::size_t frames) { return FrameOffset(frames); };
    if (!refSet_) {
      refSet_ = true;
      refPts_ = *pk.pts;
      refFrame_ = frame;
      // Reckons the stamp back to frame 0, which may have started in an earlier packet.
      a_.firstPts = (refPts_ - offset(frame)) & (kWrap - 1);
      return;
    }
    const std::uint64_t want = (refPts_ + offset(frame) - offset(refFrame_)) & (kWrap - 1);
    if (std::abs(StampDiff(*pk.pts, want)) > 1)
      Error(r_, pk.fileOffset, "audio PTS off the frame rate by " + std::to_string(StampDiff(*pk.pts, want)));
  }

  Es& es_;
  AudioKind kind_;
  MpegReport& r_;
  AudioReport& a_;
  unsigned samples_ = 0;
  std::size_t lastPacket_ = static_cast<std::size_t>(-1);
  bool refSet_ = false;
  std::uint64_t refPts_ = 0;
  std::size_t refFrame_ = 0;
};

// ---------------------------------------------------------------- the multiplex

class SystemParser {
 public:
  SystemParser(std::span<const std::uint8_t> b, MpegReport& r) : b_(b), r_(r) {}

  // Steps from start code to start code. Each handler returns the bytes it used, or 0 when the
  // walk must end, either at a cut tail or after an error that leaves the next position unknown.
  // Empty input returns without an error.
  void Run() {
    std::size_t at = 0;
    if (b_.size() < 4 || !IsCode(0, 0xBA)) {
      if (!b_.empty()) Error(r_, 0, "the stream does not start with a pack header");
      return;
    }
    while (at < b_.size()) {
      if (b_.size() - at < 4) return Tail(at);
      if (b_[at] != 0 || b_[at + 1] != 0 || b_[at + 2] != 1) {
        Error(r_, at, "start code expected");
        return;
      }
      const std::uint8_t code = b_[at + 3];
      std::size_t used = 0;
      if (code == 0xBA) {
        used = Pack(at);
      } else if (code == 0xB9) {
        ++r_.endCodes;
        used = 4;
      } else if (code == 0xBB) {
        used = SystemHeader(at);
      } else if (code >= 0xBC) {
        used = Packet(at);
      } else {
        Error(r_, at, "unexpected start code " + Hex(code));
        return;
      }
      if (used == 0) return;  // the rest is the tail (or an error ended the parse)
      at += used;
    }
  }

  // Filled by Run; the video and audio parsers and the buffer check use them afterwards.
  Es video, audio;
  AudioKind audioKind = AudioKind::None;

 private:
  bool IsCode(std::size_t at, std::uint8_t code) const {
    return b_[at] == 0 && b_[at + 1] == 0 && b_[at + 2] == 1 && b_[at + 3] == code;
  }
  // What the end cut: the pack it belongs to, from its pack header on.
  void Tail(std::size_t at, bool packHeader = false) {
    // A cut pack header is itself the start of the tail. Any other cut unit counts back to the
    // header of the pack around it, so the tail covers that whole unfinished pack.
    r_.tailBytes = b_.size() - (packHeader || r_.packs == 0 ? at : r_.lastPackOffset);
  }

  std::size_t Pack(std::size_t at) {
    const std::uint8_t* p = b_.data() + at;
    const std::size_t left = b_.size() - at;
    // The comma form returns 0 after noting the tail; the handlers below use it the same way.
    if (left < 5) return Tail(at, true), 0;
    // The bits after the start code tell the versions apart: 01 for MPEG-2, 0010 for MPEG-1.
    const unsigned version = (p[4] >> 6) == 1 ? 2 : (p[4] >> 4) == 2 ? 1 : 0;
    if (version == 0) return Error(r_, at, "bad pack header"), 0;
    if (r_.version == 0) r_.version = version;
    if (version != r_.version) Error(r_, at, "pack header version changes");
    std::uint64_t scr = 0;
    std::uint32_t mux = 0;
    std::size_t size = 0;
    if (version == 2) {
      if (left < 14) return Tail(at, true), 0;
      const std::size_t stuffing = p[13] & 7;
      size = 14 + stuffing;
      if (left < size) return Tail(at, true), 0;
      if (!(p[4] & 0x04) || !(p[6] & 0x04) || !(p[8] & 0x04) || !(p[9] & 1) || (p[12] & 3) != 3)
        Error(r_, at, "pack header marker bits");
      const std::uint64_t base = (static_cast<std::uint64_t>(p[4] >> 3 & 7) << 30) |
                                 (static_cast<std::uint64_t>(p[4] & 3) << 28) |
                                 (static_cast<std::uint64_t>(p[5]) << 20) |
                                 (static_cast<std::uint64_t>(p[6] >> 3) << 15) |
                                 (static_cast<std::uint64_t>(p[6] & 3) << 13) |
                                 (static_cast<std::uint64_t>(p[7]) << 5) | (p[8] >> 3);
      const std::uint64_t ext = static_cast<std::uint64_t>(p[8] & 3) << 7 | p[9] >> 1;
      if (ext >= 300) Error(r_, at, "SCR extension above 299");
      // The base counts 90 kHz ticks and the extension 27 MHz steps within one: base 100 with
      // extension 5 gives 30005.
      scr = base * 300 + ext;
      mux = static_cast<std::uint32_t>(p[10]) << 14 | static_cast<std::uint32_t>(p[11]) << 6 | p[12] >> 2;
      for (std::size_t i = 14; i < size; ++i)
        if (p[i] != 0xFF) Error(r_, at, "pack stuffing byte not 0xFF");
    } else {
      if (left < 12) return Tail(at, true), 0;
      size = 12;
      if (!StampMarkers(p + 4) || !(p[9] & 0x80) || !(p[11] & 1)) Error(r_, at, "pack header marker bits");
      // MPEG-1 has no extension, so its clock moves in steps of 300.
      scr = ReadStamp(p + 4) * 300;
      mux = static_cast<std::uint32_t>(p[9] & 0x7F) << 15 | static_cast<std::uint32_t>(p[10]) << 7 | p[11] >> 1;
    }
    if (mux == 0) Error(r_, at, "mux rate 0");
    if (r_.packs == 0) {
      r_.firstScr = scr;
      r_.muxRate = mux;
    } else {
      const std::uint64_t wrap = kWrap * 300;
      const std::uint64_t elapsed = (scr + wrap - r_.lastScr) % wrap;
      // The previous pack's bytes arrive at its mux rate before this pack starts.
      const std::uint64_t need = (at - r_.lastPackOffset) * 27'000'000ull / (static_cast<std::uint64_t>(lastMux_) * 50);
      // One tick of the version's own clock: an MPEG-1 SCR cannot be finer than 300 units.
      const std::uint64_t tolerance = version == 2 ? 1 : 300;
      // More than half the range forward, modulo the wrap, is taken as a step back.
      if (elapsed == 0 || elapsed > wrap / 2) Error(r_, at, "SCR does not grow");
      else if (elapsed + tolerance < need) Error(r_, at, "SCR grows faster than the mux rate allows");
    }
    // A mux rate of 0 has been reported above; the 1 keeps the next pack's division from failing.
    lastMux_ = mux == 0 ? 1 : mux;
    r_.lastScr = scr;
    r_.lastPackOffset = at;
    ++r_.packs;
    return size;
  }

  std::size_t SystemHeader(std::size_t at) {
    const std::uint8_t* p = b_.data() + at;
    const std::size_t left = b_.size() - at;
    if (left < 6) return Tail(at), 0;
    const std::size_t length = static_cast<std::size_t>(p[4]) << 8 | p[5];
    if (left < 6 + length) return Tail(at), 0;
    // After 6 fixed bytes come entries of 3 bytes each. The loop below reads whole entries and
    // relies on this test.
    if (length < 6 || (length - 6) % 3 != 0) return Error(r_, at, "bad system header length"), 0;
    if (!(p[6] & 0x80) || !(p[8] & 1) || !(p[10] & 0x20)) Error(r_, at, "system header marker bits");
    const std::uint32_t bound = static_cast<std::uint32_t>(p[6] & 0x7F) << 15 | static_cast<std::uint32_t>(p[7]) << 7 | p[8] >> 1;
    if (r_.systemHeaders == 0) r_.rateBound = bound;
    if (bound < r_.muxRate) Error(r_, at, "rate bound below the mux rate");
    for (std::size_t i = 12; i < 6 + length; i += 3) {
      // A 13-bit count in units of 128 or 1024 bytes: 32 in the small unit is 4096 bytes, 232 in
      // the large one 237568. A stream that no header names reads as 0 later, which means no
      // bound.
      bounds_[p[i]] = (static_cast<std::size_t>(p[i + 1] & 0x1F) << 8 | p[i + 2]) * (p[i + 1] & 0x20 ? 1024 : 128);
      if (p[i] < 0xB8) Error(r_, at, "system header names a non-stream id");
      if ((p[i + 1] >> 6) != 3) Error(r_, at, "system header stream entry marker bits");
    }
    ++r_.systemHeaders;
    return 6 + length;
  }

  // Takes the time stamps from the header in the form of the stream's version, counts the packet
  // under its stream and hands its payload on. Errors confined to this packet return its size, so
  // the walk goes on behind it; a length of 0 or a cut packet ends the walk.
  std::size_t Packet(std::size_t at) {
    const std::uint8_t* p = b_.data() + at;
    const std::size_t left = b_.size() - at;
    if (left < 6) return Tail(at), 0;
    const std::uint8_t id = p[3];
    const std::size_t length = static_cast<std::size_t>(p[4]) << 8 | p[5];
    if (length == 0) return Error(r_, at, "PES packet of unbounded length in a program stream"), 0;
    if (left < 6 + length) return Tail(at), 0;
    const std::size_t end = 6 + length;
    std::size_t h = 6;
    std::optional<std::uint64_t> pts, dts;
    const bool plain = id == 0xBF;  // private stream 2: no header fields
    if (r_.version == 2 && id != 0xBE && !plain) {
      if (end < 9 || (p[6] >> 6) != 2) return Error(r_, at, "PES header '10' bits missing"), end;
      const unsigned flags = p[7] >> 6;
      const std::size_t hdr = p[8];
      if (9 + hdr > end) return Error(r_, at, "PES header longer than the packet"), end;
      if (flags == 1) Error(r_, at, "forbidden PTS_DTS_flags");
      std::size_t q = 9;
      if (flags >= 2) {
        if (hdr < 5 || (p[q] >> 4) != (flags == 3 ? 3u : 2u) || !StampMarkers(p + q))
          Error(r_, at, "bad PTS field");
        pts = ReadStamp(p + q);
        q += 5;
      }
      if (flags == 3) {
        if (hdr < 10 || (p[q] >> 4) != 1 || !StampMarkers(p + q)) Error(r_, at, "bad DTS field");
        dts = ReadStamp(p + q);
        q += 5;
      }
      // Other optional fields are skipped by the header length; stuffing must be 0xFF when
      // no other field is present.
      if ((p[7] & 0x3F) == 0)
        for (std::size_t i = q; i < 9 + hdr; ++i)
          if (p[i] != 0xFF) Error(r_, at, "PES stuffing byte not 0xFF");
      // The header length decides where the payload starts, even when optional fields were passed
      // over.
      h = 9 + hdr;
    } else if (r_.version == 1 && !plain) {
      std::size_t stuffing = 0;
      while (h < end && p[h] == 0xFF) ++h, ++stuffing;
      if (stuffing > 16) Error(r_, at, "more than 16 stuffing bytes");
      // The STD buffer field is two bytes starting with the bits 01, and it comes before the time
      // stamps.
      if (h < end && (p[h] >> 6) == 1) h += 2;  // STD buffer
      if (h >= end) return Error(r_, at, "packet header runs past the packet"), end;
      const unsigned kind = p[h] >> 4;
      if (kind == 2 || kind == 3) {
        if (h + (kind == 3 ? 10 : 5) > end || !StampMarkers(p + h)) return Error(r_, at, "bad PTS field"), end;
        pts = ReadStamp(p + h);
        h += 5;
        if (kind == 3) {
          if ((p[h] >> 4) != 1 || !StampMarkers(p + h)) Error(r_, at, "bad DTS field");
          dts = ReadStamp(p + h);
          h += 5;
        }
      } else if (p[h] == 0x0F) {
        ++h;
      } else {
        return Error(r_, at, "bad packet header"), end;
      }
    }
    // Data must arrive before it is due. One 90 kHz tick is allowed, as a stamp is coarser than
    // the SCR.
    if (pts && *pts * 300 + 300 < r_.lastScr) Error(r_, at, "PTS before the pack's SCR");
    if (dts && *dts * 300 + 300 < r_.lastScr) Error(r_, at, "DTS before the pack's SCR");
    if (dts && pts && StampDiff(*pts, *dts) < 0) Error(r_, at, "DTS after PTS");

    unsigned key = id;
    const std::uint8_t* payload = p + h;
    std::size_t payloadSize = end - h;
    if (id == 0xBD && payloadSize > 0) {
      const unsigned sub = payload[0];
      // Private stream 1 carries several streams told apart by the first payload byte, so each
      // gets its own key: sub-stream 0x80 is reported as 0xBD80.
      key = 0xBD00 | sub;
      const bool ac3 = sub >= 0x80 && sub <= 0x87, lpcm = sub >= 0xA0 && sub <= 0xA7;
      if (ac3 || lpcm) Private(at, ac3, payload, payloadSize, pts);
      // Private counts the data without its sub-stream header; leaving the size here would suggest
      // a second count.
      payloadSize = 0;  // counted by Private
    }
    PesStream& s = r_.streams[key];
    ++s.packets;
    if (pts) {
      ++s.withPts;
      if (!s.firstPts) s.firstPts = pts;
    }
    if (dts) ++s.withDts;
    if (id == 0xBE) {
      for (std::size_t i = h; i < end; ++i)
        if (p[i] != 0xFF) {
          Error(r_, at, "padding byte not 0xFF");
          break;
        }
      return end;
    }
    if (id != 0xBD) s.payloadBytes += payloadSize;
    // The first video stream found is the one that is parsed. Packets of others are counted in the
    // report but not gathered.
    if (id >= 0xE0 && id <= 0xEF && (videoId_ == 0 || videoId_ == id)) {
      videoId_ = id;
      video.bufferBound = bounds_[id];
      Feed(video, at, payload, payloadSize, pts, dts);
    } else if (id >= 0xC0 && id <= 0xDF && (audioKey_ == 0 || audioKey_ == id)) {
      audioKey_ = id;
      audioKind = AudioKind::Mpeg;
      audio.bufferBound = bounds_[id];
      Feed(audio, at, payload, payloadSize, pts, dts);
    }
    return end;
  }

  void Private(std::size_t at, bool ac3, const std::uint8_t* p, std::size_t n,
               std::optional<std::uint64_t> pts) {
    const unsigned key = 0xBD00 | p[0];
    // The header is 4 bytes for AC-3 and 7 for LPCM, which adds three format bytes. The first data
    // byte is therefore pointer 1 in the one case and pointer 4 in the other.
    const std::size_t header = ac3 ? 4 : 7;
    if (n < header) return Error(r_, at, "short sub-stream header");
    const unsigned frames = p[1];
    const std::size_t pointer = static_cast<std::size_t>(p[2]) << 8 | p[3];
    const std::size_t data = n - header;
    r_.streams[key].payloadBytes += data;
    if (frames > 0 && (pointer == 0 || pointer + 3 >= n)) Error(r_, at, "first access unit pointer outside the packet");
    if (frames > 0 && pointer != 0 && pts == std::nullopt) Error(r_, at, "audio packet starts a frame without a PTS");
    // One audio stream is followed, the first to appear, whether private or MPEG. Other
    // sub-streams end here with just their bytes counted.
    if (audioKey_ != 0 && audioKey_ != key) return;
    audioKey_ = key;
    audioKind = ac3 ? AudioKind::Ac3 : AudioKind::Lpcm;
    // The bound of private stream 1 covers its headers too; the sub-stream data is what
    // the decoder buffers.
    if (ac3) audio.bufferBound = bounds_[0xBD];
    // The pointer counts from the pointer field's last byte (byte 3 of the header).
    if (frames > 0 && pointer + 3 >= header && pointer + 3 < n)
      audio.declaredStarts.push_back(audio.bytes.size() + pointer + 3 - header);
    if (!ac3) Lpcm(at, p, data, pts, frames > 0 ? std::optional<std::size_t>(pointer + 3 - header) : std::nullopt);
    // Comes last on purpose: the declared start above and the sample position in Lpcm both take
    // the size of the gathered audio as the offset of this packet's data.
    Feed(audio, at, p + header, data, pts, std::nullopt);
  }

  void Lpcm(std::size_t at, const std::uint8_t* p, std::size_t data, std::optional<std::uint64_t> pts,
            std::optional<std::size_t> first) {
    AudioReport& a = r_.audio;
    const unsigned quant = p[5] >> 6, fsCode = p[5] >> 4 & 3, channels = (p[5] & 7) + 1;
    static constexpr unsigned kFs[4] = {48000, 96000, 44100, 32000};
    if (quant != 0) return Error(r_, at, "LPCM sample size other than 16 bits not covered");
    // The first packet sets the format, and later ones must keep to it.
    if (a.frames == 0 && a.sampleRate == 0) {
      a.sampleRate = kFs[fsCode];
      a.channels = channels;
      a.bitRate = a.sampleRate * channels * 16;
    } else if (a.sampleRate != kFs[fsCode] || a.channels != channels) {
      Error(r_, at, "LPCM format changes");
    }
    // Bytes of one sample across all channels: 4 for 16-bit stereo.
    const std::size_t pair = 2 * channels;
    if (data % pair != 0) Error(r_, at, "LPCM packet ends inside a sample");
    if (first && *first % pair != 0) Error(r_, at, "LPCM frame pointer inside a sample");
    a.frames += p[1];
    if (pts && first) {
      // Position of the packet's first frame in samples since the start of the stream. Its PTS
      // must fit the distance to the reference: 480 samples at 48 kHz are 900 ticks.
      const std::size_t sample = (audio.bytes.size() + *first) / pair;
      if (!lpcmRef_) {
        lpcmRef_ = true;
        lpcmPts_ = *pts;
        lpcmSample_ = sample;
        a.firstPts = (*pts - sample * 90000ull / a.sampleRate) & (kWrap - 1);
      } else {
        const std::uint64_t want = (lpcmPts_ + (sample - lpcmSample_) * 90000ull / a.sampleRate) & (kWrap - 1);
        if (std::abs(StampDiff(*pts, want)) > 1) Error(r_, at, "LPCM PTS off the sample rate");
      }
    }
  }

  void Feed(Es& es, std::size_t at, const std::uint8_t* p, std::size_t n,
            std::optional<std::uint64_t> pts, std::optional<std::uint64_t> dts) {
    // The packet's offset is the size before its bytes are added, so this precedes the insert.
    // lastScr is the SCR of the pack that holds the packet.
    es.packets.push_back({es.bytes.size(), at, pts, dts, r_.lastScr});
    es.bytes.insert(es.bytes.end(), p, p + n);
  }

  std::span<const std::uint8_t> b_;
  MpegReport& r_;
  std::uint32_t lastMux_ = 1;
  unsigned videoId_ = 0, audioKey_ = 0;
  std::map<unsigned, std::size_t> bounds_;
  bool lpcmRef_ = false;
  std::uint64_t lpcmPts_ = 0;
  std::size_t lpcmSample_ = 0;
};

}  // namespace

double MpegReport::ByteRate() const {
  const std::uint64_t ticks = (lastScr - firstScr) % (kWrap * 300);
  // A rate needs two packs with some time between them.
  if (packs < 2 || ticks == 0) return 0;
  // The first pack starts at offset 0, so the last pack's offset is the number of bytes sent
  // between the two SCRs.
  return static_cast<double>(lastPackOffset) * 27e6 / static_cast<double>(ticks);
}

std::string MpegReport::Describe(std::size_t maxErrors) const {
  // The count covers every error, even when the list below stops at maxErrors.
  std::string s = std::to_string(errors.size()) + " error(s)";
  for (std::size_t i = 0; i < errors.size() && i < maxErrors; ++i)
    s += "\n  at " + std::to_string(errors[i].offset) + ": " + errors[i].what;
  return s;
}

// Errors are stored in the order of the passes, so offsets can go back where the video pass, the
// audio pass or a buffer check begins.
MpegReport CheckMpegStream(std::span<const std::uint8_t> bytes) {
  MpegReport r;
  SystemParser system(bytes, r);
  system.Run();
  VideoParser(system.video, r).Run();
  if (system.audioKind != AudioKind::None) AudioParser(system.audio, system.audioKind, r).Run();
  CheckBuffer(system.video, "video", r);
  CheckBuffer(system.audio, "audio", r);
  return r;
}

}  // namespace streamcheck
