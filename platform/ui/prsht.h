// Property sheets: a modal frame with a tab per page, OK, Cancel, Apply (and Help); each page is
// a child dialog from its template, made when its tab is first chosen.
//   The sheet tells a page through WM_NOTIFY (PSN_*): PSN_SETACTIVE when it is shown,
//   PSN_KILLACTIVE before another page is shown or the sheet applies (a PSNRET_INVALID answer in
//   DWLP_MSGRESULT keeps it), PSN_APPLY on OK and Apply to every page made so far (an invalid
//   answer keeps the sheet open on that page), PSN_QUERYCANCEL and PSN_RESET on Cancel.
//   A page tells the sheet PSM_CHANGED / PSM_UNCHANGED: Apply is enabled while any page is changed.
#pragma once
#include "platform/ui/winuser.h"

struct PropSheetPageRecord;
using HPROPSHEETPAGE = PropSheetPageRecord*;

constexpr DWORD PSP_DEFAULT = 0x0000;
constexpr DWORD PSP_DLGINDIRECT = 0x0001;
constexpr DWORD PSP_USETITLE = 0x0008;
constexpr DWORD PSP_HASHELP = 0x0020;
constexpr DWORD PSP_USECALLBACK = 0x0080;

struct PROPSHEETPAGEA;
using LPFNPSPCALLBACKA = UINT (*)(HWND window, UINT message, PROPSHEETPAGEA* page);
constexpr UINT PSPCB_ADDREF = 0;
constexpr UINT PSPCB_RELEASE = 1;
constexpr UINT PSPCB_CREATE = 2;

struct PROPSHEETPAGEA {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  union {
    LPCSTR pszTemplate;     // MAKEINTRESOURCE of the template id
    const void* pResource;  // PSP_DLGINDIRECT: a plat::ui::DialogResource
  };
  HICON hIcon;
  LPCSTR pszTitle;     // with PSP_USETITLE, else the template's caption
  DLGPROC pfnDlgProc;
  LPARAM lParam;       // reaches the page's WM_INITDIALOG as a pointer to this record's copy
  LPFNPSPCALLBACKA pfnCallback;
  UINT* pcRefParent;
};
using PROPSHEETPAGE = PROPSHEETPAGEA;
using LPCPROPSHEETPAGEA = const PROPSHEETPAGEA*;

constexpr DWORD PSH_DEFAULT = 0x0000;
constexpr DWORD PSH_PROPTITLE = 0x0001;      // caption "Properties for <caption>"
constexpr DWORD PSH_USEHICON = 0x0002;
constexpr DWORD PSH_PROPSHEETPAGE = 0x0008;  // ppsp: an array of page records, else phpage
constexpr DWORD PSH_USEPSTARTPAGE = 0x0040;
constexpr DWORD PSH_NOAPPLYNOW = 0x0080;
constexpr DWORD PSH_HASHELP = 0x0200;
constexpr DWORD PSH_MODELESS = 0x0400;
constexpr DWORD PSH_USECALLBACK = 0x0100;
constexpr DWORD PSH_NOCONTEXTHELP = 0x02000000;

using PFNPROPSHEETCALLBACK = int (*)(HWND sheet, UINT message, LPARAM lParam);
constexpr UINT PSCB_INITIALIZED = 1;
constexpr UINT PSCB_PRECREATE = 2;

struct PROPSHEETHEADERA {
  DWORD dwSize;
  DWORD dwFlags;
  HWND hwndParent;
  HINSTANCE hInstance;
  HICON hIcon;
  LPCSTR pszCaption;
  UINT nPages;
  UINT nStartPage;
  LPCSTR pStartPage;  // with PSH_USEPSTARTPAGE: the title of the first page shown
  const PROPSHEETPAGEA* ppsp;
  HPROPSHEETPAGE* phpage;
  PFNPROPSHEETCALLBACK pfnCallback;
};
using PROPSHEETHEADER = PROPSHEETHEADERA;
using LPCPROPSHEETHEADERA = const PROPSHEETHEADERA*;

