/*
 * Copies, frees, compares and matches media type records whose format block lives in task memory
 * and whose pUnk is a counted reference. CopyMediaType and FreeMediaType do the ownership work;
 * the heap record functions and CMediaType's constructors, Set and destructor build on them. The
 * length and the block change together: a zero cbFormat goes with a null pbFormat.
 */
#include "platform/dshow/mtype.h"

#include <cstring>

#include "platform/com/objbase.h"

void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0 || mt.pbFormat) {
    CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
  }
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return;
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
  *dst = *src;
  if (src->cbFormat != 0 && src->pbFormat) {
    dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
    // The struct assignment has already copied src's pointers, so they are cleared: dst must not
    // later free or release what it holds no reference to.
    if (!dst->pbFormat) {
      dst->cbFormat = 0;
      dst->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
  } else {
    dst->cbFormat = 0;
    dst->pbFormat = nullptr;
  }
  if (dst->pUnk) dst->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
  auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!pmt) return nullptr;
  if (FAILED(CopyMediaType(pmt, src))) {
    // A failed copy leaves no format block or reference in the record, so freeing the bare memory
    // is enough.
    CoTaskMemFree(pmt);
    return nullptr;
  }
  return pmt;
}

CMediaType::CMediaType() : AM_MEDIA_TYPE{} { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) : AM_MEDIA_TYPE{} {
  InitMediaType();
  majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& src, HRESULT* phr) : AM_MEDIA_TYPE{} {
  HRESULT hr = CopyMediaType(this, &src);
  if (phr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& src, HRESULT* phr) : AM_MEDIA_TYPE{} {
  HRESULT hr = CopyMediaType(this, &src);
  if (phr) *phr = hr;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& src) {
  Set(src);
  return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& src) {
  Set(src);
  return *this;
}

// The cast picks the other overload; without it Set would call itself without end.
HRESULT CMediaType::Set(const CMediaType& src) { return Set(static_cast<const AM_MEDIA_TYPE&>(src)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& src) {
  // Self-assignment stops here, since the next step would free the block about to be copied.
  if (&src == this) return S_OK;
  FreeMediaType(*this);
  HRESULT hr = CopyMediaType(this, &src);
  if (FAILED(hr)) InitMediaType();
  return hr;
}

// Sample size, flags and pUnk do not count. The zero test keeps memcmp away from null blocks.
bool CMediaType::operator==(const CMediaType& o) const {
  return majortype == o.majortype && subtype == o.subtype && formattype == o.formattype &&
         cbFormat == o.cbFormat &&
         (cbFormat == 0 || std::memcmp(pbFormat, o.pbFormat, cbFormat) == 0);
}

void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

BOOL CMediaType::SetFormat(const BYTE* pFormat, ULONG length) {
  // Null is a failure only for a non-zero length; by then the old block has been dropped.
  if (!AllocFormatBuffer(length) && length != 0) return FALSE;
  if (length) std::memcpy(pbFormat, pFormat, length);
  return TRUE;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  // A block of the right length is handed back as it is, not zeroed.
  if (cbFormat == length && pbFormat) return pbFormat;
  ResetFormatBuffer();
  if (length == 0) return nullptr;
  pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!pbFormat) return nullptr;
  std::memset(pbFormat, 0, length);
  cbFormat = length;
  return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  // Allocates before freeing, so a failure leaves the old block in place. Growing from 40 bytes to
  // 64 keeps the 40 and zeroes the other 24.
  auto* p = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!p) return nullptr;
  std::memset(p, 0, length);
  if (pbFormat) std::memcpy(p, pbFormat, cbFormat < length ? cbFormat : length);
  CoTaskMemFree(pbFormat);
  pbFormat = p;
  cbFormat = length;
  return p;
}

void CMediaType::ResetFormatBuffer() {
  CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

// Overwrites pbFormat and pUnk without freeing them, so the object must own neither when this is
// called.
void CMediaType::InitMediaType() {
  majortype = GUID_NULL;
  subtype = GUID_NULL;
  formattype = GUID_NULL;
  bFixedSizeSamples = TRUE;
  bTemporalCompression = FALSE;
  lSampleSize = 1;
  pUnk = nullptr;
  cbFormat = 0;
  pbFormat = nullptr;
}

// GUID_NULL is a wildcard in p but not in this object. The format bytes count only when p names a
// format type.
BOOL CMediaType::MatchesPartial(const CMediaType* p) const {
  if (p->majortype != GUID_NULL && majortype != p->majortype) return FALSE;
  if (p->subtype != GUID_NULL && subtype != p->subtype) return FALSE;
  if (p->formattype != GUID_NULL) {
    if (formattype != p->formattype || cbFormat != p->cbFormat) return FALSE;
    if (cbFormat && std::memcmp(pbFormat, p->pbFormat, cbFormat) != 0) return FALSE;
  }
  return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
  return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}
