/*
 * Converts a planar picture into one packed buffer, either as RGB32 or as three 4:2:0 planes.
 * ConvertPicture chooses the path: ToRgb32 works pixel by pixel through ToRgb, while the planar
 * formats call Plane once per component. PictureBytes gives the size that `dst` must have for the
 * same format and dimensions.
 */
#include "platform/filters/outside/decoders/picture.h"

#include <algorithm>
#include <cstring>

namespace plat::avdec {
namespace {

inline std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// ITU-R BT.601 studio range, in 1/1024 units.
inline void ToRgb(int y, int cb, int cr, std::uint8_t* bgra) {
  // 1192/1024 stretches the luma range 16..235 to 0..255: y = 235 gives (219 * 1192 + 512) >> 10 =
  // 255. The 512 rounds to nearest, and Clamp catches values outside the range.
  const int c = (y - 16) * 1192;
  const int d = cb - 128;
  const int e = cr - 128;
  bgra[0] = Clamp((c + 2066 * d + 512) >> 10);
  bgra[1] = Clamp((c - 401 * d - 833 * e + 512) >> 10);
  bgra[2] = Clamp((c + 1634 * e + 512) >> 10);
  bgra[3] = 0xFF;
}

void ToRgb32(const PlanarPicture& s, int width, int height, bool topDown, std::uint8_t* dst) {
  const int w = std::min(width, s.width);
  const int h = std::min(height, s.height);
  for (int y = 0; y < height; ++y) {
    // Bottom-up output puts source row 0 in the last row of the buffer.
    std::uint8_t* row = dst + static_cast<long>(topDown ? y : height - 1 - y) * width * 4;
    if (y >= h) {
      std::memset(row, 0, static_cast<std::size_t>(width) * 4);
      // Black still needs an opaque fourth byte, as ToRgb writes for real pixels.
      for (int x = 0; x < width; ++x) row[x * 4 + 3] = 0xFF;
      continue;
    }
    const std::uint8_t* py = s.plane[0] + static_cast<long>(y) * s.stride[0];
    const std::uint8_t* pb = s.plane[1] + static_cast<long>(y >> s.chromaShiftY) * s.stride[1];
    const std::uint8_t* pr = s.plane[2] + static_cast<long>(y >> s.chromaShiftY) * s.stride[2];
    for (int x = 0; x < w; ++x) ToRgb(py[x], pb[x >> s.chromaShiftX], pr[x >> s.chromaShiftX], row + x * 4);
    for (int x = w; x < width; ++x) ToRgb(16, 128, 128, row + x * 4);
  }
}

// One plane of the 4:2:0 output, from a source plane of its own subsampling.
void Plane(const std::uint8_t* src, int stride, int srcW, int srcH, int shiftX, int shiftY, int w, int h,
           std::uint8_t blank, std::uint8_t* dst) {
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = dst + static_cast<long>(y) * w;
    // The output sample's position in the source plane's grid.
    const int sy = shiftY < 0 ? y << -shiftY : y >> shiftY;
    if (sy >= srcH) {
      std::memset(row, blank, static_cast<std::size_t>(w));
      continue;
    }
    const std::uint8_t* in = src + static_cast<long>(sy) * stride;
    for (int x = 0; x < w; ++x) {
      // A negative shift means the source is finer than the output, so every second sample is
      // taken without averaging. A positive one repeats samples: with shift 1, x = 2 and x = 3
      // both read sample 1.
      const int sx = shiftX < 0 ? x << -shiftX : x >> shiftX;
      row[x] = sx < srcW ? in[sx] : blank;
    }
  }
}

}  // namespace

long PictureBytes(PictureFormat format, int width, int height) {
  if (format == PictureFormat::kRgb32) return static_cast<long>(width) * height * 4;
  // Odd sizes round the chroma planes up: 5 x 3 takes 15 + 2 * 3 * 2 = 27 bytes.
  return static_cast<long>(width) * height + 2L * ((width + 1) / 2) * ((height + 1) / 2);
}

void ConvertPicture(const PlanarPicture& s, PictureFormat format, int width, int height, bool topDown,
                    std::uint8_t* dst) {
  // `topDown` matters only here; planar output is written from the top row down.
  if (format == PictureFormat::kRgb32) return ToRgb32(s, width, height, topDown, dst);
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  std::uint8_t* y = dst;
  std::uint8_t* u = y + static_cast<long>(width) * height;
  std::uint8_t* v = u + static_cast<long>(cw) * ch;
  // YV12 stores Cr before Cb, so swapping the two targets is the whole difference from I420.
  if (format == PictureFormat::kYv12) std::swap(u, v);
  // Rounded up so that the last chroma sample of an odd size is still read: width 5 with shift 1
  // gives 3.
  const int srcCw = (s.width + (1 << s.chromaShiftX) - 1) >> s.chromaShiftX;
  const int srcCh = (s.height + (1 << s.chromaShiftY) - 1) >> s.chromaShiftY;
  Plane(s.plane[0], s.stride[0], s.width, s.height, 0, 0, width, height, 16, y);
  // Output chroma is at half resolution: source shift minus one in each direction.
  Plane(s.plane[1], s.stride[1], srcCw, srcCh, s.chromaShiftX - 1, s.chromaShiftY - 1, cw, ch, 128, u);
  Plane(s.plane[2], s.stride[2], srcCw, srcCh, s.chromaShiftX - 1, s.chromaShiftY - 1, cw, ch, 128, v);
}

}  // namespace plat::avdec
