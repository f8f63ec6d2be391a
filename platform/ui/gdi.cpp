// Drawing objects and recording device contexts.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/base/strings.h"
#include "platform/ui/internal.h"
#include "platform/ui/wingdi.h"

namespace plat::ui::detail {
namespace {

// Records drawing as data instead of painting pixels: fonts, brushes, pens and images are heap
// objects, and drawing calls on a device context become DrawItem records. An object or context
// handle is the address itself, looked up in Objects() or Contexts() under g_mutex before use,
// while system colour brushes are small numbers. BeginPaint opens a context that collects items,
// and EndPaint hands the list to the window and frees the context. A GetDC context appends to the
// window's list at once, and a memory context records nothing and serves as a source for
// StretchBlt. The caret belongs to a thread and joins the list in EndPaint.
enum class GdiKind { kFont, kBrush, kPen, kImage };

// The kind decides which fields count: font for kFont, color for kBrush and kPen, hollow for
// kBrush, image for kImage.
struct GdiObject {
  GdiKind kind;
  // Set for the shared objects made in Stock(); DeleteObject refuses them, because the table there
  // keeps their addresses for good.
  bool stock = false;
  FontObject font{};
  COLORREF color = 0;
  bool hollow = false;
  ImageObject image;
};

// The two flags choose where Add() puts an item: memory drops it, paint collects it in list, and
// with neither set it goes straight to the window's painted list.
struct DeviceContext {
  HWND window = nullptr;
  bool paint = false;
  bool memory = false;
  DisplayList list;
  COLORREF text = 0;
  COLORREF back = 0x00FFFFFF;
  int bkMode = OPAQUE;
  HFONT font = nullptr;
  HBRUSH brush = nullptr;
  HPEN pen = nullptr;
  HBITMAP bitmap = nullptr;
  POINT pos{0, 0};
};

struct Caret {
  HWND window = nullptr;
  int width = 1, height = 13;
  POINT pos{0, 0};
  // A counter, not a flag: EndPaint draws the caret when this is 0, and each HideCaret needs a
  // ShowCaret to balance it.
  int hidden = 1;
};

// Guards both registries. It is not recursive, so DcOf, FontOf, ImageOf, NewObject and FreeDc must
// not be called while it is held. It is also not held together with the window table lock here,
// which leaves no lock order to keep between the two.
std::mutex g_mutex;
std::set<GdiObject*>& Objects() {
  // The set is allocated and not deleted, so it stays usable while other static objects are being
  // destroyed at exit.
  static auto* s = new std::set<GdiObject*>;
  return *s;
}
std::set<DeviceContext*>& Contexts() {
  static auto* s = new std::set<DeviceContext*>;
  return *s;
}
// One caret per thread: EndPaint sees it only when it runs on the thread that called CreateCaret.
thread_local Caret t_caret;

// The caller must hold g_mutex. The handle is only compared as an address, not dereferenced, so
// null, a deleted object or a small system brush number gives null.
GdiObject* ObjectLocked(HANDLE h) {
  auto* o = static_cast<GdiObject*>(h);
  return Objects().count(o) ? o : nullptr;
}

// Takes g_mutex for the lookup alone; the context is then used without the lock.
DeviceContext* DcOf(HDC dc) {
  std::lock_guard<std::mutex> g(g_mutex);
  auto* d = reinterpret_cast<DeviceContext*>(dc);
  return Contexts().count(d) ? d : nullptr;
}

GdiObject* NewObject(GdiObject o) {
  std::lock_guard<std::mutex> g(g_mutex);
  auto* p = new GdiObject(std::move(o));
  Objects().insert(p);
  return p;
}

GdiObject* Stock(int index) {
  static GdiObject* table[20] = {};
  static std::once_flag once;
  // The stock objects are made once, on the first request, even with several threads asking.
  // NewObject locks g_mutex, so Stock() must be called without it.
  std::call_once(once, [] {
    auto font = [](const char* face, LONG height) {
      GdiObject o{GdiKind::kFont};
      o.stock = true;
      // GdiObject starts zeroed, so copying at most LF_FACESIZE - 1 characters leaves the final
      // terminator in place.
      std::strncpy(o.font.logfont.lfFaceName, face, LF_FACESIZE - 1);
      o.font.logfont.lfHeight = height;
      o.font.logfont.lfWeight = FW_NORMAL;
      return NewObject(o);
    };
    auto brush = [](COLORREF c, bool hollow) {
      GdiObject o{GdiKind::kBrush};
      o.stock = true;
      o.color = c;
      o.hollow = hollow;
      return NewObject(o);
    };
    table[WHITE_BRUSH] = brush(0x00FFFFFF, false);
    table[NULL_BRUSH] = brush(0, true);
    GdiObject pen{GdiKind::kPen};
    pen.stock = true;
    table[BLACK_PEN] = NewObject(pen);
    table[SYSTEM_FONT] = font("System", -13);
    table[DEFAULT_GUI_FONT] = font("MS Shell Dlg", -11);
  });
  // Slots that were not filled above are null, so an unsupported index in range gives null just as
  // one out of range does.
  return index >= 0 && index < 20 ? table[index] : nullptr;
}

// Gives the colour for both brush forms. A null, unknown or non-brush handle yields 0, which is
// black, with hollow false.
COLORREF BrushColor(HBRUSH brush, bool* hollow) {
  *hollow = false;
  // A system colour index + 1 stands for that colour's brush.
  auto v = reinterpret_cast<ULONG_PTR>(brush);
  // Values 1 to 31 mean colour indexes 0 to 30: the brush for index 5 arrives as 6 and is read
  // back as GetSysColor(5). No registered object is needed for these.
  if (v > 0 && v <= 31) return GetSysColor(static_cast<int>(v - 1));
  std::lock_guard<std::mutex> g(g_mutex);
  GdiObject* o = ObjectLocked(brush);
  if (!o || o->kind != GdiKind::kBrush) return 0;
  *hollow = o->hollow;
  return o->color;
}

// Text is measured in fixed cells: each character counts as 6 wide whatever the font, and 13 is
// the line height when no font gives one.
constexpr int kCellWidth = 6;
constexpr int kCellHeight = 13;

int LineHeight(HFONT font) {
  const FontObject* f = FontOf(font);
  if (!f || f->logfont.lfHeight == 0) return kCellHeight;
  // A negative lfHeight is a character height and a positive one a cell height; both count by size
  // here, so -11 gives lines of 11.
  return f->logfont.lfHeight < 0 ? -f->logfont.lfHeight : f->logfont.lfHeight;
}

// Single exit for recorded items. The memory test comes first because such a context has no window
// to add to.
void Add(DeviceContext* d, DrawItem item) {
  if (d->memory) return;
  if (d->paint) {
    d->list.push_back(std::move(item));
    return;
  }
  // A GetDC context adds to what the window shows at once.
  With(d->window, [&](Window& w) { w.painted.push_back(std::move(item)); });
}

}  // namespace

// The pointer leads into the registered object itself, so it is good only until DeleteObject is
// called on that font. The lock is released on return.
const FontObject* FontOf(HFONT font) {
  std::lock_guard<std::mutex> g(g_mutex);
  GdiObject* o = ObjectLocked(font);
  return o && o->kind == GdiKind::kFont ? &o->font : nullptr;
}

// As with FontOf, the result is borrowed from the object and ends with it; copy the pixels if they
// must last longer.
const ImageObject* ImageOf(HANDLE image) {
  std::lock_guard<std::mutex> g(g_mutex);
  GdiObject* o = ObjectLocked(image);
  return o && o->kind == GdiKind::kImage ? &o->image : nullptr;
}

HANDLE NewImage(ImageObject image) {
  GdiObject o{GdiKind::kImage};
  o.image = std::move(image);
  return NewObject(std::move(o));
}

// Copies the font's description by value, so a recorded item stays complete after the font is
// deleted. An unknown or null font leaves the FontSpec defaults.
FontSpec SpecOf(HFONT font) {
  FontSpec s;
  if (const FontObject* f = FontOf(font)) {
    s.face = f->logfont.lfFaceName;
    s.height = f->logfont.lfHeight;
    s.weight = f->logfont.lfWeight;
    s.italic = f->logfont.lfItalic;
    s.underline = f->logfont.lfUnderline;
  }
  return s;
}

// The parent answers with the brush and may set text colours in dc while doing so; without a
// parent the default procedure answers for the control. This runs a window procedure, so the table
// lock must not be held.
HBRUSH AskCtlColor(HWND control, HDC dc, UINT message) {
  HWND parent = GetParent(control);
  LRESULT r = parent ? SendMessageA(parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control))
                     : DefWindowProcA(control, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control));
  return reinterpret_cast<HBRUSH>(r);
}

}  // namespace plat::ui::detail

