/*
 * Loads a module's whole version resource into a local buffer, picks the language block to search
 * and copies one named text out of it.
 */
#include "workbench/version_info.h"

#include <cstring>
#include <vector>

#include "platform/win32/version.h"
#include "workbench/utilities.h"

namespace {

// US English, Unicode: what a resource without a translation table stands for.
constexpr char kDefaultTranslation[] = "040904b0";

}  // namespace

bool GetFileVersionString(const char* path, const char* key, std::string* text) {
  if (!path || !key) return false;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return false;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoA(path, handle, size, block.data())) return false;

  std::string translation = kDefaultTranslation;
  void* value = nullptr;
  UINT length = 0;
  if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length) && value &&
      length >= 2 * sizeof(WORD)) {
    // Only the first language and code page pair is used, later ones are ignored: words 0x0409 and
    // 0x04B0 give "040904B0".
    WORD words[2];
    std::memcpy(words, value, sizeof words);
    translation = FormatText("%04X%04X", words[0], words[1]);
  }
  std::string sub = FormatText("\\StringFileInfo\\%s\\%s", translation.c_str(), key);
  if (!VerQueryValueA(block.data(), sub.c_str(), &value, &length) || !value) return false;
  const char* chars = static_cast<const char*>(value);
  // The value points into block, which is freed on return, so the text is copied out, ending at
  // the first terminator within length. With a null text the call only tells whether the key
  // exists.
  if (text) text->assign(chars, length > 0 ? strnlen(chars, length) : std::strlen(chars));
  return true;
}
