// The filter mapper (CLSID_FilterMapper2): filter registrations in the registry (see devenum.h
// for the keys) and their search by media type and merit for intelligent connect.
//
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/dshow/builtin.h"
#include "platform/dshow/capgraph.h"
#include "platform/dshow/devmon.h"
#include "platform/dshow/filterdata.h"
#include "platform/dshow/regutil.h"
#include "platform/dshow/strmif.h"

namespace plat::dshow {
namespace {

using filterdata::FilterData;
using filterdata::Parse;
using filterdata::PinData;
using filterdata::Serialize;

// Keeps filter registrations as registry keys, one per instance under a category, and searches
// them by merit, pin direction, type, medium and pin category. RegisterFilter flattens either
// version of the caller's record into FilterData and stores it as a binary value;
// EnumMatchingFilters parses it back, tests the pins and returns monikers sorted by merit.
// Platform filters queued by AddPlatformFilterData reach the registry when a search begins, so
// both kinds are found through the same keys.
FilterData FromRegFilter(const REGFILTER2& rf) {
  FilterData fd;
  fd.merit = rf.dwMerit;
  // Version 1 describes a pin with separate booleans, folded here into the flag bits that version
  // 2 carries ready-made; instances, mediums and category keep their defaults. The other branch
  // takes any version but 1, which is why RegisterFilter checks the number first.
  if (rf.dwVersion == 1) {
    for (ULONG i = 0; i < rf.cPins; ++i) {
      const REGFILTERPINS& src = rf.rgPins[i];
      PinData p;
      p.flags = (src.bZero ? REG_PINFLAG_B_ZERO : 0) | (src.bRendered ? REG_PINFLAG_B_RENDERER : 0) |
                (src.bMany ? REG_PINFLAG_B_MANY : 0) | (src.bOutput ? REG_PINFLAG_B_OUTPUT : 0);
      for (UINT t = 0; t < src.nMediaTypes; ++t) {
        const REGPINTYPES& ty = src.lpMediaType[t];
        // A null type pointer becomes GUID_NULL, which GuidMatches treats as a wildcard in an
        // inexact search.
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
      for (UINT m = 0; m < src.nMediums; ++m)
        p.mediums.push_back({src.lpMedium[m].clsMedium, src.lpMedium[m].dw1, src.lpMedium[m].dw2});
      if (src.clsPinCategory) {
        p.hasCategory = true;
        p.category = *src.clsPinCategory;
      }
      fd.pins.push_back(std::move(p));
    }
  }
  return fd;
}

// The order of the tests matters: a wanted GUID_NULL accepts anything even when exact is set,
// while a registered GUID_NULL accepts a specific wanted type only when exact is not set.
bool GuidMatches(const GUID& registered, const GUID& wanted, bool exact) {
  if (wanted == GUID_NULL) return true;
  if (registered == GUID_NULL) return !exact;
  return registered == wanted;
}

// cTypes counts major/minor pairs, so types holds twice as many GUIDs: with cTypes 2, the second
// pair is types[2] and types[3]. One wanted pair matching one registered pair is enough. A pin
// registered without types fails once a pair is asked for, even a pair of GUID_NULLs.
bool PinMatches(const PinData& p, bool output, DWORD cTypes, const GUID* types,
                const REGPINMEDIUM* medium, const CLSID* category, bool exact) {
  if (((p.flags & REG_PINFLAG_B_OUTPUT) != 0) != output) return false;
  if (category && (!p.hasCategory || p.category != *category)) return false;
  if (medium && std::none_of(p.mediums.begin(), p.mediums.end(), [&](const filterdata::PinMedium& m) {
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

  // The category is itself an instance under CLSID_ActiveMovieCategories, where
  // EnumMatchingFilters discovers it. The merit written here plays no part in that search. A
  // failed write leaves the earlier values in place.
  STDMETHODIMP CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) override {
    std::u16string key = CategoryKey(CLSID_ActiveMovieCategories) + u"\\" + plat::FormatGuidW(category);
    bool ok = reg::SetString(key, u"FriendlyName", description ? description : u"") &&
              reg::SetString(key, u"CLSID", plat::FormatGuidW(category)) &&
              reg::SetDword(key, u"Merit", merit);
    return ok ? S_OK : E_UNEXPECTED;
  }

  STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                REFCLSID filter) override {
    // The defaults mirror those of RegisterFilter, so a filter registered with its own szInstance
    // must be removed with the same string.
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
    // The merit is stored twice, but EnumMatchingFilters reads the copy inside FilterData, so
    // editing the Merit value alone doesn't change the search.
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
    // This has to come before the key scan, or platform filters not yet in the registry would be
    // missed.
    WritePlatformFilterData(this);
    struct Match {
      DWORD merit;
      CLSID clsid;
      std::u16string key, display;
    };
    std::vector<Match> matches;
    // The legacy category goes in first and is skipped in the loop below, so it is searched even
    // when no category is registered, and isn't scanned twice.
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
          // A single pin has to meet all the conditions: one input pin of the right type and
          // another flagged as renderer don't add up to a match.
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
        // A CLSID registered in several categories or instances is listed once, with the merit and
        // key of the entry found first.
        if (std::any_of(matches.begin(), matches.end(), [&](const Match& m) { return m.clsid == *clsid; }))
          continue;
        matches.push_back(Match{fd.merit, *clsid, key, u"@device:sw:" + plat::FormatGuidW(cat) + u"\\" + inst});
      }
    }
    // The sort is stable, so equal merits keep their order of discovery: A 5, B 8, C 5 becomes B,
    // A, C.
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
// Built on first use, so that AddPlatformFilterData also works from static initializers in other
// source files.
std::mutex& PlatformFilterMutex() {
  static std::mutex m;
  return m;
}
std::vector<const AMOVIESETUP_FILTER*>& PlatformFilters() {
  static std::vector<const AMOVIESETUP_FILTER*> v;
  return v;
}

// The mutex is held across the registrations and isn't recursive, so the mapper's RegisterFilter
// must not take it.
void WritePlatformFilterData(IFilterMapper2* mapper) {
  std::lock_guard<std::mutex> g(PlatformFilterMutex());
  for (const AMOVIESETUP_FILTER* f : PlatformFilters()) {
    // An existing key is kept as it is, with the merit it holds; one removed by UnregisterFilter
    // is written again at the next search.
    if (reg::Exists(CategoryKey(CLSID_LegacyAmFilterCategory) + u"\\" + plat::FormatGuidW(*f->clsID))) continue;
    AMovieSetupRegisterFilter2(f, mapper, TRUE);
  }
}
}  // namespace

// The pointer is stored, not a copy, and is read again at each search, so the record and its clsID
// must stay valid for as long as searches can run.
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
