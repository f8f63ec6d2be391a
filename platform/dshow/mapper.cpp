// The filter mapper (CLSID_FilterMapper2): filter registrations in the registry (see devenum.h
// for the keys) and their search by media type and merit for intelligent connect.
//
// "FilterData" layout, little-endian: u32 version (2), u32 merit, u32 pins; each pin: u32 flags
// (REG_PINFLAG_B_*), u32 instances, u32 types, types x (major GUID, minor GUID), u32 mediums,
// mediums x (GUID, u32, u32), u32 has category, category GUID when it has one.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/dshow/builtin.h"
#include "platform/dshow/capgraph.h"
#include "platform/dshow/devmon.h"
#include "platform/dshow/regutil.h"
#include "platform/dshow/strmif.h"

namespace plat::dshow {
namespace {

struct PinData {
  DWORD flags = 0;
  DWORD instances = 0;
  std::vector<std::pair<GUID, GUID>> types;
  std::vector<REGPINMEDIUM> mediums;
  bool hasCategory = false;
  GUID category = GUID_NULL;
};

struct FilterData {
  DWORD merit = 0;
  std::vector<PinData> pins;
};

void Put32(std::vector<BYTE>& b, DWORD v) {
  for (int i = 0; i < 4; ++i) b.push_back(BYTE(v >> (8 * i)));
}
void PutGuid(std::vector<BYTE>& b, const GUID& g) {
  Put32(b, g.Data1);
  b.push_back(BYTE(g.Data2));
  b.push_back(BYTE(g.Data2 >> 8));
  b.push_back(BYTE(g.Data3));
  b.push_back(BYTE(g.Data3 >> 8));
  b.insert(b.end(), g.Data4, g.Data4 + 8);
}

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

std::vector<BYTE> Serialize(const FilterData& fd) {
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

bool Parse(const std::vector<BYTE>& bytes, FilterData* fd) {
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
      REGPINMEDIUM med{};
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

FilterData FromRegFilter(const REGFILTER2& rf) {
  FilterData fd;
  fd.merit = rf.dwMerit;
  if (rf.dwVersion == 1) {
    for (ULONG i = 0; i < rf.cPins; ++i) {
      const REGFILTERPINS& src = rf.rgPins[i];
      PinData p;
      p.flags = (src.bZero ? REG_PINFLAG_B_ZERO : 0) | (src.bRendered ? REG_PINFLAG_B_RENDERER : 0) |
                (src.bMany ? REG_PINFLAG_B_MANY : 0) | (src.bOutput ? REG_PINFLAG_B_OUTPUT : 0);
      for (UINT t = 0; t < src.nMediaTypes; ++t) {
        const REGPINTYPES& ty = src.lpMediaType[t];
        p.types.emplace_back(ty.clsMajorType ? *ty.clsMajorType : GUID_NULL,
                             ty.clsMinorType ? *ty.clsMinorType : GUID_NULL);
      }
      fd.pins.push_back(std::move(p));
    }
  } else {
    for (ULONG i = 0; i < rf.cPins2; ++i) {
      const REGFILTERPINS2& src = rf.rgPins2[i];
      PinData p;
      p.flags = src.dwFlags;
      p.instances = src.cInstances;
      for (UINT t = 0; t < src.nMediaTypes; ++t) {
        const REGPINTYPES& ty = src.lpMediaType[t];
        p.types.emplace_back(ty.clsMajorType ? *ty.clsMajorType : GUID_NULL,
                             ty.clsMinorType ? *ty.clsMinorType : GUID_NULL);
      }
      for (UINT m = 0; m < src.nMediums; ++m) p.mediums.push_back(src.lpMedium[m]);
      if (src.clsPinCategory) {
        p.hasCategory = true;
        p.category = *src.clsPinCategory;
      }
      fd.pins.push_back(std::move(p));
    }
  }
  return fd;
}

bool GuidMatches(const GUID& registered, const GUID& wanted, bool exact) {
  if (wanted == GUID_NULL) return true;
  if (registered == GUID_NULL) return !exact;
  return registered == wanted;
}

bool PinMatches(const PinData& p, bool output, DWORD cTypes, const GUID* types,
                const REGPINMEDIUM* medium, const CLSID* category, bool exact) {
  if (((p.flags & REG_PINFLAG_B_OUTPUT) != 0) != output) return false;
  if (category && (!p.hasCategory || p.category != *category)) return false;
  if (medium && std::none_of(p.mediums.begin(), p.mediums.end(), [&](const REGPINMEDIUM& m) {
        return m.clsMedium == medium->clsMedium && m.dw1 == medium->dw1;
      }))
    return false;
  if (cTypes == 0 || !types) return true;
  for (DWORD i = 0; i < cTypes; ++i) {
    for (auto& t : p.types) {
      if (GuidMatches(t.first, types[2 * i], exact) && GuidMatches(t.second, types[2 * i + 1], exact))
        return true;
    }
  }
  return false;
}

std::u16string CategoryKey(const CLSID& category) {
  return std::u16string(reg::kClassesRoot) + plat::FormatGuidW(category) + u"\\Instance";
}

void WritePlatformFilterData(IFilterMapper2* mapper);

class CFilterMapper final : public CUnknown, public IFilterMapper2 {
 public:
  CFilterMapper(LPUNKNOWN outer, HRESULT* phr) : CUnknown("CFilterMapper", outer, phr) {}

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFilterMapper2) return GetInterface(static_cast<IFilterMapper2*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  STDMETHODIMP CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) override {
    std::u16string key = CategoryKey(CLSID_ActiveMovieCategories) + u"\\" + plat::FormatGuidW(category);
    bool ok = reg::SetString(key, u"FriendlyName", description ? description : u"") &&
              reg::SetString(key, u"CLSID", plat::FormatGuidW(category)) &&
              reg::SetDword(key, u"Merit", merit);
    return ok ? S_OK : E_UNEXPECTED;
  }

  STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                REFCLSID filter) override {
    std::u16string key = CategoryKey(pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory) +
                         u"\\" + (szInstance ? std::u16string(szInstance) : plat::FormatGuidW(filter));
    if (!reg::Exists(key)) return HRESULT_FROM_WIN32(2);  // ERROR_FILE_NOT_FOUND
    return reg::DeleteTree(key) ? S_OK : E_UNEXPECTED;
  }

  STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR name, IMoniker** ppMoniker,
                              const CLSID* pclsidCategory, LPCOLESTR szInstance,
                              const REGFILTER2* prf2) override {
    if (!prf2) return E_POINTER;
    if (prf2->dwVersion != 1 && prf2->dwVersion != 2) return E_INVALIDARG;
    const CLSID category = pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
    std::u16string instance = szInstance ? std::u16string(szInstance) : plat::FormatGuidW(clsidFilter);
    std::u16string key = CategoryKey(category) + u"\\" + instance;
    FilterData fd = FromRegFilter(*prf2);
    bool ok = reg::SetString(key, u"FriendlyName", name ? name : u"") &&
              reg::SetString(key, u"CLSID", plat::FormatGuidW(clsidFilter)) &&
              reg::SetDword(key, u"Merit", prf2->dwMerit) &&
              reg::SetBinary(key, u"FilterData", Serialize(fd));
    if (!ok) return E_UNEXPECTED;
    if (ppMoniker && !*ppMoniker)
      return CreateEntryMoniker(key, u"@device:sw:" + plat::FormatGuidW(category) + u"\\" + instance, ppMoniker);
    return S_OK;
  }

