// Building blocks for platform layers that hand out monikers and enumerators of their own.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/com/objidl.h"

namespace plat::com {

// Creates the object a moniker names, asked for interface `riid`.
using MonikerBinder = std::function<HRESULT(REFIID riid, void** ppv)>;

// A moniker with a display name, an optional property bag (BindToStorage for
// IID_IPropertyBag hands it out) and an optional binder (BindToObject calls it). BindToObject
// first looks in the running-object table for an object registered under an equal name.
// Two such monikers are equal when their display names are equal (case-insensitive).
// `clsid` is what IPersist::GetClassID answers.
HRESULT CreateGenericMoniker(std::u16string displayName, IPropertyBag* bag, MonikerBinder binder,
                             REFCLSID clsid, IMoniker** moniker);

// An enumerator over a fixed list of monikers (each gets a reference of the enumerator's).
HRESULT CreateMonikerEnumerator(const std::vector<IMoniker*>& monikers, IEnumMoniker** enumerator);

}  // namespace plat::com
