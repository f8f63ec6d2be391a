// The character grid the front end composes the windows into, before any terminal sees it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat::terminal::detail {

// Colours are 0xRRGGBB; the terminal's own default colour is kDefaultColour.
constexpr std::uint32_t kDefaultColour = 0xFF000000;

enum Attr : std::uint8_t {
  kBold = 1,
  kDim = 2,
  kReverse = 4,
  kUnderline = 8,
};

struct Cell {
  char32_t ch = U' ';
  std::uint32_t fg = kDefaultColour;
  std::uint32_t bg = kDefaultColour;
  std::uint8_t attr = 0;
  // A frame's vertical side or corner: text runs of the same window stop short of it.
  bool side = false;

  bool operator==(const Cell&) const = default;
};

struct CellRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Empty() const { return right <= left || bottom <= top; }
  bool Contains(int col, int row) const { return col >= left && col < right && row >= top && row < bottom; }
};
CellRect Intersect(const CellRect& a, const CellRect& b);

struct Grid {
  int cols = 0;
  int rows = 0;
  std::vector<Cell> cells;
  // The caret, where the terminal's cursor goes (-1: hidden).
  int cursorCol = -1;
  int cursorRow = -1;

  Grid() = default;
  Grid(int c, int r) : cols(c), rows(r), cells(static_cast<std::size_t>(c) * static_cast<std::size_t>(r)) {}
  Cell& At(int col, int row) { return cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(col)]; }
  const Cell& At(int col, int row) const { return cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(col)]; }
  bool Inside(int col, int row) const { return col >= 0 && col < cols && row >= 0 && row < rows; }
  // The characters of a row, as UTF-8.
  std::string Row(int row) const;
  // The first cell (column, row) where `text` starts on the grid; false when it is nowhere.
  bool Find(const std::string& text, int* col, int* row) const;
};

// UTF-8 to code points and back.
std::u32string FromUtf8(const std::string& text);
std::string ToUtf8(const std::u32string& text);

}  // namespace plat::terminal::detail
