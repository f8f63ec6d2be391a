// The default video renderer ("Video Renderer", CLSID_VideoRenderer and CLSID_VideoRendererDefault)
// and the common part of the video renderers: uncompressed RGB and YUV frames, kept as RGB, and
// the video window.
#include "platform/filters/videorender.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/com/oleauto.h"
#include "platform/dshow/vmr9.h"
#include "platform/filters/stock.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "platform/win32/messages.h"

namespace plat::filters {
namespace {

// Turns uncompressed frames into top-down RGB pictures, keeps the last one and paints it in a
// child of the owner's window. ParsePictureFormat checks a media type and yields the layout that
// ConvertToRgb reads by; Keep runs both for each sample and stores the result for painting,
// GetCurrentImage and the test probe. m_pictureMutex guards format and picture, m_windowMutex the
// window's properties, and where both are held the window's is taken first. The IVideoWindow
// methods go through WindowAlive, which notices that the owner is gone.
constexpr LONG kWsChild = 0x40000000;
constexpr LONG kWsClipSiblings = 0x04000000;
constexpr LONG kWsClipChildren = 0x02000000;
constexpr LONG kWsOverlappedWindow = 0x00CF0000;
// The limit also keeps sizes within a LONG: 8192 x 8192 x 4 is 268,435,456 bytes.
constexpr LONG kMaxDimension = 8192;
constexpr char kDisplayClass[] = "VideoRenderer";

struct FormatInfo {
  const GUID* subtype;
  // Bits per pixel on average, which must equal biBitCount. The 4:2:0 formats have 12: 8 for luma,
  // and 4 for two chroma bytes shared by four pixels.
  WORD bits;
  bool planar;
};

const FormatInfo kFormats[] = {
    {&MEDIASUBTYPE_RGB32, 32, false}, {&MEDIASUBTYPE_RGB24, 24, false}, {&MEDIASUBTYPE_YUY2, 16, false},
    {&MEDIASUBTYPE_UYVY, 16, false},  {&MEDIASUBTYPE_I420, 12, true},   {&MEDIASUBTYPE_IYUV, 12, true},
    {&MEDIASUBTYPE_YV12, 12, true},   {&MEDIASUBTYPE_NV12, 12, true},
};

// Gives a pointer into the static table, or null for a subtype that cannot be shown.
const FormatInfo* FindFormat(const GUID& subtype) {
  for (const auto& f : kFormats)
    if (*f.subtype == subtype) return &f;
  return nullptr;
}

// Needed because valid bytes can convert to values out of range: luma 255 with neutral chroma
// gives 278.
BYTE Clamp(int v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); }

// BT.601, studio range.
void YuvToRgb(int y, int u, int v, BYTE* out) {
  // The factors are scaled by 256, and adding 128 before the shift rounds. With neutral chroma,
  // luma 16 gives 0 and luma 235 gives (65262 + 128) >> 8 = 255.
  const int c = 298 * (y - 16);
  const int d = u - 128;
  const int e = v - 128;
  out[0] = Clamp((c + 409 * e + 128) >> 8);
  out[1] = Clamp((c - 100 * d - 208 * e + 128) >> 8);
  out[2] = Clamp((c + 516 * d + 128) >> 8);
}

}  // namespace

