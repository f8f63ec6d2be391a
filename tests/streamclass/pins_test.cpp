// The filter's pin set: answered by the port from its copy of the stream information, except
// the data intersection, which the minidriver answers range by range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/base/hive.h"
#include "platform/base/strings.h"
#include "tests/streamclass/started.h"

namespace {

using fake::S;
namespace ks = plat::ks;
using Bytes = std::vector<unsigned char>;

// A major format that matches neither of the ranges stream 0 lists, for the "no match" cases.
const GUID kUnknownMajor = MakeGuid("738495A6-B1C2-43E4-F506-2738495A6B7C");

// Works on a filter that is already started and open. The helpers send raw pin properties and pick
// fields out of the returned bytes, so that sizes and untouched memory can be checked as well as
// values.
class Pins : public rig::StartedFilter {
 protected:
  struct Reply {
    NTSTATUS Status;
    ULONG Returned;
    Bytes Data;
  };
  // Sends one pin property with a buffer of exactly dataSize, or a null pointer for 0. The buffer
  // really is 16 bytes longer and filled with 0xCC, and Returned starts at 0xFFFFFFFF, so a write
  // past the end or a count never set can be seen.
  Reply Get(ULONG id, ULONG pin, ULONG dataSize) {
    Reply r{STATUS_PENDING, 0xFFFFFFFF, Bytes(dataSize + 16, 0xCC)};
    r.Status = ks::GetPinProperty(*filter_, id, pin, dataSize ? r.Data.data() : nullptr,
                                  dataSize, &r.Returned);
    return r;
  }
  template <class T>
  static T At(const Bytes& b, std::size_t offset) {
    T v;
    // Copied byte by byte because the offset need not be aligned for T.
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
  }
  // A range of the header alone, which differs from others made here only in its major format.
  static KSDATARANGE Range(const GUID& major) {
    return {sizeof(KSDATARANGE), 0, 0, 0, major, GUID_NULL, KSDATAFORMAT_SPECIFIER_NONE};
  }
  Bytes LongRange() { return Bytes(fake::kLongRange, fake::kLongRange + fake::kLongRangeSize); }
};

TEST_F(Pins, FixedAnswersComeFromTheStreamInformationWithoutTheMinidriver) {
  // Taken before the queries and compared at the end, so a request of any kind to the minidriver
  // fails the test.
  const std::size_t before = fake::Commands().size();
  ULONG count = 0;
  EXPECT_EQ(ks::PinCount(*filter_, &count), STATUS_SUCCESS);
  EXPECT_EQ(count, fake::kStreams);

  KSPIN_DATAFLOW flow{};
  EXPECT_EQ(ks::PinDataFlow(*filter_, 0, &flow), STATUS_SUCCESS);
  EXPECT_EQ(flow, KSPIN_DATAFLOW_OUT);
  EXPECT_EQ(ks::PinDataFlow(*filter_, 1, &flow), STATUS_SUCCESS);
  EXPECT_EQ(flow, KSPIN_DATAFLOW_IN);

  // Starts with values the pin does not have, so the expected counts must have been written.
  KSPIN_CINSTANCES inst{9, 9};
  EXPECT_EQ(ks::PinInstances(*filter_, 1, &inst), STATUS_SUCCESS);
  EXPECT_EQ(inst.PossibleCount, fake::kStream1Instances);
  EXPECT_EQ(inst.CurrentCount, 0u);

  Reply c = Get(KSPROPERTY_PIN_COMMUNICATION, 0, sizeof(ULONG));
  EXPECT_EQ(c.Status, STATUS_SUCCESS);
  EXPECT_EQ(At<ULONG>(c.Data, 0), static_cast<ULONG>(KSPIN_COMMUNICATION_SINK));

  GUID category{};
  EXPECT_EQ(ks::PinCategory(*filter_, 0, &category), STATUS_SUCCESS);
  EXPECT_EQ(category, fake::kPinCategory);
  // Stream 1 reports no category, which is an error and not an empty GUID.
  EXPECT_EQ(ks::PinCategory(*filter_, 1, &category), STATUS_NOT_FOUND);

  std::vector<KSPIN_MEDIUM> mediums;
  EXPECT_EQ(ks::PinMediums(*filter_, 1, &mediums), STATUS_SUCCESS);
  ASSERT_EQ(mediums.size(), 1u);
  EXPECT_EQ(mediums[0].Set, fake::kMedium);
  EXPECT_EQ(mediums[0].Id, 5u);
  // A pin without mediums carries the standard one.
  EXPECT_EQ(ks::PinMediums(*filter_, 0, &mediums), STATUS_SUCCESS);
  ASSERT_EQ(mediums.size(), 1u);
  EXPECT_EQ(mediums[0].Set, KSMEDIUMSETID_Standard);

  Reply i = Get(KSPROPERTY_PIN_INTERFACES, 0, 64);
  EXPECT_EQ(i.Status, STATUS_SUCCESS);
  // The answer is a KSMULTIPLE_ITEM of 8 bytes, then one interface. The count is at offset 4 and
  // the first interface at offset 8.
  EXPECT_EQ(i.Returned, sizeof(KSMULTIPLE_ITEM) + sizeof(KSPIN_INTERFACE));
  EXPECT_EQ(At<ULONG>(i.Data, 4), 1u);
  EXPECT_EQ(At<GUID>(i.Data, 8), KSINTERFACESETID_Standard);

  EXPECT_EQ(SrbsOf(SRB_GET_DEVICE_PROPERTY) + SrbsOf(SRB_GET_DATA_INTERSECTION), 0u);
  EXPECT_EQ(fake::Commands().size(), before);
}

TEST_F(Pins, RequestsOutsideTheTableOrThePinsAreRefused) {
  // The full KSP_PIN is 32 bytes and the KSPROPERTY at its front 24, so a PropSize of 24 leaves
  // out the pin number. Each row breaks a single thing, so the status can be put down to it.
  struct Case {
    const char* What;
    ULONG Id, Flags, Pin, PropSize, DataSize;
    NTSTATUS Status;
  } cases[] = {
      {"a pin the minidriver did not report", KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_GET, 2, 32, 4,
       STATUS_INVALID_PARAMETER},
      {"a set: the set is get only", KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_SET, 0, 32, 4,
       STATUS_NOT_FOUND},
      {"a KSPROPERTY without the pin", KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_GET, 0, 24, 4,
       STATUS_BUFFER_TOO_SMALL},
      {"a category in a short buffer", KSPROPERTY_PIN_CATEGORY, KSPROPERTY_TYPE_GET, 0, 32, 8,
       STATUS_BUFFER_TOO_SMALL},
      {"an item the set has not", KSPROPERTY_PIN_PHYSICALCONNECTION, KSPROPERTY_TYPE_GET, 0, 32, 64,
       STATUS_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    KSP_PIN p{{KSPROPSETID_Pin, c.Id, c.Flags}, c.Pin, 0};
    Bytes data(c.DataSize + 8);
    EXPECT_EQ(ks::PropertyRequest(*filter_, &p.Property, c.PropSize, data.data(), c.DataSize,
                                  nullptr),
              c.Status);
  }
  // Basic support comes from the port's own table.
  KSP_PIN p{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_BASICSUPPORT}, 0, 0};
  ULONG access = 0;
  // With room for just one ULONG, basic support answers with the access flags alone.
  EXPECT_EQ(ks::PropertyRequest(*filter_, &p.Property, sizeof p, &access, sizeof access, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(access, KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET);
}

TEST_F(Pins, TheNameIsTheRegisteredOneOfTheNameThenOfTheCategoryElseTheGuidText) {
  std::u16string name;
  // Nothing is registered yet, so pin 0 falls back to the text of its name GUID. Pin 1 has neither
  // a name nor a category and so has nothing to fall back on.
  EXPECT_EQ(ks::PinName(*filter_, 0, &name), STATUS_SUCCESS);
  EXPECT_EQ(name, plat::FormatGuidW(fake::kPinName));
  EXPECT_EQ(ks::PinName(*filter_, 1, &name), STATUS_NOT_FOUND);

  // Registers a display name for a GUID where the port looks it up. The size is in bytes and
  // includes the terminator.
  auto reg = [&](const GUID& g, std::u16string_view text) {
    const std::u16string key =
        u"Machine\\System\\CurrentControlSet\\Control\\MediaCategories\\" + plat::FormatGuidW(g);
    std::u16string value(text);
    ASSERT_TRUE(r_.Hive().CreateKey(key));
    ASSERT_TRUE(r_.Hive().SetValue(key, u"Name", plat::registry::REG_SZ, value.c_str(),
                                   (value.size() + 1) * sizeof(char16_t)));
  };
  // The category's name goes in first and is used while the pin's own is missing. Adding the pin's
  // own afterwards then shows that it takes precedence.
  reg(fake::kPinCategory, u"Category of pin 0");
  EXPECT_EQ(ks::PinName(*filter_, 0, &name), STATUS_SUCCESS);
  EXPECT_EQ(name, u"Category of pin 0");
  reg(fake::kPinName, u"Pin 0");
  EXPECT_EQ(ks::PinName(*filter_, 0, &name), STATUS_SUCCESS);
  EXPECT_EQ(name, u"Pin 0");
  // The size first, in bytes with the terminator; a buffer below it is too small.
  EXPECT_EQ(Get(KSPROPERTY_PIN_NAME, 0, 0).Status, STATUS_BUFFER_OVERFLOW);
  // "Pin 0" is five characters; with the terminator that makes six, or 12 bytes. The 10 bytes
  // tried next would hold the text without its terminator and are refused.
  EXPECT_EQ(Get(KSPROPERTY_PIN_NAME, 0, 0).Returned, 12u);
  EXPECT_EQ(Get(KSPROPERTY_PIN_NAME, 0, 10).Status, STATUS_BUFFER_TOO_SMALL);
}

TEST_F(Pins, DataRangesAreListedEightByteAlignedWithTheirSizeFirst) {
  constexpr ULONG kSize = 8 + 64 + 104;  // the 100-byte range is padded to 104
  // The total is 176 bytes. An empty buffer learns this size, 4 bytes receive it as data, and 8
  // bytes also receive the count. From there on it is all or nothing: 175 bytes are refused, and
  // 192 are filled up to 176.
  struct Case {
    ULONG DataSize;
    NTSTATUS Status;
    ULONG Returned;
  } cases[] = {
      {0, STATUS_BUFFER_OVERFLOW, kSize},
      {4, STATUS_SUCCESS, 4},
      {8, STATUS_SUCCESS, 8},
      {kSize - 1, STATUS_BUFFER_TOO_SMALL, 0},
      {kSize + 16, STATUS_SUCCESS, kSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.DataSize);
    Reply r = Get(KSPROPERTY_PIN_DATARANGES, 0, c.DataSize);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Returned, c.Returned);
    const bool written = NT_SUCCESS(r.Status) && r.Status != STATUS_BUFFER_OVERFLOW;
    if (written) {
      EXPECT_EQ(At<ULONG>(r.Data, 0), kSize);
    }
    // The count follows the size at offset 4, so only answers of at least 8 bytes hold it.
    if (written && c.Returned >= 8) {
      EXPECT_EQ(At<ULONG>(r.Data, 4), 2u);
    }
    if (written && c.Returned == kSize) {
      EXPECT_EQ(0, std::memcmp(r.Data.data() + 8, &fake::kWildRange, 64));
      // The second range starts at 8 + 64 = 72 and ends at 172. The four bytes up to 176 are
      // padding and are left out of the comparison.
      EXPECT_EQ(Bytes(r.Data.begin() + 72, r.Data.begin() + 172), LongRange());
      EXPECT_EQ(r.Data[kSize], 0xCC);  // nothing past the answer
    }
  }
  std::vector<Bytes> ranges;
  EXPECT_EQ(ks::PinDataRanges(*filter_, 0, &ranges), STATUS_SUCCESS);
  ASSERT_EQ(ranges.size(), 2u);
  // The client helper returns the range in its own 100 bytes, without the padding.
  EXPECT_EQ(ranges[1], LongRange());
}

TEST_F(Pins, AnIntersectionTriesTheCallersRangesInTurnWithTheCallersBuffer) {
  const KSDATARANGE unknown = Range(kUnknownMajor);
  const KSDATARANGE* longRange = reinterpret_cast<const KSDATARANGE*>(fake::kLongRange);
  // Only a "no match" moves the search on to the next range; any other status ends it. Srbs counts
  // how far it got: with a small buffer the first range already ends it at 1, though the wildcard
  // range stands second.
  struct Case {
    const char* What;
    std::vector<const KSDATARANGE*> Ranges;
    ULONG DataSize;
    NTSTATUS Status;
    ULONG Returned;
    std::size_t Srbs;  // ranges the minidriver saw
  } cases[] = {
      {"the second matches", {&unknown, longRange}, 128, STATUS_SUCCESS, 100, 2},
      {"a size query", {&unknown, longRange}, 4, STATUS_SUCCESS, 4, 2},
      {"an empty buffer gets the minidriver's size", {&unknown, longRange}, 0,
       STATUS_BUFFER_OVERFLOW, 100, 2},
      {"a small buffer ends the search", {longRange, &fake::kWildRange}, 64,
       STATUS_BUFFER_TOO_SMALL, 0, 1},
      {"nothing matches", {&unknown, &unknown}, 128, STATUS_NO_MATCH, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Cleared for each row, since the fake appends to this list and the rows count from zero.
    S().Intersections.clear();
    Bytes out(c.DataSize + 8, 0xCC);
    ULONG returned = 0xFFFFFFFF;
    EXPECT_EQ(ks::PinIntersection(*filter_, 0, c.Ranges, c.DataSize ? out.data() : nullptr,
                                  c.DataSize, &returned),
              c.Status);
    EXPECT_EQ(returned, c.Returned);
    ASSERT_EQ(S().Intersections.size(), c.Srbs);
    // The request at index i has to carry the caller's range i and the caller's buffer size,
    // unchanged.
    for (std::size_t i = 0; i < c.Srbs; ++i) {
      EXPECT_EQ(S().Intersections[i].first, c.Ranges[i]->MajorFormat);
      EXPECT_EQ(S().Intersections[i].second, c.DataSize);
    }
    if (c.DataSize >= 100 && c.Returned == 100) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 100), LongRange());
    }
    if (c.DataSize == 4 && c.Returned == 4) {
      // A buffer of one ULONG receives the size of the format and not its first bytes.
      EXPECT_EQ(At<ULONG>(out, 0), 100u);
    }
  }
  // The proxy's way: the size, then the format.
  Bytes format;
  EXPECT_EQ(ks::PinDataFormat(*filter_, 0, longRange, &format), STATUS_SUCCESS);
  EXPECT_EQ(format, LongRange());
  EXPECT_EQ(ks::PinDataFormat(*filter_, 0, &unknown, &format), STATUS_NO_MATCH);
  EXPECT_EQ(ks::PinDataFormat(*filter_, 3, longRange, &format), STATUS_INVALID_PARAMETER);
}

