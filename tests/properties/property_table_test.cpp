// The device property table: the sets in their order, the items' support and minimum sizes,
// the value descriptions, and the table as the stream information reports it.
#include <gtest/gtest.h>

#include <vector>

#include "common/avbox.h"
#include "driver/device.h"
#include "driver/property_table.h"
#include "tests/properties/property_rig.h"

namespace proptest {
namespace {

const KSPROPERTY_SET* FindSet(const GUID& set) {
  for (const KSPROPERTY_SET& s : DevicePropertySets)
    if (*s.Set == set) return &s;
  return nullptr;
}
const KSPROPERTY_ITEM* FindItem(const GUID& set, ULONG id) {
  const KSPROPERTY_SET* s = FindSet(set);
  if (s == nullptr) return nullptr;
  for (ULONG i = 0; i < s->PropertiesCount; ++i)
    if (s->PropertyItem[i].PropertyId == id) return &s->PropertyItem[i];
  return nullptr;
}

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
  ASSERT_EQ(kDevicePropertySetCount, 12u);
  for (ULONG s = 0; s < kDevicePropertySetCount; ++s) {
    SCOPED_TRACE(s);
    const KSPROPERTY_SET& set = DevicePropertySets[s];
    EXPECT_TRUE(*set.Set == *expected[s].set);
    EXPECT_EQ(set.FastIoCount, 0u);
    ASSERT_EQ(set.PropertiesCount, expected[s].ids.size());
    for (ULONG i = 0; i < set.PropertiesCount; ++i) {
      EXPECT_EQ(set.PropertyItem[i].PropertyId, expected[s].ids[i]) << "item " << i;
      EXPECT_EQ(set.PropertyItem[i].RelationsCount, 0u);
      EXPECT_EQ(set.PropertyItem[i].SupportHandler, nullptr);
    }
  }
}

TEST(PropertyTable, PrivateItemsCarryTheirSupportAndMinimumSizes) {
  struct Case {
    const GUID* set;
    ULONG id;
    bool get, set_;
    ULONG minProperty, minData;
  };
  const Case cases[] = {
      {&PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO, true, false, 24, 24},
      {&PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_ENCODERCONFIG, true, true, 28, 44},
      {&PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEVALUE, true, true, 24, 4},
      {&PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_CAMERAIDENTITY, true, false, 24, 80},
      {&PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_CONVERTNOPREVIEW, true, true, 28, 4},
      {&PROPSETID_AvBoxI2c, KSPROPERTY_AVBOX_I2CREGISTER, true, true, 40, 1},
      {&PROPSETID_AvBoxEncoder, KSPROPERTY_AVBOXENC_DEVICEVALUE, false, true, 32, 32},
      {&PROPSETID_AvBoxEncoder, KSPROPERTY_AVBOXENC_DEVICEINFO, true, false, 40, 40},
      {&PROPSETID_AvBoxEncoder, KSPROPERTY_AVBOXENC_GETINFO, true, false, 48, 48},
      {&PROPSETID_AvBoxEncoder, KSPROPERTY_AVBOXENC_PICTURESIZE, true, true, 32, 32},
      {&PROPSETID_AvBoxEncoder, KSPROPERTY_AVBOXENC_BUSRATING, true, false, 32, 32},
      {&PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_PININFO, true, false, 64, 64},
      {&PROPSETID_EXT_TRANSPORT, 7, false, true, 24, 544},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const KSPROPERTY_ITEM* item = FindItem(*c.set, c.id);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetSupported != 0, c.get);
    EXPECT_EQ(item->SetSupported != 0, c.set_);
    EXPECT_EQ(item->MinProperty, c.minProperty);
    EXPECT_EQ(item->MinData, c.minData);
  }
}

// The stepped range and the default of an item's value description.
struct Described {
  LONG min, max;
  ULONG step;
  LONG def;
};
Described DescriptionOf(const KSPROPERTY_ITEM* item) {
  Described d{};
  EXPECT_NE(item->Values, nullptr);
  if (item->Values == nullptr) return d;
  EXPECT_TRUE(item->Values->PropTypeSet.Set == KSPROPTYPESETID_General);
  for (ULONG i = 0; i < item->Values->MembersListCount; ++i) {
    const KSPROPERTY_MEMBERSLIST& list = item->Values->MembersList[i];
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
  std::vector<UCHAR> buffer(sizeof(HW_STREAM_HEADER) + kStreamCount * sizeof(HW_STREAM_INFORMATION));
  drvtest::TestSrb srb(rig.ctx(), SRB_GET_STREAM_INFO);
  srb.srb.CommandData.StreamBuffer = reinterpret_cast<HW_STREAM_DESCRIPTOR*>(buffer.data());
  GetStreamInfo(srb.get());
  const HW_STREAM_HEADER& header = srb.srb.CommandData.StreamBuffer->StreamHeader;
  EXPECT_EQ(header.NumDevPropArrayEntries, 12u);
  EXPECT_EQ(header.DevicePropertiesArray, DevicePropertySets);
}

}  // namespace
}  // namespace proptest