  STDMETHODIMP EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL bExactMatch, DWORD dwMerit,
                                   BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                   const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn,
                                   BOOL bRender, BOOL bOutputNeeded, DWORD cOutputTypes,
                                   const GUID* pOutputTypes, const REGPINMEDIUM* pMedOut,
                                   const CLSID* pPinCategoryOut) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    WritePlatformFilterData(this);
    struct Match {
      DWORD merit;
      CLSID clsid;
      std::u16string key, display;
    };
    std::vector<Match> matches;
    std::vector<CLSID> categories{CLSID_LegacyAmFilterCategory};
    for (const auto& sub : reg::SubKeys(CategoryKey(CLSID_ActiveMovieCategories))) {
      if (auto g = plat::ParseGuid(sub); g && *g != CLSID_LegacyAmFilterCategory) categories.push_back(*g);
    }
    const bool exact = bExactMatch != FALSE;
    for (const CLSID& cat : categories) {
      std::u16string base = CategoryKey(cat);
      for (const auto& inst : reg::SubKeys(base)) {
        std::u16string key = base + u"\\" + inst;
        auto data = reg::GetBinary(key, u"FilterData");
        auto clsidText = reg::GetString(key, u"CLSID");
        FilterData fd;
        if (!data || !clsidText || !Parse(*data, &fd)) continue;
        auto clsid = plat::ParseGuid(*clsidText);
        if (!clsid || fd.merit < dwMerit) continue;
        if (bInputNeeded || cInputTypes || bRender) {
          bool found = std::any_of(fd.pins.begin(), fd.pins.end(), [&](const PinData& p) {
            return PinMatches(p, false, cInputTypes, pInputTypes, pMedIn, pPinCategoryIn, exact) &&
                   (!bRender || (p.flags & REG_PINFLAG_B_RENDERER));
          });
          if (!found) continue;
        }
        if (bOutputNeeded || cOutputTypes) {
          bool found = std::any_of(fd.pins.begin(), fd.pins.end(), [&](const PinData& p) {
            return PinMatches(p, true, cOutputTypes, pOutputTypes, pMedOut, pPinCategoryOut, exact);
          });
          if (!found) continue;
        }
        if (std::any_of(matches.begin(), matches.end(), [&](const Match& m) { return m.clsid == *clsid; }))
          continue;
        matches.push_back(Match{fd.merit, *clsid, key, u"@device:sw:" + plat::FormatGuidW(cat) + u"\\" + inst});
      }
    }
    std::stable_sort(matches.begin(), matches.end(),
                     [](const Match& a, const Match& b) { return a.merit > b.merit; });
    std::vector<IMoniker*> monikers;
    for (auto& m : matches) {
      IMoniker* mon = nullptr;
      if (SUCCEEDED(CreateEntryMoniker(m.key, m.display, &mon))) monikers.push_back(mon);
    }
    return CreateMonikerEnum(std::move(monikers), ppEnum);
  }
};

}  // namespace

namespace {
std::mutex& PlatformFilterMutex() {
  static std::mutex m;
  return m;
}
std::vector<const AMOVIESETUP_FILTER*>& PlatformFilters() {
  static std::vector<const AMOVIESETUP_FILTER*> v;
  return v;
}

void WritePlatformFilterData(IFilterMapper2* mapper) {
  std::lock_guard<std::mutex> g(PlatformFilterMutex());
  for (const AMOVIESETUP_FILTER* f : PlatformFilters()) {
    if (reg::Exists(CategoryKey(CLSID_LegacyAmFilterCategory) + u"\\" + plat::FormatGuidW(*f->clsID))) continue;
    AMovieSetupRegisterFilter2(f, mapper, TRUE);
  }
}
}  // namespace

void AddPlatformFilterData(const AMOVIESETUP_FILTER* setup) {
  std::lock_guard<std::mutex> g(PlatformFilterMutex());
  PlatformFilters().push_back(setup);
}

CUnknown* CreateFilterMapper(LPUNKNOWN outer, HRESULT* phr) {
  auto* m = new (std::nothrow) CFilterMapper(outer, phr);
  if (!m) *phr = E_OUTOFMEMORY;
  return m;
}

}  // namespace plat::dshow