using namespace plat::ui::detail;
using plat::ui::DrawItem;
using plat::ui::DrawKind;
using plat::ui::CreateHook;

COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT: case COLOR_BTNTEXT: case COLOR_CAPTIONTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(10, 36, 106);
    case COLOR_HIGHLIGHTTEXT: case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(212, 208, 200);
    case COLOR_BTNSHADOW: return RGB(128, 128, 128);
    case COLOR_GRAYTEXT: return RGB(128, 128, 128);
    default: return RGB(192, 192, 192);
  }
}

// The added 1 keeps index 0 apart from a null brush. The result is not in Objects(), so
// DeleteObject returns FALSE for it and nothing is freed.
HBRUSH GetSysColorBrush(int index) { return reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(index + 1)); }

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  if (!font) return nullptr;
  GdiObject o{GdiKind::kFont};
  o.font.logfont = *font;
  // Forces a terminator because SpecOf reads the face as a C string, and the caller's array may be
  // full.
  o.font.logfont.lfFaceName[LF_FACESIZE - 1] = '\0';
  return reinterpret_cast<HFONT>(NewObject(o));
}

// Returns the bytes written, or 0 with the buffer untouched when the handle is unknown, out is
// null, size is too small or the object is a pen.
int GetObjectA(HANDLE object, int size, LPVOID out) {
  std::lock_guard<std::mutex> g(g_mutex);
  GdiObject* o = ObjectLocked(object);
  if (!o || !out) return 0;
  switch (o->kind) {
    case GdiKind::kFont:
      if (size < static_cast<int>(sizeof(LOGFONTA))) return 0;
      *static_cast<LOGFONTA*>(out) = o->font.logfont;
      return sizeof(LOGFONTA);
    case GdiKind::kBrush:
      if (size < static_cast<int>(sizeof(LOGBRUSH))) return 0;
      *static_cast<LOGBRUSH*>(out) = LOGBRUSH{o->hollow ? 1u : 0u, o->color, 0};
      return sizeof(LOGBRUSH);
    case GdiKind::kImage:
      if (size < static_cast<int>(sizeof(BITMAP))) return 0;
      *static_cast<BITMAP*>(out) = BITMAP{0, o->image.width, o->image.height, o->image.width * 4, 1, 32, o->image.pixels.data()};
      return sizeof(BITMAP);
    default: return 0;
  }
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::mutex> g(g_mutex);
  GdiObject* o = ObjectLocked(object);
  if (!o || o->stock) return FALSE;
  // Leaves the registry before the memory is freed, both under the lock, so no lookup can return a
  // freed object.
  Objects().erase(o);
  delete o;
  return TRUE;
}

