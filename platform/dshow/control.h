// The application's control interfaces of a filter graph: running state, events, positions
// and the video window. (The automation dispatch part of these interfaces is not offered:
// they derive from IUnknown.)
#pragma once
#include "platform/dshow/evcode.h"
#include "platform/dshow/strmif.h"

using OAFilterState = LONG;  // a FILTER_STATE
using OAHWND = LONG_PTR;     // a window handle
using OAEVENT = LONG_PTR;    // an event handle

constexpr LONG OATRUE = -1;
constexpr LONG OAFALSE = 0;

inline constexpr IID IID_IMediaControl = MakeGuid("56A868B1-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IMediaPosition = MakeGuid("56A868B2-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IBasicAudio = MakeGuid("56A868B3-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IVideoWindow = MakeGuid("56A868B4-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IBasicVideo = MakeGuid("56A868B5-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IMediaEvent = MakeGuid("56A868B6-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IMediaEventEx = MakeGuid("56A868C0-0AD4-11CE-B03A-0020AF0BA770");

struct IMediaControl : IUnknown {
  // S_FALSE when some filter completes the change later (GetState tells when).
  STDMETHOD(Run)() PURE;
  STDMETHOD(Pause)() PURE;
  // Returns once every filter has stopped.
  STDMETHOD(Stop)() PURE;
  // VFW_S_STATE_INTERMEDIATE when the change has not completed within msTimeout.
  STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) PURE;
  STDMETHOD(RenderFile)(BSTR strFilename) PURE;
  STDMETHOD(AddSourceFilter)(BSTR strFilename, IUnknown** ppUnk) PURE;
  STDMETHOD(get_FilterCollection)(IUnknown** ppUnk) PURE;
  STDMETHOD(get_RegFilterCollection)(IUnknown** ppUnk) PURE;
  STDMETHOD(StopWhenReady)() PURE;

 protected:
  ~IMediaControl() = default;
};

struct IMediaEvent : IUnknown {
  STDMETHOD(GetEventHandle)(OAEVENT* hEvent) PURE;
  // E_ABORT when no event arrives within msTimeout (INFINITE: -1 waits without limit).
  STDMETHOD(GetEvent)(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) PURE;
  STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* pEvCode) PURE;
  STDMETHOD(CancelDefaultHandling)(LONG lEvCode) PURE;
  STDMETHOD(RestoreDefaultHandling)(LONG lEvCode) PURE;
  STDMETHOD(FreeEventParams)(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) PURE;

 protected:
  ~IMediaEvent() = default;
};

constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;

struct IMediaEventEx : IMediaEvent {
  // Posts lMsg (wParam 0, lParam lInstanceData) to the window whenever an event is queued;
  // window 0 stops the messages.
  STDMETHOD(SetNotifyWindow)(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) PURE;
  STDMETHOD(SetNotifyFlags)(LONG lNoNotifyFlags) PURE;
  STDMETHOD(GetNotifyFlags)(LONG* lplNoNotifyFlags) PURE;

 protected:
  ~IMediaEventEx() = default;
};

struct IMediaPosition : IUnknown {
  STDMETHOD(get_Duration)(REFTIME* plength) PURE;
  STDMETHOD(put_CurrentPosition)(REFTIME llTime) PURE;
  STDMETHOD(get_CurrentPosition)(REFTIME* pllTime) PURE;
  STDMETHOD(get_StopTime)(REFTIME* pllTime) PURE;
  STDMETHOD(put_StopTime)(REFTIME llTime) PURE;
  STDMETHOD(get_PrerollTime)(REFTIME* pllTime) PURE;
  STDMETHOD(put_PrerollTime)(REFTIME llTime) PURE;
  STDMETHOD(put_Rate)(double dRate) PURE;
  STDMETHOD(get_Rate)(double* pdRate) PURE;
  STDMETHOD(CanSeekForward)(LONG* pCanSeekForward) PURE;
  STDMETHOD(CanSeekBackward)(LONG* pCanSeekBackward) PURE;

 protected:
  ~IMediaPosition() = default;
};

struct IBasicAudio : IUnknown {
  STDMETHOD(put_Volume)(LONG lVolume) PURE;
  STDMETHOD(get_Volume)(LONG* plVolume) PURE;
  STDMETHOD(put_Balance)(LONG lBalance) PURE;
  STDMETHOD(get_Balance)(LONG* plBalance) PURE;

 protected:
  ~IBasicAudio() = default;
};

// A video renderer's picture: its native size, and a copy of the picture it shows as a packed
// DIB (a BITMAPINFOHEADER, then 32-bit pixels, rows bottom up). With no buffer, GetCurrentImage
// answers the size it needs.
struct IBasicVideo : IUnknown {
  STDMETHOD(GetVideoSize)(LONG* pWidth, LONG* pHeight) PURE;
  STDMETHOD(GetCurrentImage)(LONG* pBufferSize, LONG* pDIBImage) PURE;

 protected:
  ~IBasicVideo() = default;
};

struct IVideoWindow : IUnknown {
  STDMETHOD(put_Caption)(BSTR strCaption) PURE;
  STDMETHOD(get_Caption)(BSTR* strCaption) PURE;
  STDMETHOD(put_WindowStyle)(LONG WindowStyle) PURE;
  STDMETHOD(get_WindowStyle)(LONG* WindowStyle) PURE;
  STDMETHOD(put_WindowStyleEx)(LONG WindowStyleEx) PURE;
  STDMETHOD(get_WindowStyleEx)(LONG* WindowStyleEx) PURE;
  STDMETHOD(put_AutoShow)(LONG AutoShow) PURE;
  STDMETHOD(get_AutoShow)(LONG* AutoShow) PURE;
  STDMETHOD(put_WindowState)(LONG WindowState) PURE;
  STDMETHOD(get_WindowState)(LONG* WindowState) PURE;
  STDMETHOD(put_BackgroundPalette)(LONG BackgroundPalette) PURE;
  STDMETHOD(get_BackgroundPalette)(LONG* pBackgroundPalette) PURE;
  STDMETHOD(put_Visible)(LONG Visible) PURE;
  STDMETHOD(get_Visible)(LONG* pVisible) PURE;
  STDMETHOD(put_Left)(LONG Left) PURE;
  STDMETHOD(get_Left)(LONG* pLeft) PURE;
  STDMETHOD(put_Width)(LONG Width) PURE;
  STDMETHOD(get_Width)(LONG* pWidth) PURE;
  STDMETHOD(put_Top)(LONG Top) PURE;
  STDMETHOD(get_Top)(LONG* pTop) PURE;
  STDMETHOD(put_Height)(LONG Height) PURE;
  STDMETHOD(get_Height)(LONG* pHeight) PURE;
  STDMETHOD(put_Owner)(OAHWND Owner) PURE;
  STDMETHOD(get_Owner)(OAHWND* Owner) PURE;
  STDMETHOD(put_MessageDrain)(OAHWND Drain) PURE;
  STDMETHOD(get_MessageDrain)(OAHWND* Drain) PURE;
  STDMETHOD(get_BorderColor)(LONG* Color) PURE;
  STDMETHOD(put_BorderColor)(LONG Color) PURE;
  STDMETHOD(get_FullScreenMode)(LONG* FullScreenMode) PURE;
  STDMETHOD(put_FullScreenMode)(LONG FullScreenMode) PURE;
  STDMETHOD(SetWindowForeground)(LONG Focus) PURE;
  STDMETHOD(NotifyOwnerMessage)(OAHWND hwnd, LONG uMsg, LONG_PTR wParam, LONG_PTR lParam) PURE;
  STDMETHOD(SetWindowPosition)(LONG Left, LONG Top, LONG Width, LONG Height) PURE;
  STDMETHOD(GetWindowPosition)(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) PURE;
  STDMETHOD(GetMinIdealImageSize)(LONG* pWidth, LONG* pHeight) PURE;
  STDMETHOD(GetMaxIdealImageSize)(LONG* pWidth, LONG* pHeight) PURE;
  STDMETHOD(GetRestorePosition)(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) PURE;
  STDMETHOD(HideCursor)(LONG HideCursor) PURE;
  STDMETHOD(IsCursorHidden)(LONG* CursorHidden) PURE;

 protected:
  ~IVideoWindow() = default;
};
