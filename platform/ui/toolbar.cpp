// The toolbar: buttons laid out left to right, images from the toolbar's image list, states
// as the messages set them; a click on an enabled button is a command to the parent.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/afxext.h"
#include "platform/ui/internal.h"
#include "platform/ui/test_toolbar.h"

namespace plat::ui::detail {
namespace {

// Keeps a toolbar's buttons in one ToolbarState per window and serves them through ToolbarProc,
// which handles the TB_ messages, painting and the mouse. Painting, hit testing and TB_GETITEMRECT
// share ItemRect, so what is drawn and what can be clicked agree. A press records a button index,
// and the release sends the parent its command. The test functions go through messages like other
// callers, while the class library wrappers register the window class, create the window and turn
// a toolbar resource into buttons. The bitmap size has to be set before the first bitmap is added.
constexpr int kSeparatorWidth = 8;
// A button is its image and a 7-pixel margin, as the control's default size has it.
constexpr int kButtonMargin = 7;
// The tip text of a button, for the test interface: wParam the id, lParam a std::string*.
constexpr UINT kToolTipQuery = 0x03F8;

// Button indexes are positions in the vector, separators and hidden buttons included. The image
// list is made by AddBitmap and belongs to this state, which destroys it.
struct ToolbarState {
  std::vector<TBBUTTON> buttons;
  HIMAGELIST images = nullptr;
  int bitmapCx = 16, bitmapCy = 15;
  // With the default picture of 16 by 15 this gives a button of 23 by 22.
  int buttonCx = 16 + kButtonMargin, buttonCy = 15 + kButtonMargin;
  int pressed = -1;  // index held down by the mouse
  ~ToolbarState() {
    if (images) ImageList_Destroy(images);
  }
};

// Gives the position of the first button with this command id, or -1. Separators are skipped
// because LoadToolBar gives them id 0, which would otherwise match a search for 0.
int IndexOf(const ToolbarState& st, int id) {
  for (std::size_t i = 0; i < st.buttons.size(); ++i)
    if (st.buttons[i].idCommand == id && !(st.buttons[i].fsStyle & TBSTYLE_SEP)) return static_cast<int>(i);
  return -1;
}

// Adds up the widths of everything before the button, so the index must be in range. With 23-pixel
// buttons, the row button, button, separator, button starts at 0, 23, 46 and 54. A hidden button
// takes no room and gets an empty rectangle.
RECT ItemRect(const ToolbarState& st, int index) {
  int x = 0;
  for (int i = 0; i < index; ++i) {
    const TBBUTTON& b = st.buttons[static_cast<std::size_t>(i)];
    if (b.fsState & TBSTATE_HIDDEN) continue;
    x += (b.fsStyle & TBSTYLE_SEP) ? kSeparatorWidth : st.buttonCx;
  }
  const TBBUTTON& b = st.buttons[static_cast<std::size_t>(index)];
  const int width = (b.fsState & TBSTATE_HIDDEN) ? 0 : (b.fsStyle & TBSTYLE_SEP) ? kSeparatorWidth : st.buttonCx;
  return RECT{x, 0, x + width, st.buttonCy};
}

// Checked at the press and again at the release, since the state may change between them; Paint
// uses it too, to choose the grey frame.
bool Clickable(const TBBUTTON& b) {
  return !(b.fsStyle & TBSTYLE_SEP) && (b.fsState & TBSTATE_ENABLED) &&
         !(b.fsState & (TBSTATE_INDETERMINATE | TBSTATE_HIDDEN));
}

// Right and bottom edges are outside, so neighbours never both claim a point: x 23 belongs to the
// second button, not the first. Hidden buttons have no width and cannot be hit, but a separator
// can be returned, so callers still test Clickable.
int HitTest(const ToolbarState& st, LPARAM at) {
  const POINT p{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
  for (std::size_t i = 0; i < st.buttons.size(); ++i) {
    const RECT r = ItemRect(st, static_cast<int>(i));
    if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return static_cast<int>(i);
  }
  return -1;
}

// Returns the index of the first image added, which the buttons' iBitmap values count from, or -1
// on failure.
int AddBitmap(ToolbarState& st, int count, const TBADDBITMAP* add) {
  if (!add) return -1;
  HANDLE bitmap = add->hInst ? LoadImageA(add->hInst, MAKEINTRESOURCEA(add->nID), IMAGE_BITMAP, 0, 0, 0)
                             : reinterpret_cast<HANDLE>(add->nID);
  if (!bitmap) return -1;
  // The list takes its image size here, once; a later TB_SETBITMAPSIZE changes the layout numbers
  // but not this list.
  if (!st.images) st.images = ImageList_Create(st.bitmapCx, st.bitmapCy, ILC_COLOR24 | ILC_MASK, count, 0);
  const int first = st.images ? ImageList_AddMasked(st.images, static_cast<HBITMAP>(bitmap), CLR_DEFAULT) : -1;
  // The list holds its own copy of the pixels. Only a bitmap loaded here is deleted; a handle
  // passed in by the caller stays the caller's.
  if (add->hInst) DeleteObject(static_cast<HGDIOBJ>(bitmap));
  // A bitmap with fewer images than announced does not fit its buttons.
  if (first < 0 || ImageList_GetImageCount(st.images) - first < count) return -1;
  return first;
}

LRESULT Paint(HWND w, const ToolbarState& st) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(w, &ps);
  RECT client{};
  GetClientRect(w, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  for (std::size_t i = 0; i < st.buttons.size(); ++i) {
    const TBBUTTON& b = st.buttons[i];
    if ((b.fsStyle & TBSTYLE_SEP) || (b.fsState & TBSTATE_HIDDEN)) continue;
    RECT r = ItemRect(st, static_cast<int>(i));
    if (b.fsState & (TBSTATE_PRESSED | TBSTATE_CHECKED)) DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
    // The picture is centred: a 16-pixel image in a 23-pixel button starts (23 - 16) / 2 = 3
    // pixels in.
    if (st.images)
      ImageList_Draw(st.images, b.iBitmap, dc, r.left + (st.buttonCx - st.bitmapCx) / 2,
                     r.top + (st.buttonCy - st.bitmapCy) / 2, ILD_TRANSPARENT);
    // A greyed button keeps its picture inside a grey frame.
    if (!Clickable(b)) FrameRect(dc, &r, GetSysColorBrush(COLOR_GRAYTEXT));
  }
  EndPaint(w, &ps);
  return 0;
}

// Asks the parent for the tip of button `id` with TTN_NEEDTEXT.
std::string AskToolTip(HWND w, int id) {
  if (!(GetWindowLongPtrA(w, GWL_STYLE) & TBSTYLE_TOOLTIPS)) return {};
  // Zeroed, so a parent that leaves the notification unanswered produces an empty tip.
  NMTTDISPINFOA info{};
  info.hdr.hwndFrom = w;
  info.hdr.idFrom = static_cast<UINT_PTR>(id);
  info.hdr.code = TTN_NEEDTEXTA;
  SendMessageA(GetParent(w), WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&info));
  // A value that is really a resource number must not be read as a pointer; the text is loaded
  // from the module the parent named in hinst.
  if (info.lpszText && IS_INTRESOURCE(info.lpszText)) {
    char text[256] = {};
    LoadStringA(info.hinst, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(info.lpszText)), text, sizeof text);
    return text;
  }
  if (info.lpszText) return info.lpszText;
  // The parent may fill all 80 characters, so the last one is forced to end the string.
  info.szText[sizeof info.szText - 1] = '\0';
  return info.szText;
}

// Clears bits first, then sets, and leaves the others alone: enabled and checked (0x05) with
// checked cleared becomes 0x04. It repaints only on a real change, and returns FALSE only for an
// unknown id.
LRESULT SetState(HWND w, ToolbarState& st, int id, BYTE set, BYTE clear) {
  const int i = IndexOf(st, id);
  if (i < 0) return FALSE;
  BYTE& state = st.buttons[static_cast<std::size_t>(i)].fsState;
  const BYTE before = state;
  state = static_cast<BYTE>((state & ~clear) | set);
  if (state != before) InvalidateRect(w, nullptr, TRUE);
  return TRUE;
}

}  // namespace

