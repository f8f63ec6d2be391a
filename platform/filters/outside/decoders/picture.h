// Decoded pictures (8-bit planar Y'CbCr of any chroma subsampling) into the uncompressed
// formats that the decoders offer: RGB32 (bottom-up rows unless top-down is asked), I420 and
// YV12. A picture of another size is cut or padded with black at the right and the bottom.
#pragma once
#include <cstdint>

namespace plat::avdec {

struct PlanarPicture {
  const std::uint8_t* plane[3];  // Y, Cb, Cr
  int stride[3];
  int width, height;
  int chromaShiftX, chromaShiftY;  // log2 of the chroma subsampling
};

enum class PictureFormat { kRgb32, kI420, kYv12 };

// Bytes of one picture of `width` x `height` in `format`.
long PictureBytes(PictureFormat format, int width, int height);

void ConvertPicture(const PlanarPicture& src, PictureFormat format, int width, int height, bool topDown,
                    std::uint8_t* dst);

}  // namespace plat::avdec
