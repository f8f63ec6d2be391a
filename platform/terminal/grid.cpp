// The character grid and UTF-8.
#include "platform/terminal/grid.h"

#include <algorithm>

#include "platform/base/strings.h"

namespace plat::terminal::detail {

// Clips cell rectangles to their overlap and converts between UTF-8 and the grid's one code point
// per cell, so that rows can be read back as text and searched by column.
CellRect Intersect(const CellRect& a, const CellRect& b) {
  CellRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.Empty()) return CellRect{};
  return r;
}

std::u32string FromUtf8(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    // Also catches a sequence cut off by the end of the text, so the loop below never indexes past
    // it.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size()) {
      // A stray byte shows as itself in Latin-1, never as a broken sequence.
      out += static_cast<char32_t>(b);
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload bits: E2 82 AC has extra 2, mask 0x0F, and builds
    // 0x2, 0x82, then 0x20AC.
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto n = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((n & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (n & 0x3F);
    }
    // Only the lead byte is consumed, so the bytes after it are decoded afresh: C3 41 gives
    // U+00C3, then 'A'.
    if (!ok) {
      out += static_cast<char32_t>(b);
      ++i;
      continue;
    }
    out += c;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string ToUtf8(const std::u32string& text) { return plat::Utf32ToUtf8(text); }

std::string Grid::Row(int row) const {
  std::u32string s;
  if (row < 0 || row >= rows) return {};
  for (int c = 0; c < cols; ++c) s += At(c, row).ch;
  return ToUtf8(s);
}

bool Grid::Find(const std::string& text, int* col, int* row) const {
  const std::u32string want = FromUtf8(text);
  // An empty string would otherwise match at the first cell of row 0.
  if (want.empty()) return false;
  for (int r = 0; r < rows; ++r) {
    std::u32string s;
    for (int c = 0; c < cols; ++c) s += At(c, r).ch;
    // Each cell adds one code point, so the index found is the column; a match cannot span two
    // rows.
    const std::size_t at = s.find(want);
    if (at != std::u32string::npos) {
      if (col) *col = static_cast<int>(at);
      if (row) *row = r;
      return true;
    }
  }
  return false;
}

}  // namespace plat::terminal::detail
