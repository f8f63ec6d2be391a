// The bytes of one fuzz input, read from the front; past the end every read gives zeros, so
// that any input, also an empty one, is a whole run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace fuzz {

class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : p_(data), n_(size) {}
  uint8_t Byte() { return n_ ? (--n_, *p_++) : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{Byte()} << (8 * i);
    return v;
  }
  bool empty() const { return n_ == 0; }
  std::size_t left() const { return n_; }
  // Fills `out` with what is left, repeated; zeros when nothing is. Takes nothing.
  void Fill(uint8_t* out, std::size_t size) const {
    for (std::size_t i = 0; i < size; ++i) out[i] = n_ ? p_[i % n_] : 0;
  }
  // Copies up to `size` bytes into `out` and takes them; the count.
  std::size_t Take(uint8_t* out, std::size_t size) {
    std::size_t i = 0;
    for (; i < size && n_; ++i) out[i] = Byte();
    return i;
  }

 private:
  const uint8_t* p_;
  std::size_t n_;
};

// A 32-bit value for a field: mostly the edges a parser meets, else any.
inline uint32_t Interesting(Reader& in) {
  static constexpr uint32_t kEdges[] = {0,          1,          2,          3,          4,
                                        7,          8,          15,         16,         17,
                                        0x7F,       0x80,       0xFF,       0x100,      0x7FFF,
                                        0x8000,     0xFFFF,     0x10000,    0x7FFFFFFF, 0x80000000,
                                        0xFFFFFFFE, 0xFFFFFFFF};
  const uint8_t pick = in.Byte();
  if (pick < 2 * std::size(kEdges)) return kEdges[pick % std::size(kEdges)];
  return in.U32();
}

}  // namespace fuzz
