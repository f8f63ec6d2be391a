// The registry routines over a hive of their own: defaults for missing and mistyped values,
// strings of every shape within the caller's buffer, chip register images within their copy,
// the register names, and the 625-line test.
#include "driver/registry_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/base/hive.h"

namespace {

// Runs the driver's registry routines against an in-memory hive private to each test, and the
// helpers that need no hive (number text, the 625-line test, the standard setter) on plain local
// data. The fixture makes its hive the current one, creates the driver key with two sub-keys and
// opens it through the kernel call. A test then stores raw values straight into the hive, with
// whatever type and size it likes, and reads them back through the driver's routines over the
// opened handle. Buffers are prefilled with a known pattern, so a write past the permitted part
// shows.
const std::u16string kKeyPath = u"Machine\\System\\Test\\Driver";

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hive has to be current before ZwOpenKey below: that call names no hive, and it must find
    // the keys created here.
    plat::registry::SetCurrent(&hive_);
    ASSERT_TRUE(hive_.CreateKey(kKeyPath));
    ASSERT_TRUE(hive_.CreateKey(kKeyPath + u"\\Encode"));
    ASSERT_TRUE(hive_.CreateKey(kKeyPath + u"\\TVP5150A"));
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Registry\\Machine\\System\\Test\\Driver");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    ASSERT_EQ(ZwOpenKey(&key_, KEY_ALL_ACCESS, &attributes), STATUS_SUCCESS);
  }
  void TearDown() override {
    // The handle is closed while its hive is still the current one; hive_ itself outlives TearDown
    // as a member of the fixture.
    ZwClose(key_);
    plat::registry::SetCurrent(nullptr);
  }
  void Set(std::u16string sub, std::u16string name, ULONG type, const void* data, size_t size) {
    // An empty sub means the driver key itself, without a trailing backslash. A failed ASSERT here
    // leaves only this helper, not the test that called it.
    ASSERT_TRUE(
        hive_.SetValue(sub.empty() ? kKeyPath : kKeyPath + u"\\" + sub, name, type, data, size));
  }
  void SetDword(std::u16string sub, std::u16string name, ULONG value) {
    Set(sub, name, REG_DWORD, &value, sizeof(value));
  }
  void SetText(std::u16string sub, std::u16string name, std::u16string text, bool terminate) {
    // The size is in bytes: u"123" is stored as 8 bytes with its null and as 6 without. c_str()
    // always has the null behind the text, so the longer size stays within the string.
    Set(sub, name, REG_SZ, text.c_str(), (text.size() + (terminate ? 1 : 0)) * sizeof(char16_t));
  }
  plat::registry::Hive hive_;
  HANDLE key_ = nullptr;
};

TEST_F(RegistryTest, DwordsReadAsStoredOrAsTheDefault) {
  SetDword(u"Encode", u"BitRate", 4000000);
  SetDword(u"", u"SwapData", 1);
  SetText(u"Encode", u"AsString", u"123", true);
  const UCHAR four[4] = {1, 2, 3, 4};
  Set(u"Encode", u"AsBinary", REG_BINARY, four, 4);
  const ULONGLONG eight = 0x1122334455667788ull;
  Set(u"Encode", u"LongDword", REG_DWORD, &eight, 8);  // must not be taken as a length header
  Set(u"Encode", u"QWord", REG_QWORD, &eight, 8);
  // Typed as a DWORD but only two bytes long, the counterpart of LongDword: the type alone must
  // not be enough to accept a value.
  Set(u"Encode", u"ShortDword", REG_DWORD, four, 2);

  // The default 7 differs from what is stored, so falling back to it by mistake would fail the
  // comparison.
  EXPECT_EQ(ReadRegistryDword(u"Encode", u"BitRate", 7, key_), 4000000u);
  EXPECT_EQ(ReadRegistryDword(u"encode", u"bitrate", 7, key_), 4000000u);  // names ignore case
  // A null sub-key name and an empty one both address the opened key itself.
  EXPECT_EQ(ReadRegistryDword(nullptr, u"SwapData", 7, key_), 1u);
  EXPECT_EQ(ReadRegistryDword(u"", u"SwapData", 7, key_), 1u);
  for (const char16_t* name :
       {u"Missing", u"AsString", u"AsBinary", u"LongDword", u"QWord", u"ShortDword"}) {
    EXPECT_EQ(ReadRegistryDword(u"Encode", name, 0xDEF, key_), 0xDEFu);
  }
  // A missing sub-key gives the default just as a missing value does; the caller gets no separate
  // error.
  EXPECT_EQ(ReadRegistryDword(u"NoSuchKey", u"BitRate", 0xDEF, key_), 0xDEFu);
}