LRESULT ToolbarProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto st = ControlState<ToolbarState>(w);
  if (!st) return DefWindowProcA(w, message, wParam, lParam);
  // The meaning of wParam depends on the message: a command id for most, a count for the two add
  // messages, and a position for TB_DELETEBUTTON, TB_GETBUTTON and TB_GETITEMRECT.
  const int id = static_cast<int>(wParam);
  const BYTE flag = LOWORD(static_cast<DWORD>(lParam)) ? 1 : 0;
  switch (message) {
    case WM_PAINT: return Paint(w, *st);
    case TB_BUTTONSTRUCTSIZE: return 0;
    case TB_SETBITMAPSIZE:
      st->bitmapCx = LOWORD(static_cast<DWORD>(lParam));
      st->bitmapCy = HIWORD(static_cast<DWORD>(lParam));
      return TRUE;
    case TB_SETBUTTONSIZE:
      st->buttonCx = LOWORD(static_cast<DWORD>(lParam));
      st->buttonCy = HIWORD(static_cast<DWORD>(lParam));
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    case TB_ADDBITMAP: return AddBitmap(*st, id, reinterpret_cast<const TBADDBITMAP*>(lParam));
    case TB_ADDBUTTONSA: {
      const auto* add = reinterpret_cast<const TBBUTTON*>(lParam);
      if (!add) return FALSE;
      // The records are copied behind the existing buttons, so the caller's array is not needed
      // afterwards.
      st->buttons.insert(st->buttons.end(), add, add + wParam);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case TB_DELETEBUTTON:
      if (wParam >= st->buttons.size()) return FALSE;
      st->buttons.erase(st->buttons.begin() + static_cast<std::ptrdiff_t>(wParam));
      // Positions after the deleted button shift down by one, so a remembered press could point at
      // the wrong button; it is dropped.
      st->pressed = -1;
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    case TB_BUTTONCOUNT: return static_cast<LRESULT>(st->buttons.size());
    case TB_GETBUTTON:
      if (wParam >= st->buttons.size() || !lParam) return FALSE;
      *reinterpret_cast<TBBUTTON*>(lParam) = st->buttons[wParam];
      return TRUE;
    case TB_COMMANDTOINDEX: return IndexOf(*st, id);
    case TB_GETITEMRECT:
      if (wParam >= st->buttons.size() || !lParam) return FALSE;
      *reinterpret_cast<RECT*>(lParam) = ItemRect(*st, id);
      return TRUE;
    case TB_AUTOSIZE: return 0;
    case TB_SETSTATE: {
      const int i = IndexOf(*st, id);
      if (i < 0) return FALSE;
      // Replaces the whole state byte, unlike the messages below that change a single bit.
      st->buttons[static_cast<std::size_t>(i)].fsState = static_cast<BYTE>(LOWORD(static_cast<DWORD>(lParam)));
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case TB_GETSTATE: {
      const int i = IndexOf(*st, id);
      return i < 0 ? -1 : st->buttons[static_cast<std::size_t>(i)].fsState;
    }
    case TB_ENABLEBUTTON: return flag ? SetState(w, *st, id, TBSTATE_ENABLED, 0) : SetState(w, *st, id, 0, TBSTATE_ENABLED);
    case TB_CHECKBUTTON: return flag ? SetState(w, *st, id, TBSTATE_CHECKED, 0) : SetState(w, *st, id, 0, TBSTATE_CHECKED);
    case TB_PRESSBUTTON: return flag ? SetState(w, *st, id, TBSTATE_PRESSED, 0) : SetState(w, *st, id, 0, TBSTATE_PRESSED);
    case TB_HIDEBUTTON: return flag ? SetState(w, *st, id, TBSTATE_HIDDEN, 0) : SetState(w, *st, id, 0, TBSTATE_HIDDEN);
    case TB_INDETERMINATE:
      return flag ? SetState(w, *st, id, TBSTATE_INDETERMINATE, 0) : SetState(w, *st, id, 0, TBSTATE_INDETERMINATE);
    case TB_ISBUTTONENABLED: {
      const int i = IndexOf(*st, id);
      return i >= 0 && (st->buttons[static_cast<std::size_t>(i)].fsState & TBSTATE_ENABLED);
    }
    case WM_LBUTTONDOWN: {
      const int i = HitTest(*st, lParam);
      if (i < 0 || !Clickable(st->buttons[static_cast<std::size_t>(i)])) return 0;
      // The command waits for the release; until then the index marks which button the user is
      // holding.
      st->pressed = i;
      st->buttons[static_cast<std::size_t>(i)].fsState |= TBSTATE_PRESSED;
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    }
    case WM_LBUTTONUP: {
      const int i = st->pressed;
      if (i < 0 || static_cast<std::size_t>(i) >= st->buttons.size()) return 0;
      // The press is ended before the parent is called, so a handler that sends further messages
      // finds no button held.
      st->pressed = -1;
      TBBUTTON& b = st->buttons[static_cast<std::size_t>(i)];
      b.fsState &= static_cast<BYTE>(~TBSTATE_PRESSED);
      InvalidateRect(w, nullptr, TRUE);
      // Released elsewhere, or greyed meanwhile: no command.
      if (HitTest(*st, lParam) != i || !Clickable(b)) return 0;
      // Read before the send, because the parent's handler may add or delete buttons and so
      // invalidate the reference b.
      const int command = b.idCommand;
      SendMessageA(GetParent(w), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(command), BN_CLICKED),
                   reinterpret_cast<LPARAM>(w));
      return 0;
    }
    case kToolTipQuery:
      if (auto* out = reinterpret_cast<std::string*>(lParam)) *out = IndexOf(*st, id) < 0 ? std::string() : AskToolTip(w, id);
      return 0;
    default: return DefWindowProcA(w, message, wParam, lParam);
  }
}

