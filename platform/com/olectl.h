// The OLE property frame: a modal frame around the property pages of one or more objects.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/com/ocidl.h"

// Creates each page (CLSCTX_INPROC_SERVER, IID_IPropertyPage; a page that cannot be created is
// left out), gives it a page site and the objects, shows the frame through the window system's
// frame host and returns when the frame is closed, after disconnecting and releasing the pages.
// E_POINTER for null object or page arrays with a non-zero count. With no frame host installed
// the frame closes at once, as if cancelled.
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, CLSID* pages, LCID lcid,
                               DWORD reserved, LPVOID reserved2);

namespace plat::com {

// What the frame host gets: the connected pages and the status each page reported through
// its site (PROPPAGESTATUS_* bits, or-ed together since the frame opened).
struct PropertyFrame {
  HWND owner;
  UINT x, y;
  std::u16string caption;
  std::vector<IUnknown*> objects;
  std::vector<CLSID> pageIds;       // of the pages that were created, in order
  std::vector<IPropertyPage*> pages;
  std::vector<DWORD> status;        // by page
  LCID lcid;
  // Set by the frame host: called as a page reports its status (page index, PROPPAGESTATUS_*).
  std::function<void(std::size_t page, DWORD flags)> onStatus;
};

// The window system (or a test acting as the user) shows the frame: activates pages, applies
// them and returns when the user closes it.
using PropertyFrameHost = std::function<void(PropertyFrame& frame)>;
void SetPropertyFrameHost(PropertyFrameHost host);

}  // namespace plat::com
