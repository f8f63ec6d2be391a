// IAMVideoProcAmp over the video proc-amp property set. Values and flags are gets and sets of
// the item; the range, stepping and default come from the item's value description (a
// basic-support query), the capabilities from a get.
#include <cstring>
#include <vector>

#include "platform/dshow/axextend.h"
#include "platform/ks/client.h"
#include "platform/ksproxy/property_set.h"
#include "platform/ksproxy/std_object.h"
#include "platform/win32/ntstatus.h"

namespace plat::ksproxy {
namespace {

// What a value description says of a LONG item.
struct ValueRange {
  // The two flags tell a value that was found from the zeros the structure starts with. GetRange
  // needs both to be true.
  bool HasRange = false;
  KSPROPERTY_STEPPING_LONG Range{};
  bool HasDefault = false;
  LONG Default = 0;
};

// Reads the members lists that follow a KSPROPERTY_DESCRIPTION of `size` bytes.
ValueRange ParseDescription(const unsigned char* data, ULONG size) {
  // The caller must supply at least a whole KSPROPERTY_DESCRIPTION, as Describe does; the copy
  // below does not check. Structures are copied out with memcpy because the byte buffer promises
  // no alignment for them.
  ValueRange r;
  KSPROPERTY_DESCRIPTION d;
  std::memcpy(&d, data, sizeof d);
  // The offset never passes size, since each advance follows a check of what is left, so size - at
  // cannot wrap. With a 40-byte description, 16-byte headers, a 16-byte stepped range and a 4-byte
  // default, it runs 40, 56, 72, 88, 92.
  ULONG at = sizeof d;
  for (ULONG i = 0; i < d.MembersListCount; ++i) {
    KSPROPERTY_MEMBERSHEADER h;
    // The list count comes from the driver, so a count larger than the data ends here, keeping
    // what was found so far.
    if (size - at < sizeof h) break;
    std::memcpy(&h, data + at, sizeof h);
    at += sizeof h;
    if (size - at < h.MembersSize) break;
    const unsigned char* members = data + at;
    // Moving on before the list is interpreted lets lists of other kinds be skipped without losing
    // the place of the next header.
    at += h.MembersSize;
    if (h.MembersCount == 0) continue;
    if (h.MembersFlags == KSPROPERTY_MEMBER_STEPPEDRANGES &&
        h.MembersSize >= sizeof(KSPROPERTY_STEPPING_LONG)) {
      // Only the first member is read, and a later range list overwrites an earlier one.
      std::memcpy(&r.Range, members, sizeof r.Range);
      r.HasRange = true;
    } else if (h.MembersFlags == KSPROPERTY_MEMBER_RANGES &&
               h.MembersSize >= sizeof(KSPROPERTY_BOUNDS_LONG)) {
      std::memcpy(&r.Range.Bounds, members, sizeof r.Range.Bounds);
      // A plain range states no stepping, so every whole value in it counts as a step.
      r.Range.SteppingDelta = 1;
      r.HasRange = true;
    } else if (h.MembersFlags == KSPROPERTY_MEMBER_VALUES &&
               (h.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT) && h.MembersSize >= sizeof(LONG)) {
      std::memcpy(&r.Default, members, sizeof r.Default);
      r.HasDefault = true;
    }
  }
  return r;
}

// Get and Set go through the property set, while GetRange also needs Describe, which asks the
// driver filter directly. The property number is used unchanged as the item id.
class CVideoProcAmp final : public CStandardInterface<IAMVideoProcAmp, IID_IAMVideoProcAmp> {
 public:
  CVideoProcAmp(IUnknown* outer, IKsPropertySet* props)
      : CStandardInterface("Video proc-amp control", outer, props, PROPSETID_VIDCAP_VIDEOPROCAMP) {}

