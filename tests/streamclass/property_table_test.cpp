// The port enforces the minidriver's property tables: what the table does not allow never
// reaches the minidriver, and basic-support and default-value queries are answered from the
// items' value descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/streamclass/started.h"

namespace {

using fake::S;
namespace ks = plat::ks;

// FormatSize covers only the header itself, so no format block follows it. The stream test opens
// streams 0 and 1 with this one format.
const KSDATAFORMAT kFormat = {sizeof(KSDATAFORMAT), 0, 0, 0, GUID_NULL, GUID_NULL,
                              KSDATAFORMAT_SPECIFIER_NONE};
// Belongs to no table, so a get and a set-support query for it both expect STATUS_NOT_FOUND.
const GUID kUnknownSet = MakeGuid("3E4F5061-7C8D-4E9F-A0B1-D2E3F4051627");
// The bare request header. Cases add to it to probe the ranged item's minimum: kProp + 4 is
// enough, kProp + 3 misses it by one byte.
constexpr ULONG kProp = sizeof(KSPROPERTY);
constexpr ULONG kBasic = KSPROPERTY_TYPE_BASICSUPPORT;
constexpr ULONG kDefaults = KSPROPERTY_TYPE_DEFAULTVALUES;
constexpr ULONG kGetSet = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
// What the ranged item's description holds: the description, the stepped range, the default.
constexpr ULONG kRangedDescription = sizeof(KSPROPERTY_DESCRIPTION) +
                                     sizeof(KSPROPERTY_MEMBERSHEADER) +
                                     sizeof(KSPROPERTY_STEPPING_LONG) +
                                     sizeof(KSPROPERTY_MEMBERSHEADER) + sizeof(LONG);
// Smaller than kRangedDescription by one members header and one stepping entry, because the
// stepped range is not a default and is left out of this answer.
constexpr ULONG kRangedDefaults =
    sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) + sizeof(LONG);
// Not zero, so that a port which clears a buffer it should leave alone is caught as well.
constexpr unsigned char kFill = 0xCC;

// Send primes Status with STATUS_PENDING and Returned with 0xFFFFFFFF, so an expected 0 in
// Returned proves that the call wrote it.
struct Reply {
  NTSTATUS Status;
  ULONG Returned;
  std::vector<unsigned char> Data;  // the whole buffer, beyond dataSize too
};

// A request with a property buffer of `propSize` bytes (the header, then zeros) and a data
// buffer of `dataSize` bytes inside a larger one filled with kFill.
Reply Send(const std::function<NTSTATUS(KSPROPERTY*, ULONG, void*, ULONG, ULONG*)>& send,
           const GUID& set, ULONG id, ULONG flags, ULONG propSize, ULONG dataSize) {
  // Never smaller than the header, so the copy below stays in bounds even for a short propSize.
  // The callee is still told the caller's propSize.
  std::vector<unsigned char> prop(std::max(propSize, kProp), 0);
  KSPROPERTY header{set, id, flags};
  std::memcpy(prop.data(), &header, sizeof header);
  // The 64 extra bytes are a guard zone: a request with dataSize 4 gets 68 bytes, and a write past
  // the fourth shows up as a byte that is no longer kFill.
  Reply r{STATUS_PENDING, 0xFFFFFFFF, std::vector<unsigned char>(dataSize + 64, kFill)};
  // A dataSize of 0 passes a null pointer, which is the form of a size query. Data still exists
  // then, so UntouchedFrom works on such a reply too.
  r.Status = send(reinterpret_cast<KSPROPERTY*>(prop.data()), propSize,
                  dataSize ? r.Data.data() : nullptr, dataSize, &r.Returned);
  return r;
}

// Copies the bytes out because an offset into the byte buffer need not be aligned for T. Nothing
// checks the range: offset + sizeof(T) must stay within dataSize + 64.
template <class T>
T At(const Reply& r, std::size_t offset) {
  T v;
  std::memcpy(&v, r.Data.data() + offset, sizeof v);
  return v;
}

// Checks up to the end of the guard zone, not just to dataSize. The offset must not exceed
// Data.size().
bool UntouchedFrom(const Reply& r, std::size_t offset) {
  return std::all_of(r.Data.begin() + static_cast<std::ptrdiff_t>(offset), r.Data.end(),
                     [](unsigned char b) { return b == kFill; });
}