HGDIOBJ GetStockObject(int index) { return reinterpret_cast<HGDIOBJ>(Stock(index)); }

HBRUSH CreateSolidBrush(COLORREF colour) {
  GdiObject o{GdiKind::kBrush};
  o.color = colour;
  return reinterpret_cast<HBRUSH>(NewObject(o));
}

HPEN CreatePen(int, int, COLORREF colour) {
  GdiObject o{GdiKind::kPen};
  o.color = colour;
  return reinterpret_cast<HPEN>(NewObject(o));
}

HBITMAP CreateBitmap(int width, int height, UINT, UINT bitsPerPixel, const void* bits) {
  if (width <= 0 || height <= 0) return nullptr;
  ImageObject image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  // Only 32-bit input matches the storage of one DWORD per pixel, so it can be copied whole: a 2
  // by 3 bitmap takes 24 bytes.
  if (bits && bitsPerPixel == 32) std::memcpy(image.pixels.data(), bits, image.pixels.size() * 4);
  return reinterpret_cast<HBITMAP>(NewImage(std::move(image)));
}

namespace {
// The window's current font becomes the context's first font. A memory context passes a null
// window, so its font stays null and LineHeight falls back to 13. The table lock is released
// before g_mutex is taken.
HDC NewDc(HWND window, bool paint, bool memory) {
  auto* d = new DeviceContext;
  d->window = window;
  d->paint = paint;
  d->memory = memory;
  With(window, [&](Window& w) { d->font = w.font; });
  std::lock_guard<std::mutex> g(g_mutex);
  Contexts().insert(d);
  return reinterpret_cast<HDC>(d);
}
void FreeDc(DeviceContext* d) {
  std::lock_guard<std::mutex> g(g_mutex);
  Contexts().erase(d);
  delete d;
}
}  // namespace

