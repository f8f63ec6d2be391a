// The device property table: the sets in their order, the items' support and minimum sizes,
// the value descriptions, and the table as the stream information reports it.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "common/avbox.h"
#include "driver/device.h"
#include "driver/property_table.h"
#include "tests/properties/property_rig.h"

namespace proptest {
namespace {

// Compares GUIDs by value, so the caller's GUID need not be the object the table points to.
// Returns null for a set the table does not hold.
const KSPROPERTY_SET* FindSet(const GUID& set) {
  for (const KSPROPERTY_SET& s : DevicePropertySets)
    if (*s.Set == set) return &s;
  return nullptr;
}
// Looks an item up by id rather than by position, because several sets keep their items out of
// numeric order: the crossbar set runs 0, 2, 3, 1. Null means that either the set or the item is
// absent.
const KSPROPERTY_ITEM* FindItem(const GUID& set, ULONG id) {
  const KSPROPERTY_SET* s = FindSet(set);
  if (s == nullptr) return nullptr;
  for (ULONG i = 0; i < s->PropertiesCount; ++i)
    if (s->PropertyItem[i].PropertyId == id) return &s->PropertyItem[i];
  return nullptr;
}

// Pins the order of sets and items as well as their presence. A new, moved or removed entry in the
// table needs the same change here.
TEST(PropertyTable, HoldsTheTwelveSetsInOrderWithTheirItemOrder) {
  struct Expected {
    const GUID* set;
    std::vector<ULONG> ids;
  };
  const Expected expected[] = {
      {&PROPSETID_VIDCAP_VIDEOPROCAMP, {1, 0, 2, 3, 4}},
      {&PROPSETID_VIDCAP_VIDEODECODER, {0, 1, 2, 3, 4}},
      {&PROPSETID_VIDCAP_VIDEOCOMPRESSION, {0, 1, 2, 3}},
      {&PROPSETID_VIDCAP_CROSSBAR, {0, 2, 3, 1}},
      {&KSPROPSETID_Audio, {4, 8, 13}},
      {&PROPSETID_AvBoxEncoder, {0, 1, 2, 3, 4, 5, 7, 6, 8, 9, 10, 11, 12, 13, 14}},
      {&PROPSETID_AvBox1394, {0, 2, 12, 3, 4, 1, 5, 6, 7, 8, 9, 10, 11}},
      {&PROPSETID_AvBoxDevice, {0, 1, 3, 4, 7}},
      {&PROPSETID_AvBoxI2c, {0}},
      {&PROPSETID_EXT_DEVICE, {0, 1, 2, 3, 4}},
      {&PROPSETID_EXT_TRANSPORT, {5, 1, 2, 4, 3, 10, 7, 8}},
      {&PROPSETID_TIMECODE_READER, {0, 1}},
  };
  // Must stop the test on a mismatch: the loop below indexes the expected list by the table's own
  // count, and a thirteenth set would read past its end.
  ASSERT_EQ(kDevicePropertySetCount, 12u);
  for (ULONG s = 0; s < kDevicePropertySetCount; ++s) {
    SCOPED_TRACE(s);
    const KSPROPERTY_SET& set = DevicePropertySets[s];
    EXPECT_TRUE(*set.Set == *expected[s].set);
    EXPECT_EQ(set.FastIoCount, 0u);
    // Fatal for the same reason, as the inner loop indexes the expected ids by the table's item
    // count.
    ASSERT_EQ(set.PropertiesCount, expected[s].ids.size());
    for (ULONG i = 0; i < set.PropertiesCount; ++i) {
      EXPECT_EQ(set.PropertyItem[i].PropertyId, expected[s].ids[i]) << "item " << i;
      EXPECT_EQ(set.PropertyItem[i].RelationsCount, 0u);
      EXPECT_EQ(set.PropertyItem[i].SupportHandler, nullptr);
    }
  }
}

// Every item of the twelve sets: Get and Set support, the least property and data sizes, and
// whether it carries a value description, as the driver's documentation lists them.
TEST(PropertyTable, EveryItemCarriesItsSupportMinimumSizesAndValueDescription) {
  // One expected table entry. The sizes are the least byte counts for the property and data
  // buffers; device item 1, for example, takes 28 property bytes, the 24-byte header plus 4, and
  // 44 data bytes.
  struct Row {
    const GUID* set;
    ULONG id;
    const char* ops;  // "G", "S" or "GS"
    ULONG minProperty, minData;
    bool described;
  };
  const GUID* const procAmp = &PROPSETID_VIDCAP_VIDEOPROCAMP;
  const GUID* const decoder = &PROPSETID_VIDCAP_VIDEODECODER;
  const GUID* const compression = &PROPSETID_VIDCAP_VIDEOCOMPRESSION;
  const GUID* const crossbar = &PROPSETID_VIDCAP_CROSSBAR;
  const GUID* const audio = &KSPROPSETID_Audio;
  const GUID* const encoder = &PROPSETID_AvBoxEncoder;
  const GUID* const dv = &PROPSETID_AvBox1394;
  const GUID* const device = &PROPSETID_AvBoxDevice;
  const GUID* const i2c = &PROPSETID_AvBoxI2c;
  const GUID* const extDevice = &PROPSETID_EXT_DEVICE;
  const GUID* const transport = &PROPSETID_EXT_TRANSPORT;
  const GUID* const timecode = &PROPSETID_TIMECODE_READER;
  const Row rows[] = {
      {procAmp, 1, "GS", 40, 40, true},   {procAmp, 0, "GS", 40, 40, true},
      {procAmp, 2, "GS", 40, 40, true},   {procAmp, 3, "GS", 40, 40, true},
      {procAmp, 4, "GS", 40, 40, true},
      {decoder, 0, "G", 40, 40, false},   {decoder, 1, "GS", 32, 32, false},
      {decoder, 2, "G", 32, 32, false},   {decoder, 3, "GS", 32, 32, false},
      {decoder, 4, "GS", 32, 32, false},
      {compression, 0, "G", 48, 48, true}, {compression, 1, "GS", 32, 32, true},
      {compression, 2, "GS", 32, 32, true}, {compression, 3, "GS", 32, 32, false},
      {crossbar, 0, "G", 32, 32, false},  {crossbar, 2, "G", 40, 40, false},
      {crossbar, 3, "GS", 40, 40, false}, {crossbar, 1, "G", 64, 64, false},
      {audio, 4, "GS", 24, 4, false},     {audio, 8, "GS", 24, 4, false},
      {audio, 13, "GS", 24, 4, false},
      {encoder, 0, "GS", 32, 32, false},  {encoder, 1, "GS", 32, 32, false},
      {encoder, 2, "S", 32, 32, false},   {encoder, 3, "G", 40, 40, false},
      {encoder, 4, "GS", 32, 32, false},  {encoder, 5, "GS", 32, 32, false},
      {encoder, 7, "GS", 32, 32, false},  {encoder, 6, "GS", 32, 32, false},
      {encoder, 8, "G", 48, 48, true},    {encoder, 9, "GS", 32, 32, true},
      {encoder, 10, "GS", 32, 32, true},  {encoder, 11, "GS", 32, 32, false},
      {encoder, 12, "GS", 32, 32, false}, {encoder, 13, "GS", 32, 32, false},
      {encoder, 14, "G", 32, 32, false},
      {dv, 0, "S", 32, 32, false},        {dv, 2, "G", 32, 32, false},
      {dv, 12, "G", 112, 112, false},     {dv, 3, "G", 32, 32, false},
      {dv, 4, "G", 40, 40, false},        {dv, 1, "G", 32, 32, false},
      {dv, 5, "G", 32, 32, false},        {dv, 6, "S", 32, 32, false},
      {dv, 7, "G", 32, 32, false},        {dv, 8, "G", 32, 32, false},
      {dv, 9, "G", 32, 32, false},        {dv, 10, "S", 64, 64, false},
      {dv, 11, "G", 56, 56, false},
      {device, 0, "G", 24, 24, false},    {device, 1, "GS", 28, 44, false},
      {device, 3, "GS", 24, 4, false},    {device, 4, "G", 24, 80, false},
      {device, 7, "GS", 28, 4, false},
      {i2c, 0, "GS", 40, 1, false},
      {extDevice, 0, "G", 24, 544, false}, {extDevice, 1, "G", 24, 544, false},
      {extDevice, 2, "G", 24, 544, false}, {extDevice, 3, "G", 24, 544, false},
      {extDevice, 4, "G", 24, 544, false},
      {transport, 5, "GS", 24, 544, false}, {transport, 1, "G", 24, 544, false},
      {transport, 2, "G", 24, 544, false},  {transport, 4, "G", 24, 544, false},
      {transport, 3, "GS", 24, 544, false}, {transport, 10, "GS", 24, 544, false},
      {transport, 7, "S", 24, 544, false},  {transport, 8, "S", 24, 544, false},
      {timecode, 0, "G", 24, 48, false},  {timecode, 1, "G", 24, 48, false},
  };
  // The row loop proves that each listed item exists in the table, but would not notice an extra
  // one. Comparing the totals, 70 on each side, closes that gap.
  std::size_t items = 0;
  for (ULONG s = 0; s < kDevicePropertySetCount; ++s) items += DevicePropertySets[s].PropertiesCount;
  EXPECT_EQ(items, std::size(rows)) << "the table holds items the list does not";
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << plat::FormatGuid(*r.set) << " item " << r.id);
    const KSPROPERTY_ITEM* item = FindItem(*r.set, r.id);
    // The checks below dereference the item, so a missing one ends the test here.
    ASSERT_NE(item, nullptr);
    const std::string ops = r.ops;
    // Both support flags are compared as booleans with the letters in ops, so "S" also demands
    // that Get is not supported.
    EXPECT_EQ(item->GetSupported != 0, ops.find('G') != std::string::npos);
    EXPECT_EQ(item->SetSupported != 0, ops.find('S') != std::string::npos);
    EXPECT_EQ(item->MinProperty, r.minProperty);
    EXPECT_EQ(item->MinData, r.minData);
    EXPECT_EQ(item->Values != nullptr, r.described);
    // Comparing pointers is enough because the rows reuse the local procAmp pointer. The 4 is the
    // size of the LONG value inside the 40-byte record.
    if (r.set == procAmp) EXPECT_EQ(item->SerializedSize, 4u);
  }
}

