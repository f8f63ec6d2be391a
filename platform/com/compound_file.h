// The Compound File Binary format: a tree of storages and streams to and from a file image
// (not a public header). Writes version 3 (512-byte sectors); reads versions 3 and 4.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/objidl.h"

namespace plat::com::cfb {

constexpr std::size_t kMaxNameChars = 31;
constexpr std::uint32_t kMiniStreamCutoff = 4096;
// Stream sizes of a version-3 file fit in 32 bits; this keeps them below 2 GB.
constexpr std::uint64_t kMaxStreamSize = 0x7FFFFFFF;

struct Element {
  std::u16string name;
  DWORD type = STGTY_STREAM;  // STGTY_STORAGE for storages and the root
  CLSID clsid{};
  DWORD stateBits = 0;
  FILETIME ctime{}, mtime{};
  std::vector<std::uint8_t> data;                 // a stream's bytes
  std::vector<std::shared_ptr<Element>> children; // a storage's elements
  bool detached = false;  // destroyed or reverted while an object still refers to it
  int openCount = 0;      // stream and storage objects open on it
};

// The format's order of sibling names: shorter first, then by upper-cased code units.
int CompareNames(std::u16string_view a, std::u16string_view b);
bool SameName(std::u16string_view a, std::u16string_view b);
// True when the image starts with the compound-file signature.
bool HasSignature(const std::uint8_t* data, std::size_t size);

// A complete file image of the tree under `root`.
std::vector<std::uint8_t> Write(const Element& root);
// Builds the tree from a file image: STG_E_FILEALREADYEXISTS when it is not a compound
// file, STG_E_INVALIDHEADER for a header this reader does not take, STG_E_DOCFILECORRUPT
// for broken chains, directories or sizes.
HRESULT Read(const std::vector<std::uint8_t>& image, Element& root);

}  // namespace plat::com::cfb
