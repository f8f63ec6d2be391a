// The property page of the test filter library's filter: the value it edits and the page's
// resources.
#pragma once
#include "platform/com/unknwn.h"

inline constexpr CLSID CLSID_ModulePage = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0B05");
// A page the filter lists that no module serves.
inline constexpr CLSID CLSID_ModuleMissingPage = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0B06");
inline constexpr IID IID_IModuleValue = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0B07");

// The filter's one setting; values above kModuleValueMax are refused.
inline constexpr LONG kModuleValueMax = 1000;
struct IModuleValue : IUnknown {
  STDMETHOD(GetValue)(LONG* value) PURE;
  STDMETHOD(SetValue)(LONG value) PURE;

 protected:
  ~IModuleValue() = default;
};

constexpr int IDS_MODULE_PAGE = 100;
constexpr int IDD_MODULE_PAGE = 200;
constexpr int IDC_MODULE_VALUE = 1001;