// Must be paired with EndPaint, which publishes the items and frees the context. An unknown window
// gives null and leaves the PAINTSTRUCT unwritten.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  bool erase = false;
  RECT client{};
  if (!With(window, [&](Window& w) {
        erase = w.erase;
        // Cleared at the start and not in EndPaint, so an invalidation that arrives during
        // painting is kept for another round.
        w.invalid = false;
        w.erase = false;
        w.painting = true;
      }))
    return nullptr;
  GetClientRect(window, &client);
  HDC dc = NewDc(window, true, false);
  // Sent after With() has released the table lock, since the window procedure takes it again. An
  // answer of 0 means the background was not erased, and the caller then sees fErase as TRUE.
  if (erase) erase = !SendMessageA(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  if (paint) *paint = PAINTSTRUCT{dc, erase ? TRUE : FALSE, client, FALSE, FALSE, {}};
  return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  DeviceContext* d = DcOf(paint->hdc);
  if (!d) return FALSE;
  // The caret goes last in the list, after the window's own items. At position (12, 4) with size 1
  // by 13 its rectangle is {12, 4, 13, 17}.
  if (t_caret.window == window && t_caret.hidden <= 0) {
    DrawItem c;
    c.kind = DrawKind::kCaret;
    c.rect = RECT{t_caret.pos.x, t_caret.pos.y, t_caret.pos.x + t_caret.width, t_caret.pos.y + t_caret.height};
    d->list.push_back(std::move(c));
  }
  With(window, [&](Window& w) {
    // Replaces the whole earlier picture, including items a GetDC context added meanwhile. The
    // list is moved out, so this must come before FreeDc.
    w.painted = std::move(d->list);
    w.painting = false;
  });
  FreeDc(d);
  NoteActivity();
  return TRUE;
}

HDC GetDC(HWND window) { return IsWindow(window) ? NewDc(window, false, false) : nullptr; }

int ReleaseDC(HWND, HDC dc) {
  // The lookup makes a second release harmless: the handle has left Contexts(), so the result is
  // 0.
  DeviceContext* d = DcOf(dc);
  if (!d) return 0;
  FreeDc(d);
  return 1;
}

HDC CreateCompatibleDC(HDC) { return NewDc(nullptr, false, true); }

