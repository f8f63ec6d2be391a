// The window system's host of the OLE property frame: a modal property sheet whose pages are
// empty containers; each IPropertyPage is activated into its container when its tab is first
// shown, applied on OK and Apply while it reports itself dirty, and deactivated when the frame
// goes. A page's status reports (dirty, clean) enable and disable Apply.
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/com/olectl.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/internal.h"

namespace plat::ui::detail {
namespace {

// A page's size when it does not give one, in pixels.
constexpr LONG kDefaultWidth = 400;
constexpr LONG kDefaultHeight = 250;

struct Container {
  IPropertyPage* page = nullptr;
  std::string title;
  DialogResource res{};
  HWND window = nullptr;
  bool active = false;
};

void SetResult(HWND window, LONG_PTR result) { SetWindowLongPtrA(window, DWLP_MSGRESULT, result); }

bool Dirty(const Container& c) { return c.active && c.page->IsPageDirty() == S_OK; }

void Activate(Container& c) {
  if (!c.active) {
    RECT r{};
    GetClientRect(c.window, &r);
    c.active = true;
    c.page->Activate(c.window, &r, TRUE);
  }
  c.page->Show(SW_SHOWNORMAL);
}

INT_PTR ContainerProc(HWND window, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* c = reinterpret_cast<Container*>(reinterpret_cast<const PROPSHEETPAGEA*>(lParam)->lParam);
    SetWindowLongPtrA(window, DWLP_USER, reinterpret_cast<LONG_PTR>(c));
    c->window = window;
    return FALSE;
  }
  auto* c = reinterpret_cast<Container*>(GetWindowLongPtrA(window, DWLP_USER));
  if (!c) return FALSE;
  switch (message) {
    case WM_NOTIFY: {
      const auto* nm = reinterpret_cast<const NMHDR*>(lParam);
      switch (nm->code) {
        case PSN_SETACTIVE:
          Activate(*c);
          if (Dirty(*c)) SendMessageA(GetParent(window), PSM_CHANGED, reinterpret_cast<WPARAM>(window), 0);
          SetResult(window, 0);
          return TRUE;
        case PSN_APPLY: {
          LONG_PTR result = PSNRET_NOERROR;
          if (Dirty(*c) && FAILED(c->page->Apply())) result = PSNRET_INVALID_NOCHANGEPAGE;
          SetResult(window, result);
          return TRUE;
        }
        default: return FALSE;
      }
    }
    case WM_DESTROY:
      // Before the page's own window, which lies inside this one, goes with it.
      if (c->active) c->page->Deactivate();
      c->active = false;
      c->window = nullptr;
      return FALSE;
    default: return FALSE;
  }
}

// Dialog units of a size in pixels, rounded up (one unit: a quarter of 6, an eighth of 13).
short UnitsX(LONG px) { return static_cast<short>((px * 4 + 5) / 6); }
short UnitsY(LONG px) { return static_cast<short>((px * 8 + 12) / 13); }

void ShowFrame(plat::com::PropertyFrame& frame) {
  if (frame.pages.empty()) return;
  std::vector<Container> containers(frame.pages.size());
  for (std::size_t i = 0; i < frame.pages.size(); ++i) {
    Container& c = containers[i];
    c.page = frame.pages[i];
    PROPPAGEINFO info{};
    info.cb = sizeof(info);
    SIZE size{kDefaultWidth, kDefaultHeight};
    if (SUCCEEDED(c.page->GetPageInfo(&info))) {
      if (info.pszTitle) c.title = plat::Narrow(info.pszTitle);
      if (info.size.cx > 0 && info.size.cy > 0) size = info.size;
    }
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    c.res.style = WS_CHILD | DS_CONTROL;
    c.res.exStyle = WS_EX_CONTROLPARENT;
    c.res.cx = UnitsX(size.cx);
    c.res.cy = UnitsY(size.cy);
    c.res.caption = c.title.c_str();
  }
  std::vector<PROPSHEETPAGEA> records(containers.size());
  for (std::size_t i = 0; i < containers.size(); ++i) {
    PROPSHEETPAGEA& p = records[i];
    p.dwSize = sizeof(p);
    p.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
    p.pResource = &containers[i].res;
    p.pszTitle = containers[i].title.c_str();
    p.pfnDlgProc = &ContainerProc;
    p.lParam = reinterpret_cast<LPARAM>(&containers[i]);
  }
  frame.onStatus = [&containers](std::size_t index, DWORD flags) {
    if (index >= containers.size() || !containers[index].window) return;
    HWND window = containers[index].window;
    if (flags & PROPPAGESTATUS_DIRTY) SendMessageA(GetParent(window), PSM_CHANGED, reinterpret_cast<WPARAM>(window), 0);
    else if (flags & PROPPAGESTATUS_CLEAN) SendMessageA(GetParent(window), PSM_UNCHANGED, reinterpret_cast<WPARAM>(window), 0);
  };
  const std::string name = plat::Narrow(frame.caption);
  const std::string caption = name.empty() ? "Properties" : name + " Properties";
  PROPSHEETHEADERA header{};
  header.dwSize = sizeof(header);
  header.dwFlags = PSH_PROPSHEETPAGE;
  header.hwndParent = frame.owner;
  header.pszCaption = caption.c_str();
  header.nPages = static_cast<UINT>(records.size());
  header.ppsp = records.data();
  PropertySheetA(&header);
  frame.onStatus = nullptr;
}

// Installed as the process's frame host when the window system is loaded.
[[maybe_unused]] const bool g_hostInstalled = (plat::com::SetPropertyFrameHost(&ShowFrame), true);

}  // namespace
}  // namespace plat::ui::detail
