/*
 * Checks which encoder fields a mask selects, and that identifiers used under two names keep one
 * value.
 */
#include <gtest/gtest.h>

#include "common/avbox.h"

// A field's number is not simply its bit: 1u << 7 selects neither field 7 nor 6, while
// ENCODER_FIELD_SIZE selects both.
TEST(Common, FieldMaskSelection) {
  struct Case {
    FieldMask mask;
    int field;
    bool selected;
  } cases[] = {
      {ENCODER_FIELD_BITRATE, 3, true},   {ENCODER_FIELD_SIZE, 6, true}, {ENCODER_FIELD_SIZE, 7, true},
      {1u << 7, 7, false},                {1u << 7, 6, false},           {0xFFFFF800u, 10, false},
      {ENCODER_FIELD_AUDIOBITRATE, 10, true}, {ENCODER_FIELD_ALL, 0, true}, {ENCODER_FIELD_ALL, 11, false},
  };
  for (auto& c : cases) EXPECT_EQ(FieldSelected(c.mask, c.field), c.selected) << c.mask << " " << c.field;
}

TEST(Common, IdentifiersThatMustStayEqual) {
  EXPECT_EQ(IID_IAvBoxDevice, PROPSETID_AvBoxDevice);
  EXPECT_EQ(CLSID_AvBoxInterfaceHandler, PROPSETID_AvBoxDevice);
  EXPECT_EQ(plat::FormatGuid(PROPSETID_AvBoxI2c), "{7BCE5F81-38E0-48F7-BB2F-F347D6AEF3FD}");
}
