// The task allocator and GUID texts.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/com/comtest.h"
#include "platform/com/internal.h"
#include "platform/com/objbase.h"

namespace {
// Counts blocks rather than bytes. It is atomic because callers on different threads may allocate
// and free at the same time.
std::atomic<std::size_t> g_taskBlocks{0};
}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
  // A request for zero bytes still gets a one-byte block, so a null result means only that memory
  // ran out.
  void* p = std::malloc(cb ? cb : 1);
  if (p) ++g_taskBlocks;
  return p;
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (!pv) return CoTaskMemAlloc(cb);
  if (cb == 0) {
    CoTaskMemFree(pv);
    return nullptr;
  }
  // One block stays one block even if it moves, so the count is left alone.
  return std::realloc(pv, cb);  // on failure the old block stays the caller's
}

void CoTaskMemFree(LPVOID pv) {
  if (!pv) return;
  --g_taskBlocks;
  std::free(pv);
}

// Returns the length including the terminator, or 0 with the buffer untouched when it is null or
// too small. A 38-character text needs cchMax of at least 39.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int cchMax) {
  std::u16string s = plat::FormatGuidW(guid);
  int needed = static_cast<int>(s.size()) + 1;
  if (!text || cchMax < needed) return 0;
  std::memcpy(text, s.c_str(), needed * sizeof(OLECHAR));
  return needed;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  if (!text) return E_INVALIDARG;
  *text = plat::com::internal::TaskStrDup(plat::FormatGuidW(clsid));
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return StringFromCLSID(iid, text); }

namespace {
// Only the braced form is a class or interface id text.
bool ParseBraced(LPCOLESTR text, GUID* out) {
  if (!text) return false;
  std::u16string_view s(text);
  // 38 is 32 hex digits, four hyphens and two braces. The check comes first because ParseGuid
  // alone does not enforce the braced form here.
  if (s.size() != 38 || s.front() != u'{') return false;
  auto g = plat::ParseGuid(s);
  if (!g) return false;
  *out = *g;
  return true;
}
}  // namespace

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (!clsid) return E_INVALIDARG;
  if (!ParseBraced(text, clsid)) {
    *clsid = GUID_NULL;
    return CO_E_CLASSSTRING;
  }
  return NOERROR;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID iid) {
  if (!iid) return E_INVALIDARG;
  if (!ParseBraced(text, iid)) {
    *iid = GUID_NULL;
    return E_INVALIDARG;
  }
  return S_OK;
}

BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b ? TRUE : FALSE; }

namespace plat::com::internal {
// The caller owns the block and frees it with CoTaskMemFree. Three characters take (3 + 1) * 2 = 8
// bytes.
LPOLESTR TaskStrDup(std::u16string_view text) {
  auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!p) return nullptr;
  std::memcpy(p, text.data(), text.size() * sizeof(OLECHAR));
  p[text.size()] = u'\0';
  return p;
}
}  // namespace plat::com::internal

namespace plat::test::com {
std::size_t TaskMemBlocks() { return g_taskBlocks.load(); }
}  // namespace plat::test::com