// Device and OnStream send the same kind of request through the port's two entry points, so one
// set of checks serves both tables. PropertySrbs then tells whether the port answered by itself or
// passed the request down.
class PropertyTable : public rig::StartedFilter {
 protected:
  Reply Device(const GUID& set, ULONG id, ULONG flags, ULONG propSize, ULONG dataSize) {
    return Send(
        [&](KSPROPERTY* p, ULONG ps, void* d, ULONG ds, ULONG* ret) {
          return ks::PropertyRequest(*filter_, p, ps, d, ds, ret);
        },
        set, id, flags, propSize, dataSize);
  }
  // Dereferences stream_, so a test must open a stream before calling this.
  Reply OnStream(const GUID& set, ULONG id, ULONG flags, ULONG propSize, ULONG dataSize) {
    return Send(
        [&](KSPROPERTY* p, ULONG ps, void* d, ULONG ds, ULONG* ret) {
          return ks::StreamPropertyRequest(*stream_, p, ps, d, ds, ret);
        },
        set, id, flags, propSize, dataSize);
  }
  // Property SRBs the minidriver has seen.
  std::size_t PropertySrbs() {
    // Gets and sets for device and stream are counted together. Tests compare the count before and
    // after a request, so SRBs from earlier steps do not matter.
    auto v = fake::Commands();
    return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](SRB_COMMAND c) {
      return c == SRB_GET_DEVICE_PROPERTY || c == SRB_SET_DEVICE_PROPERTY ||
             c == SRB_GET_STREAM_PROPERTY || c == SRB_SET_STREAM_PROPERTY;
    }));
  }
};

// One request that must be refused, with the status expected for it. What labels the case in a
// failure message.
struct Refusal {
  const char* What;
  const GUID* Set;
  ULONG Id, Flags, PropSize, DataSize;
  NTSTATUS Status;
};

// The status tells which check refused the request: STATUS_NOT_FOUND for the set, the item or the
// direction, STATUS_BUFFER_TOO_SMALL for either size, and STATUS_NOT_SUPPORTED for flags that do
// not name exactly one known operation.
TEST_F(PropertyTable, DeviceRequestsTheTableDoesNotAllowNeverReachTheMinidriver) {
  // The size cases miss by a single byte. The set with 7 data bytes passes a sufficient kProp + 4
  // property, so only the data size can be what refuses it.
  const Refusal cases[] = {
      {"unknown set", &kUnknownSet, 0, KSPROPERTY_TYPE_GET, kProp, 4, STATUS_NOT_FOUND},
      {"a stream's set on the filter", &fake::kStreamPropertySet, 0, KSPROPERTY_TYPE_GET, kProp,
       4, STATUS_NOT_FOUND},
      {"unknown item", &fake::kPropertySet, 99, KSPROPERTY_TYPE_GET, kProp, 4, STATUS_NOT_FOUND},
      {"set of a get-only item", &fake::kPropertySet, fake::kGetOnlyItem, KSPROPERTY_TYPE_SET,
       kProp, 4, STATUS_NOT_FOUND},
      {"get of a set-only item", &fake::kPropertySet, fake::kSetOnlyItem, KSPROPERTY_TYPE_GET,
       kProp, 4, STATUS_NOT_FOUND},
      {"set in the second set's get-only item", &fake::kSecondSet, 0, KSPROPERTY_TYPE_SET, kProp,
       4, STATUS_NOT_FOUND},
      {"property below MinProperty", &fake::kPropertySet, fake::kRangedItem, KSPROPERTY_TYPE_GET,
       kProp + 3, 8, STATUS_BUFFER_TOO_SMALL},
      {"data below MinData", &fake::kPropertySet, fake::kRangedItem, KSPROPERTY_TYPE_SET,
       kProp + 4, 7, STATUS_BUFFER_TOO_SMALL},
      {"no data", &fake::kPropertySet, 0, KSPROPERTY_TYPE_GET, kProp, 0, STATUS_BUFFER_TOO_SMALL},
      {"get and set at once", &fake::kPropertySet, 0, kGetSet, kProp, 4, STATUS_NOT_SUPPORTED},
      {"no operation", &fake::kPropertySet, 0, 0, kProp, 4, STATUS_NOT_SUPPORTED},
      {"relations", &fake::kPropertySet, 0, KSPROPERTY_TYPE_RELATIONS, kProp, 4,
       STATUS_NOT_SUPPORTED},
      {"get with a stray bit", &fake::kPropertySet, 0, KSPROPERTY_TYPE_GET | 0x40, kProp, 4,
       STATUS_NOT_SUPPORTED},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.What);
    // Taken anew for each case, so a request that slips through fails its own case and not the
    // ones after it.
    const std::size_t before = PropertySrbs();
    Reply r = Device(*c.Set, c.Id, c.Flags, c.PropSize, c.DataSize);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Returned, 0u);
    EXPECT_TRUE(UntouchedFrom(r, 0));
    EXPECT_EQ(PropertySrbs(), before);
  }
}

