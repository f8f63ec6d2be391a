// The capture and external-device control interfaces that a capture filter offers, with the
// values they carry: crossbar routing, the analog video decoder, the video proc-amp, video
// compression, the external (tape) device, its transport and its timecode reader.
// The timecode records and the external-device values are the kernel-streaming ones
// (platform/ks/extdevice.h); the analog video standards are the kernel-streaming bits.
#pragma once
#include "platform/dshow/strmif.h"
#include "platform/ks/extdevice.h"

inline constexpr IID IID_IAMCrossbar = MakeGuid("C6E13380-30AC-11D0-A18C-00A0C9118956");
inline constexpr IID IID_IAMAnalogVideoDecoder = MakeGuid("C6E13350-30AC-11D0-A18C-00A0C9118956");
inline constexpr IID IID_IAMVideoProcAmp = MakeGuid("C6E13360-30AC-11D0-A18C-00A0C9118956");
inline constexpr IID IID_IAMVideoCompression = MakeGuid("C6E13343-30AC-11D0-A18C-00A0C9118956");
inline constexpr IID IID_IAMExtDevice = MakeGuid("B5730A90-1A2C-11CF-8C23-00AA006B6814");
inline constexpr IID IID_IAMExtTransport = MakeGuid("A03CD5F0-3045-11CF-8C44-00AA006B6814");
inline constexpr IID IID_IAMTimecodeReader = MakeGuid("9B496CE1-811B-11CF-8C77-00AA006B6814");

// ---- Crossbar ----------------------------------------------------------------------------------

// Physical connector types of crossbar pins: video below 0x1000, audio from 0x1000.
enum PhysicalConnectorType : LONG {
  PhysConn_Video_Composite = 2,
  PhysConn_Video_SVideo = 3,
  PhysConn_Video_1394 = 10,
  PhysConn_Video_VideoDecoder = 12,
  PhysConn_Audio_Line = 0x1001,
  PhysConn_Audio_1394 = 0x1007,
  PhysConn_Audio_AudioDecoder = 0x1009,
};

struct IAMCrossbar : IUnknown {
  STDMETHOD(get_PinCounts)(LONG* OutputPinCount, LONG* InputPinCount) PURE;
  // S_OK when the pair can be routed, S_FALSE when not.
  STDMETHOD(CanRoute)(LONG OutputPinIndex, LONG InputPinIndex) PURE;
  STDMETHOD(Route)(LONG OutputPinIndex, LONG InputPinIndex) PURE;
  // -1: no input routed to the output.
  STDMETHOD(get_IsRoutedTo)(LONG OutputPinIndex, LONG* InputPinIndex) PURE;
  STDMETHOD(get_CrossbarPinInfo)
  (BOOL IsInputPin, LONG PinIndex, LONG* PinIndexRelated, LONG* PhysicalType) PURE;

 protected:
  ~IAMCrossbar() = default;
};

// ---- Analog video decoder ----------------------------------------------------------------------

// One bit per standard, the same bits as the decoder property set's.
enum AnalogVideoStandard : LONG {
  AnalogVideo_None = KS_AnalogVideo_None,
  AnalogVideo_NTSC_M = KS_AnalogVideo_NTSC_M,
  AnalogVideo_NTSC_M_J = KS_AnalogVideo_NTSC_M_J,
  AnalogVideo_NTSC_433 = KS_AnalogVideo_NTSC_433,
  AnalogVideo_PAL_B = KS_AnalogVideo_PAL_B,
  AnalogVideo_PAL_D = KS_AnalogVideo_PAL_D,
  AnalogVideo_PAL_G = KS_AnalogVideo_PAL_G,
  AnalogVideo_PAL_H = KS_AnalogVideo_PAL_H,
  AnalogVideo_PAL_I = KS_AnalogVideo_PAL_I,
  AnalogVideo_PAL_M = KS_AnalogVideo_PAL_M,
  AnalogVideo_PAL_N = KS_AnalogVideo_PAL_N,
  AnalogVideo_PAL_60 = KS_AnalogVideo_PAL_60,
  AnalogVideo_SECAM_B = KS_AnalogVideo_SECAM_B,
  AnalogVideo_SECAM_D = KS_AnalogVideo_SECAM_D,
  AnalogVideo_SECAM_G = KS_AnalogVideo_SECAM_G,
  AnalogVideo_SECAM_H = KS_AnalogVideo_SECAM_H,
  AnalogVideo_SECAM_K = KS_AnalogVideo_SECAM_K,
  AnalogVideo_SECAM_K1 = KS_AnalogVideo_SECAM_K1,
  AnalogVideo_SECAM_L = KS_AnalogVideo_SECAM_L,
  AnalogVideo_SECAM_L1 = KS_AnalogVideo_SECAM_L1,
  AnalogVideo_PAL_N_COMBO = KS_AnalogVideo_PAL_N_COMBO,
};

