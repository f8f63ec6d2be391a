// Property bags: named VARIANT values that an object reads its properties from.
#pragma once
#include "platform/com/oleauto.h"

inline constexpr IID IID_IPropertyBag = MakeGuid("55272A00-42CB-11CE-8135-00AA004BB851");
inline constexpr IID IID_IErrorLog = MakeGuid("3127CA40-446E-11CE-8135-00AA004BB851");

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

struct IErrorLog : IUnknown {
  STDMETHOD(AddError)(LPCOLESTR propertyName, EXCEPINFO* info) PURE;

 protected:
  ~IErrorLog() = default;
};

struct IPropertyBag : IUnknown {
  // Reads `name` into `value`. A `value` of VT_EMPTY takes the stored type; any other type asks
  // for a conversion to it. E_INVALIDARG for a name that is not in the bag.
  STDMETHOD(Read)(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) PURE;
  STDMETHOD(Write)(LPCOLESTR name, VARIANT* value) PURE;

 protected:
  ~IPropertyBag() = default;
};

namespace plat::com {
// A property bag held in memory, safe to use from several threads. Platform layers use it to
// publish an object's properties (a device's "FriendlyName" and "DevicePath").
HRESULT CreateMemoryPropertyBag(IPropertyBag** bag);
}  // namespace plat::com
