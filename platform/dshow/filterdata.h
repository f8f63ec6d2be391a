// The filter mapper's registration data of one filter ("FilterData" under its category instance
// key), as the mapper writes and reads it. Layout, little-endian: u32 version (2), u32 merit, u32
// pins; each pin: u32 flags (REG_PINFLAG_B_*), u32 instances, u32 types, types x (major GUID,
// minor GUID), u32 mediums, mediums x (GUID, u32, u32), u32 has category, category GUID when it
// has one.
#pragma once
#include <cstring>
#include <utility>
#include <vector>

#include "platform/base/guid.h"
#include "platform/base/types.h"

namespace plat::dshow::filterdata {

// Turns a filter's merit and pin descriptions into a flat byte block and back. Serialize appends
// the fields to a vector through Put32 and PutGuid; Parse reads them in the same order through a
// Parser, which carries the read position and a failure flag. Both sides must change together,
// along with the version number, since a field added to one alone shifts what follows it.
struct PinMedium {
  GUID clsMedium;
  DWORD dw1;
  DWORD dw2;
};

struct PinData {
  DWORD flags = 0;
  DWORD instances = 0;
  std::vector<std::pair<GUID, GUID>> types;
  std::vector<PinMedium> mediums;
  bool hasCategory = false;
  GUID category = GUID_NULL;
};

struct FilterData {
  DWORD merit = 0;
  std::vector<PinData> pins;
};

// The low byte goes first whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
inline void Put32(std::vector<BYTE>& b, DWORD v) {
  for (int i = 0; i < 4; ++i) b.push_back(BYTE(v >> (8 * i)));
}
inline void PutGuid(std::vector<BYTE>& b, const GUID& g) {
  Put32(b, g.Data1);
  b.push_back(BYTE(g.Data2));
  b.push_back(BYTE(g.Data2 >> 8));
  b.push_back(BYTE(g.Data3));
  b.push_back(BYTE(g.Data3 >> 8));
  b.insert(b.end(), g.Data4, g.Data4 + 8);
}

// Failure is sticky: a read past the end clears ok_ and nothing sets it again, so a caller can
// read several fields and test Ok() once. The vector is held by reference and must outlive the
// parser.
class Parser {
 public:
  explicit Parser(const std::vector<BYTE>& b) : b_(b) {}
  DWORD U32() {
    if (pos_ + 4 > b_.size()) {
      ok_ = false;
      return 0;
    }
    DWORD v = DWORD(b_[pos_]) | DWORD(b_[pos_ + 1]) << 8 | DWORD(b_[pos_ + 2]) << 16 | DWORD(b_[pos_ + 3]) << 24;
    pos_ += 4;
    return v;
  }
  GUID Guid() {
    GUID g{};
    g.Data1 = U32();
    if (pos_ + 12 > b_.size()) {
      ok_ = false;
      return g;
    }
    g.Data2 = USHORT(b_[pos_] | b_[pos_ + 1] << 8);
    g.Data3 = USHORT(b_[pos_ + 2] | b_[pos_ + 3] << 8);
    std::memcpy(g.Data4, &b_[pos_ + 4], 8);
    pos_ += 12;
    return g;
  }
  bool Ok() const { return ok_; }

 private:
  const std::vector<BYTE>& b_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// A filter with one pin, one type pair, no mediums and no category takes 64 bytes: 12 of header,
// 12 up to the type count, 32 for the pair, and 4 each for the medium count and the category flag.
inline std::vector<BYTE> Serialize(const FilterData& fd) {
  std::vector<BYTE> b;
  Put32(b, 2);
  Put32(b, fd.merit);
  Put32(b, static_cast<DWORD>(fd.pins.size()));
  for (const PinData& p : fd.pins) {
    Put32(b, p.flags);
    Put32(b, p.instances);
    Put32(b, static_cast<DWORD>(p.types.size()));
    for (auto& t : p.types) {
      PutGuid(b, t.first);
      PutGuid(b, t.second);
    }
    Put32(b, static_cast<DWORD>(p.mediums.size()));
    for (auto& m : p.mediums) {
      PutGuid(b, m.clsMedium);
      Put32(b, m.dw1);
      Put32(b, m.dw2);
    }
    Put32(b, p.hasCategory ? 1 : 0);
    if (p.hasCategory) PutGuid(b, p.category);
  }
  return b;
}

// Pins are appended, so fd must start empty, and its contents are to be dropped when the result is
// false. Bytes after the last pin are ignored.
inline bool Parse(const std::vector<BYTE>& bytes, FilterData* fd) {
  Parser r(bytes);
  if (r.U32() != 2) return false;
  fd->merit = r.U32();
  DWORD pins = r.U32();
  if (!r.Ok() || pins > 256) return false;
  for (DWORD i = 0; i < pins && r.Ok(); ++i) {
    PinData p;
    p.flags = r.U32();
    p.instances = r.U32();
    DWORD nt = r.U32();
    if (nt > 1024) return false;
    for (DWORD t = 0; t < nt && r.Ok(); ++t) {
      GUID a = r.Guid();
      GUID b = r.Guid();
      p.types.emplace_back(a, b);
    }
    DWORD nm = r.U32();
    if (nm > 1024) return false;
    for (DWORD m = 0; m < nm && r.Ok(); ++m) {
      PinMedium med{};
      med.clsMedium = r.Guid();
      med.dw1 = r.U32();
      med.dw2 = r.U32();
      p.mediums.push_back(med);
    }
    p.hasCategory = r.U32() != 0;
    if (p.hasCategory) p.category = r.Guid();
    fd->pins.push_back(std::move(p));
  }
  return r.Ok();
}

}  // namespace plat::dshow::filterdata