// Accepts or refuses a type and works out its memory layout. `format` may be null when just the
// verdict is wanted, and it is left untouched on failure.
HRESULT ParsePictureFormat(const CMediaType* pmt, PictureFormat* format) {
  if (!pmt || pmt->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  const FormatInfo* info = FindFormat(pmt->subtype);
  if (!info) return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER* bih = nullptr;
  const RECT* source = nullptr;
  // The block's length is checked before the cast, so a short block is refused and not read past
  // its end.
  if (pmt->formattype == FORMAT_VideoInfo && pmt->cbFormat >= sizeof(VIDEOINFOHEADER) && pmt->pbFormat) {
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat);
    bih = &vih->bmiHeader;
    source = &vih->rcSource;
  } else if (pmt->formattype == FORMAT_VideoInfo2 && pmt->cbFormat >= sizeof(VIDEOINFOHEADER2) && pmt->pbFormat) {
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(pmt->pbFormat);
    bih = &vih->bmiHeader;
    source = &vih->rcSource;
  } else {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  const LONG width = bih->biWidth;
  // A negative height marks top-down rows; the size itself is the absolute value.
  const LONG height = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return VFW_E_TYPE_NOT_ACCEPTED;
  if (bih->biBitCount != info->bits) return VFW_E_TYPE_NOT_ACCEPTED;
  // The OR has its low bit set when either side is odd. 321 x 240 is refused, because the chroma
  // planes have half the width and half the height.
  if (info->planar && ((width | height) & 1)) return VFW_E_TYPE_NOT_ACCEPTED;
  PictureFormat f;
  f.subtype = pmt->subtype;
  f.width = width;
  f.height = height;
  f.lines = height;
  // A narrower visible rectangle at the top left of a padded buffer.
  if (source->left == 0 && source->top == 0 && source->right > 0 && source->bottom > 0 &&
      source->right <= width && source->bottom <= height) {
    // A rectangle that is empty, shifted or larger than the buffer does not get here, and the
    // whole buffer is shown.
    f.width = source->right;
    f.height = source->bottom;
  }
  // Packed rows are padded to four bytes: RGB24 at width 5 has 15 bytes, so the stride is 16.
  // Planar rows are taken without padding.
  f.stride = info->planar ? width : ((width * info->bits / 8) + 3) & ~3;
  const bool yuv = info->planar || pmt->subtype == MEDIASUBTYPE_YUY2 || pmt->subtype == MEDIASUBTYPE_UYVY;
  // A positive height means bottom-up for RGB only; YUV rows run from the top whatever the sign.
  f.bottomUp = !yuv && bih->biHeight > 0;
  if (format) *format = f;
  return S_OK;
}

namespace {
// The subtype must be one from the table, as the lookup is not checked here. A planar 4 x 2 frame
// takes 4 * 2 * 3 / 2 = 12 bytes.
LONG FrameBytes(const PictureFormat& f) {
  const FormatInfo* info = FindFormat(f.subtype);
  return info->planar ? f.stride * f.lines * 3 / 2 : f.stride * f.lines;
}
}  // namespace

bool ConvertToRgb(const PictureFormat& f, const BYTE* data, LONG length, std::vector<BYTE>* rgb) {
  const FormatInfo* info = FindFormat(f.subtype);
  // The length is measured against the whole buffer, padding included. On false, `rgb` keeps what
  // it had.
  if (!info || !data || length < FrameBytes(f)) return false;
  const LONG w = f.width, h = f.height;
  rgb->assign(static_cast<std::size_t>(w) * h * 3, 0);
  BYTE* out = rgb->data();
  const GUID& st = f.subtype;
  if (st == MEDIASUBTYPE_RGB32 || st == MEDIASUBTYPE_RGB24) {
    const int bpp = st == MEDIASUBTYPE_RGB32 ? 4 : 3;
    for (LONG y = 0; y < h; ++y) {
      // In a bottom-up buffer of 1088 lines, picture row 0 is memory row 1087.
      const BYTE* line = data + static_cast<std::size_t>(f.bottomUp ? f.lines - 1 - y : y) * f.stride;
      for (LONG x = 0; x < w; ++x, out += 3) {
        // Memory order is blue, green, red, so the bytes are swapped around; RGB32's fourth byte
        // is skipped.
        out[0] = line[x * bpp + 2];
        out[1] = line[x * bpp + 1];
        out[2] = line[x * bpp + 0];
      }
    }
  } else if (st == MEDIASUBTYPE_YUY2 || st == MEDIASUBTYPE_UYVY) {
    const bool yuy2 = st == MEDIASUBTYPE_YUY2;
    for (LONG y = 0; y < h; ++y) {
      const BYTE* line = data + static_cast<std::size_t>(y) * f.stride;
      for (LONG x = 0; x < w; ++x, out += 3) {
        // Two neighbouring pixels share four bytes with one U and one V. For x = 5 the group
        // starts at byte 8, and the luma is byte 10 in YUY2 and byte 11 in UYVY.
        const BYTE* pair = line + (x / 2) * 4;
        const int luma = yuy2 ? pair[(x & 1) * 2] : pair[1 + (x & 1) * 2];
        const int u = yuy2 ? pair[1] : pair[0];
        const int v = yuy2 ? pair[3] : pair[2];
        YuvToRgb(luma, u, v, out);
      }
    }
  } else {
    const BYTE* yPlane = data;
    const LONG cStride = f.stride / 2;
    const BYTE* first = data + static_cast<std::size_t>(f.stride) * f.lines;
    // For a 4 x 4 frame the luma takes 16 bytes, the first chroma plane starts at 16 and the
    // second at 20. YV12 stores V first, I420 and IYUV store U first.
    const BYTE* second = first + static_cast<std::size_t>(cStride) * (f.lines / 2);
    const bool nv12 = st == MEDIASUBTYPE_NV12;
    const bool yv12 = st == MEDIASUBTYPE_YV12;
    for (LONG y = 0; y < h; ++y) {
      for (LONG x = 0; x < w; ++x, out += 3) {
        int u, v;
        if (nv12) {
          // NV12 has one chroma plane of U, V byte pairs, so its rows are as long as the luma
          // rows: x = 4 and x = 5 both read bytes 4 and 5.
          const BYTE* uv = first + static_cast<std::size_t>(y / 2) * f.stride + (x / 2) * 2;
          u = uv[0];
          v = uv[1];
        } else {
          const std::size_t at = static_cast<std::size_t>(y / 2) * cStride + x / 2;
          u = yv12 ? second[at] : first[at];
          v = yv12 ? first[at] : second[at];
        }
        YuvToRgb(yPlane[static_cast<std::size_t>(y) * f.stride + x], u, v, out);
      }
    }
  }
  return true;
}

// ---- CVideoRendererCore ----------------------------------------------------------------------

CVideoRendererCore::CVideoRendererCore(REFCLSID clsid, LPCTSTR name, LPUNKNOWN pUnk, HRESULT* phr,
                                       LPCWSTR pinName)
    : CBaseVideoRenderer(clsid, name, pUnk, phr) {
  m_pPinName = pinName;
  // This handle stands for the renderer's window from the start. The child window that shows the
  // picture is a separate one, made in PlaceDisplay once there is an owner.
  m_hwnd = plat::win32::NewWindowHandle();
  m_style = kWsOverlappedWindow | kWsClipSiblings | kWsClipChildren;
}

CVideoRendererCore::~CVideoRendererCore() {
  if (m_display) {
    // A window of another thread cannot be destroyed from here: it only forgets the renderer.
    SetWindowLongPtr(m_display, GWLP_USERDATA, 0);
    // With the user data cleared, DisplayProc finds no renderer when the last messages arrive and
    // does not touch this object.
    DestroyWindow(m_display);
  }
  // WindowAlive has already released the handle if it found the owner destroyed; the test prevents
  // a second release.
  if (m_hwnd && !m_destroyed) plat::win32::ReleaseWindowHandle(m_hwnd);
}

STDMETHODIMP CVideoRendererCore::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(this), ppv);
  if (riid == IID_IBasicVideo) return GetInterface(static_cast<IBasicVideo*>(this), ppv);
  // The way in for LastPicture and AudioConsumedBy, which are given just an IBaseFilter.
  if (riid == IID_IRendererProbe) return GetInterface(static_cast<IRendererProbe*>(this), ppv);
  return CBaseVideoRenderer::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CVideoRendererCore::CheckMediaType(const CMediaType* pmt) { return ParsePictureFormat(pmt, nullptr); }

