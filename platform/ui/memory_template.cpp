// Dialog templates made at run time.
#include "platform/ui/memory_template.h"

#include <algorithm>

#include "platform/ui/internal.h"

namespace plat::ui::detail {

namespace {
// The font of the system's dialogs.
constexpr WORD kFontSize = 8;
// A literal, so the record can point at it directly without a copy through Keep.
constexpr const char* kFontFace = "MS Sans Serif";
}  // namespace

MemoryTemplate::MemoryTemplate(const std::string& caption, DWORD style, short cx, short cy) {
  resource_.style = style;
  resource_.cx = cx;
  resource_.cy = cy;
  resource_.caption = Keep(caption);
  resource_.fontSize = kFontSize;
  resource_.fontFace = kFontFace;
}

// Relies on a deque leaving its elements in place when it grows at the end; in a vector, short
// texts would move and the pointers already handed out would dangle.
const char* MemoryTemplate::Keep(const std::string& text) {
  texts_.push_back(text);
  return texts_.back().c_str();
}

// The text is copied but className is stored as the bare pointer, so it must outlive the template.
std::size_t MemoryTemplate::Add(const char* className, const std::string& text, int id, DWORD style, short x,
                                short y, short cx, short cy) {
  items_.push_back(DialogItemResource{className, Keep(text), id, style | WS_CHILD | WS_VISIBLE, 0, x, y, cx, cy});
  return items_.size() - 1;
}

const DialogResource* MemoryTemplate::Resource() {
  // Set here and not in Add, because the vector may move its records as it grows.
  resource_.items = items_.data();
  resource_.count = static_cast<DWORD>(items_.size());
  return &resource_;
}

INT_PTR MemoryTemplate::RunModal(HWND owner, DLGPROC proc, LPARAM param) {
  if (owner && (GetWindowLongPtrA(owner, GWL_STYLE) & WS_CHILD)) owner = GetAncestor(owner, GA_ROOT);
  return RunModalDialog(nullptr, Resource(), owner, proc, param);
}

void AnswerDefaultId(HWND dialog, int defaultId) {
  int id = defaultId;
  if (HWND focus = GetFocus(); focus && GetParent(focus) == dialog &&
                               (SendMessageA(focus, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
    id = GetDlgCtrlID(focus);
  // A dialog procedure's answer travels in DWLP_MSGRESULT, so the caller must return TRUE, as
  // BoxProc does.
  SetWindowLongPtrA(dialog, DWLP_MSGRESULT, MAKELONG(static_cast<WORD>(id), static_cast<WORD>(DC_HASDEFID)));
}

void CentreOnOwner(HWND window) {
  RECT area{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  RECT around = area;
  if (HWND owner = GetWindow(window, GW_OWNER); owner && IsWindowVisible(owner)) GetWindowRect(owner, &around);
  RECT r{};
  GetWindowRect(window, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  int x = around.left + (around.right - around.left - w) / 2;
  int y = around.top + (around.bottom - around.top - h) / 2;
  // The left edge is applied last and wins: a window wider than the work area starts at its left
  // and overhangs on the right.
  x = std::max(area.left, std::min(x, area.right - w));
  y = std::max(area.top, std::min(y, area.bottom - h));
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace plat::ui::detail