BOOL DeleteDC(HDC dc) {
  DeviceContext* d = DcOf(dc);
  if (!d) return FALSE;
  FreeDc(d);
  return TRUE;
}

HWND WindowFromDC(HDC dc) {
  DeviceContext* d = DcOf(dc);
  return d ? d->window : nullptr;
}

// Puts the object in the slot of its kind and returns what was there. A handle not in Objects(),
// null included, returns null and changes nothing. The context does not own the object; the caller
// still deletes it.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  DeviceContext* d = DcOf(dc);
  if (!d) return nullptr;
  GdiKind kind;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    GdiObject* o = ObjectLocked(object);
    if (!o) return nullptr;
    kind = o->kind;
  }
  HGDIOBJ old = nullptr;
  switch (kind) {
    case GdiKind::kFont: old = reinterpret_cast<HGDIOBJ>(d->font); d->font = reinterpret_cast<HFONT>(object); break;
    case GdiKind::kBrush: old = reinterpret_cast<HGDIOBJ>(d->brush); d->brush = reinterpret_cast<HBRUSH>(object); break;
    case GdiKind::kPen: old = reinterpret_cast<HGDIOBJ>(d->pen); d->pen = reinterpret_cast<HPEN>(object); break;
    case GdiKind::kImage: old = reinterpret_cast<HGDIOBJ>(d->bitmap); d->bitmap = reinterpret_cast<HBITMAP>(object); break;
  }
  return old;
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  DeviceContext* d = DcOf(dc);
  if (!d) return CLR_INVALID;
  COLORREF old = d->text;
  d->text = colour;
  return old;
}
COLORREF GetTextColor(HDC dc) { DeviceContext* d = DcOf(dc); return d ? d->text : CLR_INVALID; }
COLORREF SetBkColor(HDC dc, COLORREF colour) {
  DeviceContext* d = DcOf(dc);
  if (!d) return CLR_INVALID;
  COLORREF old = d->back;
  d->back = colour;
  return old;
}
COLORREF GetBkColor(HDC dc) { DeviceContext* d = DcOf(dc); return d ? d->back : CLR_INVALID; }
int SetBkMode(HDC dc, int mode) {
  DeviceContext* d = DcOf(dc);
  if (!d) return 0;
  int old = d->bkMode;
  d->bkMode = mode;
  return old;
}
int GetBkMode(HDC dc) { DeviceContext* d = DcOf(dc); return d ? d->bkMode : 0; }

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size) {
  DeviceContext* d = DcOf(dc);
  if (!d || !size) return FALSE;
  if (length < 0) length = text ? static_cast<int>(std::strlen(text)) : 0;
  *size = SIZE{length * kCellWidth, LineHeight(d->font)};
  return TRUE;
}

namespace {
// Copies colours, mode and font as they are now, so a later SetTextColor or SelectObject does not
// alter items already recorded.
DrawItem TextItem(DeviceContext* d, std::string text, RECT rect, UINT flags) {
  DrawItem item;
  item.kind = DrawKind::kText;
  item.rect = rect;
  item.text = std::move(text);
  item.color = d->text;
  item.back = d->back;
  item.opaque = d->bkMode == OPAQUE;
  item.font = SpecOf(d->font);
  item.flags = flags;
  return item;
}
}  // namespace

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length) {
  DeviceContext* d = DcOf(dc);
  if (!d || !text) return FALSE;
  std::string s(text, static_cast<std::size_t>(length < 0 ? std::strlen(text) : length));
  // Worked out before s is moved into the item, as it needs the size: five characters at x 10 end
  // at 40.
  RECT r{x, y, x + static_cast<int>(s.size()) * kCellWidth, y + LineHeight(d->font)};
  Add(d, TextItem(d, std::move(s), r, DT_NOCLIP | DT_SINGLELINE));
  return TRUE;
}

