// The minidriver's property tables, enforced before a property request reaches it: the set and
// the item must be in the table, the item must support the operation, and the buffers must
// hold the item's minimum sizes. Basic-support and default-value queries are answered here
// from the item's value description; the minidriver never sees them.
#include <cstring>

#include "platform/ks/internal.h"

namespace plat::ks::port {
namespace {

const KSPROPERTY_ITEM* FindItem(const KSPROPERTY_SET& set, ULONG id) {
  if (!set.PropertyItem) return nullptr;
  for (ULONG i = 0; i < set.PropertiesCount; ++i)
    if (set.PropertyItem[i].PropertyId == id) return &set.PropertyItem[i];
  return nullptr;
}

ULONG AccessFlags(const KSPROPERTY_ITEM& item) {
  ULONG flags = KSPROPERTY_TYPE_BASICSUPPORT;
  if (item.GetSupported) flags |= KSPROPERTY_TYPE_GET;
  if (item.SetSupported) flags |= KSPROPERTY_TYPE_SET;
  return flags;
}

bool Wanted(const KSPROPERTY_MEMBERSLIST& list, bool defaultsOnly) {
  return !defaultsOnly || (list.MembersHeader.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT);
}

// A KSPROPERTY_DESCRIPTION followed by each members list (its header, then its members): all
// of the item's lists, or only those flagged default. A data buffer of one ULONG gets the access
// flags alone; an empty one, the size the description needs (STATUS_BUFFER_OVERFLOW); one that
// holds the description but not the lists, the description alone.
PropertyCheck Describe(const KSPROPERTY_ITEM& item, bool defaultsOnly, void* data,
                       ULONG dataSize) {
  PropertyCheck c;
  const KSPROPERTY_VALUES* values = item.Values;
  const ULONG listCount = values && values->MembersList ? values->MembersListCount : 0;
  ULONGLONG size = sizeof(KSPROPERTY_DESCRIPTION);
  ULONG lists = 0;
  for (ULONG i = 0; i < listCount; ++i) {
    const KSPROPERTY_MEMBERSLIST& l = values->MembersList[i];
    if (!Wanted(l, defaultsOnly)) continue;
    size += sizeof(KSPROPERTY_MEMBERSHEADER) + ULONGLONG{l.MembersHeader.MembersSize};
    ++lists;
  }
  if (size > 0xFFFFFFFFull) {  // a table no buffer can describe
    c.Status = STATUS_INVALID_DEVICE_REQUEST;
    return c;
  }
  if (defaultsOnly && lists == 0) {
    c.Status = STATUS_NOT_FOUND;
    return c;
  }
  if (!defaultsOnly && dataSize == sizeof(ULONG)) {
    const ULONG flags = AccessFlags(item);
    std::memcpy(data, &flags, sizeof flags);
    c.Status = STATUS_SUCCESS;
    c.Information = sizeof flags;
    return c;
  }
  if (dataSize == 0) {
    c.Status = STATUS_BUFFER_OVERFLOW;
    c.Information = static_cast<ULONG>(size);
    return c;
  }
  if (dataSize < sizeof(KSPROPERTY_DESCRIPTION)) {
    c.Status = STATUS_BUFFER_TOO_SMALL;
    return c;
  }
  KSPROPERTY_DESCRIPTION d{};
  d.AccessFlags = AccessFlags(item);
  d.DescriptionSize = static_cast<ULONG>(size);
  if (values) d.PropTypeSet = values->PropTypeSet;
  d.MembersListCount = lists;
  auto* out = static_cast<unsigned char*>(data);
  std::memcpy(out, &d, sizeof d);
  c.Status = STATUS_SUCCESS;
  c.Information = sizeof d;
  if (dataSize < size) return c;
  SIZE_T at = sizeof d;
  for (ULONG i = 0; i < listCount; ++i) {
    const KSPROPERTY_MEMBERSLIST& l = values->MembersList[i];
    if (!Wanted(l, defaultsOnly)) continue;
    std::memcpy(out + at, &l.MembersHeader, sizeof l.MembersHeader);
    at += sizeof l.MembersHeader;
    const ULONG n = l.MembersHeader.MembersSize;
    if (l.Members)
      std::memcpy(out + at, l.Members, n);
    else
      std::memset(out + at, 0, n);
    at += n;
  }
  c.Information = static_cast<ULONG>(size);
  return c;
}

}  // namespace

PropertyCheck CheckProperty(const KSPROPERTY_SET* sets, ULONG count, const KSPROPERTY& property,
                            ULONG propertySize, void* data, ULONG dataSize) {
  PropertyCheck c;
  c.Status = STATUS_NOT_FOUND;
  const KSPROPERTY_SET* set = nullptr;
  for (ULONG i = 0; sets && i < count && !set; ++i) {
    if (sets[i].Set && *sets[i].Set == property.Set) {
      set = &sets[i];
      c.SetIndex = i;
    }
  }
  if (!set) return c;
  // The node bit only says that a node id follows the header; it does not choose the operation.
  const ULONG operation = property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
  if (operation == KSPROPERTY_TYPE_SETSUPPORT) {
    c.Status = STATUS_SUCCESS;
    return c;
  }
  const KSPROPERTY_ITEM* item = FindItem(*set, property.Id);
  if (!item) return c;
  switch (operation) {
    case KSPROPERTY_TYPE_BASICSUPPORT:
      return Describe(*item, false, data, dataSize);
    case KSPROPERTY_TYPE_DEFAULTVALUES:
      return Describe(*item, true, data, dataSize);
    case KSPROPERTY_TYPE_GET:
    case KSPROPERTY_TYPE_SET:
      break;
    default:
      c.Status = STATUS_NOT_SUPPORTED;
      return c;
  }
  // An operation the item does not support is answered as an item that is not there.
  if (!(operation == KSPROPERTY_TYPE_GET ? item->GetSupported : item->SetSupported)) return c;
  if (propertySize < item->MinProperty || dataSize < item->MinData) {
    c.Status = STATUS_BUFFER_TOO_SMALL;
    return c;
  }
  c.Status = STATUS_SUCCESS;
  c.Forward = true;
  c.Get = operation == KSPROPERTY_TYPE_GET;
  return c;
}

}  // namespace plat::ks::port
