// Pieces of a filter's IPersistStream form: a text as UTF-8 ended by a NUL, a DWORD
// little-endian. A saved graph shows such texts as they are.
#pragma once
#include <string>

#include "platform/base/strings.h"
#include "platform/com/objidl.h"
#include "platform/com/comerror.h"

namespace plat::dshow {

inline HRESULT WritePersistText(IStream* s, const std::u16string& text) {
  auto bytes = plat::Utf16ToUtf8(text);
  if (!bytes) return E_INVALIDARG;
  bytes->push_back('\0');
  ULONG done = 0;
  HRESULT hr = s->Write(bytes->data(), static_cast<ULONG>(bytes->size()), &done);
  return FAILED(hr) ? hr : done == bytes->size() ? S_OK : STG_E_MEDIUMFULL;
}

// Reads up to the NUL; a text longer than `maxBytes` or cut short is refused.
inline HRESULT ReadPersistText(IStream* s, std::u16string* text, std::size_t maxBytes) {
  std::string bytes;
  for (;;) {
    char c = 0;
    ULONG done = 0;
    HRESULT hr = s->Read(&c, 1, &done);
    if (FAILED(hr)) return hr;
    if (done != 1 || bytes.size() > maxBytes) return E_FAIL;
    if (c == '\0') break;
    bytes.push_back(c);
  }
  auto wide = plat::Utf8ToUtf16(bytes);
  if (!wide) return E_FAIL;
  *text = std::move(*wide);
  return S_OK;
}

inline HRESULT WritePersistDword(IStream* s, DWORD v) {
  const BYTE b[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
  ULONG done = 0;
  HRESULT hr = s->Write(b, 4, &done);
  return FAILED(hr) ? hr : done == 4 ? S_OK : STG_E_MEDIUMFULL;
}

inline HRESULT ReadPersistDword(IStream* s, DWORD* v) {
  BYTE b[4] = {};
  ULONG done = 0;
  HRESULT hr = s->Read(b, 4, &done);
  if (FAILED(hr)) return hr;
  if (done != 4) return E_FAIL;
  *v = DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
  return S_OK;
}

}  // namespace plat::dshow