// The class is registered when the first toolbar is made.
void RegisterToolbarClass() {
  // The class must be registered exactly once however many toolbars are made, also when several
  // threads make their first one together.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterStandardClasses();
    WNDCLASSA wc{};
    wc.lpfnWndProc = ToolbarProc;
    wc.lpszClassName = TOOLBARCLASSNAME;
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    RegisterClassRecord(&wc);
  });
}

}  // namespace plat::ui::detail

namespace plat::ui::test {

bool ClickToolButton(HWND toolbar, int id) {
  if (!IsWindow(toolbar) || !IsWindowEnabled(toolbar)) return false;
  const int index = static_cast<int>(SendMessageA(toolbar, TB_COMMANDTOINDEX, static_cast<WPARAM>(id), 0));
  RECT r{};
  // A hidden button is still found by its id but has an empty rectangle, which is how it is told
  // apart here.
  if (index < 0 || !SendMessageA(toolbar, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)) ||
      r.right <= r.left)
    return false;
  // The middle of the button: a rectangle from 23 to 46 and 0 to 22 gives the point 34, 11.
  const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  // True means both messages were queued. The command follows only when the toolbar's messages are
  // dispatched, and a greyed button ignores the click.
  return PostMessageA(toolbar, WM_LBUTTONDOWN, 1, at) && PostMessageA(toolbar, WM_LBUTTONUP, 0, at);
}