TEST_F(Pins, AMalformedRangeListNeverReachesTheMinidriver) {
  // KSP_PIN, then a list that says two ranges but holds one.
  auto send = [&](ULONG listSize, ULONG count, ULONG formatSize, ULONG flags) {
    // 32 bytes of KSP_PIN, 8 of list header, 64 of range and 16 to spare: 120 in all, so 88 are
    // left for the list.
    Bytes property(sizeof(KSP_PIN) + 8 + 64 + 16, 0);
    KSP_PIN p{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET}, 0, 0};
    KSMULTIPLE_ITEM head{listSize, count};
    KSDATARANGE r = fake::kWildRange;
    r.FormatSize = formatSize;
    r.Flags = flags;
    std::memcpy(property.data(), &p, sizeof p);
    std::memcpy(property.data() + sizeof p, &head, sizeof head);
    std::memcpy(property.data() + sizeof p + 8, &r, sizeof r);
    // An attribute list of its own header only, after the range.
    KSMULTIPLE_ITEM attributes{8, 0};
    // The attribute list is always in the buffer, at offset 72 of the range list. Whether it
    // belongs to the list depends on listSize alone: 72 leaves it out and 80 takes it in.
    std::memcpy(property.data() + sizeof p + 72, &attributes, sizeof attributes);
    Bytes out(128);
    return ks::PropertyRequest(*filter_, reinterpret_cast<KSPROPERTY*>(property.data()),
                               static_cast<ULONG>(property.size()), out.data(), 128, nullptr);
  };
  // The list has room for one range only: 8 + 64 = 72, so the second would start at its end.
  EXPECT_EQ(send(72, 2, 64, 0), STATUS_INVALID_PARAMETER);
  // 63 is one byte less than the range header itself.
  EXPECT_EQ(send(72, 1, 63, 0), STATUS_INVALID_PARAMETER);
  // A range of 80 bytes would end at 88, past the list's 72.
  EXPECT_EQ(send(72, 1, 80, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(send(200, 1, 64, 0), STATUS_INVALID_PARAMETER);  // beyond the property buffer
  // The flag promises an attribute list after the range, but the list ends there.
  EXPECT_EQ(send(72, 1, 64, KSDATARANGE_ATTRIBUTES), STATUS_INVALID_PARAMETER);  // no room
  EXPECT_EQ(SrbsOf(SRB_GET_DATA_INTERSECTION), 0u);
  // The same range, well formed, with and without its attributes.
  EXPECT_EQ(send(72, 1, 64, 0), STATUS_SUCCESS);
  EXPECT_EQ(send(80, 1, 64, KSDATARANGE_ATTRIBUTES), STATUS_SUCCESS);
  // Exactly the two well-formed requests arrived, which also shows that the zero above was not a
  // counter that never moves.
  EXPECT_EQ(SrbsOf(SRB_GET_DATA_INTERSECTION), 2u);
}

TEST_F(Pins, OpeningAPinCountsItsInstancesAndCopiesTheFormat) {
  const KSDATAFORMAT* longFormat = reinterpret_cast<const KSDATAFORMAT*>(fake::kLongRange);
  ks::StreamPtr a, b, c;
  const std::size_t opens = SrbsOf(SRB_OPEN_STREAM);
  // Only pins 0 and 1 exist. The unchanged count below shows that the port refuses this on its
  // own.
  EXPECT_EQ(ks::OpenStream(*filter_, 2, longFormat, &a), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(SrbsOf(SRB_OPEN_STREAM), opens);

  ASSERT_EQ(ks::OpenStream(*filter_, 0, longFormat, &a), STATUS_SUCCESS);
  ASSERT_EQ(S().OpenFormats.size(), 1u);
  EXPECT_EQ(S().OpenFormats[0], LongRange());
  // The minidriver got the same bytes at another address: a copy, not the client's buffer.
  EXPECT_NE(S().OpenFormatAddresses[0], static_cast<const void*>(fake::kLongRange));
  // Stream 0 allows one instance, which is still open here, and the failed open leaves the handle
  // null.
  EXPECT_EQ(ks::OpenStream(*filter_, 0, longFormat, &b), STATUS_INSTANCE_NOT_AVAILABLE);
  EXPECT_EQ(b, nullptr);
  KSPIN_CINSTANCES inst{};
  EXPECT_EQ(ks::PinInstances(*filter_, 0, &inst), STATUS_SUCCESS);
  EXPECT_EQ(inst.CurrentCount, 1u);
  a.reset();  // closes
  EXPECT_EQ(ks::PinInstances(*filter_, 0, &inst), STATUS_SUCCESS);
  EXPECT_EQ(inst.CurrentCount, 0u);

  // Two of pin 1; a refused open gives its instance back.
  ASSERT_EQ(ks::OpenStream(*filter_, 1, &fake::kWildRange, &a), STATUS_SUCCESS);
  // Fails an open between two good ones. If it kept its instance, pin 1's limit of two would
  // already be reached and the next open would be refused.
  S().Actions[SRB_OPEN_STREAM] = fake::Action::Fail;
  EXPECT_EQ(ks::OpenStream(*filter_, 1, &fake::kWildRange, &b), S().FailStatus);
  S().Actions.erase(SRB_OPEN_STREAM);
  ASSERT_EQ(ks::OpenStream(*filter_, 1, &fake::kWildRange, &b), STATUS_SUCCESS);
  EXPECT_EQ(ks::PinInstances(*filter_, 1, &inst), STATUS_SUCCESS);
  EXPECT_EQ(inst.CurrentCount, 2u);
  // Both instances are in use now, so the third open finds none left.
  EXPECT_EQ(ks::OpenStream(*filter_, 1, &fake::kWildRange, &c), STATUS_INSTANCE_NOT_AVAILABLE);
}

}  // namespace