// Returns the text height in either mode. With DT_CALCRECT it only resizes rect from its top left
// corner and records nothing.
int DrawTextA(HDC dc, LPCSTR text, int length, RECT* rect, UINT format) {
  DeviceContext* d = DcOf(dc);
  if (!d || !text || !rect) return 0;
  std::string s(text, static_cast<std::size_t>(length < 0 ? std::strlen(text) : length));
  // Markers are removed before measuring, so a '&' that is not shown adds no width.
  if (!(format & DT_NOPREFIX)) s = StripMnemonic(s);
  const int lineHeight = LineHeight(d->font);
  int lines = 1;
  if (!(format & DT_SINGLELINE)) lines += static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  if (format & DT_CALCRECT) {
    std::size_t longest = 0, cur = 0;
    for (char c : s) {
      if (c == '\n') longest = std::max(longest, cur), cur = 0;
      else ++cur;
    }
    // The last line has no '\n' to close it, so it is compared here. "ab\nabcd" gives 4 characters
    // and 2 lines, 24 by 26 at a line height of 13.
    longest = std::max(longest, cur);
    rect->right = rect->left + static_cast<int>(longest) * kCellWidth;
    rect->bottom = rect->top + lines * lineHeight;
    return lines * lineHeight;
  }
  Add(d, TextItem(d, std::move(s), *rect, format));
  return lines * lineHeight;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  DeviceContext* d = DcOf(dc);
  if (!d || !rect) return 0;
  bool hollow;
  COLORREF c = BrushColor(brush, &hollow);
  // A hollow brush paints nothing, yet the call still counts as a success.
  if (hollow) return 1;
  DrawItem item;
  item.kind = DrawKind::kFill;
  item.rect = *rect;
  item.color = c;
  Add(d, std::move(item));
  return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  DeviceContext* d = DcOf(dc);
  if (!d || !rect) return 0;
  bool hollow;
  DrawItem item;
  item.kind = DrawKind::kFrame;
  item.rect = *rect;
  item.color = BrushColor(brush, &hollow);
  Add(d, std::move(item));
  return 1;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  DeviceContext* d = DcOf(dc);
  if (!d) return FALSE;
  RECT r{left, top, right, bottom};
  bool hollow = false;
  // With no brush selected the inside is white. A hollow one, such as the stock NULL_BRUSH, leaves
  // just the frame.
  COLORREF fill = d->brush ? BrushColor(d->brush, &hollow) : RGB(255, 255, 255);
  if (!hollow) {
    DrawItem f;
    f.kind = DrawKind::kFill;
    f.rect = r;
    f.color = fill;
    Add(d, std::move(f));
  }
  DrawItem frame;
  frame.kind = DrawKind::kFrame;
  frame.rect = r;
  Add(d, std::move(frame));
  return TRUE;
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
  DeviceContext* d = DcOf(dc);
  if (!d) return FALSE;
  if (previous) *previous = d->pos;
  d->pos = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
  DeviceContext* d = DcOf(dc);
  if (!d) return FALSE;
  DrawItem item;
  item.kind = DrawKind::kLine;
  // Holds start and end points, not a sorted rectangle: a line from (10, 20) to (5, 2) is stored
  // as {10, 20, 5, 2}, so right may be less than left.
  item.rect = RECT{d->pos.x, d->pos.y, x, y};
  Add(d, std::move(item));
  // The end becomes the next start, so repeated calls draw a connected path.
  d->pos = POINT{x, y};
  return TRUE;
}

BOOL DrawFocusRect(HDC dc, const RECT* rect) {
  DeviceContext* d = DcOf(dc);
  if (!d || !rect) return FALSE;
  DrawItem item;
  item.kind = DrawKind::kFocus;
  item.rect = *rect;
  Add(d, std::move(item));
  return TRUE;
}

BOOL DrawEdge(HDC dc, RECT* rect, UINT edge, UINT flags) {
  DeviceContext* d = DcOf(dc);
  if (!d || !rect) return FALSE;
  DrawItem item;
  item.kind = DrawKind::kEdge;
  item.rect = *rect;
  item.edge = edge;
  item.flags = flags;
  Add(d, std::move(item));
  return TRUE;
}

