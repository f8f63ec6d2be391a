// The video mixing renderers' configuration interfaces that the program uses: the aspect-ratio
// mode and the filter configuration (number of input streams, rendering mode).
#pragma once
#include "platform/dshow/strmif.h"

inline constexpr IID IID_IVMRAspectRatioControl = MakeGuid("EDE80B5C-BAD6-4623-B537-65586C9F8DFD");
inline constexpr IID IID_IVMRAspectRatioControl9 = MakeGuid("00D96C29-BBDE-4EFC-9901-BB5036392146");
inline constexpr IID IID_IVMRFilterConfig = MakeGuid("9E5530C5-7034-48B4-BB46-0B8A6EFC8E36");
inline constexpr IID IID_IVMRFilterConfig9 = MakeGuid("5A804648-4F66-4867-9C43-4F5C822CF1B8");

// Aspect-ratio modes.
inline constexpr DWORD VMR_ARMODE_NONE = 0;
inline constexpr DWORD VMR_ARMODE_LETTER_BOX = 1;
inline constexpr DWORD VMR9ARMode_None = 0;
inline constexpr DWORD VMR9ARMode_LetterBox = 1;

// Rendering modes.
inline constexpr DWORD VMRMode_Windowed = 0x1;
inline constexpr DWORD VMRMode_Windowless = 0x2;
inline constexpr DWORD VMRMode_Renderless = 0x4;
inline constexpr DWORD VMR9Mode_Windowed = 0x1;
inline constexpr DWORD VMR9Mode_Windowless = 0x2;
inline constexpr DWORD VMR9Mode_Renderless = 0x4;

// The most input streams a mixing renderer takes.
inline constexpr DWORD MAX_MIXER_STREAMS = 16;

struct IVMRAspectRatioControl : IUnknown {
  STDMETHOD(GetAspectRatioMode)(LPDWORD lpdwARMode) PURE;
  STDMETHOD(SetAspectRatioMode)(DWORD dwARMode) PURE;

 protected:
  ~IVMRAspectRatioControl() = default;
};

struct IVMRAspectRatioControl9 : IUnknown {
  STDMETHOD(GetAspectRatioMode)(LPDWORD lpdwARMode) PURE;
  STDMETHOD(SetAspectRatioMode)(DWORD dwARMode) PURE;

 protected:
  ~IVMRAspectRatioControl9() = default;
};

// The compositor arguments are not used by the program: any object, or null.
struct IVMRFilterConfig : IUnknown {
  STDMETHOD(SetImageCompositor)(IUnknown* lpVMRImgCompositor) PURE;
  STDMETHOD(SetNumberOfStreams)(DWORD dwMaxStreams) PURE;
  STDMETHOD(GetNumberOfStreams)(DWORD* pdwMaxStreams) PURE;
  STDMETHOD(SetRenderingPrefs)(DWORD dwRenderFlags) PURE;
  STDMETHOD(GetRenderingPrefs)(DWORD* pdwRenderFlags) PURE;
  STDMETHOD(SetRenderingMode)(DWORD Mode) PURE;
  STDMETHOD(GetRenderingMode)(DWORD* pMode) PURE;

 protected:
  ~IVMRFilterConfig() = default;
};

struct IVMRFilterConfig9 : IUnknown {
  STDMETHOD(SetImageCompositor)(IUnknown* lpVMRImgCompositor) PURE;
  STDMETHOD(SetNumberOfStreams)(DWORD dwMaxStreams) PURE;
  STDMETHOD(GetNumberOfStreams)(DWORD* pdwMaxStreams) PURE;
  STDMETHOD(SetRenderingPrefs)(DWORD dwRenderFlags) PURE;
  STDMETHOD(GetRenderingPrefs)(DWORD* pdwRenderFlags) PURE;
  STDMETHOD(SetRenderingMode)(DWORD Mode) PURE;
  STDMETHOD(GetRenderingMode)(DWORD* pMode) PURE;

 protected:
  ~IVMRFilterConfig9() = default;
};
