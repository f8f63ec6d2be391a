// A fresh machine for each test (its own hive and folder, COM initialised) and the filters the
// tests build graphs from: a push source of a known byte pattern and a counting sink.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/hive.h"
#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/dshow/pinutil.h"
#include "platform/dshow/streams.h"

namespace dshow_test {

using plat::dshow::ComPtr;
using plat::dshow::QueryAs;

inline constexpr CLSID CLSID_TestPushSource = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0A01");

// The source's bytes: sample i carries `SampleSize(i)` bytes of the running pattern.
inline BYTE PatternByte(std::size_t offset) { return static_cast<BYTE>((offset * 7 + offset / 251) & 0xFF); }
inline LONG SampleSize(int i) {
  static constexpr LONG sizes[] = {188, 2048, 7, 4096, 1, 1316, 3000};
  return sizes[i % 7];
}
std::vector<BYTE> ExpectedBytes(int samples);

class Machine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::u16string WPath(const std::string& name) const { return plat::Widen(Path(name)); }
  static std::vector<BYTE> ReadFileBytes(const std::string& path);

  std::filesystem::path dir_;
  std::unique_ptr<plat::registry::Hive> hive_;
};

class CTestSource;

// The source's output: pushes `samples` samples on a thread of its own from the pause on, then
// the end of stream.
class CTestSourcePin final : public CBaseOutputPin {
 public:
  CTestSourcePin(CTestSource* f, CCritSec* lock, HRESULT* phr);
  ~CTestSourcePin() override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  int samples = 8;
  GUID major = MEDIATYPE_Stream;
  GUID sub = MEDIASUBTYPE_MPEG2_PROGRAM;
  std::atomic<int> delivered{0};
  std::atomic<HRESULT> lastDeliver{S_OK};
  std::atomic<bool> endSent{false};

 private:
  void Push();
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
};

class CTestSource final : public CBaseFilter {
 public:
  CTestSource(LPUNKNOWN outer, HRESULT* phr);
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  CTestSourcePin& Pin() { return m_pin; }

 private:
  CCritSec m_lock;
  CTestSourcePin m_pin;
};

// A source as an IBaseFilter of its own (one reference), with its pin.
struct Source {
  CTestSource* obj = nullptr;
  ComPtr<IBaseFilter> filter;
};
Source MakeSource(int samples);

// Registers CLSID_TestPushSource as a built-in class (for graphs loaded back from a file).
void RegisterTestSourceClass();

// Counts filters of a graph and connections between them.
std::vector<ComPtr<IBaseFilter>> FiltersOf(IFilterGraph* graph);
int ConnectionCount(IFilterGraph* graph);
std::u16string FilterName(IBaseFilter* f);

}  // namespace dshow_test