HRESULT CVideoRendererCore::SetMediaType(const CMediaType* pmt) {
  PictureFormat f;
  HRESULT hr = ParsePictureFormat(pmt, &f);
  // A type that cannot be parsed leaves the former format in place.
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> g(m_pictureMutex);
  m_format = f;
  return S_OK;
}

void CVideoRendererCore::Keep(IMediaSample* sample) {
  // A type that changes in mid-stream comes with the sample.
  AM_MEDIA_TYPE* pmt = nullptr;
  // S_FALSE means that the type has not changed. The returned type is the caller's own copy, hence
  // DeleteMediaType below; one that cannot be parsed leaves the current format standing.
  if (sample->GetMediaType(&pmt) == S_OK && pmt) {
    PictureFormat f;
    if (SUCCEEDED(ParsePictureFormat(static_cast<CMediaType*>(pmt), &f))) {
      std::lock_guard<std::mutex> g(m_pictureMutex);
      m_format = f;
    }
    DeleteMediaType(pmt);
  }
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return;
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  PictureFormat f;
  {
    // The format is copied so that the slow conversion runs without the lock, and painting or
    // GetCurrentImage need not wait for it.
    std::lock_guard<std::mutex> g(m_pictureMutex);
    f = m_format;
  }
  std::vector<BYTE> rgb;
  // With no format yet, or with too few bytes, the last good picture stays.
  if (f.subtype == GUID_NULL || !ConvertToRgb(f, data, sample->GetActualDataLength(), &rgb)) return;
  std::lock_guard<std::mutex> g(m_pictureMutex);
  m_picture.width = f.width;
  m_picture.height = f.height;
  // The old pixels move into the local vector, which is freed after the lock is released.
  m_picture.rgb.swap(rgb);
  m_picture.timed = timed;
  m_picture.start = timed ? start : 0;
  m_picture.subtype = f.subtype;
  ++m_picture.pictures;
}