// The stepped range and the default of an item's value description.
struct Described {
  LONG min, max;
  ULONG step;
  LONG def;
};
// Flattens an item's member lists into one record: the stepped-range list supplies min, max and
// step, and the list flagged as default supplies def. Parts that are not found stay 0. The
// expected steps and defaults are all nonzero, so a missing list still fails the comparison.
Described DescriptionOf(const KSPROPERTY_ITEM* item) {
  Described d{};
  EXPECT_NE(item->Values, nullptr);
  // EXPECT_NE does not stop the function, and gtest's fatal assertions cannot be used in one that
  // returns a value, so the null case needs its own exit.
  if (item->Values == nullptr) return d;
  EXPECT_TRUE(item->Values->PropTypeSet.Set == KSPROPTYPESETID_General);
  for (ULONG i = 0; i < item->Values->MembersListCount; ++i) {
    const KSPROPERTY_MEMBERSLIST& list = item->Values->MembersList[i];
    // A list is taken as a range by its member type first; the default flag is tested as a bit and
    // only on lists of another type.
    if (list.MembersHeader.MembersFlags == KSPROPERTY_MEMBER_STEPPEDRANGES) {
      const auto* r = static_cast<const KSPROPERTY_STEPPING_LONG*>(list.Members);
      d.min = r->Bounds.SignedMinimum;
      d.max = r->Bounds.SignedMaximum;
      d.step = r->SteppingDelta;
    } else if (list.MembersHeader.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT) {
      d.def = *static_cast<const LONG*>(list.Members);
    }
  }
  return d;
}

