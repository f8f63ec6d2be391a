// The common controls the program uses: image lists, the status bar, the progress bar and the
// extended combo box (a drop list whose items carry images), with their messages; the toolbar
// in toolbar.h.
#pragma once
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "platform/ui/toolbar.h"

// ---- Image lists ----
struct ImageListRecord;
using HIMAGELIST = ImageListRecord*;

constexpr UINT ILC_MASK = 0x0001;
constexpr UINT ILC_COLOR24 = 0x0018;
constexpr UINT ILC_COLOR32 = 0x0020;
constexpr UINT ILD_NORMAL = 0x0000;
constexpr UINT ILD_TRANSPARENT = 0x0001;

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
// Splits the bitmap into images of the list's width; pixels of `mask` are not drawn
// (CLR_DEFAULT: the bitmap's top-left colour, CLR_NONE: none). The first new index, or -1.
int ImageList_AddMasked(HIMAGELIST list, HBITMAP bitmap, COLORREF mask);
int ImageList_Add(HIMAGELIST list, HBITMAP bitmap, HBITMAP mask);
// A bitmap resource cut into images `cx` wide.
HIMAGELIST ImageList_LoadImageA(HINSTANCE module, LPCSTR name, int cx, int grow, COLORREF mask,
                                UINT type, UINT flags);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);

// ---- Common control classes ----
void InitCommonControls();
#define STATUSCLASSNAME "msctls_statusbar32"
#define PROGRESS_CLASS "msctls_progress32"
#define WC_COMBOBOXEX "ComboBoxEx32"

constexpr DWORD CCS_TOP = 0x0001;
constexpr DWORD CCS_NOMOVEY = 0x0002;
constexpr DWORD CCS_BOTTOM = 0x0003;
constexpr DWORD CCS_NORESIZE = 0x0004;
constexpr DWORD SBARS_SIZEGRIP = 0x0100;

// ---- Status bar ----
constexpr UINT SB_SETTEXTA = WM_USER + 1;
constexpr UINT SB_GETTEXTA = WM_USER + 2;
constexpr UINT SB_GETTEXTLENGTHA = WM_USER + 3;
constexpr UINT SB_SETPARTS = WM_USER + 4;
constexpr UINT SB_GETPARTS = WM_USER + 6;
constexpr UINT SB_GETBORDERS = WM_USER + 7;
constexpr UINT SB_SETMINHEIGHT = WM_USER + 8;
constexpr UINT SB_SIMPLE = WM_USER + 9;
constexpr UINT SB_GETRECT = WM_USER + 10;
constexpr UINT SB_ISSIMPLE = WM_USER + 14;
constexpr UINT SB_SETTEXT = SB_SETTEXTA;
constexpr UINT SB_GETTEXT = SB_GETTEXTA;
constexpr UINT SB_GETTEXTLENGTH = SB_GETTEXTLENGTHA;
// The pane index of SB_SETTEXT's wParam (the high byte holds drawing kinds).
constexpr WPARAM SB_SIMPLEID = 0x00FF;
constexpr WPARAM SBT_NOBORDERS = 0x0100;
constexpr WPARAM SBT_POPOUT = 0x0200;
constexpr int kStatusBarHeight = 20;

// ---- Progress bar ----
constexpr UINT PBM_SETRANGE = WM_USER + 1;
constexpr UINT PBM_SETPOS = WM_USER + 2;
constexpr UINT PBM_DELTAPOS = WM_USER + 3;
constexpr UINT PBM_SETSTEP = WM_USER + 4;
constexpr UINT PBM_STEPIT = WM_USER + 5;
constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
constexpr UINT PBM_GETRANGE = WM_USER + 7;
constexpr UINT PBM_GETPOS = WM_USER + 8;
struct PBRANGE {
  int iLow;
  int iHigh;
};

// ---- Extended combo box ----
constexpr UINT CBEM_INSERTITEMA = WM_USER + 1;
constexpr UINT CBEM_SETIMAGELIST = WM_USER + 2;
constexpr UINT CBEM_GETIMAGELIST = WM_USER + 3;
constexpr UINT CBEM_GETITEMA = WM_USER + 4;
constexpr UINT CBEM_SETITEMA = WM_USER + 5;
constexpr UINT CBEM_DELETEITEM = CB_DELETESTRING;
constexpr UINT CBEM_GETCOMBOCONTROL = WM_USER + 6;
constexpr UINT CBEM_INSERTITEM = CBEM_INSERTITEMA;
constexpr UINT CBEM_GETITEM = CBEM_GETITEMA;
constexpr UINT CBEM_SETITEM = CBEM_SETITEMA;

constexpr UINT CBEIF_TEXT = 0x0001;
constexpr UINT CBEIF_IMAGE = 0x0002;
constexpr UINT CBEIF_SELECTEDIMAGE = 0x0004;
constexpr UINT CBEIF_OVERLAY = 0x0008;
constexpr UINT CBEIF_INDENT = 0x0010;
constexpr UINT CBEIF_LPARAM = 0x0020;

struct COMBOBOXEXITEMA {
  UINT mask;
  INT_PTR iItem;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int iOverlay;
  int iIndent;
  LPARAM lParam;
};
using COMBOBOXEXITEM = COMBOBOXEXITEMA;
using PCOMBOBOXEXITEM = COMBOBOXEXITEMA*;
using PCCOMBOBOXEXITEM = const COMBOBOXEXITEMA*;

// Sent (WM_NOTIFY) to the parent for every item that a delete or a reset removes, with the
// item's index and data, so that the owner can release what the data holds.
constexpr UINT CBEN_FIRST = 0u - 800u;
constexpr UINT CBEN_DELETEITEM = CBEN_FIRST - 2;
struct NMCOMBOBOXEXA {
  NMHDR hdr;
  COMBOBOXEXITEMA ceItem;
};
using NMCOMBOBOXEX = NMCOMBOBOXEXA;
using PNMCOMBOBOXEX = NMCOMBOBOXEXA*;