HPROPSHEETPAGE CreatePropertySheetPageA(LPCPROPSHEETPAGEA page);
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);
// Modal: IDOK (1) when ended by OK, 0 by Cancel, -1 when the sheet could not be made.
// Modeless (PSH_MODELESS): the sheet's window.
INT_PTR PropertySheetA(LPCPROPSHEETHEADERA header);
inline INT_PTR PropertySheet(LPCPROPSHEETHEADERA header) { return PropertySheetA(header); }
inline HPROPSHEETPAGE CreatePropertySheetPage(LPCPROPSHEETPAGEA page) { return CreatePropertySheetPageA(page); }

// Notifications to a page (NMHDR::code; PSHNOTIFY::lParam: for PSN_APPLY true when OK).
constexpr UINT PSN_FIRST = static_cast<UINT>(-200);
constexpr UINT PSN_SETACTIVE = PSN_FIRST - 0;
constexpr UINT PSN_KILLACTIVE = PSN_FIRST - 1;
constexpr UINT PSN_APPLY = PSN_FIRST - 2;
constexpr UINT PSN_RESET = PSN_FIRST - 3;
constexpr UINT PSN_HELP = PSN_FIRST - 5;
constexpr UINT PSN_QUERYCANCEL = PSN_FIRST - 9;
struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;
};
using LPPSHNOTIFY = PSHNOTIFY*;
constexpr LONG_PTR PSNRET_NOERROR = 0;
constexpr LONG_PTR PSNRET_INVALID = 1;
constexpr LONG_PTR PSNRET_INVALID_NOCHANGEPAGE = 2;

// Messages to the sheet.
constexpr UINT PSM_SETCURSEL = WM_USER + 101;  // wParam index, lParam page handle
constexpr UINT PSM_REMOVEPAGE = WM_USER + 102;
constexpr UINT PSM_ADDPAGE = WM_USER + 103;
constexpr UINT PSM_CHANGED = WM_USER + 104;    // wParam: the page's window
constexpr UINT PSM_RESTARTWINDOWS = WM_USER + 105;
constexpr UINT PSM_CANCELTOCLOSE = WM_USER + 107;
constexpr UINT PSM_UNCHANGED = WM_USER + 109;
constexpr UINT PSM_APPLY = WM_USER + 110;
constexpr UINT PSM_SETTITLEA = WM_USER + 111;
constexpr UINT PSM_PRESSBUTTON = WM_USER + 113;
constexpr UINT PSM_SETCURSELID = WM_USER + 114;
constexpr UINT PSM_GETTABCONTROL = WM_USER + 116;
constexpr UINT PSM_GETCURRENTPAGEHWND = WM_USER + 118;
constexpr UINT PSM_ISDIALOGMESSAGE = WM_USER + 117;
// The index of the page whose window is wParam (-1: none).
constexpr UINT PSM_HWNDTOINDEX = WM_USER + 129;
constexpr UINT PSM_INDEXTOHWND = WM_USER + 130;
constexpr UINT PSM_PAGETOINDEX = WM_USER + 131;
constexpr UINT PSM_INDEXTOPAGE = WM_USER + 132;
// The end of a sheet: 1 (IDOK) after OK, 0 after Cancel, -1 while it runs.
constexpr UINT PSM_GETRESULT = WM_USER + 135;
constexpr UINT PSM_SETTITLE = PSM_SETTITLEA;

constexpr WPARAM PSBTN_OK = 1;
constexpr WPARAM PSBTN_CANCEL = 2;
constexpr WPARAM PSBTN_APPLYNOW = 3;
constexpr WPARAM PSBTN_HELP = 5;

// The sheet's buttons and its tab control.
constexpr int ID_APPLY_NOW = 0x3021;
constexpr int ID_PSHELP = 0x0009;  // IDHELP
constexpr int ID_PSTABCONTROL = 0x3020;

namespace plat::ui {
// The window of a property sheet is a dialog with these below its caption: the tab strip, the
// page area, then a row of buttons; in pixels.
constexpr int kSheetMargin = 7;
constexpr int kSheetButtonWidth = 75;
constexpr int kSheetButtonHeight = 23;
}  // namespace plat::ui
