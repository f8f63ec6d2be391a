// Composition: the window system's visible windows (their frames and display lists) drawn into a
// character grid, dialog units kept on the grid with one fixed ratio. Apart from any terminal,
// so that tests read what a person would see.
#pragma once
#include <vector>

#include "platform/terminal/grid.h"
#include "platform/ui/internal.h"

namespace plat::terminal::detail {

// A cell is 4 x 8 dialog units: the dialog base units in pixels.
constexpr int kCellWidth = 6;
constexpr int kCellHeight = 13;

// Pixels to cells, to the nearest cell edge.
int ColumnOf(int x);
int RowOf(int y);

// What is on the screen: the visible top-level windows back to front, the foreground one and
// the focus window of its thread.
struct Scene {
  std::vector<plat::ui::detail::WindowSnapshot> tops;
  HWND foreground = nullptr;
  HWND focus = nullptr;
};
Scene TakeScene();

// How a window's client pixels go to cells: pixels from the screen's origin to the nearest cell
// edge, then shifted (the view; a bordered control's text moved inside its border). A window of
// one row (a button, an edit, a label, a closed combo box) has all it draws on that row, the row
// of its centre, so that a label and its control share a row.
struct Mapping {
  int left = 0, top = 0;  // the client origin on the screen, in pixels
  int width = 0, height = 0;
  int shiftCol = 0, shiftRow = 0;
  int row = -1;  // the one row, or -1
  bool oneRow = false;

  CellRect Cells(const RECT& r) const;
  // The client point in the middle of a cell.
  POINT Point(int col, int row) const;
  int OriginCol() const { return ColumnOf(left) + shiftCol; }
  int OriginRow() const { return oneRow ? row : RowOf(top) + shiftRow; }
};

// Where each window went, for the mouse: its cells on the terminal (frame included), the part
// of it that shows, and its mapping.
struct Placed {
  HWND handle = nullptr;
  CellRect box;
  CellRect shown;
  Mapping map;
  int originCol = 0;
  int originRow = 0;
  bool enabled = true;
  std::vector<Placed> children;  // back to front
};
struct Layout {
  std::vector<Placed> tops;  // back to front
};

// The view on a screen larger than the terminal: the cells the screen is shifted by. It follows
// the focus from frame to frame.
struct View {
  int dx = 0;
  int dy = 0;
};

struct Style {
  bool colour = true;   // pictures in colour half blocks; else shades
  bool unicode = true;  // box drawing, blocks; else ASCII
};

Grid Compose(const Scene& scene, int cols, int rows, View& view, const Style& style, Layout* layout = nullptr);

// The window under a cell: the deepest visible enabled one, and the point in its client
// coordinates. A cell on a top-level frame gives that window and `client` false.
struct Hit {
  HWND window = nullptr;
  HWND top = nullptr;
  POINT point{};
  bool client = false;
};
Hit HitTest(const Layout& layout, int col, int row);

}  // namespace plat::terminal::detail
