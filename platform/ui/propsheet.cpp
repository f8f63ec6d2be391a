// Property sheets: the sheet is a dialog made here from a template built for its pages (a tab
// control over the page area, then OK, Cancel, Apply and Help), each page a child dialog from
// its own template, made when its tab is first shown and kept until the sheet goes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/internal.h"
#include "platform/ui/prsht.h"
#include "platform/win32/resources.h"
#include "platform/win32/sync.h"

// Turns a header of page records into a tabbed dialog and runs it until a result is set.
// PropertySheetA copies the pages into a SheetState, BuildTemplate sizes a dialog around the
// largest page, and SheetProc then drives the sheet from its messages, reaching the state through
// the window's DWLP_USER slot. Tab changes, OK, Apply and Cancel become notifications to pages,
// and the answers decide whether the step goes on. Because page code runs inside those
// notifications and may end the sheet, several helpers fetch the state again through StateOf
// before they continue.
struct PropSheetPageRecord {
  PROPSHEETPAGEA psp;
};

namespace plat::ui::detail {
namespace {

// Dialog units of the frame around the pages.
constexpr short kGap = 4;
constexpr short kButtonCx = 50;
constexpr short kButtonCy = 14;
constexpr short kTabStripCy = 16;

struct Page {
  PROPSHEETPAGEA psp{};
  std::string title;
  // Null until Create succeeds. Notify ignores a null window, so pages that were never opened take
  // no part in Apply or Cancel.
  HWND window = nullptr;
  bool changed = false;
  bool created = false;  // PSPCB_CREATE was asked
};

struct SheetState {
  std::vector<Page> pages;
  DWORD flags = 0;
  HINSTANCE instance = nullptr;
  PFNPROPSHEETCALLBACK callback = nullptr;
  UINT startPage = 0;
  std::string startTitle;
  HWND tab = nullptr;
  // Index into pages of the page shown, or -1 for none; it has to be shifted when an earlier page
  // is erased.
  int current = -1;
  // Negative while the sheet runs, then 0 for Cancel or IDOK for OK. SheetProc tests the sign to
  // ignore a second OK or Cancel.
  INT_PTR result = -1;
  // Decides who frees this state: WM_NCDESTROY for a modeless sheet, the unique_ptr in
  // PropertySheetA for a modal one.
  bool modeless = false;
};

// Null before WM_INITDIALOG has stored the pointer and again after WM_NCDESTROY has cleared it, so
// a null answer after a callback means the sheet is gone.
SheetState* StateOf(HWND sheet) { return reinterpret_cast<SheetState*>(GetWindowLongPtrA(sheet, DWLP_USER)); }

// Can return null when the lookup finds nothing; Create then gives up on the page and
// BuildTemplate leaves it out of the sizing.
const DialogResource* TemplateOf(const PROPSHEETPAGEA& psp) {
  if (psp.dwFlags & PSP_DLGINDIRECT) return static_cast<const DialogResource*>(psp.pResource);
  return FindDialogResource(psp.hInstance, psp.pszTemplate);
}

// An explicit title wins, either as a string or as a string resource id; without one the
// template's caption is used, and without that the title is empty. A resource title is cut to fit
// the 256-byte buffer.
std::string TitleOf(const PROPSHEETPAGEA& psp) {
  if ((psp.dwFlags & PSP_USETITLE) && psp.pszTitle) {
    if (!IS_INTRESOURCE(psp.pszTitle)) return psp.pszTitle;
    char text[256] = {};
    LoadStringA(psp.hInstance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(psp.pszTitle)), text, sizeof(text));
    return text;
  }
  const DialogResource* res = TemplateOf(psp);
  return res && res->caption ? res->caption : "";
}

// The record is copied member by member, so pointers inside it still refer to the caller's data;
// the title is the one string that gets its own storage.
Page MakePage(const PROPSHEETPAGEA& psp) {
  Page p;
  p.psp = psp;
  p.title = TitleOf(psp);
  return p;
}

// The return value is what the page left in DWLP_MSGRESULT. A page without a window yields 0,
// which equals PSNRET_NOERROR, so callers can loop over all pages and treat unopened ones as
// agreeing.
LRESULT Notify(HWND sheet, HWND page, UINT code, LPARAM lParam = 0) {
  if (!page || !IsWindow(page)) return 0;
  PSHNOTIFY nm{};
  nm.hdr.hwndFrom = sheet;
  nm.hdr.idFrom = 0;
  nm.hdr.code = code;
  nm.lParam = lParam;
  return SendMessageA(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
}

// Takes the tab control's screen rectangle into the sheet's client coordinates, then lets
// TCM_ADJUSTRECT shrink it to the part below the tabs. The result is in pixels, ready for
// SetWindowPos.
RECT PageArea(HWND sheet, const SheetState& st) {
  RECT r{};
  GetWindowRect(st.tab, &r);
  POINT tl{r.left, r.top}, br{r.right, r.bottom};
  ScreenToClient(sheet, &tl);
  ScreenToClient(sheet, &br);
  RECT area{tl.x, tl.y, br.x, br.y};
  SendMessageA(st.tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  return area;
}

// The page's window, made on first use; null when it cannot be made.
HWND Create(HWND sheet, SheetState& st, std::size_t index) {
  Page& p = st.pages[index];
  if (p.window) return p.window;
  // The flag is set before the call, so PSPCB_CREATE is asked at most once per page. A zero answer
  // ends this call without a window.
  if ((p.psp.dwFlags & PSP_USECALLBACK) && p.psp.pfnCallback && !p.created) {
    p.created = true;
    if (!p.psp.pfnCallback(nullptr, PSPCB_CREATE, &p.psp)) return nullptr;
  }
  const DialogResource* res = TemplateOf(p.psp);
  if (!res) return nullptr;
  // A page is a child control of the sheet, whatever its template says.
  DialogResource child = *res;
  // Popup, caption and frame styles would make the page a window of its own, and WS_VISIBLE would
  // show it before it is placed; Show makes it visible later.
  child.style = (res->style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | WS_THICKFRAME | DS_MODALFRAME)) |
                WS_CHILD | DS_CONTROL;
  child.exStyle = (res->exStyle & ~WS_EX_DLGMODALFRAME) | WS_EX_CONTROLPARENT;
  child.x = child.y = 0;
  HWND page = CreateDialogFromResource(p.psp.hInstance, &child, sheet, p.psp.pfnDlgProc,
                                       reinterpret_cast<LPARAM>(&st.pages[index].psp));
  // The page's WM_INITDIALOG has run by now and may have changed the sheet, so the state is looked
  // up again and the page is reached by index instead of through the earlier reference.
  SheetState* now = StateOf(sheet);
  if (!page || !now) return nullptr;
  const RECT area = PageArea(sheet, *now);
  // Just after the tabs in the tab order, before the buttons.
  SetWindowPos(page, now->tab, area.left, area.top, area.right - area.left, area.bottom - area.top, SWP_NOACTIVATE);
  now->pages[index].window = page;
  return page;
}

// Apply follows the whole set of pages: with two pages changed, one reporting itself unchanged
// leaves the button enabled. The button is absent under PSH_NOAPPLYNOW, hence the null test.
void UpdateApply(HWND sheet, const SheetState& st) {
  const bool any = std::any_of(st.pages.begin(), st.pages.end(), [](const Page& p) { return p.changed; });
  if (HWND apply = GetDlgItem(sheet, ID_APPLY_NOW)) EnableWindow(apply, any);
}

int IndexOfWindow(const SheetState& st, HWND page) {
  for (std::size_t i = 0; i < st.pages.size(); ++i)
    if (page && st.pages[i].window == page) return static_cast<int>(i);
  return -1;
}

// The page shown is told it may go; false when it keeps the user (invalid data).
bool KillActive(HWND sheet, SheetState& st) {
  if (st.current < 0) return true;
  return Notify(sheet, st.pages[static_cast<std::size_t>(st.current)].window, PSN_KILLACTIVE) == PSNRET_NOERROR;
}

// Makes the page if needed, hides the old one and selects the tab. It does not send
// PSN_KILLACTIVE; ChangeTo and the TCN_SELCHANGING case ask that first. False means that the index
// is out of range or the page or sheet is not there.
bool Show(HWND sheet, SheetState& st, int index) {
  if (index < 0 || index >= static_cast<int>(st.pages.size())) return false;
  HWND page = Create(sheet, st, static_cast<std::size_t>(index));
  if (!page) return false;
  SheetState* now = StateOf(sheet);
  if (!now) return false;
  const int before = now->current;
  HWND left = before >= 0 && before != index ? now->pages[static_cast<std::size_t>(before)].window : nullptr;
  if (left) ShowWindow(left, SW_HIDE);
  // Set before PSN_SETACTIVE goes out, so a page that asks the sheet for the current page during
  // that notification finds itself. The page becomes visible only after the notification, once it
  // has filled in its controls.
  now->current = index;
  SendMessageA(now->tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  Notify(sheet, page, PSN_SETACTIVE);
  ShowWindow(page, SW_SHOW);
  // A focus left in the page now hidden moves to the page shown.
  HWND focus = GetFocus();
  if (left && focus && IsChild(left, focus))
    if (HWND first = GetNextDlgTabItem(page, nullptr, FALSE)) SetFocus(first);
  return true;
}

bool ChangeTo(HWND sheet, SheetState& st, int index) {
  if (index == st.current) return true;
  if (!KillActive(sheet, st)) return false;
  return Show(sheet, st, index);
}

// Records the result and marks the dialog as ended without destroying it. The WM_NULL gives a
// GetMessageA that is waiting something to return, so the modal loop comes round to test Ended.
void End(HWND sheet, SheetState& st, INT_PTR result) {
  st.result = result;
  if (st.current >= 0) ShowWindow(st.pages[static_cast<std::size_t>(st.current)].window, SW_HIDE);
  EndDialog(sheet, result);
  PostMessageA(sheet, WM_NULL, 0, 0);
}

// OK and Apply: the page shown must let go, then every page made applies; a page that refuses
// keeps the sheet open (and is shown, unless it asked not to change pages).
bool Apply(HWND sheet, SheetState& st, bool ok) {
  if (!KillActive(sheet, st)) return false;
  // Pages apply in tab order, and a refusal stops the loop: if the third page refuses, the first
  // two have already applied, and all changed flags stay as they were.
  for (std::size_t i = 0; i < st.pages.size(); ++i) {
    SheetState* now = StateOf(sheet);
    if (!now || i >= now->pages.size()) return false;
    const LRESULT r = Notify(sheet, now->pages[i].window, PSN_APPLY, ok ? TRUE : FALSE);
    if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
      if (r == PSNRET_INVALID) Show(sheet, *now, static_cast<int>(i));
      return false;
    }
  }
  if (SheetState* now = StateOf(sheet)) {
    for (Page& p : now->pages) p.changed = false;
    UpdateApply(sheet, *now);
  }
  return true;
}

// Only the page shown can veto, with a nonzero answer to PSN_QUERYCANCEL. After that every page
// with a window gets PSN_RESET, and the sheet ends with 0.
void Cancel(HWND sheet, SheetState& st) {
  if (st.current >= 0 && Notify(sheet, st.pages[static_cast<std::size_t>(st.current)].window, PSN_QUERYCANCEL)) return;
  for (std::size_t i = 0; i < st.pages.size(); ++i)
    if (SheetState* now = StateOf(sheet); now && i < now->pages.size()) Notify(sheet, now->pages[i].window, PSN_RESET);
  if (SheetState* now = StateOf(sheet)) End(sheet, *now, 0);
}

void Initialise(HWND sheet, SheetState& st) {
  st.tab = GetDlgItem(sheet, ID_PSTABCONTROL);
  for (std::size_t i = 0; i < st.pages.size(); ++i) {
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = st.pages[i].title.data();
    SendMessageA(st.tab, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&item));
  }
  // The callback sees the sheet with its tabs in place but before any page has been made.
  if (st.callback) st.callback(sheet, PSCB_INITIALIZED, 0);
  int start = static_cast<int>(st.startPage);
  if (st.flags & PSH_USEPSTARTPAGE) {
    start = 0;
    // The search has no early exit, so among equal titles the last one wins; if none matches, page
    // 0 is used.
    for (std::size_t i = 0; i < st.pages.size(); ++i)
      if (st.pages[i].title == st.startTitle) start = static_cast<int>(i);
  }
  // A start index outside the pages falls back to the first: with three pages, nStartPage 7
  // becomes 0.
  if (start < 0 || start >= static_cast<int>(st.pages.size())) start = 0;
  if (!Show(sheet, st, start)) Show(sheet, st, 0);
  // The user starts in the page shown.
  if (st.current >= 0)
    if (HWND first = GetNextDlgTabItem(st.pages[static_cast<std::size_t>(st.current)].window, nullptr, FALSE)) SetFocus(first);
}

INT_PTR SheetProc(HWND sheet, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(sheet, DWLP_USER, lParam);
    Initialise(sheet, *reinterpret_cast<SheetState*>(lParam));
    return FALSE;  // the focus is set
  }
  SheetState* st = StateOf(sheet);
  if (!st) return FALSE;
  // A dialog procedure's own return value only says that the message was handled; the sender of a
  // PSM_ message or notification reads its answer from DWLP_MSGRESULT.
  auto answer = [&](LRESULT r) {
    SetWindowLongPtrA(sheet, DWLP_MSGRESULT, r);
    return TRUE;
  };
  switch (message) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          if (st->result < 0 && Apply(sheet, *st, true)) End(sheet, *st, IDOK);
          return TRUE;
        case IDCANCEL:
          if (st->result < 0) Cancel(sheet, *st);
          return TRUE;
        case ID_APPLY_NOW: Apply(sheet, *st, false); return TRUE;
        case IDHELP:
          if (st->current >= 0) Notify(sheet, st->pages[static_cast<std::size_t>(st->current)].window, PSN_HELP);
          return TRUE;
        default: return FALSE;
      }
    case WM_NOTIFY: {
      const auto* nm = reinterpret_cast<const NMHDR*>(lParam);
      if (!nm || nm->hwndFrom != st->tab) return FALSE;
      // TRUE blocks the tab change, so a page that refuses to go keeps its tab selected and
      // TCN_SELCHANGE has nothing to do.
      if (nm->code == TCN_SELCHANGING) return answer(KillActive(sheet, *st) ? FALSE : TRUE);
      if (nm->code == TCN_SELCHANGE) {
        Show(sheet, *st, static_cast<int>(SendMessageA(st->tab, TCM_GETCURSEL, 0, 0)));
        return answer(0);
      }
      return FALSE;
    }
    // The sender is identified by its window. An unknown window changes no flag, though the Apply
    // button is still recomputed.
    case PSM_CHANGED: case PSM_UNCHANGED: {
      const int i = IndexOfWindow(*st, reinterpret_cast<HWND>(wParam));
      if (i >= 0) st->pages[static_cast<std::size_t>(i)].changed = message == PSM_CHANGED;
      UpdateApply(sheet, *st);
      return answer(0);
    }
    case PSM_SETCURSEL: {
      int index = static_cast<int>(wParam);
      // A page handle overrides the index in wParam when its template matches a page's; otherwise
      // the index stands.
      if (lParam)
        for (std::size_t i = 0; i < st->pages.size(); ++i)
          if (reinterpret_cast<HPROPSHEETPAGE>(lParam)->psp.pszTemplate == st->pages[i].psp.pszTemplate) index = static_cast<int>(i);
      return answer(ChangeTo(sheet, *st, index));
    }
    case PSM_SETCURSELID:
      for (std::size_t i = 0; i < st->pages.size(); ++i)
        if (st->pages[i].psp.pszTemplate == MAKEINTRESOURCEA(lParam)) return answer(ChangeTo(sheet, *st, static_cast<int>(i)));
      return answer(FALSE);
    case PSM_ADDPAGE: {
      if (!lParam) return answer(FALSE);
      st->pages.push_back(MakePage(reinterpret_cast<HPROPSHEETPAGE>(lParam)->psp));
      TCITEMA item{};
      item.mask = TCIF_TEXT;
      item.pszText = st->pages.back().title.data();
      SendMessageA(st->tab, TCM_INSERTITEMA, st->pages.size() - 1, reinterpret_cast<LPARAM>(&item));
      return answer(TRUE);
    }
    case PSM_REMOVEPAGE: {
      const auto index = static_cast<std::size_t>(wParam);
      if (index >= st->pages.size()) return answer(0);
      // Another page is shown before this one goes, while the old indexes still hold. Removing the
      // shown page 0 of three shows page 1; after the erase that page has index 0, and the
      // decrement below makes current 0 too.
      if (static_cast<int>(index) == st->current) {
        st->current = -1;
        if (st->pages.size() > 1) Show(sheet, *st, index == 0 ? 1 : 0);
      }
      if (HWND page = st->pages[index].window) DestroyWindow(page);
      st->pages.erase(st->pages.begin() + static_cast<std::ptrdiff_t>(index));
      if (st->current > static_cast<int>(index)) --st->current;
      SendMessageA(st->tab, TCM_DELETEITEM, index, 0);
      if (st->current >= 0) SendMessageA(st->tab, TCM_SETCURSEL, static_cast<WPARAM>(st->current), 0);
      return answer(0);
    }
    case PSM_GETCURRENTPAGEHWND:
      // Answers 0 once a result is set, which tells the message loop of a modeless sheet's owner
      // that the sheet is finished and can be destroyed.
      return answer(st->result >= 0 || st->current < 0 ? 0 : reinterpret_cast<LRESULT>(st->pages[static_cast<std::size_t>(st->current)].window));
    case PSM_GETTABCONTROL: return answer(reinterpret_cast<LRESULT>(st->tab));
    case PSM_GETRESULT: return answer(st->result);
    case PSM_HWNDTOINDEX: return answer(IndexOfWindow(*st, reinterpret_cast<HWND>(wParam)));
    case PSM_INDEXTOHWND:
      return answer(wParam < st->pages.size() ? reinterpret_cast<LRESULT>(st->pages[wParam].window) : 0);
    case PSM_PRESSBUTTON: {
      // Indexed by the PSBTN_ values: 3 gives ID_APPLY_NOW, while 0, 4 and anything past the end
      // press nothing.
      static constexpr int kIds[] = {0, IDOK, IDCANCEL, ID_APPLY_NOW, 0, IDHELP};
      const int id = wParam < std::size(kIds) ? kIds[wParam] : 0;
      HWND button = id ? GetDlgItem(sheet, id) : nullptr;
      // Posted, not sent, so the press is handled after this message has returned; a disabled
      // button is ignored, as a click on it would be.
      if (button && IsWindowEnabled(button)) PostMessageA(sheet, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
      return answer(TRUE);
    }
    case PSM_APPLY: return answer(Apply(sheet, *st, false));
    case PSM_CANCELTOCLOSE:
      if (HWND cancel = GetDlgItem(sheet, IDCANCEL)) EnableWindow(cancel, FALSE);
      SetDlgItemTextA(sheet, IDOK, "Close");
      return answer(0);
    case PSM_SETTITLEA: {
      const char* title = reinterpret_cast<const char*>(lParam);
      std::string caption = title ? title : "";
      if (wParam & PSH_PROPTITLE) caption = "Properties for " + caption;
      SetWindowTextA(sheet, caption.c_str());
      return answer(0);
    }
    // Clearing the slot comes first, so StateOf gives null to any helper still running further up
    // the stack.
    case WM_NCDESTROY:
      SetWindowLongPtrA(sheet, DWLP_USER, 0);
      if (st->modeless) delete st;
      return FALSE;
    default: return FALSE;
  }
}