namespace {
// The rectangle carries the size on screen, while width and height describe the pixel array.
// Pixels are copied, so the source may be deleted afterwards.
BOOL AddImage(DeviceContext* d, int x, int y, int cx, int cy, const ImageObject& image) {
  DrawItem item;
  item.kind = DrawKind::kImage;
  item.rect = RECT{x, y, x + cx, y + cy};
  item.width = image.width;
  item.height = image.height;
  item.pixels = image.pixels;
  Add(d, std::move(item));
  return TRUE;
}
}  // namespace

BOOL StretchBlt(HDC dc, int x, int y, int width, int height, HDC source, int, int, int, int, DWORD) {
  DeviceContext* d = DcOf(dc);
  DeviceContext* s = DcOf(source);
  // The picture comes from the bitmap selected into source, so a source without one gives FALSE.
  if (!d || !s || !s->bitmap) return FALSE;
  const ImageObject* image = ImageOf(s->bitmap);
  if (!image) return FALSE;
  return AddImage(d, x, y, width, height, *image);
}

BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop) {
  return StretchBlt(dc, x, y, width, height, source, sx, sy, width, height, rop);
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT) {
  DeviceContext* d = DcOf(dc);
  const ImageObject* image = ImageOf(icon);
  if (!d || !image) return FALSE;
  // A width or height of 0 means the image's own size, each decided separately; DrawIcon relies on
  // this.
  return AddImage(d, x, y, width ? width : image->width, height ? height : image->height, *image);
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) { return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

BOOL CreateCaret(HWND window, HBITMAP, int width, int height) {
  if (!OwnedByCaller(window)) return FALSE;
  // A new caret starts hidden with a count of 1, so one ShowCaret makes it visible. Sizes of 0 or
  // less become 1 wide and 13 high.
  t_caret = Caret{window, width > 0 ? width : 1, height > 0 ? height : kCellHeight, POINT{0, 0}, 1};
  return TRUE;
}
BOOL DestroyCaret() {
  // Saved first, because the reset below clears the window that must be repainted without its
  // caret.
  HWND w = t_caret.window;
  t_caret = Caret{};
  if (w) InvalidateRect(w, nullptr, FALSE);
  return TRUE;
}
BOOL SetCaretPos(int x, int y) {
  t_caret.pos = POINT{x, y};
  // The caret is recorded only in EndPaint, so a move shows once the window paints again.
  if (t_caret.window) InvalidateRect(t_caret.window, nullptr, FALSE);
  return TRUE;
}
BOOL ShowCaret(HWND window) {
  if (window && window != t_caret.window) return FALSE;
  // Stops at 0, so extra calls do not pile up: after two ShowCaret calls a single HideCaret still
  // hides the caret.
  if (--t_caret.hidden < 0) t_caret.hidden = 0;
  if (t_caret.window) InvalidateRect(t_caret.window, nullptr, FALSE);
  return TRUE;
}
BOOL HideCaret(HWND window) {
  if (window && window != t_caret.window) return FALSE;
  ++t_caret.hidden;
  if (t_caret.window) InvalidateRect(t_caret.window, nullptr, FALSE);
  return TRUE;
}

namespace plat::ui {
// The caller's array must hold width * height values, 256 for a 16 by 16 picture. They are copied
// before the call returns; cx and cy are the size on screen.
BOOL DrawPixels(HDC dc, int x, int y, int cx, int cy, int width, int height, const DWORD* pixels) {
  DeviceContext* d = DcOf(dc);
  if (!d || !pixels || width <= 0 || height <= 0) return FALSE;
  ImageObject image;
  image.width = width;
  image.height = height;
  image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  return AddImage(d, x, y, cx, cy, image);
}
}  // namespace plat::ui
