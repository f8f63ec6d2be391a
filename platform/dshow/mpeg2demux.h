// The MPEG-2 demultiplexer's interfaces: output pins made on request (IMpeg2Demultiplexer) and,
// on each output pin, the map of program-stream ids whose payload it delivers (IMPEG2StreamIdMap).
#pragma once
#include "platform/dshow/strmif.h"

inline constexpr IID IID_IMpeg2Demultiplexer = MakeGuid("436EEE9C-264F-4242-90E1-4E330C107512");
inline constexpr IID IID_IMPEG2StreamIdMap = MakeGuid("D0E04C47-25B8-4369-925A-362A01D95444");
inline constexpr IID IID_IEnumStreamIdMap = MakeGuid("945C1566-6202-46FC-96C7-D87F289C6534");

// dwMediaSampleContent of a stream-id mapping: what a sample of the pin holds.
inline constexpr DWORD MPEG2_PROGRAM_STREAM_MAP = 0x00000000;
inline constexpr DWORD MPEG2_PROGRAM_ELEMENTARY_STREAM = 0x00000001;  // the PES payload only
inline constexpr DWORD MPEG2_PROGRAM_DIRECTORY_PES_PACKET = 0x00000002;
inline constexpr DWORD MPEG2_PROGRAM_PACK_HEADER = 0x00000003;
inline constexpr DWORD MPEG2_PROGRAM_PES_STREAM = 0x00000004;  // whole PES packets
inline constexpr DWORD MPEG2_PROGRAM_SYSTEM_HEADER = 0x00000005;

// ulSubstreamFilterValue: no sub-stream test (every packet of the stream id).
inline constexpr ULONG SUBSTREAM_FILTER_VAL_NONE = 0x10000000;

struct STREAM_ID_MAP {
  ULONG stream_id;
  DWORD dwMediaSampleContent;
  ULONG ulSubstreamFilterValue;  // first payload byte of private stream 1 (0x80: the first AC-3)
  int iDataOffset;               // payload bytes skipped before the data delivered
};

struct IEnumStreamIdMap : IUnknown {
  STDMETHOD(Next)(ULONG cRequest, STREAM_ID_MAP* pStreamIdMap, ULONG* pcReceived) PURE;
  STDMETHOD(Skip)(ULONG cRecords) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumStreamIdMap** ppIEnumStreamIdMap) PURE;

 protected:
  ~IEnumStreamIdMap() = default;
};

struct IMPEG2StreamIdMap : IUnknown {
  STDMETHOD(MapStreamId)(ULONG ulStreamId, DWORD MediaSampleContent, ULONG ulSubstreamFilterValue,
                         int iDataOffset) PURE;
  STDMETHOD(UnmapStreamId)(ULONG culStreamId, ULONG* pulStreamId) PURE;
  STDMETHOD(EnumStreamIdMap)(IEnumStreamIdMap** ppIEnumStreamIdMap) PURE;

 protected:
  ~IMPEG2StreamIdMap() = default;
};

struct IMpeg2Demultiplexer : IUnknown {
  STDMETHOD(CreateOutputPin)(AM_MEDIA_TYPE* pMediaType, LPWSTR pszPinName, IPin** ppIPin) PURE;
  STDMETHOD(SetOutputPinMediaType)(LPWSTR pszPinName, AM_MEDIA_TYPE* pMediaType) PURE;
  STDMETHOD(DeleteOutputPin)(LPWSTR pszPinName) PURE;

 protected:
  ~IMpeg2Demultiplexer() = default;
};