HRESULT CVideoRendererCore::DoRenderSample(IMediaSample* pSample) {
  // Called for its side effect, the notice that the window is gone. The frame is kept either way.
  WindowAlive();
  Keep(pSample);
  InvalidateDisplay();
  return S_OK;
}

// Shows the first frame while paused. The same sample can be kept again by DoRenderSample once the
// graph runs, so `pictures` may exceed the number of frames drawn.
void CVideoRendererCore::OnReceiveFirstSample(IMediaSample* pSample) {
  Keep(pSample);
  InvalidateDisplay();
}

bool CVideoRendererCore::Picture(plat::test::filters::Picture* picture) {
  if (!picture) return false;
  {
    std::lock_guard<std::mutex> g(m_pictureMutex);
    *picture = m_picture;
  }
  // The counts come from the base class and not from m_picture, so they are read after the lock is
  // released.
  picture->presented = FramesDrawn();
  picture->dropped = FramesDropped();
  return true;
}

void CVideoRendererCore::AutoShow() {
  std::lock_guard<std::recursive_mutex> g(m_windowMutex);
  if (m_autoShow == OATRUE && !m_destroyed) m_visible = OATRUE;
}

STDMETHODIMP CVideoRendererCore::Stop() {
  WindowAlive();
  return CBaseVideoRenderer::Stop();
}

STDMETHODIMP CVideoRendererCore::Pause() {
  WindowAlive();
  HRESULT hr = CBaseVideoRenderer::Pause();
  // A renderer without a connection does not show its window, nor does one whose base class failed
  // to pause.
  if (SUCCEEDED(hr) && InputPin() && InputPin()->IsConnected()) AutoShow();
  return hr;
}

STDMETHODIMP CVideoRendererCore::Run(REFERENCE_TIME tStart) {
  WindowAlive();
  HRESULT hr = CBaseVideoRenderer::Run(tStart);
  if (SUCCEEDED(hr) && InputPin() && InputPin()->IsConnected()) AutoShow();
  return hr;
}

// Tells whether the window still exists, and records its end when the owner has gone. Only the
// call that finds this out sends EC_WINDOW_DESTROYED; later ones return at m_destroyed.
bool CVideoRendererCore::WindowAlive() {
  {
    std::lock_guard<std::recursive_mutex> g(m_windowMutex);
    if (m_destroyed) return false;
    // A child window is destroyed with its parent; hiding it or taking it back from its owner
    // (put_Owner with no window) leaves it alive.
    if (!m_owner || IsWindow(reinterpret_cast<HWND>(m_owner))) return true;
    m_destroyed = true;
    plat::win32::ReleaseWindowHandle(m_hwnd);
    m_visible = OAFALSE;
  }
  // Sent after the lock's scope has ended, so the graph's event code does not run while
  // m_windowMutex is held.
  NotifyEvent(EC_WINDOW_DESTROYED, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)), 0);
  return false;
}

