// CBasePropertyPage: the IPropertyPage machinery over the page's dialog template.
#include "platform/dshow/cprop.h"

#include <cstring>

#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/dshow/vfwmsgs.h"
#include "platform/ui/resource_types.h"

namespace {

// The longest title a page's string table gives.
constexpr int kTitleMax = 256;


}  // namespace

CBasePropertyPage::CBasePropertyPage(LPCTSTR name, LPUNKNOWN pUnk, int dialogId, int titleId, HINSTANCE module)
    : CUnknown(name, pUnk), m_TitleId(titleId), m_DialogId(dialogId), m_hInstance(module) {}

// Covers a page released while still active. IsWindow is asked because destroying the parent
// window also destroys its child dialogs.
CBasePropertyPage::~CBasePropertyPage() {
  if (m_hwnd && IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
  if (m_pPageSite) m_pPageSite->Release();
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// TRUE for WM_INITDIALOG lets the dialog manager set the default focus. FALSE leaves every other
// message to its default handling.
INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// Finds the page object for a window: Activate passes it as the creation parameter, and DWLP_USER
// keeps it for later messages. Messages that arrive before WM_INITDIALOG find null there and are
// left unhandled.
INT_PTR CBasePropertyPage::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CBasePropertyPage* page = nullptr;
  if (message == WM_INITDIALOG) {
    page = reinterpret_cast<CBasePropertyPage*>(lParam);
    if (!page) return TRUE;
    SetWindowLongPtrA(window, DWLP_USER, lParam);
    // Set before the handler runs, because CreateDialogParamA has not yet returned to Activate and
    // the handler may need the window.
    page->m_Dlg = window;
    page->m_hwnd = window;
  } else {
    page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrA(window, DWLP_USER));
    if (!page) return FALSE;
  }
  return page->OnReceiveMessage(window, message, wParam, lParam);
}

// Setting and clearing must alternate: a second site without a null in between is refused, and so
// is a null when no site is held.
STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
  if (site) {
    if (m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = site;
    m_pPageSite->AddRef();
    return S_OK;
  }
  if (!m_pPageSite) return E_UNEXPECTED;
  m_pPageSite->Release();
  m_pPageSite = nullptr;
  return S_OK;
}

// The page edits a single object: a count of 1 connects it, 0 disconnects it, and larger counts
// are refused.
STDMETHODIMP CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  if (count == 1) {
    if (!objects || !objects[0]) return E_POINTER;
    m_bObjectSet = TRUE;
    return OnConnect(objects[0]);
  }
  if (count == 0) {
    m_bObjectSet = FALSE;
    return OnDisconnect();
  }
  return E_UNEXPECTED;
}

// Needs an object from SetObjects and no dialog already open.
STDMETHODIMP CBasePropertyPage::Activate(HWND parent, const RECT* rect, BOOL) {
  if (!rect) return E_POINTER;
  if (!m_bObjectSet || m_hwnd) return E_UNEXPECTED;
  HWND dialog = CreateDialogParamA(m_hInstance, MAKEINTRESOURCEA(m_DialogId), parent, &DialogProc,
                                   reinterpret_cast<LPARAM>(this));
  if (!dialog) return E_OUTOFMEMORY;
  m_hwnd = dialog;
  // Runs before the dialog is moved and shown, so the page can fill its controls first. A failure
  // is returned only at the end, and the dialog stays open until Deactivate.
  const HRESULT activated = OnActivate();
  Move(rect);
  const HRESULT shown = Show(SW_SHOWNORMAL);
  return FAILED(activated) ? activated : shown;
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
  if (!m_hwnd) return E_UNEXPECTED;
  // Called while the window still exists, so the page can still read its controls.
  const HRESULT hr = OnDeactivate();
  HWND dialog = m_hwnd;
  m_hwnd = nullptr;
  m_Dlg = nullptr;
  if (IsWindow(dialog)) DestroyWindow(dialog);
  return hr;
}

// Works without an open dialog, since title and size come from the module's resources. The caller
// frees the title with CoTaskMemFree.
STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  char title[kTitleMax] = {};
  LoadStringA(m_hInstance, static_cast<UINT>(m_TitleId), title, kTitleMax);
  const std::u16string wide = plat::Widen(title);
  // One more character for the terminator: a title of 7 characters takes 8 times 2, or 16 bytes.
  auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
  if (!text) return E_OUTOFMEMORY;
  std::memcpy(text, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
  // The size the template gives the dialog, in pixels.
  SIZE size{0, 0};
  if (HRSRC found = FindResourceA(m_hInstance, MAKEINTRESOURCEA(m_DialogId), RT_DIALOG)) {
    const auto* res = static_cast<const plat::ui::DialogResource*>(LockResource(LoadResource(m_hInstance, found)));
    // With the left and top edges at 0, the mapped right and bottom edges are the width and
    // height. A missing template leaves the size at 0 by 0.
    RECT r{0, 0, res ? res->cx : 0, res ? res->cy : 0};
    MapDialogRect(nullptr, &r);
    size = SIZE{r.right, r.bottom};
  }
  info->cb = sizeof(PROPPAGEINFO);
  info->pszTitle = text;
  info->size = size;
  info->pszDocString = nullptr;
  info->pszHelpFile = nullptr;
  info->dwHelpContext = 0;
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Show(UINT cmdShow) {
  if (!m_hwnd) return E_UNEXPECTED;
  if (cmdShow != SW_SHOW && cmdShow != SW_SHOWNORMAL && cmdShow != SW_HIDE) return E_INVALIDARG;
  ShowWindow(m_hwnd, static_cast<int>(cmdShow));
  InvalidateRect(m_hwnd, nullptr, TRUE);
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(const RECT* rect) {
  if (!rect) return E_POINTER;
  if (!m_hwnd) return E_UNEXPECTED;
  // MoveWindow takes a width and height, not edges: left 10 and right 210 give a width of 200.
  MoveWindow(m_hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Apply() {
  if (!m_bObjectSet || !m_pPageSite) return E_UNEXPECTED;
  // A clean page has nothing to apply.
  if (!m_bDirty) return S_OK;
  const HRESULT hr = OnApplyChanges();
  // After a failure the page stays dirty, so the next Apply tries again.
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}