struct IAMAnalogVideoDecoder : IUnknown {
  STDMETHOD(get_AvailableTVFormats)(LONG* lAnalogVideoStandard) PURE;
  STDMETHOD(put_TVFormat)(LONG lAnalogVideoStandard) PURE;
  STDMETHOD(get_TVFormat)(LONG* plAnalogVideoStandard) PURE;
  STDMETHOD(get_HorizontalLocked)(LONG* plLocked) PURE;
  STDMETHOD(put_VCRHorizontalLocking)(LONG lVCRHorizontalLocking) PURE;
  STDMETHOD(get_VCRHorizontalLocking)(LONG* plVCRHorizontalLocking) PURE;
  STDMETHOD(get_NumberOfLines)(LONG* plNumberOfLines) PURE;
  STDMETHOD(put_OutputEnable)(LONG lOutputEnable) PURE;
  STDMETHOD(get_OutputEnable)(LONG* plOutputEnable) PURE;

 protected:
  ~IAMAnalogVideoDecoder() = default;
};

// ---- Video proc-amp ----------------------------------------------------------------------------

enum VideoProcAmpProperty : LONG {
  VideoProcAmp_Brightness = 0,
  VideoProcAmp_Contrast = 1,
  VideoProcAmp_Hue = 2,
  VideoProcAmp_Saturation = 3,
  VideoProcAmp_Sharpness = 4,
};
enum VideoProcAmpFlags : LONG {
  VideoProcAmp_Flags_Auto = 0x0001,
  VideoProcAmp_Flags_Manual = 0x0002,
};

struct IAMVideoProcAmp : IUnknown {
  STDMETHOD(GetRange)
  (LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
   LONG* pCapsFlags) PURE;
  STDMETHOD(Set)(LONG Property, LONG lValue, LONG Flags) PURE;
  STDMETHOD(Get)(LONG Property, LONG* lValue, LONG* Flags) PURE;

 protected:
  ~IAMVideoProcAmp() = default;
};

// ---- Video compression -------------------------------------------------------------------------

enum CompressionCaps : LONG {
  CompressionCaps_CanQuality = 0x01,
  CompressionCaps_CanCrunch = 0x02,
  CompressionCaps_CanKeyFrame = 0x04,
  CompressionCaps_CanBFrame = 0x08,
  CompressionCaps_CanWindow = 0x10,
};

struct IAMVideoCompression : IUnknown {
  // A negative rate, count or quality asks for the compressor's default.
  STDMETHOD(put_KeyFrameRate)(LONG KeyFrameRate) PURE;
  STDMETHOD(get_KeyFrameRate)(LONG* pKeyFrameRate) PURE;
  STDMETHOD(put_PFramesPerKeyFrame)(LONG PFramesPerKeyFrame) PURE;
  STDMETHOD(get_PFramesPerKeyFrame)(LONG* pPFramesPerKeyFrame) PURE;
  // 0.0 (lowest) to 1.0 (highest).
  STDMETHOD(put_Quality)(double Quality) PURE;
  STDMETHOD(get_Quality)(double* pQuality) PURE;
  STDMETHOD(put_WindowSize)(DWORDLONG WindowSize) PURE;
  STDMETHOD(get_WindowSize)(DWORDLONG* pWindowSize) PURE;
  // The sizes are in bytes, including the terminator; every pointer may be null.
  STDMETHOD(GetInfo)
  (LPWSTR pszVersion, int* pcbVersion, LPWSTR pszDescription, int* pcbDescription,
   LONG* pDefaultKeyFrameRate, LONG* pDefaultPFramesPerKey, double* pDefaultQuality,
   LONG* pCapabilities) PURE;
  STDMETHOD(OverrideKeyFrame)(LONG FrameNumber) PURE;
  STDMETHOD(OverrideFrameSize)(LONG FrameNumber, LONG Size) PURE;

 protected:
  ~IAMVideoCompression() = default;
};

// ---- External device, transport and timecode reader --------------------------------------------

// Capabilities of IAMExtDevice::GetCapability, one per DEVCAPS word.
enum : LONG {
  ED_DEVCAP_CAN_RECORD = 4097,
  ED_DEVCAP_CAN_RECORD_STROBE = 4098,
  ED_DEVCAP_HAS_AUDIO = 4099,
  ED_DEVCAP_HAS_VIDEO = 4100,
  ED_DEVCAP_USES_FILES = 4101,
  ED_DEVCAP_CAN_SAVE = 4102,
  ED_DEVCAP_DEVICE_TYPE = 4103,
  ED_DEVCAP_TIMECODE_READ = 4121,
  ED_DEVCAP_TIMECODE_WRITE = 4122,
  ED_DEVCAP_CTLTRK_READ = 4123,
  ED_DEVCAP_INDEX_READ = 4124,
  ED_DEVCAP_PREROLL = 4125,
  ED_DEVCAP_POSTROLL = 4126,
  ED_DEVCAP_SYNC_ACCURACY = 4127,
  ED_DEVCAP_NORMAL_RATE = 4131,
  ED_DEVCAP_CAN_PREVIEW = 4136,
  ED_DEVCAP_CAN_MONITOR_SOURCES = 4137,
  ED_DEVCAP_CAN_TEST = 4138,
  ED_DEVCAP_VIDEO_INPUTS = 4139,
  ED_DEVCAP_AUDIO_INPUTS = 4140,
  ED_DEVCAP_NEEDS_CALIBRATING = 4141,
  ED_DEVCAP_SEEK_TYPE = 4142,
};

