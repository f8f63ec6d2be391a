// The filter's pin set. A client (the user-mode proxy above all) learns each pin from it before
// it connects one: how many pins and instances, the direction, the data ranges, the formats the
// minidriver makes of the client's ranges, mediums, interfaces, category and name. Everything
// but the data intersection is answered from the port's copy of the stream information; the
// table below is checked first, as a minidriver's own table would be.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/base/hive.h"
#include "platform/ks/internal.h"

namespace plat::ks::port {
namespace {

constexpr ULONG kPin = sizeof(KSP_PIN);
const KSPROPERTY_ITEM kPinItems[] = {
    {KSPROPERTY_PIN_CINSTANCES, {.GetSupported = TRUE}, kPin, sizeof(KSPIN_CINSTANCES)},
    {KSPROPERTY_PIN_CTYPES, {.GetSupported = TRUE}, sizeof(KSPROPERTY), sizeof(ULONG)},
    {KSPROPERTY_PIN_DATAFLOW, {.GetSupported = TRUE}, kPin, sizeof(ULONG)},
    {KSPROPERTY_PIN_DATARANGES, {.GetSupported = TRUE}, kPin, 0},
    {KSPROPERTY_PIN_DATAINTERSECTION, {.GetSupported = TRUE}, kPin + sizeof(KSMULTIPLE_ITEM), 0},
    {KSPROPERTY_PIN_INTERFACES, {.GetSupported = TRUE}, kPin, 0},
    {KSPROPERTY_PIN_MEDIUMS, {.GetSupported = TRUE}, kPin, 0},
    {KSPROPERTY_PIN_COMMUNICATION, {.GetSupported = TRUE}, kPin, sizeof(ULONG)},
    {KSPROPERTY_PIN_GLOBALCINSTANCES, {.GetSupported = TRUE}, kPin, sizeof(KSPIN_CINSTANCES)},
    {KSPROPERTY_PIN_NECESSARYINSTANCES, {.GetSupported = TRUE}, kPin, sizeof(ULONG)},
    {KSPROPERTY_PIN_CATEGORY, {.GetSupported = TRUE}, kPin, sizeof(GUID)},
    {KSPROPERTY_PIN_NAME, {.GetSupported = TRUE}, kPin, 0},
};
const KSPROPERTY_SET kPinSet = {&KSPROPSETID_Pin, std::size(kPinItems), kPinItems, 0, nullptr};

// Where names of pin names and categories are registered.
constexpr std::u16string_view kMediaCategoriesKey =
    u"Machine\\System\\CurrentControlSet\\Control\\MediaCategories";

ULONG Align(ULONG v) { return (v + KSLIST_ALIGNMENT - 1) / KSLIST_ALIGNMENT * KSLIST_ALIGNMENT; }

struct Answer {
  NTSTATUS Status = STATUS_SUCCESS;
  ULONG Information = 0;
};

Answer Fixed(void* data, const void* value, ULONG size) {
  std::memcpy(data, value, size);
  return {STATUS_SUCCESS, size};
}

// A variable-size answer of `size` bytes that `fill` writes: an empty buffer gets the size
// (STATUS_BUFFER_OVERFLOW), one ULONG gets the size written, a smaller buffer
// STATUS_BUFFER_TOO_SMALL. A list (KSMULTIPLE_ITEM first) also answers its header alone.
template <typename Fill>
Answer Sized(void* data, ULONG dataSize, ULONG size, bool list, Fill fill) {
  if (dataSize == 0) return {STATUS_BUFFER_OVERFLOW, size};
  if (dataSize == sizeof(ULONG) && size != sizeof(ULONG)) return Fixed(data, &size, sizeof size);
  if (dataSize < size) {
    if (list && dataSize == sizeof(KSMULTIPLE_ITEM)) {
      std::vector<unsigned char> all(size);
      fill(all.data());
      return Fixed(data, all.data(), sizeof(KSMULTIPLE_ITEM));
    }
    return {STATUS_BUFFER_TOO_SMALL, 0};
  }
  fill(static_cast<unsigned char*>(data));
  return {STATUS_SUCCESS, size};
}

// A list of fixed-size items.
template <typename T>
Answer List(void* data, ULONG dataSize, const std::vector<T>& items) {
  const auto size = static_cast<ULONG>(sizeof(KSMULTIPLE_ITEM) + items.size() * sizeof(T));
  return Sized(data, dataSize, size, true, [&](unsigned char* out) {
    KSMULTIPLE_ITEM head{size, static_cast<ULONG>(items.size())};
    std::memcpy(out, &head, sizeof head);
    if (!items.empty()) std::memcpy(out + sizeof head, items.data(), items.size() * sizeof(T));
  });
}

Answer DataRanges(const PinRecord& pin, void* data, ULONG dataSize) {
  ULONG size = sizeof(KSMULTIPLE_ITEM);
  for (auto& r : pin.Ranges) size += Align(static_cast<ULONG>(r.size()));
  return Sized(data, dataSize, size, true, [&](unsigned char* out) {
    std::memset(out, 0, size);
    KSMULTIPLE_ITEM head{size, static_cast<ULONG>(pin.Ranges.size())};
    std::memcpy(out, &head, sizeof head);
    ULONG at = sizeof head;
    for (auto& r : pin.Ranges) {
      std::memcpy(out + at, r.data(), r.size());
      at += Align(static_cast<ULONG>(r.size()));
    }
  });
}

std::u16string RegisteredName(const GUID& g) {
  plat::registry::Hive* hive = plat::registry::Current();
  if (!hive || g == GUID_NULL) return {};
  auto v = hive->QueryValue(std::u16string(kMediaCategoriesKey) + u"\\" + plat::FormatGuidW(g),
                            u"Name");
  if (!v || (v->type != plat::registry::REG_SZ && v->type != plat::registry::REG_EXPAND_SZ))
    return {};
  std::u16string s(v->data.size() / sizeof(char16_t), u'\0');
  std::memcpy(s.data(), v->data.data(), s.size() * sizeof(char16_t));
  while (!s.empty() && s.back() == u'\0') s.pop_back();
  return s;
}

// The registered name of the pin's name GUID, else of its category, else the braced text of the
// name GUID (of the category when it has none); zero-terminated UTF-16.
Answer Name(const PinRecord& pin, void* data, ULONG dataSize) {
  std::u16string name = RegisteredName(pin.Name);
  if (name.empty()) name = RegisteredName(pin.Category);
  if (name.empty()) {
    if (pin.Info.Name)
      name = plat::FormatGuidW(pin.Name);
    else if (pin.Info.Category)
      name = plat::FormatGuidW(pin.Category);
    else
      return {STATUS_NOT_FOUND, 0};
  }
  const auto size = static_cast<ULONG>((name.size() + 1) * sizeof(char16_t));
  if (dataSize == 0) return {STATUS_BUFFER_OVERFLOW, size};
  if (dataSize < size) return {STATUS_BUFFER_TOO_SMALL, 0};
  std::memcpy(data, name.c_str(), size);
  return {STATUS_SUCCESS, size};
}

// The data ranges of a KSMULTIPLE_ITEM that follows the KSP_PIN, each copied; empty when the
// list is malformed.
bool CallerRanges(const unsigned char* property, ULONG propertySize,
                  std::vector<std::vector<unsigned char>>* ranges) {
  KSMULTIPLE_ITEM head;
  std::memcpy(&head, property + kPin, sizeof head);
  if (head.Size < sizeof head || head.Size > propertySize - kPin || head.Count == 0) return false;
  const unsigned char* list = property + kPin;
  ULONG at = sizeof head;
  for (ULONG i = 0; i < head.Count; ++i) {
    if (head.Size - at < sizeof(KSDATARANGE)) return false;
    KSDATARANGE r;
    std::memcpy(&r, list + at, sizeof r);
    if (r.FormatSize < sizeof(KSDATARANGE) || r.FormatSize > head.Size - at) return false;
    ranges->emplace_back(list + at, list + at + r.FormatSize);
    at += r.FormatSize;
    if (r.Flags & KSDATARANGE_ATTRIBUTES) {  // the range's attribute list follows it
      at = Align(at);
      if (head.Size < at || head.Size - at < sizeof(KSMULTIPLE_ITEM)) return false;
      KSMULTIPLE_ITEM attributes;
      std::memcpy(&attributes, list + at, sizeof attributes);
      if (attributes.Size < sizeof attributes || attributes.Size > head.Size - at) return false;
      at += attributes.Size;
    }
    if (i + 1 < head.Count) at = Align(at);
  }
  return true;
}

// The minidriver tries each of the caller's ranges in turn with the caller's buffer, until one
// gives a format, or the size of one (a one-ULONG buffer: a size query, whose answer of 0 counts
// as no match), or says the buffer is too small. None: STATUS_NO_MATCH.
Answer Intersect(Adapter* a, ULONG pinId, const unsigned char* property, ULONG propertySize,
                 void* data, ULONG dataSize) {
  std::vector<std::vector<unsigned char>> ranges;
  if (!CallerRanges(property, propertySize, &ranges)) return {STATUS_INVALID_PARAMETER, 0};
  for (auto& range : ranges) {
    STREAM_DATA_INTERSECT_INFO info{pinId, reinterpret_cast<PKSDATARANGE>(range.data()), data,
                                    dataSize};
    SrbCommandData d{};
    d.IntersectInfo = &info;
    SyncResult r = SendDeviceRequest(a, SRB_GET_DATA_INTERSECTION, d);
    if (r.Status == STATUS_BUFFER_OVERFLOW || r.Status == STATUS_BUFFER_TOO_SMALL)
      return {r.Status, r.Information};
    if (!NT_SUCCESS(r.Status)) continue;
    if (dataSize == sizeof(ULONG)) {
      ULONG size = 0;
      std::memcpy(&size, data, sizeof size);
      if (size == 0) continue;
    }
    return {r.Status, std::min(r.Information, dataSize)};
  }
  return {STATUS_NO_MATCH, 0};
}

Answer AnswerPin(Adapter* a, const KSPROPERTY& header, const unsigned char* property,
               ULONG propertySize, void* data, ULONG dataSize) {
  if (header.Id == KSPROPERTY_PIN_CTYPES) {
    std::lock_guard<std::mutex> g(PortLock());
    const auto n = static_cast<ULONG>(a->Streams.size());
    return Fixed(data, &n, sizeof n);
  }
  KSP_PIN pinRequest;
  std::memcpy(&pinRequest, property, sizeof pinRequest);
  const ULONG id = pinRequest.PinId;
  if (header.Id == KSPROPERTY_PIN_DATAINTERSECTION) {
    {
      std::lock_guard<std::mutex> g(PortLock());
      if (id >= a->Streams.size()) return {STATUS_INVALID_PARAMETER, 0};
    }
    return Intersect(a, id, property, propertySize, data, dataSize);
  }
  // The copies do not change while the adapter is started.
  std::lock_guard<std::mutex> g(PortLock());
  if (id >= a->Streams.size()) return {STATUS_INVALID_PARAMETER, 0};
  const PinRecord& pin = *a->Streams[id];
  switch (header.Id) {
    case KSPROPERTY_PIN_CINSTANCES:
    case KSPROPERTY_PIN_GLOBALCINSTANCES: {
      KSPIN_CINSTANCES c{pin.Info.NumberOfPossibleInstances, pin.Instances};
      return Fixed(data, &c, sizeof c);
    }
    case KSPROPERTY_PIN_NECESSARYINSTANCES: {
      const ULONG none = 0;
      return Fixed(data, &none, sizeof none);
    }
    case KSPROPERTY_PIN_DATAFLOW: {
      const auto flow = static_cast<ULONG>(pin.Info.DataFlow);
      return Fixed(data, &flow, sizeof flow);
    }
    case KSPROPERTY_PIN_COMMUNICATION: {
      // The port's pins are sinks that clients connect to; a bridge stream is a bridge.
      const ULONG c = pin.Info.BridgeStream ? KSPIN_COMMUNICATION_BRIDGE : KSPIN_COMMUNICATION_SINK;
      return Fixed(data, &c, sizeof c);
    }
    case KSPROPERTY_PIN_CATEGORY:
      if (!pin.Info.Category) return {STATUS_NOT_FOUND, 0};
      return Fixed(data, &pin.Category, sizeof pin.Category);
    case KSPROPERTY_PIN_NAME:
      return Name(pin, data, dataSize);
    case KSPROPERTY_PIN_DATARANGES:
      return DataRanges(pin, data, dataSize);
    case KSPROPERTY_PIN_MEDIUMS: {
      // A pin that reports no medium carries the standard one.
      if (!pin.Mediums.empty()) return List(data, dataSize, pin.Mediums);
      return List(data, dataSize, std::vector<KSPIN_MEDIUM>{{KSMEDIUMSETID_Standard, 0, 0}});
    }
    case KSPROPERTY_PIN_INTERFACES:
      return List(data, dataSize, std::vector<KSPIN_INTERFACE>{
                                      {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0}});
    default:
      return {STATUS_NOT_FOUND, 0};
  }
}

template <typename T>
void CopyArray(const T* from, ULONG count, std::vector<T>* to) {
  if (from && count) to->assign(from, from + count);
}

// A table of sets and each set's items; the copied sets point at the copied items.
template <typename Set, typename Item>
void CopySets(const Set* from, ULONG count, ULONG Set::*itemCount, const Item* Set::*itemArray,
              std::vector<Set>* sets, std::vector<std::vector<Item>>* items) {
  CopyArray(from, count, sets);
  items->resize(sets->size());
  for (std::size_t i = 0; i < sets->size(); ++i) {
    Set& set = (*sets)[i];
    CopyArray(set.*itemArray, set.*itemCount, &(*items)[i]);
    set.*itemCount = static_cast<ULONG>((*items)[i].size());
    set.*itemArray = (*items)[i].empty() ? nullptr : (*items)[i].data();
  }
}

}  // namespace

std::unique_ptr<PinRecord> CopyPin(const HW_STREAM_INFORMATION& info) {
  auto p = std::make_unique<PinRecord>();
  p->Info = info;
  for (ULONG i = 0; info.StreamFormatsArray && i < info.NumberOfFormatArrayEntries; ++i) {
    const KSDATARANGE* r = info.StreamFormatsArray[i];
    if (!r) continue;
    const ULONG size = std::max<ULONG>(r->FormatSize, sizeof(KSDATARANGE));
    auto bytes = reinterpret_cast<const unsigned char*>(r);
    p->Ranges.emplace_back(bytes, bytes + size);
    // The copy says how many bytes it really has.
    reinterpret_cast<KSDATARANGE*>(p->Ranges.back().data())->FormatSize = size;
  }
  for (auto& r : p->Ranges) p->RangePointers.push_back(reinterpret_cast<PKSDATAFORMAT>(r.data()));
  p->Info.NumberOfFormatArrayEntries = static_cast<ULONG>(p->RangePointers.size());
  p->Info.StreamFormatsArray = p->RangePointers.empty() ? nullptr : p->RangePointers.data();

  if (info.Category) p->Category = *info.Category;
  if (info.Name) p->Name = *info.Name;
  p->Info.Category = info.Category ? &p->Category : nullptr;
  p->Info.Name = info.Name ? &p->Name : nullptr;

  CopyArray(info.Mediums, info.MediumsCount, &p->Mediums);
  p->Info.MediumsCount = static_cast<ULONG>(p->Mediums.size());
  p->Info.Mediums = p->Mediums.empty() ? nullptr : p->Mediums.data();

  CopySets(info.StreamPropertiesArray, info.NumStreamPropArrayEntries,
           &KSPROPERTY_SET::PropertiesCount, &KSPROPERTY_SET::PropertyItem, &p->PropertySets,
           &p->PropertyItems);
  for (KSPROPERTY_SET& set : p->PropertySets) {
    set.FastIoCount = 0;
    set.FastIoTable = nullptr;
  }
  p->Info.NumStreamPropArrayEntries = static_cast<ULONG>(p->PropertySets.size());
  p->Info.StreamPropertiesArray = p->PropertySets.empty() ? nullptr : p->PropertySets.data();

  CopySets(info.StreamEventsArray, info.NumStreamEventArrayEntries, &KSEVENT_SET::EventsCount,
           &KSEVENT_SET::EventItem, &p->EventSets, &p->EventItems);
  p->Info.NumStreamEventArrayEntries = static_cast<ULONG>(p->EventSets.size());
  p->Info.StreamEventsArray = p->EventSets.empty() ? nullptr : p->EventSets.data();
  return p;
}

NTSTATUS PinProperty(Adapter* a, PIRP irp, KSPROPERTY* property, ULONG propertySize, void* data,
                     ULONG dataSize) {
  const KSPROPERTY header = *property;
  PropertyCheck check = CheckProperty(&kPinSet, 1, header, propertySize, data, dataSize);
  if (!check.Forward) return CompleteIrp(irp, check.Status, check.Information);
  Answer answer = AnswerPin(a, header, reinterpret_cast<const unsigned char*>(property),
                          propertySize, data, dataSize);
  return CompleteIrp(irp, answer.Status, answer.Information);
}

}  // namespace plat::ks::port