// IVideoWindow: properties of the window; every call first looks whether the window still exists.
#define PLAT_VW_GUARD()                                 \
  if (!WindowAlive()) return E_UNEXPECTED;              \
  std::lock_guard<std::recursive_mutex> g(m_windowMutex)
// The guard declares its lock in the method's own scope, so the lock lasts until the method
// returns.
#define PLAT_VW_PUT(name, member) \
  STDMETHODIMP CVideoRendererCore::name(LONG v) {       \
    PLAT_VW_GUARD();                                    \
    member = v;                                         \
    return S_OK;                                        \
  }
// The pointer is checked before the guard, so a null one gives E_POINTER even when the window is
// gone.
#define PLAT_VW_GET(name, member) \
  STDMETHODIMP CVideoRendererCore::name(LONG* p) {      \
    if (!p) return E_POINTER;                           \
    PLAT_VW_GUARD();                                    \
    *p = member;                                        \
    return S_OK;                                        \
  }

STDMETHODIMP CVideoRendererCore::put_Caption(BSTR caption) {
  PLAT_VW_GUARD();
  // The text is copied, so the BSTR stays with the caller; a null one clears the caption.
  m_caption = caption ? std::u16string(caption) : std::u16string();
  return S_OK;
}
STDMETHODIMP CVideoRendererCore::get_Caption(BSTR* caption) {
  if (!caption) return E_POINTER;
  PLAT_VW_GUARD();
  *caption = SysAllocString(m_caption.c_str());
  // The caller owns the new string and frees it with SysFreeString.
  return *caption ? S_OK : E_OUTOFMEMORY;
}
PLAT_VW_PUT(put_WindowStyle, m_style)
PLAT_VW_GET(get_WindowStyle, m_style)
PLAT_VW_PUT(put_WindowStyleEx, m_styleEx)
PLAT_VW_GET(get_WindowStyleEx, m_styleEx)
PLAT_VW_PUT(put_AutoShow, m_autoShow)
PLAT_VW_GET(get_AutoShow, m_autoShow)
PLAT_VW_PUT(put_WindowState, m_windowState)
PLAT_VW_GET(get_WindowState, m_windowState)
PLAT_VW_PUT(put_BackgroundPalette, m_backgroundPalette)
PLAT_VW_GET(get_BackgroundPalette, m_backgroundPalette)
STDMETHODIMP CVideoRendererCore::put_Visible(LONG visible) {
  PLAT_VW_GUARD();
  m_visible = visible;
  // PlaceDisplay locks m_windowMutex a second time on this thread, which works because the mutex
  // is recursive.
  PlaceDisplay();
  return S_OK;
}
PLAT_VW_GET(get_Visible, m_visible)
PLAT_VW_PUT(put_Left, m_left)
PLAT_VW_GET(get_Left, m_left)
PLAT_VW_PUT(put_Width, m_width)
PLAT_VW_GET(get_Width, m_width)
PLAT_VW_PUT(put_Top, m_top)
PLAT_VW_GET(get_Top, m_top)
PLAT_VW_PUT(put_Height, m_height)
PLAT_VW_GET(get_Height, m_height)
PLAT_VW_GET(get_BorderColor, m_borderColor)
PLAT_VW_PUT(put_BorderColor, m_borderColor)
PLAT_VW_GET(get_FullScreenMode, m_fullScreen)
PLAT_VW_PUT(put_FullScreenMode, m_fullScreen)
PLAT_VW_PUT(HideCursor, m_cursorHidden)
PLAT_VW_GET(IsCursorHidden, m_cursorHidden)