// Basic transport parameters: the signal mode coming in and going out (ED_TRANSBASIC_SIGNAL_*).
enum : LONG {
  ED_TRANSBASIC_INPUT_SIGNAL = 5036,
  ED_TRANSBASIC_OUTPUT_SIGNAL = 5037,
};

struct IAMExtDevice : IUnknown {
  STDMETHOD(GetCapability)(LONG Capability, LONG* pValue, double* pdblValue) PURE;
  // Texts in a CoTaskMemAlloc block that the caller frees.
  STDMETHOD(get_ExternalDeviceID)(LPOLESTR* ppszData) PURE;
  STDMETHOD(get_ExternalDeviceVersion)(LPOLESTR* ppszData) PURE;
  STDMETHOD(put_DevicePower)(LONG PowerMode) PURE;
  STDMETHOD(get_DevicePower)(LONG* pPowerMode) PURE;
  STDMETHOD(Calibrate)(HEVENT hEvent, LONG Mode, LONG* pStatus) PURE;
  STDMETHOD(put_DevicePort)(LONG DevicePort) PURE;
  STDMETHOD(get_DevicePort)(LONG* pDevicePort) PURE;

 protected:
  ~IAMExtDevice() = default;
};

struct IAMExtTransport : IUnknown {
  STDMETHOD(GetCapability)(LONG Capability, LONG* pValue, double* pdblValue) PURE;
  STDMETHOD(put_MediaState)(LONG State) PURE;
  STDMETHOD(get_MediaState)(LONG* pState) PURE;
  STDMETHOD(put_LocalControl)(LONG State) PURE;
  STDMETHOD(get_LocalControl)(LONG* pState) PURE;
  STDMETHOD(GetStatus)(LONG StatusItem, LONG* pValue) PURE;
  STDMETHOD(GetTransportBasicParameters)(LONG Param, LONG* pValue, LPOLESTR* ppszData) PURE;
  STDMETHOD(SetTransportBasicParameters)(LONG Param, LONG Value, LPCOLESTR pszData) PURE;
  STDMETHOD(GetTransportVideoParameters)(LONG Param, LONG* pValue) PURE;
  STDMETHOD(SetTransportVideoParameters)(LONG Param, LONG Value) PURE;
  STDMETHOD(GetTransportAudioParameters)(LONG Param, LONG* pValue) PURE;
  STDMETHOD(SetTransportAudioParameters)(LONG Param, LONG Value) PURE;
  // The transport mode (ED_MODE_*): put starts it, get reports the state the transport is in.
  STDMETHOD(put_Mode)(LONG Mode) PURE;
  STDMETHOD(get_Mode)(LONG* pMode) PURE;
  STDMETHOD(put_Rate)(double dblRate) PURE;
  STDMETHOD(get_Rate)(double* pdblRate) PURE;
  STDMETHOD(GetChase)(LONG* pEnabled, LONG* pOffset, HEVENT* phEvent) PURE;
  STDMETHOD(SetChase)(LONG Enable, LONG Offset, HEVENT hEvent) PURE;
  STDMETHOD(GetBump)(LONG* pSpeed, LONG* pDuration) PURE;
  STDMETHOD(SetBump)(LONG Speed, LONG Duration) PURE;
  STDMETHOD(get_AntiClogControl)(LONG* pEnabled) PURE;
  STDMETHOD(put_AntiClogControl)(LONG Enable) PURE;
  STDMETHOD(GetEditPropertySet)(LONG EditID, LONG* pState) PURE;
  STDMETHOD(SetEditPropertySet)(LONG* pEditID, LONG State) PURE;
  STDMETHOD(GetEditProperty)(LONG EditID, LONG Param, LONG* pValue) PURE;
  STDMETHOD(SetEditProperty)(LONG EditID, LONG Param, LONG Value) PURE;
  STDMETHOD(get_EditStart)(LONG* pValue) PURE;
  STDMETHOD(put_EditStart)(LONG Value) PURE;

 protected:
  ~IAMExtTransport() = default;
};

using PTIMECODE_SAMPLE = TIMECODE_SAMPLE*;

struct IAMTimecodeReader : IUnknown {
  STDMETHOD(GetTCRMode)(LONG Param, LONG* pValue) PURE;
  STDMETHOD(SetTCRMode)(LONG Param, LONG Value) PURE;
  STDMETHOD(put_VITCLine)(LONG Line) PURE;
  STDMETHOD(get_VITCLine)(LONG* pLine) PURE;
  // dwFlags of the sample chooses what is read: ED_DEVCAP_TIMECODE_READ (the tape's timecode,
  // packed BCD hours, minutes, seconds, frames from the top byte down) or ED_DEVCAP_ATN_READ
  // (the absolute track number).
  STDMETHOD(GetTimecode)(PTIMECODE_SAMPLE pTimecodeSample) PURE;

 protected:
  ~IAMTimecodeReader() = default;
};
