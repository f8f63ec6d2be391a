// The base class of a filter's property pages: the IPropertyPage machinery over a dialog
// template of the page's module.
//   SetPageSite keeps the frame's site; SetObjects(1, object) connects (OnConnect),
//   SetObjects(0, null) disconnects (OnDisconnect). Activate makes the dialog as a child of the
//   frame's window (its WM_INITDIALOG and every later message reach OnReceiveMessage), then
//   calls OnActivate, moves it into the frame's rectangle and shows it; Deactivate calls
//   OnDeactivate and destroys the dialog. Apply of a dirty page calls OnApplyChanges and is
//   clean again when that succeeds; a clean page applies nothing.
//   GetPageInfo: the title string `titleId` and the dialog's size, from the page's module.
#pragma once
#include "platform/com/ocidl.h"
#include "platform/dshow/combase.h"
#include "platform/ui/winuser.h"
#include "platform/win32/resources.h"

namespace plat::dshow {
// The module of the calling source file (each file that includes this has its own copy), so
// that a page finds its templates and strings in the module that defines it.
[[maybe_unused]] static HINSTANCE ThisModule() {
  static const char marker = 0;
  return reinterpret_cast<HINSTANCE>(plat::win32::ModuleOfAddress(&marker));
}
}  // namespace plat::dshow

class CBasePropertyPage : public IPropertyPage, public CUnknown {
 public:
  CBasePropertyPage(LPCTSTR name, LPUNKNOWN pUnk, int dialogId, int titleId,
                    HINSTANCE module = plat::dshow::ThisModule());
  ~CBasePropertyPage() override;
  CBasePropertyPage(const CBasePropertyPage&) = delete;
  CBasePropertyPage& operator=(const CBasePropertyPage&) = delete;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // What a page overrides. OnReceiveMessage gets the dialog's messages and returns what a
  // dialog procedure returns (the default: TRUE for WM_INITDIALOG, else FALSE).
  virtual INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual HRESULT OnConnect(IUnknown*) { return S_OK; }
  virtual HRESULT OnDisconnect() { return S_OK; }
  virtual HRESULT OnActivate() { return S_OK; }
  virtual HRESULT OnDeactivate() { return S_OK; }
  virtual HRESULT OnApplyChanges() { return S_OK; }

  // IPropertyPage.
  STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
  STDMETHODIMP Activate(HWND parent, const RECT* rect, BOOL modal) override;
  STDMETHODIMP Deactivate() override;
  STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
  STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
  STDMETHODIMP Show(UINT cmdShow) override;
  STDMETHODIMP Move(const RECT* rect) override;
  STDMETHODIMP IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  STDMETHODIMP Apply() override;
  STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(LPMSG) override { return E_NOTIMPL; }

 protected:
  HWND m_hwnd = nullptr;  // the page's dialog while active
  HWND m_Dlg = nullptr;   // the same, as the dialog procedure saw it first
  IPropertyPageSite* m_pPageSite = nullptr;
  BOOL m_bDirty = FALSE;
  BOOL m_bObjectSet = FALSE;  // SetObjects gave an object (whether OnConnect took it or not)
  int m_TitleId;
  int m_DialogId;
  HINSTANCE m_hInstance;

  static INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};
