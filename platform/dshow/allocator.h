// Samples and allocators: a committed allocator hands out its samples one at a time and takes
// each back when its last reference goes; GetBuffer waits (on the clock) for a free one.
#pragma once
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dshow/combase.h"
#include "platform/dshow/strmif.h"

class CBaseAllocator;

class CMediaSample : public IMediaSample {
 public:
  CMediaSample(LPCTSTR name, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer = nullptr,
               LONG length = 0);
  virtual ~CMediaSample();
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  // The last release gives the sample back to its allocator.
  STDMETHOD_(ULONG, Release)() override;

  HRESULT SetPointer(BYTE* ptr, LONG cBytes);
  STDMETHOD(GetPointer)(BYTE** ppBuffer) override;
  STDMETHOD_(LONG, GetSize)() override;
  STDMETHOD(GetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHOD(SetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHOD(IsSyncPoint)() override;
  STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) override;
  STDMETHOD(IsPreroll)() override;
  STDMETHOD(SetPreroll)(BOOL bIsPreroll) override;
  STDMETHOD_(LONG, GetActualDataLength)() override;
  STDMETHOD(SetActualDataLength)(LONG length) override;
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** ppMediaType) override;
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pMediaType) override;
  STDMETHOD(IsDiscontinuity)() override;
  STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) override;
  STDMETHOD(GetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  STDMETHOD(SetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

  // Clears times, flags and the media type before the sample goes out again.
  void ResetProperties();

 protected:
  friend class CBaseAllocator;
  enum : DWORD {
    kSyncPoint = 0x1,
    kPreroll = 0x2,
    kDiscontinuity = 0x4,
    kTimeValid = 0x8,
    kStopValid = 0x10,
    kMediaTimeValid = 0x20,
  };
  std::atomic<LONG> m_cRef{0};
  CBaseAllocator* m_pAllocator;
  BYTE* m_pBuffer;
  LONG m_cbBuffer;
  LONG m_lActual;
  DWORD m_dwFlags = 0;
  REFERENCE_TIME m_Start = 0;
  REFERENCE_TIME m_End = 0;
  LONGLONG m_MediaStart = 0;
  LONGLONG m_MediaEnd = 0;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;
};

class CBaseAllocator : public CUnknown, public IMemAllocator {
 public:
  CBaseAllocator(LPCTSTR name, LPUNKNOWN pUnk, HRESULT* phr);
  ~CBaseAllocator() override;

  DECLARE_IUNKNOWN
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) override;

  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHOD(Commit)() override;
  // Samples still out are freed when they come back.
  STDMETHOD(Decommit)() override;
  STDMETHOD(GetBuffer)(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                       REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
  STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) override;

 protected:
  // Creates the samples of the current properties (into m_free); frees them all.
  virtual HRESULT Alloc() = 0;
  virtual void Free() = 0;

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<CMediaSample*> m_free;  // samples not handed out
  LONG m_lAllocated = 0;              // samples that exist
  LONG m_lCount = 0;
  LONG m_lSize = 0;
  LONG m_lAlignment = 1;
  LONG m_lPrefix = 0;
  bool m_bCommitted = false;
  bool m_bDecommitInProgress = false;
  bool m_bChanged = false;
};

// Samples in one block of memory of its own.
class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(LPCTSTR name, LPUNKNOWN pUnk, HRESULT* phr);
  ~CMemAllocator() override;
  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

 protected:
  HRESULT Alloc() override;
  void Free() override;
  void ReallyFree();

  std::vector<BYTE> m_buffer;
  std::vector<CMediaSample*> m_samples;
};