TEST_F(PropertyTable, AllowedRequestsReachTheMinidriverWithTheSetsIndex) {
  // SetIndex is the position of the set in the device's table, which the minidriver is expected to
  // receive in place of the GUID.
  struct Allowed {
    const GUID* Set;
    ULONG Id, Flags, PropSize, DataSize, SetIndex;
  };
  // KSPROPERTY_TYPE_TOPOLOGY is accepted beside a get, unlike the stray bit 0x40 in the refusals
  // above.
  const Allowed cases[] = {
      {&fake::kPropertySet, 3, KSPROPERTY_TYPE_GET, kProp, 4, 0},
      {&fake::kPropertySet, fake::kRangedItem, KSPROPERTY_TYPE_GET, kProp + 4, 8, 0},  // minimums
      {&fake::kPropertySet, fake::kGetOnlyItem, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY,
       kProp, 4, 0},
      {&fake::kSecondSet, 0, KSPROPERTY_TYPE_GET, kProp, 64, 1},
  };
  for (const Allowed& c : cases) {
    SCOPED_TRACE(c.Id);
    // Three cases in a row expect index 0, so without this reset a value left by the case before
    // could pass for a new one.
    S().LastPropertySetId = ~0u;
    Reply r = Device(*c.Set, c.Id, c.Flags, c.PropSize, c.DataSize);
    EXPECT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(At<ULONG>(r, 0), fake::kPropertyValue + c.Id);  // the minidriver's answer
    EXPECT_EQ(S().LastPropertySetId, c.SetIndex);
  }
  // A set returns no data to compare, so the SRB count shows that it got through, and that it did
  // so exactly once.
  const std::size_t before = PropertySrbs();
  ULONG v = 7;
  EXPECT_EQ(ks::SetProperty(*filter_, fake::kPropertySet, fake::kSetOnlyItem, &v, sizeof v),
            STATUS_SUCCESS);
  EXPECT_EQ(PropertySrbs(), before + 1);
}

