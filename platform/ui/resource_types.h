// Records of the window system's resources, as the resource compiler (platform/ui/rc) emits them into
// a module's resource table (platform/win32/resources.h):
//   RT_DIALOG: DialogResource, the template in dialog units with its controls in tab order;
//   RT_ICON, RT_BITMAP: ImageResource, pixels 0x00RRGGBB, rows top down (an icon's pixels equal
//     to its `transparent` colour are not drawn);
//   RT_TOOLBAR: ToolBarResource, with the bitmap of the same id.
#pragma once
#include "platform/win32/win_types.h"

namespace plat::ui {

struct DialogItemResource {
  const char* className;  // "Button", "Static", "Edit", "ComboBox", "ListBox", or a class of the program
  const char* text;
  int id;
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
};

struct DialogResource {
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
  const char* caption;
  WORD fontSize;          // points; 0: the system font
  const char* fontFace;
  const DialogItemResource* items;
  DWORD count;
};

struct ImageResource {
  int width;
  int height;
  const DWORD* pixels;
  DWORD transparent;      // icons: the colour not drawn; 0xFFFFFFFF: none
};

// RT_TOOLBAR: the buttons' size in pixels and their command ids in order (0: a separator).
struct ToolBarResource {
  int width;
  int height;
  const WORD* ids;
  DWORD count;
};

}  // namespace plat::ui
