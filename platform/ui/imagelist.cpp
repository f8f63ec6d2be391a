// Image lists: equal-sized images cut from bitmaps, each with the colour it does not draw.
#include <mutex>
#include <set>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/internal.h"

// Keeps lists of equal-sized pictures that are cut from bitmaps and drawn through DrawPixels. A
// list handle is the record's address, accepted while it is registered in Lists(), and g_lock
// guards both that set and the records. Pictures are copied in when added and copied out when
// drawn, so a list depends on neither the source bitmap nor the target context.
struct ImageListRecord {
  int cx = 0;
  int cy = 0;
  UINT flags = 0;
  std::vector<plat::ui::detail::ImageObject> images;
};

namespace {

std::mutex g_lock;
std::set<HIMAGELIST>& Lists() {
  static std::set<HIMAGELIST> lists;
  return lists;
}

// The caller must hold g_lock, and keep it for as long as it uses the record.
bool Valid(HIMAGELIST list) { return list && Lists().count(list) != 0; }

// COLORREF 0x00BBGGRR to a pixel 0x00RRGGBB.
DWORD PixelOf(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
  if (cx <= 0 || cy <= 0) return nullptr;
  auto* list = new ImageListRecord;
  list->cx = cx;
  list->cy = cy;
  list->flags = flags;
  std::lock_guard<std::mutex> g(g_lock);
  Lists().insert(list);
  return list;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  std::lock_guard<std::mutex> g(g_lock);
  if (!Valid(list)) return FALSE;
  Lists().erase(list);
  delete list;
  return TRUE;
}

// Returns the index of the first new picture, or -1 when the list or bitmap is unknown or the
// bitmap is smaller than one picture.
int ImageList_AddMasked(HIMAGELIST list, HBITMAP bitmap, COLORREF mask) {
  // Looked up before g_lock is taken, so the drawing layer's lock is not nested inside it.
  const plat::ui::detail::ImageObject* source = plat::ui::detail::ImageOf(bitmap);
  std::lock_guard<std::mutex> g(g_lock);
  if (!Valid(list) || !source || source->width < list->cx || source->height < list->cy) return -1;
  // Stands for no transparent colour. PixelOf leaves the top byte 0, so a converted mask cannot
  // equal it.
  DWORD transparent = 0xFFFFFFFF;
  // CLR_DEFAULT takes the top left pixel of the whole bitmap as the transparent colour for each
  // picture cut from it.
  if (mask == CLR_DEFAULT) transparent = source->pixels.empty() ? 0xFFFFFFFF : source->pixels[0];
  else if (mask != CLR_NONE) transparent = PixelOf(mask);
  const int first = static_cast<int>(list->images.size());
  // Cuts whole pictures from left to right: a bitmap 70 wide with cx 16 gives four, and the last 6
  // columns are left out.
  for (int left = 0; left + list->cx <= source->width; left += list->cx) {
    plat::ui::detail::ImageObject image;
    image.width = list->cx;
    image.height = list->cy;
    image.transparent = transparent;
    image.pixels.reserve(static_cast<std::size_t>(list->cx * list->cy));
    for (int y = 0; y < list->cy; ++y)
      for (int x = 0; x < list->cx; ++x)
        image.pixels.push_back(source->pixels[static_cast<std::size_t>(y * source->width + left + x)]);
    list->images.push_back(std::move(image));
  }
  return first;
}

int ImageList_Add(HIMAGELIST list, HBITMAP bitmap, HBITMAP) { return ImageList_AddMasked(list, bitmap, CLR_NONE); }

// The list's height comes from the bitmap, and cx sets how it is divided. The caller owns the
// result and ends it with ImageList_Destroy.
HIMAGELIST ImageList_LoadImageA(HINSTANCE module, LPCSTR name, int cx, int grow, COLORREF mask, UINT type,
                                UINT flags) {
  if (type != IMAGE_BITMAP) return nullptr;
  HANDLE bitmap = LoadImageA(module, name, IMAGE_BITMAP, 0, 0, flags);
  const plat::ui::detail::ImageObject* source = plat::ui::detail::ImageOf(bitmap);
  // cx is checked here before it divides the width below; a bitmap that did load is released on
  // this path too.
  if (!source || cx <= 0) {
    if (bitmap) DeleteObject(static_cast<HGDIOBJ>(bitmap));
    return nullptr;
  }
  HIMAGELIST list = ImageList_Create(cx, source->height, mask == CLR_NONE ? ILC_COLOR24 : ILC_COLOR24 | ILC_MASK,
                                     source->width / cx, grow);
  if (list && ImageList_AddMasked(list, static_cast<HBITMAP>(bitmap), mask) < 0) {
    ImageList_Destroy(list);
    list = nullptr;
  }
  // The list holds its own pixel copies, so the loaded bitmap is released on success and failure
  // alike.
  DeleteObject(static_cast<HGDIOBJ>(bitmap));
  return list;
}

int ImageList_GetImageCount(HIMAGELIST list) {
  std::lock_guard<std::mutex> g(g_lock);
  return Valid(list) ? static_cast<int>(list->images.size()) : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  std::lock_guard<std::mutex> g(g_lock);
  if (!Valid(list) || !cx || !cy) return FALSE;
  *cx = list->cx;
  *cy = list->cy;
  return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT) {
  plat::ui::detail::ImageObject image;
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (!Valid(list) || index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
    // Copied so that g_lock can be released before DrawPixels takes the drawing and window locks.
    image = list->images[static_cast<std::size_t>(index)];
  }
  // The picture as cut; the display list records pixels, and the front end draws them whole.
  return plat::ui::DrawPixels(dc, x, y, image.width, image.height, image.width, image.height, image.pixels.data());
}
