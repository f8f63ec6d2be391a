// BSTR and VARIANT.
#include "platform/com/oleauto.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "platform/base/strings.h"
#include "platform/com/comtest.h"

namespace {
// Implements length-prefixed strings and, on top of them, clearing, copying and converting tagged
// values. A conversion between types widens its source to a signed 64-bit number, taken from an
// integer field or parsed from text, and stores that number as the target type. The result is
// built in a temporary and replaces the destination only when complete. KnownType guards the
// public variant calls, because releasing or copying a value depends on knowing what its type
// owns. This process-wide count follows string allocations and frees; it is atomic so that threads
// can change it together.
std::atomic<std::size_t> g_bstrs{0};

// Byte length of a BSTR, kept in the 32 bits before its text.
ULONG& ByteLength(BSTR s) { return *reinterpret_cast<ULONG*>(reinterpret_cast<char*>(s) - sizeof(ULONG)); }
}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  std::size_t bytes = static_cast<std::size_t>(length) * sizeof(OLECHAR);
  // The byte count has to fit the 32-bit prefix.
  if (bytes > std::numeric_limits<ULONG>::max() - 16) return nullptr;
  // Prefix, text and NUL share one block: three characters take 4 + 6 + 2 = 12 bytes. The caller
  // receives the address 4 bytes in, so SysFreeString steps back by the same amount.
  auto* block = static_cast<char*>(std::malloc(sizeof(ULONG) + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  BSTR s = reinterpret_cast<BSTR>(block + sizeof(ULONG));
  ByteLength(s) = static_cast<ULONG>(bytes);
  if (text) {
    // Copies by length and does not stop at a NUL, so embedded NULs survive.
    std::memcpy(s, text, bytes);
  } else {
    std::memset(s, 0, bytes);
  }
  s[length] = u'\0';
  ++g_bstrs;
  return s;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(plat::WStrLen(text)));
}

void SysFreeString(BSTR text) {
  if (!text) return;
  --g_bstrs;
  std::free(reinterpret_cast<char*>(text) - sizeof(ULONG));
}

UINT SysStringByteLen(BSTR text) { return text ? ByteLength(text) : 0; }
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

namespace {
// Of these types just VT_BSTR and VT_UNKNOWN own something. Adding another owning type here also
// means handling it in VariantClear and VariantCopy, or it would leak or be shared.
bool KnownType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_BSTR:
    case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_I1: case VT_UI1: case VT_UI2:
    case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}
}  // namespace

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // Refused before anything is released, so the variant stays as it was.
  if (!KnownType(v->vt)) return DISP_E_BADVARTYPE;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  if (v->vt == VT_UNKNOWN && v->punkVal) v->punkVal->Release();
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (!KnownType(src->vt)) return DISP_E_BADVARTYPE;
  // Must come before the clear, which would otherwise free the very value to be copied.
  if (dest == src) return S_OK;
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) return hr;
  // Built aside, so a failed string allocation leaves `dest` VT_EMPTY and not pointing at the
  // source's string.
  VARIANT copy = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  }
  if (src->vt == VT_UNKNOWN && src->punkVal) src->punkVal->AddRef();
  *dest = copy;
  return S_OK;
}

namespace {

// The value of an integer-like variant, widened.
std::optional<long long> SignedValue(const VARIANT& v) {
  // Nullopt means the type is not integer-like, or a VT_UI8 value is too large for long long. Any
  // non-zero boolean widens to -1.
  switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_I2: return v.iVal;
    case VT_I4: case VT_INT: return v.lVal;
    case VT_I8: return v.llVal;
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: case VT_UINT: return v.ulVal;
    case VT_BOOL: return v.boolVal ? -1 : 0;
    case VT_UI8:
      if (v.ullVal > static_cast<ULONGLONG>(std::numeric_limits<long long>::max())) return std::nullopt;
      return static_cast<long long>(v.ullVal);
    default: return std::nullopt;
  }
}

template <class T>
bool Fits(long long x) {
  return x >= static_cast<long long>(std::numeric_limits<T>::min()) &&
         static_cast<unsigned long long>(x) <= static_cast<unsigned long long>(std::numeric_limits<T>::max()) &&
         (x >= 0 || std::numeric_limits<T>::is_signed);
}

// Zeroing `out` first keeps its pointers null, so the caller can clear it after a failure. Storing
// 300 as VT_UI1 exceeds 255 and gives DISP_E_OVERFLOW.
HRESULT StoreInteger(long long x, VARTYPE vt, VARIANT* out) {
  VariantInit(out);
  out->vt = vt;
  switch (vt) {
    case VT_I1: if (!Fits<CHAR>(x)) return DISP_E_OVERFLOW; out->cVal = static_cast<CHAR>(x); break;
    case VT_I2: if (!Fits<SHORT>(x)) return DISP_E_OVERFLOW; out->iVal = static_cast<SHORT>(x); break;
    case VT_I4: case VT_INT: if (!Fits<LONG>(x)) return DISP_E_OVERFLOW; out->lVal = static_cast<LONG>(x); break;
    case VT_I8: out->llVal = x; break;
    case VT_UI1: if (!Fits<BYTE>(x)) return DISP_E_OVERFLOW; out->bVal = static_cast<BYTE>(x); break;
    case VT_UI2: if (!Fits<USHORT>(x)) return DISP_E_OVERFLOW; out->uiVal = static_cast<USHORT>(x); break;
    case VT_UI4: case VT_UINT: if (!Fits<ULONG>(x)) return DISP_E_OVERFLOW; out->ulVal = static_cast<ULONG>(x); break;
    case VT_UI8: if (x < 0) return DISP_E_OVERFLOW; out->ullVal = static_cast<ULONGLONG>(x); break;
    case VT_BOOL: out->boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_BSTR: {
      // A true boolean arrives as -1 and so becomes the text "-1".
      std::u16string text = plat::Widen(std::to_string(x));
      out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (!out->bstrVal) return E_OUTOFMEMORY;
      break;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (!KnownType(src->vt) || !KnownType(vt)) return DISP_E_BADVARTYPE;
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = S_OK;
  // Handled first so that types with no integer form, such as VT_R8 or VT_UNKNOWN, can still be
  // copied to their own type.
  if (src->vt == vt) {
    hr = VariantCopy(&result, src);
  } else if (auto x = SignedValue(*src)) {
    hr = StoreInteger(*x, vt, &result);
  } else if (src->vt == VT_BSTR) {
    std::string text = plat::Narrow(std::u16string_view(src->bstrVal ? src->bstrVal : u"", SysStringLen(src->bstrVal)));
    long long x = 0;
    // The whole text must be one decimal number: "42" converts, while "42 " stops early and "+42"
    // is not accepted, both giving DISP_E_TYPEMISMATCH. Empty text, including a null BSTR, fails
    // the same way.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
    if (ec == std::errc::result_out_of_range) hr = DISP_E_OVERFLOW;
    else if (ec != std::errc() || end != text.data() + text.size() || text.empty()) hr = DISP_E_TYPEMISMATCH;
    else hr = StoreInteger(x, vt, &result);
  } else {
    hr = DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // Cleared only now, because `dest` may be `src`; a failed conversion leaves it untouched.
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

namespace plat::test::com {
// Strings allocated and not yet freed: three allocations and one free give 2. Null results and
// null frees do not count.
std::size_t LiveBstrs() { return g_bstrs.load(); }
}  // namespace plat::test::com