  STDMETHODIMP GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                        LONG* caps) override {
    if (min == nullptr || max == nullptr || step == nullptr || defaultValue == nullptr ||
        caps == nullptr)
      return E_POINTER;
    ValueRange range;
    // The description comes first and the capabilities second; the five outputs are written only
    // when both have succeeded.
    HRESULT hr = Describe(property, &range);
    if (FAILED(hr)) return hr;
    if (!range.HasRange || !range.HasDefault) return E_PROP_ID_UNSUPPORTED;
    KSPROPERTY_VIDEOPROCAMP_S record{};
    hr = GetRecord(static_cast<ULONG>(property), &record);
    if (FAILED(hr)) return hr;
    *min = range.Range.Bounds.SignedMinimum;
    *max = range.Range.Bounds.SignedMaximum;
    *step = static_cast<LONG>(range.Range.SteppingDelta);
    *defaultValue = range.Default;
    *caps = static_cast<LONG>(record.Capabilities);
    return S_OK;
  }

  STDMETHODIMP Set(LONG property, LONG value, LONG flags) override {
    KSPROPERTY_VIDEOPROCAMP_S record{};
    record.Value = value;
    record.Flags = static_cast<ULONG>(flags);
    return SetRecord(static_cast<ULONG>(property), &record);
  }

  STDMETHODIMP Get(LONG property, LONG* value, LONG* flags) override {
    if (value == nullptr || flags == nullptr) return E_POINTER;
    KSPROPERTY_VIDEOPROCAMP_S record{};
    const HRESULT hr = GetRecord(static_cast<ULONG>(property), &record);
    if (FAILED(hr)) return hr;
    *value = record.Value;
    *flags = static_cast<LONG>(record.Flags);
    return S_OK;
  }

 private:
  // The item's value description: its size first, then the description itself.
  HRESULT Describe(LONG property, ValueRange* range) {
    KSPROPERTY_VIDEOPROCAMP_S request{};
    // The header is filled in by hand because GetRecord and SetRecord can mark a request only as a
    // get or a set.
    request.Property = {PropertySet(), static_cast<ULONG>(property), KSPROPERTY_TYPE_BASICSUPPORT};
    ULONG size = 0;
    HRESULT hr = BasicSupport(&request.Property, sizeof request, nullptr, 0, &size);
    // The size query has no buffer, so an error that still reports a size is the expected answer.
    // Only an error without a size ends the attempt.
    if (FAILED(hr) && size == 0) return hr;
    if (size < sizeof(KSPROPERTY_DESCRIPTION)) return E_UNEXPECTED;
    std::vector<unsigned char> data(size);
    ULONG returned = 0;
    hr = BasicSupport(&request.Property, sizeof request, data.data(), size, &returned);
    if (FAILED(hr)) return hr;
    // The second answer may be shorter than the first, so it is checked again; a length above size
    // would send the parser past the end of the vector.
    if (returned < sizeof(KSPROPERTY_DESCRIPTION) || returned > size) return E_UNEXPECTED;
    *range = ParseDescription(data.data(), returned);
    return S_OK;
  }

  // IKsPropertySet carries gets and sets only: a basic-support query goes to the driver filter
  // behind the proxy's own property set.
  HRESULT BasicSupport(KSPROPERTY* request, ULONG size, void* data, ULONG cbData,
                       ULONG* returned) {
    // With any other implementation of IKsPropertySet the cast gives null: GetRange then fails
    // with E_NOTIMPL, while Get and Set still work.
    auto* own = dynamic_cast<CKsPropertySet*>(Props());
    if (own == nullptr) return E_NOTIMPL;
    const plat::ks::FilterPtr filter = own->Filter();
    if (filter == nullptr) return HResultFromNtStatus(STATUS_DEVICE_NOT_CONNECTED);
    return HResultFromNtStatus(
        plat::ks::PropertyRequest(*filter, request, size, data, cbData, returned));
  }
};

}  // namespace

// The object stores props as passed in, and BasicSupport later relies on its concrete type.
HRESULT CreateVideoProcAmp(IUnknown* outer, IKsPropertySet* props, IUnknown** inner) {
  return CreateAggregated<CVideoProcAmp>(outer, props, inner);
}

}  // namespace plat::ksproxy
