// The video renderers' common part: the uncompressed formats they take, the picture they keep
// (converted to RGB), the video window behind IVideoWindow and the aspect-ratio mode.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/mediaformats.h"
#include "platform/dshow/streams.h"
#include "platform/filters/testing.h"

namespace plat::filters {

// A private interface through which the test interface reads a renderer.
inline constexpr IID IID_IRendererProbe = MakeGuid("B2F3E8A1-6C4D-4E21-9A7B-3D5E1F0C2A61");
struct IRendererProbe : IUnknown {
  virtual bool Picture(plat::test::filters::Picture* picture) = 0;
  virtual bool Audio(plat::test::filters::AudioConsumed* consumed) = 0;

 protected:
  ~IRendererProbe() = default;
};

// The decoded layout of a connection's format.
struct PictureFormat {
  GUID subtype = GUID_NULL;
  LONG width = 0;    // visible pixels
  LONG height = 0;   // visible lines
  LONG lines = 0;    // lines of the buffer (the planes are laid out for them)
  LONG stride = 0;   // bytes per line of the first plane
  bool bottomUp = false;
};
// S_OK and the layout for a video type the renderers take.
HRESULT ParsePictureFormat(const CMediaType* pmt, PictureFormat* format);
// Converts one frame to top-down RGB; false when the buffer is too short.
bool ConvertToRgb(const PictureFormat& format, const BYTE* data, LONG length, std::vector<BYTE>* rgb);

class CVideoRendererCore : public CBaseVideoRenderer, public IVideoWindow, public IBasicVideo, public IRendererProbe {
 public:
  CVideoRendererCore(REFCLSID clsid, LPCTSTR name, LPUNKNOWN pUnk, HRESULT* phr, LPCWSTR pinName);
  ~CVideoRendererCore() override;

  DECLARE_IUNKNOWN
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT DoRenderSample(IMediaSample* pSample) override;
  void OnReceiveFirstSample(IMediaSample* pSample) override;

  STDMETHOD(Stop)() override;
  STDMETHOD(Pause)() override;
  STDMETHOD(Run)(REFERENCE_TIME tStart) override;

#define PLAT_VW_METHOD(name, params, args) STDMETHOD(name) params override;
#include "platform/dshow/vidwin_methods.inc"
#undef PLAT_VW_METHOD

  STDMETHOD(GetVideoSize)(LONG* width, LONG* height) override;
  STDMETHOD(GetCurrentImage)(LONG* bufferSize, LONG* image) override;

  bool Picture(plat::test::filters::Picture* picture) override;
  bool Audio(plat::test::filters::AudioConsumed*) override { return false; }

 protected:
  DWORD m_aspectMode = 0;  // VMR_ARMODE_NONE
  std::mutex m_configMutex;

 private:
  void Keep(IMediaSample* sample);
  // The video window goes with its owner: a child window is destroyed with its parent.
  // Answers whether the window still exists; sends EC_WINDOW_DESTROYED once when it went.
  bool WindowAlive();
  void AutoShow();
  // While the window has an owner it is a child window ("VideoRenderer") of the owner, at the
  // window position, showing the picture; it is repainted with each new picture.
  void PlaceDisplay();
  void PaintDisplay(HWND window);
  void InvalidateDisplay();
  static LRESULT DisplayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  std::mutex m_pictureMutex;
  PictureFormat m_format;
  plat::test::filters::Picture m_picture;

  std::recursive_mutex m_windowMutex;
  HWND m_hwnd = nullptr;
  bool m_destroyed = false;
  std::u16string m_caption;
  LONG m_style = 0, m_styleEx = 0;
  LONG m_autoShow = OATRUE, m_windowState = 0, m_backgroundPalette = OAFALSE;
  LONG m_visible = OAFALSE;
  LONG m_left = 0, m_top = 0, m_width = 0, m_height = 0;
  OAHWND m_owner = 0, m_drain = 0;
  HWND m_display = nullptr;
  LONG m_borderColor = 0, m_fullScreen = OAFALSE, m_cursorHidden = OAFALSE;
};

// The aspect-ratio and configuration interfaces of a mixing renderer (the VMR-7 or the VMR-9 forms,
// which differ only in their identifiers): windowed only; up to `MaxStreams` input streams can be
// asked for before the first connection, though one input pin is all this renderer mixes.
template <class AspectRatio, class FilterConfig, DWORD MaxStreams>
class TMixingRenderer : public CVideoRendererCore, public AspectRatio, public FilterConfig {
 public:
  using CVideoRendererCore::CVideoRendererCore;

  STDMETHODIMP GetAspectRatioMode(LPDWORD mode) override {
    if (!mode) return E_POINTER;
    std::lock_guard<std::mutex> g(m_configMutex);
    *mode = m_aspectMode;
    return S_OK;
  }
  STDMETHODIMP SetAspectRatioMode(DWORD mode) override {
    if (mode != kArModeNone && mode != kArModeLetterBox) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(m_configMutex);
    m_aspectMode = mode;
    return S_OK;
  }

  STDMETHODIMP SetImageCompositor(IUnknown*) override { return E_NOTIMPL; }
  STDMETHODIMP SetNumberOfStreams(DWORD streams) override {
    if (streams < 1 || streams > MaxStreams) return E_INVALIDARG;
    if (InputPin() && InputPin()->IsConnected()) return VFW_E_WRONG_STATE;
    std::lock_guard<std::mutex> g(m_configMutex);
    m_streams = streams;
    return S_OK;
  }
  STDMETHODIMP GetNumberOfStreams(DWORD* streams) override { return Read(streams, m_streams); }
  STDMETHODIMP SetRenderingPrefs(DWORD prefs) override {
    std::lock_guard<std::mutex> g(m_configMutex);
    m_prefs = prefs;
    return S_OK;
  }
  STDMETHODIMP GetRenderingPrefs(DWORD* prefs) override { return Read(prefs, m_prefs); }
  STDMETHODIMP SetRenderingMode(DWORD mode) override { return mode == kWindowed ? S_OK : E_NOTIMPL; }
  STDMETHODIMP GetRenderingMode(DWORD* mode) override { return Read(mode, kWindowed); }

 protected:
  // Both forms share these values.
  static constexpr DWORD kArModeNone = 0;
  static constexpr DWORD kArModeLetterBox = 1;
  static constexpr DWORD kWindowed = 1;

  HRESULT Answer(REFIID riid, REFIID aspectIid, REFIID configIid, void** ppv) {
    if (riid == aspectIid) return GetInterface(static_cast<AspectRatio*>(this), ppv);
    if (riid == configIid) return GetInterface(static_cast<FilterConfig*>(this), ppv);
    return CVideoRendererCore::NonDelegatingQueryInterface(riid, ppv);
  }

 private:
  HRESULT Read(DWORD* out, DWORD value) {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> g(m_configMutex);
    *out = value;
    return S_OK;
  }
  DWORD m_streams = 1;
  DWORD m_prefs = 0;
};

}  // namespace plat::filters