TEST_F(RegistryTest, WritesGoOnlyIntoKeysThatExist) {
  EXPECT_EQ(WriteRegistryDword(u"Encode", u"BitRate", 5000000, key_), STATUS_SUCCESS);
  auto v = hive_.QueryValue(kKeyPath + u"\\Encode", u"BitRate");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, REG_DWORD);
  ASSERT_EQ(v->data.size(), 4u);
  EXPECT_EQ(ReadRegistryDword(u"Encode", u"BitRate", 0, key_), 5000000u);

  EXPECT_EQ(WriteRegistryDword(u"VIDEOSOURCE7", u"Input1", 1, key_), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(WriteRegistryString(u"VIDEOSOURCE7", u"SourceName", u"x", key_),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // The refused writes must not have created the sub-key on their way to failing.
  EXPECT_FALSE(hive_.KeyExists(kKeyPath + u"\\VIDEOSOURCE7"));

  EXPECT_EQ(WriteRegistryString(nullptr, u"Name", u"Composite", key_), STATUS_SUCCESS);
  v = hive_.QueryValue(kKeyPath, u"Name");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, REG_SZ);
  // Nine characters and the null make ten, that is 20 bytes.
  EXPECT_EQ(v->data.size(), 10u * sizeof(char16_t));  // with its null
}

// A buffer with guard bytes after the part the routine may use.
struct Guarded {
  // The whole array is filled, the usable part included, so bytes the routine leaves alone can be
  // told from bytes it wrote.
  explicit Guarded(ULONG bytes) : size(bytes) { std::memset(raw, 0xA5, sizeof(raw)); }
  PWSTR buffer() { return reinterpret_cast<PWSTR>(raw); }
  bool GuardIntact() const {
    for (size_t i = size; i < sizeof(raw); ++i)
      if (raw[i] != 0xA5) return false;
    return true;
  }
  // Reads up to the first null. The fill pattern contains none, so this may be called only after
  // the routine has terminated the buffer.
  std::u16string text() const { return std::u16string(reinterpret_cast<const char16_t*>(raw)); }
  ULONG size;
  alignas(2) unsigned char raw[1200];
};

TEST_F(RegistryTest, StringsComeBackTerminatedWithinTheBufferOrFail) {
  struct Case {
    const char* name;
    std::u16string stored;
    bool terminated;
    ULONG type;
    // Counted in bytes, not characters: 8 bytes hold three characters and their null, so u"abc"
    // fits and an unterminated u"abcd" leaves no room for the null that must be added.
    ULONG bufferBytes;
    const char16_t* defaultText;
    NTSTATUS status;
    std::u16string text;
  } cases[] = {
      {"plain", u"SAA7114", true, REG_SZ, 80, nullptr, STATUS_SUCCESS, u"SAA7114"},
      {"expandable", u"PAL", true, REG_EXPAND_SZ, 80, nullptr, STATUS_SUCCESS, u"PAL"},
      {"no terminator", u"SVHS", false, REG_SZ, 80, nullptr, STATUS_SUCCESS, u"SVHS"},
      {"exactly fills with its null", u"abc", true, REG_SZ, 8, nullptr, STATUS_SUCCESS, u"abc"},
      {"fills without terminator", u"abcd", false, REG_SZ, 8, nullptr, STATUS_BUFFER_TOO_SMALL,
       u""},
      {"too long", u"Composite", true, REG_SZ, 8, nullptr, STATUS_BUFFER_TOO_SMALL, u""},
      {"a DWORD", u"", false, REG_DWORD, 80, u"NTSC", STATUS_OBJECT_TYPE_MISMATCH, u""},
      {"binary", u"ab", false, REG_BINARY, 80, nullptr, STATUS_OBJECT_TYPE_MISMATCH, u""},
      {"embedded null", std::u16string(u"ab\0cd", 5), true, REG_SZ, 80, nullptr, STATUS_SUCCESS,
       u"ab"},
      {"odd byte count", u"xyz", false, REG_SZ, 80, nullptr, STATUS_SUCCESS, u"xy"},
      {"buffer of one byte", u"a", true, REG_SZ, 1, nullptr, STATUS_BUFFER_TOO_SMALL, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.type == REG_DWORD) {
      // As UTF-16 these bytes would read as two letters A, so a routine that skipped the type
      // check would return text. The default given in this row must not be used either: it stands
      // in for missing values, not for mistyped ones.
      SetDword(u"Encode", u"Value", 0x00410041);
    } else {
      size_t bytes = (c.stored.size() + (c.terminated ? 1 : 0)) * sizeof(char16_t);
      // Five bytes cut the third character of u"xyz" in half; only the two whole characters come
      // back.
      if (std::string(c.name) == "odd byte count") bytes = 5;
      Set(u"Encode", u"Value", c.type, c.stored.c_str(), bytes);
    }
    Guarded g(c.bufferBytes);
    EXPECT_EQ(
        ReadRegistryString(u"Encode", u"Value", c.defaultText, g.buffer(), c.bufferBytes, key_),
        c.status);
    EXPECT_TRUE(g.GuardIntact());
    // A one-byte buffer cannot hold even a null, so there is no text to look at. In the larger
    // buffers a failed read has to leave an empty string.
    if (c.bufferBytes >= 2) {
      EXPECT_EQ(g.text(), c.text);
    }
  }
}

