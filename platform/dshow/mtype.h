// Media type helpers: CMediaType owns its format block; the free functions handle
// AM_MEDIA_TYPE records allocated with the task allocator.
#pragma once
#include "platform/dshow/strmif.h"

// Frees the format block and the attached object of `mt` (not the record).
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees a record made by CreateMediaType (or returned by an enumerator) and its contents.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A task-allocated deep copy of `src`; null when memory runs out.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);
// Deep copy into `dst` (whose old contents are not freed); E_OUTOFMEMORY when the format fails.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  CMediaType(const AM_MEDIA_TYPE& src, HRESULT* phr = nullptr);
  CMediaType(const CMediaType& src, HRESULT* phr = nullptr);
  ~CMediaType();

  CMediaType& operator=(const AM_MEDIA_TYPE& src);
  CMediaType& operator=(const CMediaType& src);
  bool operator==(const CMediaType& other) const;
  bool operator!=(const CMediaType& other) const { return !(*this == other); }

  HRESULT Set(const CMediaType& src);
  HRESULT Set(const AM_MEDIA_TYPE& src);
  BOOL IsValid() const { return majortype != GUID_NULL; }

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* ptype) { majortype = *ptype; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* ptype) { subtype = *ptype; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* ptype) { formattype = *ptype; }
  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }
  void SetSampleSize(ULONG sz);
  void SetVariableSize() { bFixedSizeSamples = FALSE; }
  void SetTemporalCompression(BOOL b) { bTemporalCompression = b; }

  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  // Replaces the format block with a copy of `length` bytes.
  BOOL SetFormat(const BYTE* pFormat, ULONG length);
  // Resizes the format block (contents kept up to the new size, the rest zero); null on failure.
  BYTE* AllocFormatBuffer(ULONG length);
  BYTE* ReallocFormatBuffer(ULONG length);
  void ResetFormatBuffer();

  void InitMediaType();
  // True when this (possibly partial: GUID_NULL fields) type admits `ptype`.
  BOOL MatchesPartial(const CMediaType* ptype) const;
  BOOL IsPartiallySpecified() const;
};
