#include "boxsim/mpeg_video.h"

#include <algorithm>
#include <array>

#include "boxsim/mpeg_bits.h"

namespace boxsim::mpeg {
namespace {

struct Vlc {
  std::uint16_t code;
  std::uint8_t bits;
};

// macroblock_address_increment 1..33; 34 is the escape (adds 33).
constexpr std::array<Vlc, 35> kAddressIncrement = {{
    {0, 0},      {0x1, 1},    {0x3, 3},    {0x2, 3},    {0x3, 4},    {0x2, 4},    {0x3, 5},
    {0x2, 5},    {0x7, 7},    {0x6, 7},    {0xB, 8},    {0xA, 8},    {0x9, 8},    {0x8, 8},
    {0x7, 8},    {0x6, 8},    {0x17, 10},  {0x16, 10},  {0x15, 10},  {0x14, 10},  {0x13, 10},
    {0x12, 10},  {0x23, 11},  {0x22, 11},  {0x21, 11},  {0x20, 11},  {0x1F, 11},  {0x1E, 11},
    {0x1D, 11},  {0x1C, 11},  {0x1B, 11},  {0x1A, 11},  {0x19, 11},  {0x18, 11},  {0x8, 11},
}};
constexpr std::array<Vlc, 12> kDcSizeLuma = {{{0x4, 3}, {0x0, 2}, {0x1, 2}, {0x5, 3}, {0x6, 3},
                                              {0xE, 4}, {0x1E, 5}, {0x3E, 6}, {0x7E, 7},
                                              {0xFE, 8}, {0x1FE, 9}, {0x1FF, 9}}};
constexpr std::array<Vlc, 12> kDcSizeChroma = {{{0x0, 2}, {0x1, 2}, {0x2, 2}, {0x6, 3},
                                                {0xE, 4}, {0x1E, 5}, {0x3E, 6}, {0x7E, 7},
                                                {0xFE, 8}, {0x1FE, 9}, {0x3FE, 10}, {0x3FF, 10}}};
constexpr Vlc kIntra{0x1, 1};              // I picture: intra
constexpr Vlc kForwardNotCoded{0x1, 3};    // P picture: motion compensated, not coded
constexpr Vlc kBackwardNotCoded{0x2, 3};   // B picture: backward, not coded
constexpr Vlc kZeroMotion{0x1, 1};         // motion_code 0
constexpr Vlc kEndOfBlock{0x2, 2};

constexpr std::uint8_t kPictureCode = 0x00;
constexpr std::uint8_t kSequenceHeaderCode = 0xB3;
constexpr std::uint8_t kExtensionCode = 0xB5;
constexpr std::uint8_t kGroupCode = 0xB8;
constexpr std::uint32_t kUnspecifiedVbvDelay = 0xFFFF;

void Put(BitWriter& w, Vlc v) { w.Put(v.code, v.bits); }

// Each escape adds 33 and the last code covers 1 to 33: an increment of 44 is one escape and 11,
// one of 119 is three escapes and 20.
void PutAddressIncrement(BitWriter& w, unsigned increment) {
  for (; increment > 33; increment -= 33) Put(w, kAddressIncrement[34]);
  Put(w, kAddressIncrement[increment]);
}

// Number of significant bits, 0 for 0. The argument must not be negative, so PutDc passes the
// magnitude.
int BitLength(int v) {
  int n = 0;
  for (; v != 0; v >>= 1) ++n;
  return n;
}

// Codes the difference from the predictor as its size and then that many bits, a negative one
// raised by 2^size - 1. From 128 to 16 the difference is -112, the size 7 and the bits hold 15.
// End of block follows at once, so the block is flat.
void PutDc(BitWriter& w, const std::array<Vlc, 12>& sizes, int& predictor, int value) {
  const int diff = value - predictor;
  predictor = value;
  const int size = BitLength(diff < 0 ? -diff : diff);
  Put(w, sizes[static_cast<std::size_t>(size)]);
  if (size != 0) w.Put(static_cast<std::uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1), size);
  Put(w, kEndOfBlock);
}

struct Geometry {
  unsigned mbWidth;
  unsigned mbHeight;
};

// Height 240 gives 15 rows in MPEG-1 but 16 in MPEG-2, where rows come in pairs; 480 gives 30 in
// both.
Geometry GeometryOf(const VideoFormat& f) {
  // An interlaced MPEG-2 sequence codes frame pictures in pairs of macroblock rows.
  const unsigned rows = f.mpeg2 ? 2 * ((f.height + 31) / 32) : (f.height + 15) / 16;
  return {(f.width + 15) / 16, rows};
}

// The field counts units of 400 bit/s, rounded up, and must not be zero: 1150000 gives 2875.
// MPEG-2 later splits the value into 18 low and 12 high bits.
std::uint32_t BitRateValue(const VideoFormat& f) {
  std::uint32_t v = static_cast<std::uint32_t>((static_cast<std::uint64_t>(f.bitRate) + 399) / 400);
  if (v == 0) v = 1;
  // 0x3FFFF marks a variable rate in MPEG-1.
  if (!f.mpeg2 && v > 0x3FFFE) v = 0x3FFFE;
  return v;
}

// The MPEG-1 constrained parameter limits. Both common sizes just meet them: 352x288 has 396
// macroblocks, 396 * 25 = 9900, and 352x240 has 330, 330 * 30 = 9900.
bool Constrained(const VideoFormat& f, Geometry g, unsigned vbv) {
  const unsigned mbs = g.mbWidth * g.mbHeight;
  return !f.mpeg2 && f.width <= 768 && f.height <= 576 && mbs <= 396 &&
         mbs * (f.is625 ? 25u : 30u) <= 9900 && f.bitRate <= 1856000 && vbv <= 20;
}

void SequenceHeader(BitWriter& w, const VideoFormat& f, Geometry g) {
  const std::uint32_t rate = BitRateValue(f);
  // MPEG-2 main level's buffer (1835008 bits); MPEG-1 the constrained size (327680 bits).
  const unsigned vbv = f.mpeg2 ? 112 : 20;
  w.StartCode(kSequenceHeaderCode);
  w.Put(f.width & 0xFFF, 12);
  w.Put(f.height & 0xFFF, 12);
  // MPEG-2: display aspect 4:3. MPEG-1: the pel aspect ratio of a 4:3 picture sampled as
  // CCIR 601 (625- or 525-line).
  w.Put(f.mpeg2 ? 2 : (f.is625 ? 8 : 12), 4);
  w.Put(f.is625 ? 3 : 4, 4);
  w.Put(rate & 0x3FFFF, 18);
  w.Put(1, 1);
  w.Put(vbv & 0x3FF, 10);
  w.Flag(Constrained(f, g, vbv));
  w.Put(0, 2);  // default quantiser matrices
  if (!f.mpeg2) return;
  w.StartCode(kExtensionCode);
  w.Put(1, 4);     // sequence extension
  w.Put(0x48, 8);  // main profile, main level
  w.Put(0, 1);     // interlaced sequence
  w.Put(1, 2);     // 4:2:0
  w.Put(f.width >> 12, 2);
  w.Put(f.height >> 12, 2);
  w.Put(rate >> 18, 12);
  w.Put(1, 1);
  w.Put(vbv >> 10, 8);
  w.Put(0, 1);  // low_delay
  w.Put(0, 7);  // frame rate extension n, d
}

void PictureHeader(BitWriter& w, const VideoFormat& f, unsigned temporalReference, char type) {
  const unsigned codingType = type == 'I' ? 1 : type == 'P' ? 2 : 3;
  w.StartCode(kPictureCode);
  w.Put(temporalReference & 0x3FF, 10);
  w.Put(codingType, 3);
  w.Put(kUnspecifiedVbvDelay, 16);
  // MPEG-2 moves the f codes into the coding extension and fixes these at '0111'.
  const unsigned fCode = f.mpeg2 ? 7 : 1;
  // Runs zero times for I, once for P (forward) and twice for B (forward, then backward).
  for (unsigned i = 1; i < codingType; ++i) {
    w.Put(0, 1);  // full_pel vector
    w.Put(fCode, 3);
  }
  w.Put(0, 1);  // extra_bit_picture
  if (!f.mpeg2) return;
  w.StartCode(kExtensionCode);
  w.Put(8, 4);  // picture coding extension
  // The value 15 marks a direction in which the picture has no motion vectors.
  const unsigned forward = type == 'I' ? 15 : 1;
  const unsigned backward = type == 'B' ? 1 : 15;
  w.Put(forward, 4);
  w.Put(forward, 4);
  w.Put(backward, 4);
  w.Put(backward, 4);
  w.Put(0, 2);  // intra_dc_precision: 8 bits
  w.Put(3, 2);  // frame picture
  w.Put(1, 1);  // top_field_first
  w.Put(1, 1);  // frame_pred_frame_dct
  w.Put(0, 8);  // concealment, q_scale_type, intra_vlc_format, alternate_scan,
                // repeat_first_field, chroma_420_type, progressive_frame, composite_display
}

void IntraSlice(BitWriter& w, const VideoFormat& f, Geometry g, const Scene& scene,
                unsigned row) {
  // The predictors start again at mid-scale in each slice, as the decoder's do; a carried value
  // would shift the colours of the whole row.
  int dc[3] = {128, 128, 128};
  for (unsigned col = 0; col < g.mbWidth; ++col) {
    const Colour c = MacroblockColour(scene, f.is625, col, g.mbWidth, row, g.mbHeight);
    PutAddressIncrement(w, 1);
    Put(w, kIntra);
    for (int b = 0; b < 4; ++b) PutDc(w, kDcSizeLuma, dc[0], c.y);
    PutDc(w, kDcSizeChroma, dc[1], c.cb);
    PutDc(w, kDcSizeChroma, dc[2], c.cr);
  }
}

void PredictedSlice(BitWriter& w, Geometry g, char type) {
  // B pictures predict only from the reference that follows them in display order. Those at the
  // start of a group so need nothing from the group before, which keeps the closed flag true and
  // keeps an old scene out of a new group.
  const Vlc mbType = type == 'P' ? kForwardNotCoded : kBackwardNotCoded;
  auto notCoded = [&](unsigned increment) {
    PutAddressIncrement(w, increment);
    Put(w, mbType);
    Put(w, kZeroMotion);  // horizontal
    Put(w, kZeroMotion);  // vertical
  };
  // The first and last macroblock of a slice must be coded; those between are skipped and take the
  // same zero-motion prediction. At 45 macroblocks the increments are 1 and 44.
  notCoded(1);
  if (g.mbWidth > 1) notCoded(g.mbWidth - 1);
}

void Picture(BitWriter& w, const VideoFormat& f, Geometry g, const Scene& scene,
             unsigned temporalReference, char type) {
  PictureHeader(w, f, temporalReference, type);
  for (unsigned row = 0; row < g.mbHeight; ++row) {
    // One slice per macroblock row, numbered from 1. The 1152-line limit in SettingsFor gives at
    // most 72 rows, within the range of slice codes.
    w.StartCode(static_cast<std::uint8_t>(0x01 + row));
    // Has no effect on the picture, since only DC coefficients are sent and the quantiser scale
    // does not apply to them.
    w.Put(8, 5);  // quantiser_scale_code
    w.Put(0, 1);  // extra_bit_slice
    if (type == 'I')
      IntraSlice(w, f, g, scene, row);
    else
      PredictedSlice(w, g, type);
  }
  w.AlignZero();
}

}  // namespace