TEST_F(RegistryTest, MissingStringsTakeTheDefaultOrFailWithoutOne) {
  // 56 bytes are 28 characters: the 12-character default fits with its null, while the
  // 35-character one needs 72 bytes and is refused, not cut short.
  Guarded g(56);
  EXPECT_EQ(ReadRegistryString(u"Encode", u"SourceName", u"VIDEOSOURCE1", g.buffer(), 56, key_),
            STATUS_SUCCESS);
  EXPECT_EQ(g.text(), u"VIDEOSOURCE1");
  EXPECT_EQ(ReadRegistryString(u"Encode", u"SourceName", u"a default longer than the buffer is",
                               g.buffer(), 56, key_),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_TRUE(g.GuardIntact());
  EXPECT_EQ(ReadRegistryString(u"FileNames", u"E5FwFileName", nullptr, g.buffer(), 56, key_),
            STATUS_OBJECT_NAME_NOT_FOUND);  // the sub-key is missing
  EXPECT_EQ(ReadRegistryString(u"Encode", u"E5FwFileName", nullptr, g.buffer(), 56, key_),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(g.text(), u"");
}

TEST_F(RegistryTest, AFirmwarePathLongerThan512BytesFails) {
  ASSERT_TRUE(hive_.CreateKey(kKeyPath + u"\\FileNames"));
  // 255 characters and the null fill the 512 bytes exactly; 256 already need 514.
  for (size_t chars : {255u, 256u, 300u}) {
    SCOPED_TRACE(chars);
    SetText(u"FileNames", u"E5FwFileName", std::u16string(chars, u'f'), true);
    Guarded g(512);
    const NTSTATUS s =
        ReadRegistryString(u"FileNames", u"E5FwFileName", nullptr, g.buffer(), 512, key_);
    EXPECT_EQ(NT_SUCCESS(s), chars <= 255);
    EXPECT_TRUE(g.GuardIntact());
    EXPECT_EQ(g.text().size(), chars <= 255 ? chars : 0);
  }
}

TEST_F(RegistryTest, RegisterImagesTakeTheIndexForMissingRegisters) {
  // Only the low byte of a stored register reaches the image, so 0x1FF becomes 0xFF. The number in
  // the name is hexadecimal: Reg10 is register 16.
  SetDword(u"TVP5150A", u"Reg10", 0x1FF);
  UCHAR image[96];
  ULONG index = 99;
  ASSERT_EQ(ReadRegisterTable(u"TVP5150A", image, sizeof(image), 96, &index, key_), STATUS_SUCCESS);
  EXPECT_EQ(index, 96u);
  for (ULONG i = 0; i < 96; ++i) EXPECT_EQ(image[i], i == 0x10 ? 0xFF : i) << i;
}

TEST_F(RegistryTest, RegisterCountsBeyondTheImageAreClamped) {
  // The counts lie on both sides of the 253-byte image, with the largest ULONG as the extreme; a
  // count of 254 must stop at 253 and leave the 16 guard bytes as they were.
  for (ULONG count : {252u, 253u, 254u, 255u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    UCHAR image[253 + 16];
    std::memset(image, 0xA5, sizeof(image));
    ULONG index = 0;
    ASSERT_EQ(ReadRegisterTable(u"TVP5150A", image, 253, count, &index, key_), STATUS_SUCCESS);
    EXPECT_EQ(index, std::min(count, 253u));
    for (ULONG i = 253; i < sizeof(image); ++i) ASSERT_EQ(image[i], 0xA5) << "overrun at " << i;
  }
}

TEST_F(RegistryTest, AMistypedRegisterStopsTheImageThere) {
  SetDword(u"TVP5150A", u"Reg2", 0x42);
  SetText(u"TVP5150A", u"Reg3", u"7", true);
  UCHAR image[8];
  std::memset(image, 0xEE, sizeof(image));
  ULONG index = 0;
  EXPECT_EQ(ReadRegisterTable(u"TVP5150A", image, sizeof(image), 8, &index, key_),
            STATUS_OBJECT_TYPE_MISMATCH);
  // The index names the register that failed. Registers 0 to 2 are already in the image by then,
  // and entry 3 still holds the fill.
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(image[1], 1);
  EXPECT_EQ(image[2], 0x42);
  EXPECT_EQ(image[3], 0xEE);
  EXPECT_EQ(ReadRegisterTable(u"SAA7114", image, sizeof(image), 8, &index, key_),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(index, 0u);
}

TEST(IntegerToText, DecimalAndUpperCaseHexWithoutLeadingZeros) {
  struct Case {
    ULONG value, base;
    std::u16string text;
  } cases[] = {{9, 16, u"9"},
               {10, 16, u"A"},
               {15, 16, u"F"},
               {16, 16, u"10"},
               {95, 16, u"5F"},
               {0, 16, u"0"},
               {0xFFFFFFFF, 16, u"FFFFFFFF"},
               {0, 10, u"0"},
               {4294967295u, 10, u"4294967295"},
               {1000, 10, u"1000"}};
  for (const Case& c : cases) {
    WCHAR buffer[kIntegerTextChars + 4];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    ASSERT_EQ(IntegerToText(c.value, c.base, buffer), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(buffer), c.text);
    for (ULONG i = kIntegerTextChars; i < std::size(buffer); ++i) EXPECT_EQ(buffer[i], u'#');
  }
}

TEST(IntegerToText, BasesThatNeedMoreThanElevenCharactersAreRefused) {
  // Base 8 would need 37777777777, twelve characters with the null. Base 36 would give a shorter
  // text but is refused as well, and a refusal still leaves an empty string.
  for (ULONG base : {0u, 1u, 2u, 8u, 36u}) {
    WCHAR buffer[kIntegerTextChars] = {u'#', u'#'};
    EXPECT_EQ(IntegerToText(0xFFFFFFFF, base, buffer), STATUS_INVALID_PARAMETER) << base;
    EXPECT_EQ(buffer[0], 0);
  }
}

TEST(Is625Line, OnlyPalMAndTheNtscStandardsHave525Lines) {
  struct Case {
    ULONG standard;
    bool is625;
  } cases[] = {{KS_AnalogVideo_PAL_M, false},
               {KS_AnalogVideo_NTSC_M, false},
               {KS_AnalogVideo_NTSC_M_J, false},
               {KS_AnalogVideo_NTSC_433, false},
               {KS_AnalogVideo_PAL_B, true},
               {KS_AnalogVideo_SECAM_L, true},
               {KS_AnalogVideo_PAL_N, true},
               {KS_AnalogVideo_PAL_60, true},
               {0, true}};
  for (const Case& c : cases) {
    AdapterContext ctx{};
    ctx.CaptureStandard = c.standard;
    // The other side gets a standard of the opposite line count for PAL_M and the 625-line rows,
    // so reading the wrong side would give the wrong answer there.
    ctx.RenderStandard =
        c.standard == KS_AnalogVideo_PAL_M ? KS_AnalogVideo_PAL_B : KS_AnalogVideo_PAL_M;
    EXPECT_EQ(Is625Line(&ctx, true), c.is625) << c.standard;
    EXPECT_EQ(Is625Line(&ctx, false), c.standard == KS_AnalogVideo_PAL_M) << c.standard;
  }
}

TEST(SetVideoStandard, StoresTheSideThatChangedAndKeepsTheOther) {
  AdapterContext ctx{};
  ctx.CaptureStandard = KS_AnalogVideo_PAL_B;
  ctx.RenderStandard = KS_AnalogVideo_PAL_B;
  EXPECT_EQ(SetVideoStandard(&ctx, KS_AnalogVideo_NTSC_M, false), STATUS_SUCCESS);
  EXPECT_EQ(ctx.RenderStandard, KS_AnalogVideo_NTSC_M);
  EXPECT_EQ(ctx.CaptureStandard, KS_AnalogVideo_PAL_B);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);  // in memory only: no registry access at this level
  // This stays an EXPECT: a failing ASSERT would return from the test with the interrupt level
  // still raised.
  EXPECT_EQ(SetVideoStandard(&ctx, KS_AnalogVideo_PAL_M, true), STATUS_SUCCESS);
  KeLowerIrql(old);
  EXPECT_EQ(ctx.CaptureStandard, KS_AnalogVideo_PAL_M);
}

TEST(DriverKeyHolder, HoldsNoHandleWhenTheDeviceHasNoKey) {
  DEVICE_OBJECT unknown{};
  DriverKeyHolder holder(&unknown, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS);
  EXPECT_EQ(holder.Handle(), nullptr);
}

}  // namespace