// The sheet's own template: the tab control over the largest page, the buttons below.
struct SheetTemplate {
  std::vector<DialogItemResource> items;
  // Its caption and items point into the two other members, so neither may be changed or moved
  // between BuildTemplate and the creation of the window.
  DialogResource res{};
  std::string caption;
};

// Works in dialog units. With a largest page of 200 by 100, the tab control is 208 by 120, the
// sheet is 216 wide, the buttons start at y 128 and the sheet is 146 high.
void BuildTemplate(const PROPSHEETHEADERA& header, const SheetState& st, SheetTemplate& t) {
  short cx = 100, cy = 50;
  for (const Page& p : st.pages)
    if (const DialogResource* res = TemplateOf(p.psp)) {
      cx = std::max(cx, res->cx);
      cy = std::max(cy, res->cy);
    }
  t.caption = header.pszCaption && !IS_INTRESOURCE(header.pszCaption) ? header.pszCaption : "";
  if (header.pszCaption && IS_INTRESOURCE(header.pszCaption)) {
    char text[256] = {};
    LoadStringA(header.hInstance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(header.pszCaption)), text, sizeof(text));
    t.caption = text;
  }
  if (header.dwFlags & PSH_PROPTITLE) t.caption = "Properties for " + t.caption;
  const short tabCx = static_cast<short>(cx + 2 * kGap), tabCy = static_cast<short>(cy + kTabStripCy + kGap);
  const short width = static_cast<short>(tabCx + 2 * kGap);
  const short buttonsY = static_cast<short>(kGap + tabCy + kGap);
  t.items.push_back({WC_TABCONTROL, "", ID_PSTABCONTROL, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP, 0, kGap, kGap, tabCx, tabCy});
  struct Button { const char* text; int id; DWORD style; bool shown; };
  // Apply starts disabled because no page has changed yet; UpdateApply enables it later.
  const Button buttons[] = {{"OK", IDOK, BS_DEFPUSHBUTTON, true},
                            {"Cancel", IDCANCEL, BS_PUSHBUTTON, true},
                            {"&Apply", ID_APPLY_NOW, BS_PUSHBUTTON | WS_DISABLED, !(header.dwFlags & PSH_NOAPPLYNOW)},
                            {"Help", IDHELP, BS_PUSHBUTTON, (header.dwFlags & PSH_HASHELP) != 0}};
  const int shown = static_cast<int>(std::count_if(std::begin(buttons), std::end(buttons), [](const Button& b) { return b.shown; }));
  // Right-aligns the row by counting the visible buttons first. In a sheet 216 wide with three
  // buttons, x starts at 54, and the last button runs from 162 to 212, one gap short of the edge.
  short x = static_cast<short>(width - kGap - shown * (kButtonCx + kGap) + kGap);
  for (const Button& b : buttons) {
    if (!b.shown) continue;
    t.items.push_back({"Button", b.text, b.id, WS_CHILD | WS_VISIBLE | WS_TABSTOP | b.style, 0, x, buttonsY, kButtonCx, kButtonCy});
    x = static_cast<short>(x + kButtonCx + kGap);
  }
  t.res.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK | DS_SETFONT;
  t.res.exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  t.res.x = 0;
  t.res.y = 0;
  t.res.cx = width;
  t.res.cy = static_cast<short>(buttonsY + kButtonCy + kGap);
  t.res.caption = t.caption.c_str();
  t.res.fontSize = 8;
  t.res.fontFace = "MS Sans Serif";
  // Taken after the last push_back, since growing the vector could move the items.
  t.res.items = t.items.data();
  t.res.count = static_cast<DWORD>(t.items.size());
}