TEST_F(PropertyTable, BasicSupportIsAnsweredFromTheValueDescription) {
  // Compared again only at the end, so no query in this test may send a property SRB.
  const std::size_t before = PropertySrbs();

  // One ULONG: the access flags alone.
  Reply flags = Device(fake::kPropertySet, fake::kRangedItem, kBasic, kProp, sizeof(ULONG));
  ASSERT_EQ(flags.Status, STATUS_SUCCESS);
  EXPECT_EQ(flags.Returned, sizeof(ULONG));
  // The access flags include the basic-support bit itself beside the directions the item allows.
  EXPECT_EQ(At<ULONG>(flags, 0), kBasic | kGetSet);
  EXPECT_TRUE(UntouchedFrom(flags, sizeof(ULONG)));
  EXPECT_EQ(At<ULONG>(Device(fake::kPropertySet, fake::kGetOnlyItem, kBasic, kProp, 4), 0),
            kBasic | KSPROPERTY_TYPE_GET);
  EXPECT_EQ(At<ULONG>(Device(fake::kPropertySet, fake::kSetOnlyItem, kBasic, kProp, 4), 0),
            kBasic | KSPROPERTY_TYPE_SET);

  // The whole description: the header, then each members list with its members.
  Reply full = Device(fake::kPropertySet, fake::kRangedItem, kBasic, kProp, kRangedDescription);
  ASSERT_EQ(full.Status, STATUS_SUCCESS);
  EXPECT_EQ(full.Returned, kRangedDescription);
  auto d = At<KSPROPERTY_DESCRIPTION>(full, 0);
  EXPECT_EQ(d.AccessFlags, kBasic | kGetSet);
  EXPECT_EQ(d.DescriptionSize, kRangedDescription);
  EXPECT_EQ(d.PropTypeSet.Set, KSPROPTYPESETID_General);
  EXPECT_EQ(d.PropTypeSet.Id, ULONG{VT_I4});
  EXPECT_EQ(d.MembersListCount, 2u);
  // Walks the reply by the size of each piece read. The order is fixed: description, stepped-range
  // header and entry, then default header and value. A change to the fake's description must be
  // followed here and in kRangedDescription.
  std::size_t at = sizeof d;
  auto steps = At<KSPROPERTY_MEMBERSHEADER>(full, at);
  EXPECT_EQ(steps.MembersFlags, KSPROPERTY_MEMBER_STEPPEDRANGES);
  EXPECT_EQ(steps.MembersSize, sizeof(KSPROPERTY_STEPPING_LONG));
  at += sizeof steps;
  auto range = At<KSPROPERTY_STEPPING_LONG>(full, at);
  EXPECT_EQ(range.SteppingDelta, ULONG{fake::kRangedStep});
  EXPECT_EQ(range.Bounds.SignedMinimum, fake::kRangedMin);
  EXPECT_EQ(range.Bounds.SignedMaximum, fake::kRangedMax);
  at += sizeof range;
  auto values = At<KSPROPERTY_MEMBERSHEADER>(full, at);
  EXPECT_EQ(values.MembersFlags, KSPROPERTY_MEMBER_VALUES);
  EXPECT_EQ(values.Flags, KSPROPERTY_MEMBER_FLAG_DEFAULT);
  at += sizeof values;
  EXPECT_EQ(At<LONG>(full, at), fake::kRangedDefault);
  EXPECT_TRUE(UntouchedFrom(full, kRangedDescription));

  // Room for the description but not the lists: the description alone.
  Reply head = Device(fake::kPropertySet, fake::kRangedItem, kBasic, kProp, kRangedDescription - 1);
  // One byte short of the full answer still succeeds, but no partial list is written.
  // DescriptionSize keeps the full size, so the client learns how much to ask for.
  ASSERT_EQ(head.Status, STATUS_SUCCESS);
  EXPECT_EQ(head.Returned, sizeof(KSPROPERTY_DESCRIPTION));
  EXPECT_EQ(At<KSPROPERTY_DESCRIPTION>(head, 0).DescriptionSize, kRangedDescription);
  EXPECT_TRUE(UntouchedFrom(head, sizeof(KSPROPERTY_DESCRIPTION)));

  // No buffer: the size needed. Between a ULONG and the description: too small.
  Reply size = Device(fake::kPropertySet, fake::kRangedItem, kBasic, kProp, 0);
  // The size comes back with a warning status, not with STATUS_SUCCESS, so a caller must read
  // Returned although the call did not plainly succeed.
  EXPECT_EQ(size.Status, STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(size.Returned, kRangedDescription);
  // Eight bytes would hold the access flags, but the port does not fall back to that short form:
  // only a buffer of exactly one ULONG is shown to get it.
  Reply small = Device(fake::kPropertySet, fake::kRangedItem, kBasic, kProp, 8);
  EXPECT_EQ(small.Status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_TRUE(UntouchedFrom(small, 0));

  // An item without a value description: the description has no lists.
  Reply bare = Device(fake::kPropertySet, 0, kBasic, kProp, 100);
  // The buffer has 100 bytes, yet Returned is only what was written.
  ASSERT_EQ(bare.Status, STATUS_SUCCESS);
  EXPECT_EQ(bare.Returned, sizeof(KSPROPERTY_DESCRIPTION));
  EXPECT_EQ(At<KSPROPERTY_DESCRIPTION>(bare, 0).MembersListCount, 0u);

  // Unknown items are not described; the set itself is known.
  EXPECT_EQ(Device(fake::kPropertySet, 99, kBasic, kProp, 4).Status, STATUS_NOT_FOUND);
  // A set-support query concerns the set alone and needs no data buffer.
  EXPECT_EQ(Device(fake::kSecondSet, 0, KSPROPERTY_TYPE_SETSUPPORT, kProp, 0).Status,
            STATUS_SUCCESS);
  EXPECT_EQ(Device(kUnknownSet, 0, KSPROPERTY_TYPE_SETSUPPORT, kProp, 0).Status,
            STATUS_NOT_FOUND);
  EXPECT_EQ(PropertySrbs(), before);
}

TEST_F(PropertyTable, DefaultValuesCarryOnlyTheListsFlaggedDefault) {
  const std::size_t before = PropertySrbs();
  Reply r = Device(fake::kPropertySet, fake::kRangedItem, kDefaults, kProp, 200);
  ASSERT_EQ(r.Status, STATUS_SUCCESS);
  // Returned is the size used, not the 200 bytes offered.
  EXPECT_EQ(r.Returned, kRangedDefaults);
  auto d = At<KSPROPERTY_DESCRIPTION>(r, 0);
  // The size counts only the lists that are in this answer, so it differs from the one basic
  // support reports for the same item.
  EXPECT_EQ(d.DescriptionSize, kRangedDefaults);
  EXPECT_EQ(d.MembersListCount, 1u);
  auto h = At<KSPROPERTY_MEMBERSHEADER>(r, sizeof d);
  EXPECT_EQ(h.MembersFlags, KSPROPERTY_MEMBER_VALUES);
  EXPECT_EQ(h.MembersCount, 1u);
  EXPECT_EQ(At<LONG>(r, sizeof d + sizeof h), fake::kRangedDefault);
  EXPECT_TRUE(UntouchedFrom(r, kRangedDefaults));

  // Four bytes are enough for a basic-support query, but default values have no such short form.
  EXPECT_EQ(Device(fake::kPropertySet, fake::kRangedItem, kDefaults, kProp, 4).Status,
            STATUS_BUFFER_TOO_SMALL);
  // Item 0 has no value description. Basic support still describes it, while a query for its
  // defaults finds nothing.
  EXPECT_EQ(Device(fake::kPropertySet, 0, kDefaults, kProp, 200).Status, STATUS_NOT_FOUND);
  EXPECT_EQ(PropertySrbs(), before);
}

TEST_F(PropertyTable, StreamRequestsAreCheckedAgainstTheStreamsOwnTable) {
  // Stream 0 is the one that reported a table; stream 1, opened at the end, did not.
  ASSERT_EQ(ks::OpenStream(*filter_, 0, &kFormat, &stream_), STATUS_SUCCESS);
  // The first case uses a set and item the filter accepts, so it fails if the port looks in the
  // device's table for a stream request.
  const Refusal cases[] = {
      {"the device's set on a stream", &fake::kPropertySet, 0, KSPROPERTY_TYPE_GET, kProp, 4,
       STATUS_NOT_FOUND},
      {"unknown item", &fake::kStreamPropertySet, 1, KSPROPERTY_TYPE_GET, kProp, 4,
       STATUS_NOT_FOUND},
      {"set of a get-only item", &fake::kStreamPropertySet, 0, KSPROPERTY_TYPE_SET, kProp, 4,
       STATUS_NOT_FOUND},
      {"data below MinData", &fake::kStreamPropertySet, 0, KSPROPERTY_TYPE_GET, kProp, 3,
       STATUS_BUFFER_TOO_SMALL},
  };
  // Taken after the stream is open, so only the requests below count.
  const std::size_t before = PropertySrbs();
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(OnStream(*c.Set, c.Id, c.Flags, c.PropSize, c.DataSize).Status, c.Status);
  }
  Reply basic = OnStream(fake::kStreamPropertySet, 0, kBasic, kProp, 4);
  EXPECT_EQ(basic.Status, STATUS_SUCCESS);
  EXPECT_EQ(At<ULONG>(basic, 0), kBasic | KSPROPERTY_TYPE_GET);
  EXPECT_EQ(PropertySrbs(), before);

  // An allowed get reaches the stream (which this minidriver does not implement).
  EXPECT_EQ(OnStream(fake::kStreamPropertySet, 0, KSPROPERTY_TYPE_GET, kProp, 4).Status,
            STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(PropertySrbs(), before + 1);
  // The index is counted within the stream's own table.
  EXPECT_EQ(S().LastPropertySetId, 0u);

  // A stream that reported no table has no properties.
  stream_.reset();
  ASSERT_EQ(ks::OpenStream(*filter_, 1, &kFormat, &stream_), STATUS_SUCCESS);
  // The same get that reached the minidriver on stream 0 now stops in the port, as the unchanged
  // count confirms.
  EXPECT_EQ(OnStream(fake::kStreamPropertySet, 0, KSPROPERTY_TYPE_GET, kProp, 4).Status,
            STATUS_NOT_FOUND);
  EXPECT_EQ(PropertySrbs(), before + 1);
}

}  // namespace
