/*
 * Checks the text forms of GUIDs and the UTF-8 and UTF-16 conversions: good input survives the way
 * there and back, and malformed input gives an empty result instead of a partial one.
 */
#include <gtest/gtest.h>

#include "platform/base/guid.h"
#include "platform/base/strings.h"

TEST(Guid, ParsesAndFormatsBothWays) {
  // Being constexpr, this also proves that MakeGuid can parse at compile time.
  constexpr GUID g = MakeGuid("{56BB5DE0-2AB6-11D2-8B64-0060978087BC}");
  EXPECT_EQ(g.Data1, 0x56BB5DE0u);
  EXPECT_EQ(g.Data2, 0x2AB6);
  EXPECT_EQ(g.Data4[7], 0xBC);
  EXPECT_EQ(plat::FormatGuid(g), "{56BB5DE0-2AB6-11D2-8B64-0060978087BC}");
  // Braces are optional and lower-case digits are accepted, though formatting writes braces and
  // capitals.
  auto back = plat::ParseGuid(u"56bb5de0-2ab6-11d2-8b64-0060978087bc");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, g);
}

TEST(Guid, RejectsMalformedText) {
  for (const char* bad : {"", "{56BB5DE0-2AB6-11D2-8B64-0060978087BC", "56BB5DE0-2AB6-11D2-8B64-0060978087BX",
                          "56BB5DE02AB6-11D2-8B64-0060978087BC0", "{56BB5DE0-2AB6-11D2-8B64-0060978087BC}x"}) {
    EXPECT_FALSE(plat::ParseGuid(std::string_view(bad))) << bad;
  }
  EXPECT_FALSE(plat::ParseGuid(std::u16string_view(u"{56BB5DE0-2AB6-11D2-8B64-0060978087B\u00C9}")));
}

TEST(Strings, RoundTripsAndRefusesMalformedInput) {
  auto w = plat::Utf8ToUtf16("Gr\xC3\xBC\xC3\x9F \xF0\x9F\x8E\xA5");
  ASSERT_TRUE(w);
  // Five characters of one unit each, the space included, plus two for the pair: 7.
  EXPECT_EQ(w->size(), 7u);  // the camera emoji is a surrogate pair
  EXPECT_EQ(plat::Utf16ToUtf8(*w), std::string("Gr\xC3\xBC\xC3\x9F \xF0\x9F\x8E\xA5"));
  struct Case {
    const char* text;
    const char* why;
  } bad[] = {{"\xC3", "truncated"},        {"\xC0\xAF", "overlong"},  {"\xED\xA0\x80", "surrogate"},
             {"\xF4\x90\x80\x80", "range"}, {"a\x80", "stray continuation"}};
  for (auto& c : bad) EXPECT_FALSE(plat::Utf8ToUtf16(c.text)) << c.why;
  std::u16string lone(1, char16_t(0xD800));
  EXPECT_FALSE(plat::Utf16ToUtf8(lone));
  // Unlike Utf16ToUtf8, Narrow does not fail on a lone surrogate but puts U+FFFD in its place.
  EXPECT_EQ(plat::Narrow(lone), "\xEF\xBF\xBD");
}

TEST(Strings, CaseInsensitiveCompare) {
  EXPECT_TRUE(plat::EqualsNoCase(std::u16string_view(u"VideoSource1"), std::u16string_view(u"VIDEOSOURCE1")));
  // A common prefix is not enough; the lengths must match too.
  EXPECT_FALSE(plat::EqualsNoCase(std::u16string_view(u"Reg1"), std::u16string_view(u"Reg10")));
  EXPECT_TRUE(plat::EqualsNoCase(std::string_view("FileNames"), std::string_view("filenames")));
}