bool Ended(HWND sheet) {
  // Starts as true so that a window With does not find counts as ended, which stops the modal loop
  // when the sheet has been destroyed.
  bool ended = true;
  With(sheet, [&](Window& w) { ended = w.dialogEnded; });
  return ended;
}

}  // namespace

}  // namespace plat::ui::detail

using namespace plat::ui::detail;

// The callback receives the new copy, not the caller's record, so changes it makes there are kept
// in the handle.
HPROPSHEETPAGE CreatePropertySheetPageA(LPCPROPSHEETPAGEA page) {
  if (!page) return nullptr;
  auto* record = new PropSheetPageRecord{*page};
  if ((page->dwFlags & PSP_USECALLBACK) && page->pfnCallback) page->pfnCallback(nullptr, PSPCB_ADDREF, &record->psp);
  return record;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
  if (!page) return FALSE;
  // The release callback runs before the delete because it is handed the record.
  if ((page->psp.dwFlags & PSP_USECALLBACK) && page->psp.pfnCallback) page->psp.pfnCallback(nullptr, PSPCB_RELEASE, &page->psp);
  delete page;
  return TRUE;
}

INT_PTR PropertySheetA(LPCPROPSHEETHEADERA header) {
  if (!header) return -1;
  auto state = std::make_unique<SheetState>();
  for (UINT i = 0; i < header->nPages; ++i) {
    if (header->dwFlags & PSH_PROPSHEETPAGE) {
      if (header->ppsp) state->pages.push_back(MakePage(header->ppsp[i]));
    } else if (header->phpage && header->phpage[i]) {
      state->pages.push_back(MakePage(header->phpage[i]->psp));
    }
  }
  state->flags = header->dwFlags;
  state->instance = header->hInstance;
  state->callback = (header->dwFlags & PSH_USECALLBACK) ? header->pfnCallback : nullptr;
  state->startPage = header->nStartPage;
  if ((header->dwFlags & PSH_USEPSTARTPAGE) && header->pStartPage) state->startTitle = header->pStartPage;
  state->modeless = header->dwFlags & PSH_MODELESS;
  SheetTemplate t;
  BuildTemplate(*header, *state, t);
  // Last chance to alter the template, so it has to come before the window is created; the sheet
  // argument is null because there is no window yet.
  if (state->callback) state->callback(nullptr, PSCB_PRECREATE, reinterpret_cast<LPARAM>(&t.res));
  HWND owner = header->hwndParent;
  if (state->modeless) {
    SheetState* raw = state.release();
    HWND sheet = CreateDialogFromResource(header->hInstance, &t.res, owner, &SheetProc, reinterpret_cast<LPARAM>(raw));
    if (!sheet) {
      delete raw;
      return -1;
    }
    ShowWindow(sheet, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(sheet);
  }
  // Remembered so that an owner that was already disabled, perhaps by another modal window, is not
  // enabled at the end.
  const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, FALSE);
  HWND sheet = CreateDialogFromResource(header->hInstance, &t.res, owner, &SheetProc, reinterpret_cast<LPARAM>(state.get()));
  if (sheet) {
    // The sheet can end while it is still being initialised, for example from a page's start-up
    // code; then it is never shown and the loop is skipped.
    if (!Ended(sheet)) ShowWindow(sheet, SW_SHOWNORMAL);
    MSG msg;
    while (!Ended(sheet)) {
      if (!GetMessageA(&msg, nullptr, 0, 0)) {
        // WM_QUIT was meant for the whole thread, so it is posted again for the outer message loop
        // after this one stops.
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      if (!IsDialogMessageA(sheet, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
  }
  // The owner is enabled before the sheet is destroyed; otherwise activation could pass to another
  // program's window, since a disabled owner cannot take it.
  if (ownerWasEnabled) EnableWindow(owner, TRUE);
  if (sheet && IsWindow(sheet)) DestroyWindow(sheet);
  if (owner && IsWindow(owner) && ownerWasEnabled) SetForegroundWindow(owner);
  // A loop stopped by WM_QUIT leaves the result at -1, which is raised to 0 and reads as Cancel;
  // -1 is kept for a sheet that was not created.
  return sheet ? std::max<INT_PTR>(state->result, 0) : -1;
}
