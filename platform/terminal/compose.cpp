// Composition of the windows into the grid: top-level windows back to front with their frames,
// each window's display list clipped to it and its parents.
#include "platform/terminal/compose.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/base/strings.h"
#include "platform/ui/commctrl.h"

namespace plat::terminal::detail {
namespace {

using plat::ui::DrawItem;
using plat::ui::DrawKind;
using plat::ui::detail::WindowSnapshot;

// Colours of the frames the front end draws itself.
constexpr std::uint32_t kFace = 0xD4D0C8;
constexpr std::uint32_t kShadow = 0x808080;
constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kActiveCaption = 0x0A246A;
constexpr std::uint32_t kInactiveCaption = 0x808080;
// Text compares the converted text colour with this and dims a match, even in an enabled window.
constexpr std::uint32_t kGrayText = 0x808080;

// A combo box's closed field is its first 17 pixels: what it paints below them is its list. Its
// label is placed beside a field of 12 dialog units (19 pixels).
constexpr const char* kComboClass = "ComboBox";
constexpr int kComboField = 17;
constexpr int kComboFieldHeight = 19;
// Text this heavy or heavier shows bold.
constexpr LONG kBoldWeight = 600;

// Rounds towards minus infinity for a positive b, so that cells left of or above the origin keep
// their full size: -1 over 8 gives -((1 + 7) / 8) = -1, where plain division would give 0.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// A COLORREF has red in its low byte and the grid has blue there, so the outer bytes swap:
// 0x0000FF becomes 0xFF0000.
std::uint32_t FromColorRef(COLORREF c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// Edges may touch, but equal rectangles do not hold each other; otherwise two siblings of the same
// size would each have to go below the other.
bool Holds(const RECT& a, const RECT& b) {
  return a.left <= b.left && a.top <= b.top && a.right >= b.right && a.bottom >= b.bottom &&
         !(a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom);
}

bool IsClass(const WindowSnapshot& w, const char* name) {
  return plat::EqualsNoCase(std::string_view(w.className), std::string_view(name));
}

// The low two style bits are the combo type. A simple combo has its list permanently visible, so
// it is not cut down to its field.
bool IsCombo(const WindowSnapshot& w) {
  return (IsClass(w, kComboClass) && (w.style & 3) != CBS_SIMPLE) || IsClass(w, WC_COMBOBOXEX);
}

// A combo box with its list open paints items below its field.
bool Dropped(const WindowSnapshot& w) {
  // The extended combo is a wrapper, so its state is that of a combo box somewhere among its
  // descendants.
  if (IsClass(w, WC_COMBOBOXEX))
    return std::any_of(w.children.begin(), w.children.end(), [](const WindowSnapshot& c) { return Dropped(c); });
  if (!IsClass(w, kComboClass)) return false;
  return std::any_of(w.painted.begin(), w.painted.end(),
                     [](const DrawItem& i) { return i.kind == DrawKind::kText && i.rect.top >= kComboField; });
}

bool HasFrame(const WindowSnapshot& w) {
  return (w.style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) || (w.exStyle & WS_EX_DLGMODALFRAME);
}

bool ChildBordered(const WindowSnapshot& w) {
  return (w.style & WS_BORDER) || (w.exStyle & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
}

// What of a window shows: a closed combo box is its field.
RECT ShownRect(const WindowSnapshot& w) {
  // The pixel rectangle of a closed combo may include the room for its list. Cutting it keeps that
  // room from counting when siblings are compared for containment.
  RECT r = w.window;
  if (IsCombo(w) && !Dropped(w)) r.bottom = std::min(r.bottom, r.top + kComboField);
  return r;
}

// Siblings in drawing order: a window that holds a sibling (a group box, a tab control under its
// page) goes below it; an open combo list goes above all.
std::vector<const WindowSnapshot*> DrawingOrder(const std::vector<WindowSnapshot>& children) {
  std::vector<const WindowSnapshot*> order;
  for (const WindowSnapshot& c : children) {
    // The new window goes just before the first one already placed that it holds, else at the end,
    // on top. With a page placed first and then the tab control around it, the control is inserted
    // before the page; unrelated siblings keep their given order.
    auto at = std::find_if(order.begin(), order.end(), [&](const WindowSnapshot* o) { return Holds(ShownRect(c), ShownRect(*o)); });
    order.insert(at, &c);
  }
  // The partition is stable, so the order found above survives within both groups.
  std::stable_partition(order.begin(), order.end(), [](const WindowSnapshot* w) { return !(IsCombo(*w) && Dropped(*w)); });
  return order;
}

// Owned windows above their owners.
std::vector<const WindowSnapshot*> TopOrder(const std::vector<WindowSnapshot>& tops) {
  std::vector<const WindowSnapshot*> order;
  for (const WindowSnapshot& t : tops) order.push_back(&t);
  // One pass moves at most one window and then starts over, since the move shifts the indices. The
  // number of passes is capped at the number of windows, so the loop ends even if owners form a
  // cycle.
  for (std::size_t pass = 0; pass < order.size(); ++pass) {
    bool moved = false;
    for (std::size_t i = 0; i < order.size() && !moved; ++i) {
      if (!order[i]->owner) continue;
      for (std::size_t j = i + 1; j < order.size(); ++j)
        if (order[j]->handle == order[i]->owner) {
          const WindowSnapshot* w = order[i];
          // Erasing at i shifts the owner from j to j - 1, so inserting at j lands directly above
          // it: [dialog, owner] with i = 0 and j = 1 becomes [owner, dialog].
          order.erase(order.begin() + static_cast<std::ptrdiff_t>(i));
          order.insert(order.begin() + static_cast<std::ptrdiff_t>(j), w);
          moved = true;
          break;
        }
    }
    if (!moved) break;
  }
  return order;
}

// A window of fewer pixel rows than this is one row on the grid.
constexpr int kOneRowBelow = 2 * kCellHeight;

// Where a window goes: its box, its client cells and their mapping.
struct Place {
  CellRect box;
  CellRect client;
  Mapping map;
  bool bordered = false;
};

int Height(const RECT& r) { return r.bottom - r.top; }

// The client area decides the position in cells and the frame is put one cell outside it on each
// side, whatever the pixel width of the real frame. The view's offset is subtracted here, and
// children inherit it through the mapping.
Place PlaceTop(const WindowSnapshot& w, const View& view) {
  Place p;
  p.map.left = w.client.left;
  p.map.top = w.client.top;
  p.map.width = w.client.right - w.client.left;
  p.map.height = Height(w.client);
  p.map.shiftCol = -view.dx;
  p.map.shiftRow = -view.dy;
  p.client = p.map.Cells(RECT{0, 0, p.map.width, p.map.height});
  p.box = p.client;
  if (HasFrame(w)) {
    p.bordered = true;
    p.box = CellRect{p.client.left - 1, p.client.top - 1, p.client.right + 1, p.client.bottom + 1};
  }
  return p;
}

// Starts from the parent's mapping so that shifts add up down the tree: the view's offset as well
// as any correction made for a bordered parent. The client origin is then the child's own, and the
// parent's single-row setting is dropped.
Place PlaceChild(const WindowSnapshot& w, const Place& pp) {
  Place p;
  p.map = pp.map;
  p.map.left = w.client.left;
  p.map.top = w.client.top;
  p.map.width = w.client.right - w.client.left;
  p.map.height = Height(w.client);
  p.map.oneRow = false;
  p.map.row = -1;
  // The window's own rectangle, on the parent's shift.
  Mapping screen = pp.map;
  screen.left = 0;
  screen.top = 0;
  screen.oneRow = false;
  p.box = screen.Cells(w.window);
  const bool closedCombo = IsCombo(w) && !Dropped(w);
  const int shownHeight = Height(ShownRect(w));
  if (closedCombo || shownHeight < kOneRowBelow) {
    // The row of the middle, in half pixels; a closed combo box centres as the 12-unit field
    // its label is placed beside.
    const int middle = 2 * w.window.top + (closedCombo ? kComboFieldHeight : shownHeight);
    // The middle is kept doubled to avoid losing the half pixel: a closed combo at top 40 gives 2
    // * 40 + 19 = 99, that is 49.5 pixels, which is then divided by twice the cell height.
    // Rounding the top and bottom edges separately could put the field on another row than its
    // label.
    p.map.oneRow = true;
    p.map.row = FloorDiv(middle, 2 * kCellHeight) + pp.map.shiftRow;
    p.box.top = p.map.row;
    p.box.bottom = p.map.row + 1;
  }
  p.client = p.map.Cells(RECT{0, 0, p.map.width, p.map.height});
  // Brackets or side lines take one column each, so a box narrower than two columns gets no
  // border. At exactly two columns the client is empty.
  if (ChildBordered(w) && p.box.Width() >= 2) {
    p.bordered = true;
    // Top and bottom lines are given up below three rows, where they would leave no row for the
    // contents. A box of columns 4 to 14 on one row then has a client of columns 5 to 13 on that
    // same row.
    const int v = p.box.Height() >= 3 ? 1 : 0;
    p.client = CellRect{p.box.left + 1, p.box.top + v, p.box.right - 1, p.box.bottom - v};
    // The text inside the border, whatever the pixels.
    p.map.shiftCol = p.client.left - ColumnOf(w.client.left);
    if (!p.map.oneRow) p.map.shiftRow = p.client.top - RowOf(w.client.top);
  }
  return p;
}

// Writes cells through a clip rectangle and remembers for each cell which window drew a line
// there. Fill consults that record to spare the frame of the protected window. The grid and style
// are held by reference and must outlive the canvas.
class Canvas {
 public:
  Canvas(Grid& grid, const Style& style) : grid_(grid), style_(style), frameOf_(grid.cells.size(), 0) {}

  // The window drawing now, and the one whose frame lines it leaves alone (a page over its tab
  // control fills its background short of the control's frame).
  void Drawing(int window) { current_ = window; }
  // Returns the former value, which the caller puts back once the nested window is drawn; 0
  // protects nothing.
  int Protecting(int window) {
    const int old = protect_;
    protect_ = window;
    return old;
  }

  // Null outside the clip or the grid. The drawing methods rely on this to skip such cells, so
  // they may be given coordinates that lie off the screen.
  Cell* CellAt(int col, int row, const CellRect& clip) {
    if (!clip.Contains(col, row) || !grid_.Inside(col, row)) return nullptr;
    return &grid_.At(col, row);
  }

  void Fill(const CellRect& r, const CellRect& clip, std::uint32_t colour) {
    const CellRect a = Intersect(r, clip);
    for (int y = a.top; y < a.bottom; ++y)
      for (int x = a.left; x < a.right; ++x)
        if (Cell* c = CellAt(x, y, clip)) {
          // A fill that does go through also clears the record, because the line it covered is
          // gone and must not be protected later.
          int& frame = FrameOf(x, y);
          if (protect_ && frame == protect_) continue;
          frame = 0;
          *c = Cell{U' ', kBlack, colour, 0, false};
        }
  }

  // Keeps the background, so a line lies on whatever was filled before. A cell marked as a side
  // makes Run keep text off it; horizontal lines are not marked, which lets a label overwrite the
  // top line of its box.
  void Glyph(int col, int row, const CellRect& clip, char32_t ch, std::uint32_t fg, bool side) {
    if (Cell* c = CellAt(col, row, clip)) {
      c->ch = ch;
      c->fg = fg;
      c->attr &= static_cast<std::uint8_t>(~kReverse);
      c->side = side;
      FrameOf(col, row) = current_;
    }
  }

  char32_t Line(bool horizontal) const { return style_.unicode ? (horizontal ? U'─' : U'│') : (horizontal ? U'-' : U'|'); }
  char32_t Corner(bool top, bool left) const {
    if (!style_.unicode) return U'+';
    return top ? (left ? U'┌' : U'┐') : (left ? U'└' : U'┘');
  }

  // The sides (BF_*) of a frame in cells: a box where there are two rows or more, brackets on a
  // single row.
  void Box(const CellRect& r, const CellRect& clip, UINT sides, std::uint32_t colour) {
    if (r.Empty()) return;
    const bool left = sides & BF_LEFT, right = sides & BF_RIGHT, top = sides & BF_TOP, bottom = sides & BF_BOTTOM;
    // One row has no room for separate top and bottom lines. With a left or right side it becomes
    // brackets, and with neither it becomes a plain rule.
    if (r.Height() == 1) {
      if (left || right) {
        CellRect b = r;
        // Widened so that a cell remains between the brackets: a box of column 10 alone becomes 10
        // to 13, with the brackets on 10 and 12. The clip still limits what is drawn.
        if (left && right && b.Width() < 3) b.right = b.left + 3;
        if (left) Glyph(b.left, b.top, clip, U'[', colour, true);
        if (right && b.Width() >= 2) Glyph(b.right - 1, b.top, clip, U']', colour, true);
        return;
      }
      for (int x = r.left; x < r.right; ++x) Glyph(x, r.top, clip, Line(true), colour, false);
      return;
    }
    // In a single column, left and right fall on the same cells, so either or both give one
    // vertical separator.
    if (r.Width() == 1 && !(top || bottom)) {
      for (int y = r.top; y < r.bottom; ++y) Glyph(r.left, y, clip, Line(false), colour, true);
      return;
    }
    if (top)
      for (int x = r.left; x < r.right; ++x) Glyph(x, r.top, clip, Line(true), colour, false);
    if (bottom)
      for (int x = r.left; x < r.right; ++x) Glyph(x, r.bottom - 1, clip, Line(true), colour, false);
    if (left)
      for (int y = r.top; y < r.bottom; ++y) Glyph(r.left, y, clip, Line(false), colour, true);
    if (right)
      for (int y = r.top; y < r.bottom; ++y) Glyph(r.right - 1, y, clip, Line(false), colour, true);
    // Corners come last because they replace the ends of the lines just drawn, and only where both
    // adjoining sides are asked for.
    if (top && left) Glyph(r.left, r.top, clip, Corner(true, true), colour, true);
    if (top && right) Glyph(r.right - 1, r.top, clip, Corner(true, false), colour, true);
    if (bottom && left) Glyph(r.left, r.bottom - 1, clip, Corner(false, true), colour, true);
    if (bottom && right) Glyph(r.right - 1, r.bottom - 1, clip, Corner(false, false), colour, true);
  }

  // Adds to the attributes and leaves characters and colours alone, so it has to follow the
  // drawing of what it marks: Run and Fill overwrite attributes.
  void Mark(const CellRect& r, const CellRect& clip, std::uint8_t attr) {
    const CellRect a = Intersect(r, clip);
    for (int y = a.top; y < a.bottom; ++y)
      for (int x = a.left; x < a.right; ++x)
        if (Cell* c = CellAt(x, y, clip)) c->attr |= attr;
  }

  void Text(const DrawItem& it, const Mapping& map, const CellRect& clip, bool disabled);
  void Picture(const DrawItem& it, const Mapping& map, const CellRect& clip);
  void Segment(const DrawItem& it, const Mapping& map, const CellRect& clip);

  // Text on one row between `left` and `right`, cut with an ellipsis when asked.
  void Run(std::u32string line, int row, int left, int right, UINT flags, const CellRect& clip, std::uint32_t fg,
           const std::uint32_t* bg, std::uint8_t attr);

  Grid& grid() { return grid_; }
  const Style& style() const { return style_; }

 private:
  // Does no range check of its own; callers reach it only after CellAt has returned a cell.
  int& FrameOf(int col, int row) { return frameOf_[static_cast<std::size_t>(row) * static_cast<std::size_t>(grid_.cols) + static_cast<std::size_t>(col)]; }

  Grid& grid_;
  const Style& style_;
  std::vector<int> frameOf_;  // the window whose frame line a cell holds (0: none)
  int current_ = 0;
  int protect_ = 0;
};

// Width is counted in code points, one to a column. The result has at least one line, even for
// empty text, and a newline at the end adds an empty line.
std::vector<std::u32string> Lines(const std::u32string& text, UINT flags, int width) {
  std::vector<std::u32string> out;
  if (flags & DT_SINGLELINE) {
    std::u32string s;
    // Carriage returns vanish and newlines become spaces, so CR LF leaves a single space.
    for (char32_t c : text)
      if (c != U'\r' && c != U'\n') s += c;
      else if (c == U'\n') s += U' ';
    out.push_back(s);
    return out;
  }
  std::u32string cur;
  auto flush = [&](std::u32string line) {
    if (!(flags & DT_WORDBREAK) || width <= 0 || static_cast<int>(line.size()) <= width) {
      out.push_back(line);
      return;
    }
    while (static_cast<int>(line.size()) > width) {
      // The search includes the position just past the width, so a word that fits exactly is kept:
      // "hello world" at width 5 finds the space at 5 and gives "hello" and "world". With no
      // space, or only one at the start, the word is cut at the width; that way each turn takes at
      // least one character and the loop ends.
      std::size_t cut = line.rfind(U' ', static_cast<std::size_t>(width));
      if (cut == std::u32string::npos || cut == 0) cut = static_cast<std::size_t>(width);
      out.push_back(line.substr(0, cut));
      std::size_t next = cut;
      while (next < line.size() && line[next] == U' ') ++next;
      line = line.substr(next);
    }
    out.push_back(line);
  };
  for (char32_t c : text) {
    if (c == U'\r') continue;
    if (c == U'\n') {
      flush(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  flush(cur);
  return out;
}

void Canvas::Run(std::u32string line, int row, int left, int right, UINT flags, const CellRect& clip,
                 std::uint32_t fg, const std::uint32_t* bg, std::uint8_t attr) {
  // Text stops short of the frame sides it lies on.
  while (left < right && grid_.Inside(left, row) && clip.Contains(left, row) && grid_.At(left, row).side) ++left;
  while (right > left && grid_.Inside(right - 1, row) && clip.Contains(right - 1, row) && grid_.At(right - 1, row).side) --right;
  const int width = right - left;
  if (width <= 0) return;
  // After this block the line is no longer than the width, which the alignment below needs to keep
  // its start at or right of the left edge.
  if (static_cast<int>(line.size()) > width) {
    const bool ellipsis = flags & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS);
    const char32_t dots = style_.unicode ? U'…' : U'~';
    const std::size_t separator = line.find_last_of(U"\\/");
    if (ellipsis && (flags & DT_PATH_ELLIPSIS) && separator != std::u32string::npos && width > 1) {
      // A path keeps its last part and as much of its start as there is room for.
      const std::u32string last = line.substr(separator);
      // The last part includes its separator. For "C:\dir\file.txt" it is 9 characters: at width
      // 12 the result is "C:", the dots and "\file.txt"; at width 10 only the dots and the last
      // part fit. Below that the last part loses characters from its front.
      if (static_cast<int>(last.size()) + 1 >= width)
        line = dots + last.substr(last.size() - static_cast<std::size_t>(width - 1));
      else
        line = line.substr(0, static_cast<std::size_t>(width) - 1 - last.size()) + dots + last;
    } else if (ellipsis && width > 1)
      line = line.substr(0, static_cast<std::size_t>(width - 1)) + dots;
    else
      line.resize(static_cast<std::size_t>(width));
  }
  const int len = static_cast<int>(line.size());
  int x = left;
  if (flags & DT_CENTER) x = left + (width - len) / 2;
  else if (flags & DT_RIGHT) x = right - len;
  for (int k = 0; k < len; ++k) {
    Cell* c = CellAt(x + k, row, clip);
    if (!c) continue;
    c->ch = line[static_cast<std::size_t>(k)];
    c->fg = fg;
    // Without a background colour the text is transparent and keeps the one already in the cell.
    if (bg) c->bg = *bg;
    c->attr = attr;
    c->side = false;
  }
}

void Canvas::Text(const DrawItem& it, const Mapping& map, const CellRect& clip, bool disabled) {
  CellRect r = map.Cells(it.rect);
  // A rectangle without height still gets one row, so its text does not vanish.
  if (r.Height() <= 0) r.bottom = r.top + 1;
  const bool noclip = it.flags & DT_NOCLIP;
  // Text without clipping may run past its rectangle to the right and below, but not outside the
  // window's clip, which Run still applies.
  if (noclip) r.right = std::max(r.right, clip.right);
  if (r.Width() <= 0) return;
  // A window of one row shows its text on it, cut where it ends.
  const UINT flags = map.oneRow ? (it.flags | DT_SINGLELINE) : it.flags;
  const std::vector<std::u32string> lines = Lines(FromUtf8(it.text), flags, r.Width());
  int row = r.top;
  // Vertical alignment applies only to text asked for as a single line; other text starts on the
  // top row. The middle is divided with FloorDiv and not RowOf, because it is a point inside a row
  // and not an edge to be rounded to the nearest one.
  if ((it.flags & DT_SINGLELINE) && !map.oneRow) {
    // The row of the line's middle.
    if (it.flags & DT_VCENTER) row = std::clamp(FloorDiv(map.top + (it.rect.top + it.rect.bottom) / 2, kCellHeight) + map.shiftRow, r.top, r.bottom - 1);
    else if (it.flags & DT_BOTTOM) row = r.bottom - 1;
  }
  const std::uint32_t fg = FromColorRef(it.color);
  std::uint8_t attr = 0;
  if (it.font.weight >= kBoldWeight) attr |= kBold;
  if (it.font.underline) attr |= kUnderline;
  if (disabled || fg == kGrayText) attr |= kDim;
  const std::uint32_t back = FromColorRef(it.back);
  for (const std::u32string& line : lines) {
    if (row >= r.bottom && !noclip) break;
    Run(line, row, r.left, r.right, it.flags, clip, fg, it.opaque ? &back : nullptr, attr);
    ++row;
  }
}

// Takes the nearest pixel for u and v as fractions of the picture, and drops the top byte. The
// clamps need a width and height of at least 1, which Picture checks first.
std::uint32_t Sample(const DrawItem& it, double u, double v) {
  const int x = std::clamp(static_cast<int>(u * it.width), 0, it.width - 1);
  const int y = std::clamp(static_cast<int>(v * it.height), 0, it.height - 1);
  return static_cast<std::uint32_t>(it.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(it.width) + static_cast<std::size_t>(x)]) & 0xFFFFFF;
}

// The weights add up to 1000, so the result stays within 0 to 255.
int Luma(std::uint32_t c) { return static_cast<int>((((c >> 16) & 0xFF) * 299 + ((c >> 8) & 0xFF) * 587 + (c & 0xFF) * 114) / 1000); }

// Averages each channel on its own, rounding down: 0xFF0000 with 0x0000FF gives 0x7F007F.
std::uint32_t Mix(std::uint32_t a, std::uint32_t b) {
  auto ch = [&](int s) { return ((((a >> s) & 0xFF) + ((b >> s) & 0xFF)) / 2) << s; };
  return ch(16) | ch(8) | ch(0);
}

void Canvas::Picture(const DrawItem& it, const Mapping& map, const CellRect& clip) {
  // Also refuses a pixel buffer shorter than the dimensions claim, since Sample indexes it without
  // a check.
  if (it.width <= 0 || it.height <= 0 || it.pixels.size() < static_cast<std::size_t>(it.width) * static_cast<std::size_t>(it.height)) return;
  const CellRect r = map.Cells(it.rect);
  const CellRect a = Intersect(r, clip);
  static constexpr char32_t kShades[] = U" ░▒▓█";
  static constexpr char32_t kAsciiShades[] = U" .:-=+*#%@";
  for (int y = a.top; y < a.bottom; ++y)
    for (int x = a.left; x < a.right; ++x) {
      Cell* c = CellAt(x, y, clip);
      if (!c) continue;
      // Fractions are taken from the whole rectangle and not the clipped one, so a partly hidden
      // picture is cut and not squeezed. Each cell is sampled twice, at a quarter and three
      // quarters of its height: with a single row, v0 is 0.5 / 2 = 0.25 and v1 is 1.5 / 2 = 0.75.
      const double u = (x - r.left + 0.5) / r.Width();
      const double v0 = ((y - r.top) * 2 + 0.5) / (2.0 * r.Height());
      const double v1 = ((y - r.top) * 2 + 1.5) / (2.0 * r.Height());
      const std::uint32_t upper = Sample(it, u, v0), lower = Sample(it, u, v1);
      c->attr = 0;
      c->side = false;
      if (style_.colour) {
        // The half block shows the upper sample as foreground and the lower as background,
        // doubling the vertical resolution. Plain ASCII has no such character, so there the cell
        // is a space on the mix of both.
        if (style_.unicode) {
          *c = Cell{U'▀', upper, lower, 0, false};
        } else {
          *c = Cell{U' ', kBlack, Mix(upper, lower), 0, false};
        }
      } else {
        const int l = Luma(Mix(upper, lower));
        // Brightness 255 gives 255 * 5 / 256 = 4 and 255 * 10 / 256 = 9, the last entries of the
        // two scales.
        const char32_t ch = style_.unicode ? kShades[l * 5 / 256] : kAsciiShades[l * 10 / 256];
        *c = Cell{ch, kWhite, kBlack, 0, false};
      }
    }
}

void Canvas::Segment(const DrawItem& it, const Mapping& map, const CellRect& clip) {
  const CellRect ends = map.Cells(RECT{std::min(it.rect.left, it.rect.right), std::min(it.rect.top, it.rect.bottom),
                                       std::max(it.rect.left, it.rect.right), std::max(it.rect.top, it.rect.bottom)});
  // The rectangle was put in order for Cells, whose right and bottom are exclusive. Here the
  // direction of the line is restored, and the last cell is one before the exclusive end.
  int x0 = it.rect.left <= it.rect.right ? ends.left : ends.right - 1;
  int y0 = it.rect.top <= it.rect.bottom ? ends.top : ends.bottom - 1;
  const int x1 = it.rect.left <= it.rect.right ? ends.right - 1 : ends.left;
  const int y1 = it.rect.top <= it.rect.bottom ? ends.bottom - 1 : ends.top;
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  const char32_t ch = dy == 0 ? Line(true) : dx == 0 ? Line(false) : (style_.unicode ? U'·' : U'.');
  const std::uint32_t fg = FromColorRef(it.color);
  int err = dx + dy;
  for (;;) {
    Glyph(x0, y0, clip, ch, fg, false);
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

// Walks a window tree parents first, so children paint over them. When a layout is wanted, the
// same walk records each window's box, clip and mapping, which keeps hit testing in step with what
// was drawn.
class Composer {
 public:
  Composer(Canvas& canvas, const Scene& scene) : cv_(canvas), scene_(scene) {}

  void Top(const WindowSnapshot& w, const View& view, Placed* placed) {
    const Place p = PlaceTop(w, view);
    const CellRect screen{0, 0, cv_.grid().cols, cv_.grid().rows};
    const bool active = w.handle == scene_.foreground;
    if (p.bordered) {
      cv_.Fill(p.box, screen, kFace);
      cv_.Box(p.box, screen, BF_RECT, kShadow);
      // WS_CAPTION is made of two bits, one of them WS_BORDER, so both must be compared; a plain
      // test would give a caption to a window that has only a border.
      if ((w.style & WS_CAPTION) == WS_CAPTION) {
        const CellRect bar{p.box.left, p.box.top, p.box.right, p.box.top + 1};
        const std::uint32_t back = active ? kActiveCaption : kInactiveCaption;
        // The fill also clears the side marks of the two top corners. Run would otherwise stop
        // short of them, and the title could not use the whole bar.
        cv_.Fill(bar, screen, back);
        cv_.Run(FromUtf8(" " + w.text + " "), bar.top, bar.left, bar.right, DT_END_ELLIPSIS, screen,
                active ? kWhite : kFace, &back, active ? kBold : 0);
      }
    }
    Contents(w, p, Intersect(p.client, screen), true, placed);
  }

 private:
  void Contents(const WindowSnapshot& w, const Place& p, const CellRect& shown, bool enabled, Placed* placed) {
    // A disabled window disables its whole subtree, both for dimmed text and for hit testing.
    enabled = enabled && !(w.style & WS_DISABLED);
    if (placed) {
      placed->handle = w.handle;
      placed->box = p.box;
      placed->shown = shown;
      placed->map = p.map;
      placed->originCol = p.map.OriginCol();
      placed->originRow = p.map.OriginRow();
      placed->enabled = enabled;
    }
    const Mapping& m = p.map;
    const bool focus = w.handle == scene_.focus;
    bool marked = false;
    // Numbers count up in drawing order from 1, leaving 0 to mean no window.
    const int id = ++windows_;
    cv_.Drawing(id);
    for (const DrawItem& it : w.painted) {
      switch (it.kind) {
        case DrawKind::kText: cv_.Text(it, m, shown, !enabled); break;
        case DrawKind::kFill: cv_.Fill(m.Cells(it.rect), shown, FromColorRef(it.color)); break;
        case DrawKind::kFrame: cv_.Box(m.Cells(it.rect), shown, BF_RECT, FromColorRef(it.color)); break;
        case DrawKind::kEdge: {
          CellRect r = m.Cells(it.rect);
          // A frame half a row below the top (a group box's, under its label) starts on the top row.
          if (!m.oneRow && it.rect.top > 0 && it.rect.top <= kCellHeight / 2) r.top = std::min(r.top, p.client.top);
          cv_.Box(r, shown, it.flags, kShadow);
          break;
        }
        case DrawKind::kLine: cv_.Segment(it, m, shown); break;
        case DrawKind::kImage: cv_.Picture(it, m, shown); break;
        case DrawKind::kFocus: {
          CellRect r = m.Cells(it.rect);
          // A focus rectangle without area still marks one cell, so the focus stays visible.
          if (r.Empty()) r = CellRect{r.left, r.top, r.left + 1, r.top + 1};
          cv_.Mark(r, shown, kReverse);
          marked = true;
          break;
        }
        case DrawKind::kCaret:
          if (focus) {
            // One pixel is mapped, so that the caret takes a single cell however tall it is. The
            // cursor is set only when that cell is inside the clip; the window counts as marked
            // even when it is not.
            const CellRect r = m.Cells(RECT{it.rect.left, it.rect.top, it.rect.left + 1, it.rect.top + 1});
            if (shown.Contains(r.left, r.top) && cv_.grid().Inside(r.left, r.top)) {
              cv_.grid().cursorCol = r.left;
              cv_.grid().cursorRow = r.top;
            }
            marked = true;
          }
          break;
      }
    }
    std::vector<std::pair<const WindowSnapshot*, int>> drawn;
    for (const WindowSnapshot* c : DrawingOrder(w.children)) {
      const Place cp = PlaceChild(*c, p);
      Placed* child = nullptr;
      if (placed) {
        placed->children.emplace_back();
        // The pointer is good only until the next child is added, as the vector may then move its
        // elements. Contents is done with it before that.
        child = &placed->children.back();
      }
      const CellRect outer = Intersect(cp.box, shown);
      // The last drawn sibling that encloses this child wins. Its frame lines are spared while the
      // child paints its own items; for grandchildren the value is chosen anew among their own
      // siblings.
      int holder = 0;
      for (const auto& [sibling, siblingId] : drawn)
        if (Holds(ShownRect(*sibling), ShownRect(*c))) holder = siblingId;
      const int saved = cv_.Protecting(holder);
      // Contents takes the next number for this child, so the number must be noted before the
      // call, with no other window counted in between.
      drawn.emplace_back(c, windows_ + 1);
      Contents(*c, cp, Intersect(cp.client, shown), enabled, child);
      cv_.Protecting(saved);
      // The nested call left its own number as the current one.
      cv_.Drawing(id);
      // The border is drawn after the contents but outside the client area they were clipped to.
      // It is itself clipped to the visible part of the parent.
      if (cp.bordered) {
        const bool focused = c->handle == scene_.focus;
        // A border of fewer than three rows is brackets on the first.
        CellRect frame = cp.box;
        if (frame.Height() < 3) frame.bottom = frame.top + 1;
        cv_.Box(frame, outer, BF_RECT, focused ? kActiveCaption : kShadow);
        if (focused) cv_.Mark(outer, outer, kBold);
      }
    }
    // A focus window that marks itself neither way is underlined.
    if (focus && !marked && !ChildBordered(w)) cv_.Mark(CellRect{shown.left, shown.top, shown.right, shown.top + 1}, shown, kUnderline);
  }

  Canvas& cv_;
  const Scene& scene_;
  int windows_ = 0;
};

// The box of `target` inside `w` (placed at `p`), or false.
bool FindBox(const WindowSnapshot& w, const Place& p, HWND target, CellRect* box) {
  // Places children with PlaceChild exactly as drawing does, so the box found is the one that
  // would be drawn. When the target is absent the box keeps the caller's value.
  if (w.handle == target) {
    *box = p.box;
    return true;
  }
  for (const WindowSnapshot& c : w.children)
    if (FindBox(c, PlaceChild(c, p), target, box)) return true;
  return false;
}

// One axis of the view: the window [lo, hi) is shown whole where it fits, else the target
// [tlo, thi) inside it is.
int Follow(int current, int lo, int hi, int tlo, int thi, int size) {
  // A window that fits needs no scrolling if it is already on the screen, so the offset returns to
  // 0. Otherwise it moves just enough: with 80 columns, a window from 60 to 100 gives 100 - 80 =
  // 20, and one starting at -5 gives -5.
  if (hi - lo <= size) {
    if (lo >= 0 && hi <= size) return 0;
    return lo < 0 ? lo : hi - size;
  }
  // The former offset is kept as far as possible, so the view moves only when the target would
  // leave it. A window from 0 to 100 in 80 columns with a target from 85 to 95 and offset 0
  // scrolls to 95 - 80 = 15.
  int d = std::clamp(current, lo, hi - size);
  if (tlo - d < 0) d = tlo;
  else if (thi - d > size) d = thi - size;
  return std::clamp(d, lo, hi - size);
}

void FollowFocus(const Scene& scene, int cols, int rows, View& view) {
  const WindowSnapshot* fg = nullptr;
  for (const WindowSnapshot& t : scene.tops)
    if (t.handle == scene.foreground) fg = &t;
  // With no foreground window in the scene, earlier scrolling is dropped.
  if (!fg) {
    view = View{};
    return;
  }
  // Measured with an empty view, because Follow needs unscrolled positions. The target starts as
  // the whole window and narrows to the focus window if that is found inside it.
  const Place p = PlaceTop(*fg, View{});
  CellRect target = p.box;
  if (scene.focus) FindBox(*fg, p, scene.focus, &target);
  view.dx = Follow(view.dx, p.box.left, p.box.right, target.left, target.right, cols);
  view.dy = Follow(view.dy, p.box.top, p.box.bottom, target.top, target.bottom, rows);
}

bool HitIn(const Placed& p, int col, int row, Hit& hit) {
  if (!p.shown.Contains(col, row)) return false;
  // Children are stored back to front, so the reverse order tries the topmost first. Disabled ones
  // are passed over and the hit goes to what lies behind them or to the parent. The hit is written
  // only on success.
  for (auto it = p.children.rbegin(); it != p.children.rend(); ++it)
    if (it->enabled && HitIn(*it, col, row, hit)) return true;
  if (!p.enabled) return false;
  hit.window = p.handle;
  hit.client = true;
  hit.point = p.map.Point(col, row);
  return true;
}

}  // namespace

// Rounds a pixel edge to the nearest column boundary, not down to the column containing it, so
// that the same pixel edge gives the same column for two adjoining windows.
int ColumnOf(int x) { return FloorDiv(x + kCellWidth / 2, kCellWidth); }

CellRect Mapping::Cells(const RECT& r) const {
  CellRect c{ColumnOf(left + r.left) + shiftCol, RowOf(top + r.top) + shiftRow, ColumnOf(left + r.right) + shiftCol,
             RowOf(top + r.bottom) + shiftRow};
  // A rectangle that has pixels keeps at least one cell, so thin lines and small controls do not
  // round away; an empty one may stay empty.
  if (r.right > r.left && c.right <= c.left) c.right = c.left + 1;
  if (r.bottom > r.top && c.bottom <= c.top) c.bottom = c.top + 1;
  if (oneRow) {
    c.top = row;
    c.bottom = row + 1;
  }
  return c;
}

// The reverse of Cells: gives the pixel at the cell's centre, relative to the client area and
// clamped into it. A single-row window answers with half its height, because its row says nothing
// about the vertical pixel. The inner max keeps the clamp valid for a client of size 0.
POINT Mapping::Point(int col, int r) const {
  const int x = (col - shiftCol) * kCellWidth + kCellWidth / 2 - left;
  const int y = oneRow ? height / 2 : (r - shiftRow) * kCellHeight + kCellHeight / 2 - top;
  return POINT{std::clamp(x, 0, std::max(0, width - 1)), std::clamp(y, 0, std::max(0, height - 1))};
}
int RowOf(int y) { return FloorDiv(y + kCellHeight / 2, kCellHeight); }

Scene TakeScene() {
  Scene s;
  s.tops = plat::ui::detail::SnapshotWindows();
  s.foreground = GetForegroundWindow();
  // The focus is asked of the thread that owns the foreground window; without such a window it
  // keeps its default.
  if (s.foreground) s.focus = plat::ui::detail::FocusOfThread(plat::ui::detail::ThreadOfWindow(s.foreground));
  return s;
}

Grid Compose(const Scene& scene, int cols, int rows, View& view, const Style& style, Layout* layout) {
  Grid grid(std::max(cols, 0), std::max(rows, 0));
  if (layout) layout->tops.clear();
  // An empty grid returns with the layout cleared and the view untouched.
  if (grid.cells.empty()) return grid;
  // Must come before the drawing, since each top-level window is placed with the offset this sets.
  FollowFocus(scene, cols, rows, view);
  Canvas canvas(grid, style);
  Composer composer(canvas, scene);
  for (const WindowSnapshot* t : TopOrder(scene.tops)) {
    // Minimized windows are left out of the layout too, so they cannot be hit.
    if (t->style & WS_MINIMIZE) continue;
    Placed* placed = nullptr;
    if (layout) {
      layout->tops.emplace_back();
      placed = &layout->tops.back();
    }
    composer.Top(*t, view, placed);
  }
  return grid;
}

Hit HitTest(const Layout& layout, int col, int row) {
  Hit hit;
  // The topmost box under the cell decides, and windows beneath it are not tried even when the
  // cell is on its frame. With no box there, the default hit is returned.
  for (auto it = layout.tops.rbegin(); it != layout.tops.rend(); ++it) {
    if (!it->box.Contains(col, row)) continue;
    hit.top = it->handle;
    if (it->shown.Contains(col, row) && HitIn(*it, col, row, hit)) return hit;
    // A top-level window's client cell under a disabled control, or its frame.
    hit.window = it->handle;
    hit.client = false;
    return hit;
  }
  return hit;
}

}  // namespace plat::terminal::detail