STDMETHODIMP CVideoRendererCore::put_Owner(OAHWND owner) {
  PLAT_VW_GUARD();
  // Zero is allowed and takes the window back from its owner. Another value must be a live window,
  // or WindowAlive would report the renderer's window destroyed at the next call.
  if (owner && !IsWindow(reinterpret_cast<HWND>(owner))) return E_INVALIDARG;
  m_owner = owner;
  PlaceDisplay();
  return S_OK;
}
STDMETHODIMP CVideoRendererCore::get_Owner(OAHWND* owner) {
  if (!owner) return E_POINTER;
  PLAT_VW_GUARD();
  *owner = m_owner;
  return S_OK;
}
STDMETHODIMP CVideoRendererCore::put_MessageDrain(OAHWND drain) {
  PLAT_VW_GUARD();
  m_drain = drain;
  return S_OK;
}
STDMETHODIMP CVideoRendererCore::get_MessageDrain(OAHWND* drain) {
  if (!drain) return E_POINTER;
  PLAT_VW_GUARD();
  *drain = m_drain;
  return S_OK;
}
STDMETHODIMP CVideoRendererCore::SetWindowForeground(LONG) {
  // Nothing is brought forward: the call just succeeds while the window exists.
  PLAT_VW_GUARD();
  return S_OK;
}
STDMETHODIMP CVideoRendererCore::NotifyOwnerMessage(OAHWND, LONG, LONG_PTR, LONG_PTR) {
  PLAT_VW_GUARD();
  return S_OK;
}
STDMETHODIMP CVideoRendererCore::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
  PLAT_VW_GUARD();
  m_left = left;
  m_top = top;
  m_width = width;
  m_height = height;
  // One placement after all four values are set, so the child window goes to its new place in a
  // single move.
  PlaceDisplay();
  return S_OK;
}
STDMETHODIMP CVideoRendererCore::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  if (!left || !top || !width || !height) return E_POINTER;
  PLAT_VW_GUARD();
  *left = m_left;
  *top = m_top;
  *width = m_width;
  *height = m_height;
  return S_OK;
}
STDMETHODIMP CVideoRendererCore::GetRestorePosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  return GetWindowPosition(left, top, width, height);
}
STDMETHODIMP CVideoRendererCore::GetMinIdealImageSize(LONG* width, LONG* height) {
  if (!width || !height) return E_POINTER;
  PLAT_VW_GUARD();
  // Second lock, after the guard's m_windowMutex; code that needs both must take them in this
  // order.
  std::lock_guard<std::mutex> p(m_pictureMutex);
  *width = m_format.width;
  *height = m_format.height;
  return S_OK;
}
STDMETHODIMP CVideoRendererCore::GetMaxIdealImageSize(LONG* width, LONG* height) {
  return GetMinIdealImageSize(width, height);
}

#undef PLAT_VW_GET
#undef PLAT_VW_PUT

// ---- The picture in the owner's window ---------------------------------------------------------