// Reads the descriptions through the table, as a client would see them. The bit rate entry spans
// 2,000,000 to 7,000,000 in steps of 500,000, which makes ten steps, with 3,000,000 as the
// default.
TEST(PropertyTable, ValueDescriptionsGiveRangesStepsAndDefaults) {
  struct Case {
    const GUID* set;
    ULONG id;
    Described want;
  };
  const Case cases[] = {
      {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, {0, 255, 1, 128}},
      {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_SATURATION, {0, 255, 1, 128}},
      {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_SHARPNESS, {0, 3, 1, 2}},
      {&PROPSETID_VIDCAP_VIDEOCOMPRESSION, KSPROPERTY_VIDEOCOMPRESSION_GETINFO,
       {2000000, 7000000, 500000, 3000000}},
      {&PROPSETID_VIDCAP_VIDEOCOMPRESSION, KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, {1, 15, 1, 15}},
      {&PROPSETID_VIDCAP_VIDEOCOMPRESSION, KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME,
       {1, 3, 1, 3}},
      // The encoder options that mirror the compression items share their descriptions.
      {&PROPSETID_AvBoxEncoder, KSPROPERTY_AVBOXENC_GETINFO, {2000000, 7000000, 500000, 3000000}},
      {&PROPSETID_AvBoxEncoder, KSPROPERTY_AVBOXENC_KEYFRAMERATE, {1, 15, 1, 15}},
      {&PROPSETID_AvBoxEncoder, KSPROPERTY_AVBOXENC_PFRAMEDISTANCE, {1, 3, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const KSPROPERTY_ITEM* item = FindItem(*c.set, c.id);
    ASSERT_NE(item, nullptr);
    // A null description is already reported inside the helper; the comparisons then run against
    // zeros and add further failures without dereferencing anything.
    const Described d = DescriptionOf(item);
    EXPECT_EQ(d.min, c.want.min);
    EXPECT_EQ(d.max, c.want.max);
    EXPECT_EQ(d.step, c.want.step);
    EXPECT_EQ(d.def, c.want.def);
  }
  EXPECT_EQ(FindItem(PROPSETID_VIDCAP_VIDEOPROCAMP, 0)->SerializedSize, 4u);
  EXPECT_EQ(FindItem(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO)->Values, nullptr);
}

TEST(PropertyTable, StreamInformationReportsTheTable) {
  PropertyRig rig;
  // Room for the header followed by one information record per stream, zero-filled, so the values
  // checked below must have been written by the call.
  std::vector<UCHAR> buffer(sizeof(HW_STREAM_HEADER) + kStreamCount * sizeof(HW_STREAM_INFORMATION));
  drvtest::TestSrb srb(rig.ctx(), SRB_GET_STREAM_INFO);
  srb.srb.CommandData.StreamBuffer = reinterpret_cast<HW_STREAM_DESCRIPTOR*>(buffer.data());
  GetStreamInfo(srb.get());
  const HW_STREAM_HEADER& header = srb.srb.CommandData.StreamBuffer->StreamHeader;
  EXPECT_EQ(header.NumDevPropArrayEntries, 12u);
  // Compares addresses, so the header has to point at the driver's table itself and not at a copy.
  EXPECT_EQ(header.DevicePropertiesArray, DevicePropertySets);
}

}  // namespace
}  // namespace proptest