Colour MacroblockColour(const Scene& scene, bool is625, unsigned column, unsigned columns,
                        unsigned row, unsigned rows) {
  constexpr Colour kBlack{16, 128, 128};
  if (!scene.picture) return kBlack;
  const unsigned expected = is625 ? 576 : 480;
  // A source with fewer lines than the standard leaves the bottom rows black. With 480 of 576
  // lines and 36 rows, rows 30 to 35 are black; a row that is partly covered keeps its colour. A
  // line count of 0 sets no limit.
  if (scene.lines != 0 && scene.lines < expected && row >= (rows * scene.lines + expected - 1) / expected)
    return kBlack;
  if (scene.pattern == Pattern::Ramp) {
    // Runs from 16 in the first column to 235 in the last; column 22 of 45 gives 16 + 109 = 125.
    const int y = 16 + static_cast<int>((219u * column) / (columns > 1 ? columns - 1 : 1));
    return {y, 128, 128};
  }
  return BarAt(column, columns);
}

GopTemplate BuildGop(const VideoFormat& f, const Scene& scene) {
  const Geometry g = GeometryOf(f);
  const unsigned n = std::max(1u, f.gopLength);
  const unsigned m = std::clamp(f.referenceDistance, 1u, n);
  std::vector<unsigned> references;
  // Every m-th picture is a reference, and so is the last, so that each B picture has a later
  // reference in its own group. Length 10 and distance 3 give 2, 5, 8 and 9.
  for (unsigned d = 0; d < n; ++d)
    if ((d + 1) % m == 0 || d == n - 1) references.push_back(d);

  GopTemplate t;
  std::vector<std::pair<unsigned, char>> coded;  // (display index, type)
  unsigned next = 0;                             // first display index not yet coded
  for (std::size_t i = 0; i < references.size(); ++i) {
    // A reference goes before the B pictures shown ahead of it: I2 B0 B1 P5 B3 B4 for distance 3.
    coded.emplace_back(references[i], i == 0 ? 'I' : 'P');
    for (unsigned d = next; d < references[i]; ++d) coded.emplace_back(d, 'B');
    next = references[i] + 1;
  }
  t.reordered = references.size() < n;

  for (const auto& [display, type] : coded) {
    CodedPicture p;
    p.start = t.bytes.size();
    p.displayIndex = display;
    p.type = type;
    {
      // The inner scope matters: the writer's destructor puts out the last bits, so the size read
      // for p.end is complete.
      BitWriter w(t.bytes);
      if (type == 'I') {
        SequenceHeader(w, f, g);
        w.StartCode(kGroupCode);
        w.AlignZero();
        // The start code and the alignment leave whole bytes, so this is the exact offset of the
        // 32 bits that PatchGopHeader overwrites.
        t.gopHeaderField = t.bytes.size();
        w.Put(0, 32);
      }
      w.AlignZero();
      p.anchor = t.bytes.size();
      Picture(w, f, g, scene, display, type);
    }
    p.end = t.bytes.size();
    t.pictures.push_back(p);
  }
  return t;
}

