// The encoder's video elementary stream (ISO/IEC 11172-2 or 13818-2 main profile at main
// level): a test pattern of colour bars, one group of pictures at a time.
//
// Every group starts with a sequence header (and, for MPEG-2, its sequence extension), then
// the group header and the pictures in coded order. Intra pictures code every macroblock with
// its DC coefficients only (eight bars by macroblock column); predicted pictures code the
// first and last macroblock of each slice as "forward, not coded" with zero motion (P) or
// "backward, not coded" (B) and skip the rest, so every group decodes on its own. B pictures
// predict only from the reference that follows them, which keeps a group that is flagged open
// as decodable as a closed one.
//
// The picture is the scene's (capture_source.h): its input's pattern (colour bars, or a grey
// ramp) while the decoder delivers one, else black. A signal of fewer active lines than the
// encoded standard has (480 into a 625-line picture) fills the picture's height scaled by
// lines / 576 and leaves the rows below black; more lines (576 into 525) fill it all.
//
// Sequence header: the size, aspect 4:3 (MPEG-2 code 2; MPEG-1 the CCIR 601 pel aspect, 8 for
// 625 lines, 12 for 525), frame rate code 3 (25 Hz) or 4 (29.97 Hz), the bit rate rounded up
// to 400 bit/s, vbv buffer 112 (MPEG-2 main level) or 20 (MPEG-1), the constrained flag as
// the MPEG-1 limits say; MPEG-2 adds main profile at main level, interlaced, 4:2:0, and
// frame pictures with frame prediction and frame DCT only.
//
// Group structure, N pictures (intraPictDistance, 0 -> 15) with references every M
// (referencePictDistance, 0 -> 3): display index d is a reference when (d + 1) % M == 0 or d
// is the last of the group; the first reference is the I picture, the others P, the rest B.
// With N = 15, M = 3: B B I B B P ... in display order, I B B P B B ... coded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "boxsim/scene.h"

namespace boxsim::mpeg {

struct VideoFormat {
  bool mpeg2 = true;
  unsigned width = 720;
  unsigned height = 576;
  bool is625 = true;              // 25 Hz, else 30000/1001 Hz
  std::uint32_t bitRate = 0;      // bit/s, as the sequence header states it
  unsigned gopLength = 15;        // N
  unsigned referenceDistance = 3; // M
};

struct CodedPicture {
  std::size_t start = 0;   // first byte of the access unit (a sequence header for the I picture)
  std::size_t anchor = 0;  // its picture start code
  std::size_t end = 0;
  unsigned displayIndex = 0;  // temporal reference
  char type = 'I';
};

struct GopTemplate {
  std::vector<std::uint8_t> bytes;
  std::vector<CodedPicture> pictures;  // coded order
  std::size_t gopHeaderField = 0;      // the four bytes after the group start code
  bool reordered = false;              // B pictures present: decoding runs a picture ahead
};

// Picture period in 90 kHz ticks.
inline std::uint32_t PicturePeriod(bool is625) { return is625 ? 3600 : 3003; }

GopTemplate BuildGop(const VideoFormat& format, const Scene& scene = {});

// The colour (Y, Cb, Cr) of macroblock (column, row) of a `columns` x `rows` picture of
// `scene` encoded as a 625-line (is625) or 525-line picture.
Colour MacroblockColour(const Scene& scene, bool is625, unsigned column, unsigned columns,
                        unsigned row, unsigned rows);

// The group header's time code and flags for a group whose first picture (in display order)
// is picture `pictureNumber` of the stream; 525-line time codes count with dropped frames.
void PatchGopHeader(std::uint8_t* field, std::uint64_t pictureNumber, bool closed, bool is625);

}  // namespace boxsim::mpeg