void CVideoRendererCore::PlaceDisplay() {
  std::lock_guard<std::recursive_mutex> g(m_windowMutex);
  const HWND owner = reinterpret_cast<HWND>(m_owner);
  // With a null owner the parents differ as well, so taking the window back removes the child
  // here.
  if (m_display && (!IsWindow(m_display) || GetParent(m_display) != owner)) {
    // Gone with a former owner, or taken back from it.
    if (IsWindow(m_display)) DestroyWindow(m_display);
    m_display = nullptr;
  }
  if (!owner || m_destroyed) return;
  // Only a window of the window system can hold the picture; a bare handle has no class.
  char className[2];
  // Room for one character is enough, as it matters only whether a name comes back at all.
  if (GetClassNameA(owner, className, sizeof className) == 0) return;
  if (!m_display) {
    WNDCLASSA wc{};
    // The window class is registered on first use and shared by later renderers.
    if (!GetClassInfoA(nullptr, kDisplayClass, &wc)) {
      wc.lpfnWndProc = &DisplayProc;
      wc.lpszClassName = kDisplayClass;
      RegisterClassA(&wc);
    }
    m_display = CreateWindowExA(0, kDisplayClass, "", WS_CHILD | WS_CLIPSIBLINGS, m_left, m_top, m_width, m_height,
                                owner, nullptr, nullptr, nullptr);
    // m_display stays null after a failure, so the next placement tries again.
    if (!m_display) return;
    // Messages sent while the window is being created come before this line; DisplayProc finds no
    // renderer for them and uses the default handling.
    SetWindowLongPtr(m_display, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  MoveWindow(m_display, m_left, m_top, m_width, m_height, TRUE);
  // SW_SHOWNA shows the child without activating it, so the application's active window stays as
  // it is.
  ShowWindow(m_display, m_visible == OAFALSE ? SW_HIDE : SW_SHOWNA);
  InvalidateRect(m_display, nullptr, TRUE);
}

void CVideoRendererCore::InvalidateDisplay() {
  std::lock_guard<std::recursive_mutex> g(m_windowMutex);
  // Only marks the area for repainting. The drawing happens in DisplayProc on the window's own
  // thread, not on the one that delivers samples.
  if (m_display) InvalidateRect(m_display, nullptr, FALSE);
}

// Black, with the picture over the whole window, or as large as fits at its own proportions
// (letter box).
void CVideoRendererCore::PaintDisplay(HWND window) {
  plat::test::filters::Picture picture;
  {
    std::lock_guard<std::mutex> g(m_pictureMutex);
    // A copy, so that a new frame can be stored while this one is being drawn.
    picture = m_picture;
  }
  DWORD mode;
  {
    std::lock_guard<std::mutex> g(m_configMutex);
    mode = m_aspectMode;
  }
  PAINTSTRUCT ps;
  // Needs EndPaint on the way out even when there is no picture: the pair marks the area as
  // painted, and without it WM_PAINT would keep coming.
  HDC dc = BeginPaint(window, &ps);
  RECT client{};
  GetClientRect(window, &client);
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  FillRect(dc, &client, black);
  DeleteObject(reinterpret_cast<HGDIOBJ>(black));
  const LONG cw = client.right - client.left, ch = client.bottom - client.top;
  const LONG pw = picture.width, ph = picture.height;
  if (pw > 0 && ph > 0 && cw > 0 && ch > 0 &&
      picture.rgb.size() == static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph) * 3) {
    LONG w = cw, h = ch;
    if (mode == 1) {
      // Compares the proportions without dividing. An 800 x 600 window with a 1920 x 1080 picture
      // gives 864,000 against 1,152,000, so the width stays 800, the height becomes 450 and bars
      // of 75 lines remain above and below.
      if (static_cast<LONGLONG>(cw) * ph > static_cast<LONGLONG>(ch) * pw)
        w = static_cast<LONG>(static_cast<LONGLONG>(ch) * pw / ph);
      else
        h = static_cast<LONG>(static_cast<LONGLONG>(cw) * ph / pw);
    }
    // One DWORD for each pixel: red in bits 16 to 23, green in 8 to 15, blue in the lowest eight.
    std::vector<DWORD> pixels(static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph));
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = (DWORD{picture.rgb[i * 3]} << 16) | (DWORD{picture.rgb[i * 3 + 1]} << 8) | picture.rgb[i * 3 + 2];
    plat::ui::DrawPixels(dc, (cw - w) / 2, (ch - h) / 2, w, h, pw, ph, pixels.data());
  }
  EndPaint(window, &ps);
}

LRESULT CVideoRendererCore::DisplayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null while the window is being created and after the renderer's destructor has cleared it.
  auto* self = reinterpret_cast<CVideoRendererCore*>(GetWindowLongPtr(window, GWLP_USERDATA));
  switch (message) {
    case WM_PAINT:
      if (self) {
        self->PaintDisplay(window);
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      // Claims that the background is erased, since PaintDisplay fills the whole client area
      // itself; erasing first would flicker.
      return 1;
    case WM_NCDESTROY:
      if (self) {
        std::lock_guard<std::recursive_mutex> g(self->m_windowMutex);
        // Covers a window destroyed from outside, for example along with its owner, so that no
        // later call uses a dead handle. The comparison keeps a newer window's handle from being
        // cleared.
        if (self->m_display == window) self->m_display = nullptr;
      }
      break;
    default:
      break;
  }
  return DefWindowProc(window, message, wParam, lParam);
}

// ---- IBasicVideo ---------------------------------------------------------------------------------

