// Monikers of registry entries (device interfaces and registered filters) and a moniker list.
#pragma once
#include <string>
#include <vector>

#include "platform/com/objidl.h"

namespace plat::dshow {

// A moniker of the entry at registry key `key`; `displayName` as GetDisplayName gives it.
HRESULT CreateEntryMoniker(const std::u16string& key, const std::u16string& displayName,
                           IMoniker** ppMoniker);
// An enumerator over `monikers` (each reference is taken over).
HRESULT CreateMonikerEnum(std::vector<IMoniker*> monikers, IEnumMoniker** ppEnum);

}  // namespace plat::dshow
