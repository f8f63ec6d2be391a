// A window's display list: what its last WM_PAINT (and later GetDC drawing) recorded, in the
// window's client coordinates. The terminal front end draws these lists; tests read them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/wingdi.h"

namespace plat::ui {

enum class DrawKind {
  kText,       // `text` in `rect` with `flags` (DT_*), `color`, `back` when opaque, `font`
  kFill,       // `rect` filled with `color`
  kFrame,      // a one-pixel frame of `rect` in `color`
  kEdge,       // DrawEdge of `rect`: `edge` (EDGE_*) on the sides of `flags` (BF_*)
  kLine,       // from (rect.left, rect.top) to (rect.right, rect.bottom) in `color`
  kImage,      // `width` x `height` `pixels` drawn into `rect`
  kFocus,      // the focus rectangle
  kCaret,      // the caret at `rect`
};

struct FontSpec {
  std::string face;
  LONG height = 0;  // as LOGFONT: negative is the character height
  LONG weight = FW_NORMAL;
  bool italic = false;
  bool underline = false;
};

struct DrawItem {
  DrawKind kind = DrawKind::kText;
  RECT rect{};
  std::string text;
  COLORREF color = 0;
  COLORREF back = 0;
  bool opaque = false;
  FontSpec font;
  UINT flags = 0;
  UINT edge = 0;
  int width = 0;
  int height = 0;
  std::vector<DWORD> pixels;
};

using DisplayList = std::vector<DrawItem>;

}  // namespace plat::ui