std::string ToolTip(HWND toolbar, int id) {
  std::string text;
  // Sent, not posted, so the answer is written before the local string goes out of scope.
  if (IsWindow(toolbar))
    SendMessageA(toolbar, detail::kToolTipQuery, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&text));
  return text;
}

}  // namespace plat::ui::test

// ---- The class library's wrappers ----

BOOL CToolBarCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  // The window class has to exist before a window of it can be created.
  plat::ui::detail::RegisterToolbarClass();
  return CWnd::Create(TOOLBARCLASSNAME, nullptr, style, rect, parent, id);
}

int CToolBarCtrl::AddBitmap(int count, UINT bitmapId) {
  TBADDBITMAP add{AfxGetResourceHandle(), bitmapId};
  return static_cast<int>(SendMessage(TB_ADDBITMAP, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(&add)));
}

BOOL CToolBar::CreateEx(CWnd* parent, DWORD controlStyle, DWORD style, CRect borders, UINT id) {
  plat::ui::detail::RegisterToolbarClass();
  m_dwStyle = style & CBRS_ALL;
  m_rectBorders = borders;
  // The bar styles are the class library's own; the control gets its tooltips style from them.
  DWORD windowStyle = (style & ~CBRS_ALL) | controlStyle;
  // Without this bit AskToolTip returns an empty text and never asks the parent.
  if (style & CBRS_TOOLTIPS) windowStyle |= TBSTYLE_TOOLTIPS;
  if (!CWnd::Create(TOOLBARCLASSNAME, nullptr, windowStyle, CRect(0, 0, 0, 0), parent, id)) return FALSE;
  GetToolBarCtrl().SetButtonStructSize(sizeof(TBBUTTON));
  return TRUE;
}

BOOL CToolBar::LoadToolBar(UINT id) {
  if (!m_hWnd) return FALSE;
  HINSTANCE module = AfxGetResourceHandle();
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), RT_TOOLBAR);
  const auto* res = found ? static_cast<const plat::ui::ToolBarResource*>(LockResource(LoadResource(module, found)))
                          : nullptr;
  if (!res) return FALSE;
  // Separators have id 0 and no picture, so only the other ids count as images the bitmap must
  // supply.
  const int images = static_cast<int>(std::count_if(res->ids, res->ids + res->count, [](WORD i) { return i != 0; }));
  CToolBarCtrl& bar = GetToolBarCtrl();
  // Must come before AddBitmap, which cuts the bitmap into images of this size.
  bar.SetBitmapSize(CSize(res->width, res->height));
  // The 7 is the same margin as kButtonMargin; change them together.
  bar.SetButtonSize(CSize(res->width + 7, res->height + 7));
  const int first = bar.AddBitmap(images, id);
  if (first < 0) return FALSE;
  std::vector<TBBUTTON> buttons;
  // Only real buttons use up an image. For ids 100, 0, 101 with first 0, the buttons get images 0
  // and 1 and the separator between them gets none.
  int image = first;
  for (DWORD i = 0; i < res->count; ++i) {
    TBBUTTON b{};
    b.idCommand = res->ids[i];
    if (b.idCommand == 0) {
      b.fsStyle = TBSTYLE_SEP;
    } else {
      b.iBitmap = image++;
      b.fsState = TBSTATE_ENABLED;
      b.fsStyle = TBSTYLE_BUTTON;
    }
    buttons.push_back(b);
  }
  return bar.AddButtons(static_cast<int>(buttons.size()), buttons.data());
}