void PatchGopHeader(std::uint8_t* field, std::uint64_t pictureNumber, bool closed, bool is625) {
  std::uint64_t frames = pictureNumber;
  unsigned rate = 25;
  if (!is625) {
    // Drop-frame counting: labels 0 and 1 are skipped at every minute but each tenth.
    rate = 30;
    // Ten minutes hold 17982 pictures and skip 18 labels; after the first minute's 1800, each
    // minute holds 1798. Picture 1799 reads 0:00:59:29, and picture 1800 gains 2 and reads
    // 0:01:00:02. The test on rest keeps the unsigned subtraction from wrapping.
    const std::uint64_t tens = frames / 17982;
    const std::uint64_t rest = frames % 17982;
    frames += 18 * tens + (rest > 1 ? 2 * ((rest - 2) / 1798) : 0);
  }
  const std::uint32_t pictures = static_cast<std::uint32_t>(frames % rate);
  const std::uint32_t seconds = static_cast<std::uint32_t>(frames / rate % 60);
  const std::uint32_t minutes = static_cast<std::uint32_t>(frames / rate / 60 % 60);
  const std::uint32_t hours = static_cast<std::uint32_t>(frames / rate / 3600 % 24);
  // Bit 19 is a marker that must be one, and the bits below the closed flag stay zero.
  const std::uint32_t v = (is625 ? 0u : 1u) << 31 | hours << 26 | minutes << 20 | 1u << 19 |
                          seconds << 13 | pictures << 7 | (closed ? 1u : 0u) << 6;
  field[0] = static_cast<std::uint8_t>(v >> 24);
  field[1] = static_cast<std::uint8_t>(v >> 16);
  field[2] = static_cast<std::uint8_t>(v >> 8);
  field[3] = static_cast<std::uint8_t>(v);
}

}  // namespace boxsim::mpeg