STDMETHODIMP CVideoRendererCore::GetVideoSize(LONG* width, LONG* height) {
  if (!width || !height) return E_POINTER;
  std::lock_guard<std::mutex> g(m_pictureMutex);
  // GUID_NULL is the state before a first type has been accepted.
  if (m_format.subtype == GUID_NULL) return VFW_E_NOT_CONNECTED;
  *width = m_format.width;
  *height = m_format.height;
  return S_OK;
}

// Writes the last picture as a 32-bit bitmap, header first. Callers ask twice: with a null `image`
// to learn the size, then with a buffer of at least that size.
STDMETHODIMP CVideoRendererCore::GetCurrentImage(LONG* bufferSize, LONG* image) {
  if (!bufferSize) return E_POINTER;
  std::lock_guard<std::mutex> g(m_pictureMutex);
  const LONG w = m_picture.width, h = m_picture.height;
  if (w <= 0 || h <= 0 || m_picture.rgb.size() != static_cast<std::size_t>(w) * h * 3) return E_UNEXPECTED;
  // For 320 x 240 this is 40 + 307,200 = 307,240 bytes.
  const LONG needed = static_cast<LONG>(sizeof(BITMAPINFOHEADER)) + w * h * 4;
  if (!image) {
    *bufferSize = needed;
    return S_OK;
  }
  if (*bufferSize < needed) return E_OUTOFMEMORY;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = w;
  // A positive height declares bottom-up rows, which is why the loop below reads the top-down
  // picture from its last row.
  header.biHeight = h;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<DWORD>(w * h * 4);
  auto* out = reinterpret_cast<BYTE*>(image);
  std::memcpy(out, &header, sizeof header);
  out += sizeof header;
  for (LONG y = 0; y < h; ++y) {
    const BYTE* line = m_picture.rgb.data() + static_cast<std::size_t>(h - 1 - y) * w * 3;
    for (LONG x = 0; x < w; ++x, out += 4) {
      // Back from R, G, B to the bitmap's blue, green, red order, with the fourth byte zero.
      out[0] = line[x * 3 + 2];
      out[1] = line[x * 3 + 1];
      out[2] = line[x * 3];
      out[3] = 0;
    }
  }
  *bufferSize = needed;
  return S_OK;
}
#undef PLAT_VW_GUARD

// ---- The default video renderer --------------------------------------------------------------

namespace {

class CVideoRenderer final
    : public TMixingRenderer<IVMRAspectRatioControl, IVMRFilterConfig, 1> {
 public:
  CVideoRenderer(LPUNKNOWN pUnk, HRESULT* phr)
      : TMixingRenderer(CLSID_VideoRenderer, "Video Renderer", pUnk, phr, u"Input") {}

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The two ids belong to the two interfaces given to the template, in the same order.
    return Answer(riid, IID_IVMRAspectRatioControl, IID_IVMRFilterConfig, ppv);
  }
};

}  // namespace

CUnknown* CreateVideoRenderer(LPUNKNOWN outer, HRESULT* phr) {
  auto* f = new (std::nothrow) CVideoRenderer(outer, phr);
  if (!f) *phr = E_OUTOFMEMORY;
  return f;
}

}  // namespace plat::filters

namespace plat::test::filters {
bool LastPicture(IBaseFilter* renderer, Picture* picture) {
  if (!renderer || !picture) return false;
  plat::filters::IRendererProbe* probe = nullptr;
  // Asking for the interface instead of casting lets any filter be passed in: one without the
  // probe gives false. The reference it adds is released after the call.
  if (FAILED(renderer->QueryInterface(plat::filters::IID_IRendererProbe, reinterpret_cast<void**>(&probe))))
    return false;
  bool ok = probe->Picture(picture);
  probe->Release();
  return ok;
}

bool AudioConsumedBy(IBaseFilter* renderer, AudioConsumed* consumed) {
  if (!renderer || !consumed) return false;
  plat::filters::IRendererProbe* probe = nullptr;
  if (FAILED(renderer->QueryInterface(plat::filters::IID_IRendererProbe, reinterpret_cast<void**>(&probe))))
    return false;
  // Same path as LastPicture, but the result is the probe's own answer about audio.
  bool ok = probe->Audio(consumed);
  probe->Release();
  return ok;
}
}  // namespace plat::test::filters
