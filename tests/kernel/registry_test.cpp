// Registry services over the hive: keys, value queries with their size and type rules,
// RtlQueryRegistryValues' direct forms and RtlWriteRegistryValue, with bad input.
#include <cstring>
#include <vector>

#include "kernel_test.h"
#include "platform/base/strings.h"

namespace {

// Tests the Zw and Rtl registry services against a small hive. The fixture seeds values directly
// in the hive and then opens the driver key through ZwOpenKey, so the services are checked against
// data they did not write. Most tests work through that handle, key_, as the key to query or as
// the root of relative paths. Size limits are covered by two parameterised suites whose buffers
// are pre-filled with a marker, so that a write past the offered length shows up.
const char16_t* kDriverKey = u"Machine\\System\\CurrentControlSet\\Control\\Class\\{X}\\0000";

class RegistryTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // The hive creates a deep path in one call, whereas ZwCreateKey, tested below, refuses a
    // missing parent.
    ASSERT_TRUE(Hive().CreateKey(kDriverKey));
    ASSERT_TRUE(Hive().CreateKey(std::u16string(kDriverKey) + u"\\USB"));
    SetDword(kDriverKey, u"SwapCtrlData", 2);
    SetDword(std::u16string(kDriverKey) + u"\\USB", u"DataInPipe", 8);
    // Eight letters and the terminator make 18 bytes, the size QueryValueTest expects.
    SetRaw(kDriverKey, u"DeviceType", REG_SZ, u"TVP5150A", 9);
    SetRaw(kDriverKey, u"NoTerminator", REG_SZ, u"PAL-M", 5);  // 10 bytes, no NUL
    // Spelled with machine and {x}, unlike the seeded path, so the fixture itself relies on
    // case-insensitive lookup.
    ASSERT_EQ(Open(u"\\REGISTRY\\machine\\System\\CurrentControlSet\\Control\\Class\\{x}\\0000",
                   &key_),
              STATUS_SUCCESS);
  }
  void TearDown() override {
    // Null when SetUp stopped early. The handle is closed while the hive still exists, since the
    // base TearDown destroys it.
    if (key_) ZwClose(key_);
    KernelTest::TearDown();
  }

  // A failed ASSERT leaves only this helper; the calling test carries on.
  void SetDword(std::u16string_view k, std::u16string_view name, ULONG v) {
    ASSERT_TRUE(Hive().SetValue(k, name, REG_DWORD, &v, sizeof v));
  }
  // `chars` counts UTF-16 units, and the terminator is stored only if the caller counts it in.
  void SetRaw(std::u16string_view k, std::u16string_view name, ULONG type, const char16_t* text,
              std::size_t chars) {
    ASSERT_TRUE(Hive().SetValue(k, name, type, text, chars * sizeof(char16_t)));
  }
  // Without a root the path must be absolute, from \Registry down; with one it is relative to that
  // key.
  static NTSTATUS Open(const char16_t* path, HANDLE* h, HANDLE root = nullptr) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root,
                               nullptr);
    return ZwOpenKey(h, KEY_ALL_ACCESS, &oa);
  }

  HANDLE key_ = nullptr;
};

TEST_F(RegistryTest, KeysOpenByFullOrRelativePathAndCreateOnlyUnderAParent) {
  HANDLE usb = nullptr, none = nullptr;
  EXPECT_EQ(Open(u"usb", &usb, key_), STATUS_SUCCESS);
  EXPECT_EQ(Open(u"Missing", &none, key_), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(Open(u"\\Registry\\Nowhere\\X", &none), STATUS_OBJECT_NAME_NOT_FOUND);
  // The two malformed forms: a relative path without a root, and an absolute path with one. Both
  // give NAME_INVALID, while a well-formed path to a missing key gives NAME_NOT_FOUND.
  EXPECT_EQ(Open(u"Machine\\System", &none), STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(Open(u"\\Rooted", &none, key_), STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(Open(u"x", &none, reinterpret_cast<HANDLE>(0x1234)), STATUS_INVALID_HANDLE);

  UNICODE_STRING name;
  OBJECT_ATTRIBUTES oa;
  ULONG disposition = 0;
  HANDLE made = nullptr;
  RtlInitUnicodeString(&name, u"Encode");
  InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE, key_, nullptr);
  ASSERT_EQ(ZwCreateKey(&made, KEY_ALL_ACCESS, &oa, 0, nullptr, 0, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ZwClose(made);
  // The same attributes a second time: the key now exists, so it is opened and the disposition
  // says so.
  ASSERT_EQ(ZwCreateKey(&made, KEY_ALL_ACCESS, &oa, 0, nullptr, 0, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  ZwClose(made);
  // oa points at `name` rather than holding a copy, so changing `name` is enough to redirect the
  // next call. It fails because A does not exist: only the last component of a path is ever
  // created.
  RtlInitUnicodeString(&name, u"A\\B");
  EXPECT_EQ(ZwCreateKey(&made, KEY_ALL_ACCESS, &oa, 0, nullptr, 0, &disposition),
            STATUS_OBJECT_NAME_NOT_FOUND);

  // A key with sub-keys stays; a leaf goes, and its open handle then reports it.
  EXPECT_EQ(ZwDeleteKey(key_), STATUS_CANNOT_DELETE);
  EXPECT_EQ(ZwDeleteKey(usb), STATUS_SUCCESS);
  ULONG len = 0;
  UNICODE_STRING v;
  RtlInitUnicodeString(&v, u"DataInPipe");
  EXPECT_EQ(ZwQueryValueKey(usb, &v, KeyValuePartialInformation, nullptr, 0, &len),
            STATUS_KEY_DELETED);
  // Deleting the key does not close the handle, which still has to be closed and closes normally.
  EXPECT_EQ(ZwClose(usb), STATUS_SUCCESS);
}

struct QueryCase {
  ULONG length;
  NTSTATUS status;
};

// Found by GoogleTest through argument-dependent lookup, so a failing case is named by its length
// instead of a byte dump.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << "length_" << c.length; }

class QueryValueTest : public RegistryTest, public ::testing::WithParamInterface<QueryCase> {};

// Queries one 18-byte string with each offered length and checks status, reported size, header and
// the byte just past the buffer.
TEST_P(QueryValueTest, PartialInformationReportsTheSizeItNeeds) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"devicetype");
  // Larger than the longest case, 30, so that buf[length] is a valid guard byte in each case.
  std::vector<UCHAR> buf(64, 0xEE);
  ULONG needed = 0;
  // Length 0 passes a null buffer, the usual way to ask for the size first.
  NTSTATUS s = ZwQueryValueKey(key_, &name, KeyValuePartialInformation,
                               GetParam().length ? buf.data() : nullptr, GetParam().length,
                               &needed);
  EXPECT_EQ(s, GetParam().status);
  constexpr ULONG kFixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
  // The fixed part is three ULONGs, 12 bytes, so 12 + 18 = 30 is reported whatever length was
  // offered, on failure too.
  EXPECT_EQ(needed, kFixed + 18);
  auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buf.data());
  // Once the header fits it is filled in even if the data is cut short, and DataLength gives the
  // full size, not the copied part.
  if (GetParam().length >= kFixed) {
    EXPECT_EQ(info->Type, REG_SZ);
    EXPECT_EQ(info->DataLength, 18u);
  }
  if (s == STATUS_SUCCESS) {
    EXPECT_EQ(std::memcmp(info->Data, u"TVP5150A", 18), 0);
  }
  EXPECT_EQ(buf[GetParam().length], 0xEE) << "nothing written past the given length";
}

// The cases sit on the boundaries: 0 and 8 cannot hold the 12-byte header and are TOO_SMALL; 12
// holds just the header and 29 is one byte short, both OVERFLOW; 30 fits exactly.
INSTANTIATE_TEST_SUITE_P(Lengths, QueryValueTest,
                         ::testing::Values(QueryCase{0, STATUS_BUFFER_TOO_SMALL},
                                           QueryCase{8, STATUS_BUFFER_TOO_SMALL},
                                           QueryCase{12, STATUS_BUFFER_OVERFLOW},
                                           QueryCase{29, STATUS_BUFFER_OVERFLOW},
                                           QueryCase{30, STATUS_SUCCESS}));

TEST_F(RegistryTest, ValuesAreWrittenThroughAndPersistInTheHiveFile) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"VideoStandard");
  ULONG pal = 0x10;
  EXPECT_EQ(ZwSetValueKey(key_, &name, 0, REG_DWORD, &pal, sizeof pal), STATUS_SUCCESS);
  // A null data pointer with a non-zero size is refused.
  EXPECT_EQ(ZwSetValueKey(key_, &name, 0, REG_DWORD, nullptr, 4), STATUS_INVALID_PARAMETER);
  // A second Hive reads the file while the first is still open, so the value must have reached the
  // disk without a close.
  plat::registry::Hive reread(HiveFile());
  auto v = reread.QueryValue(kDriverKey, u"VIDEOSTANDARD");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, REG_DWORD);
  // 0x10 as a little-endian DWORD.
  EXPECT_EQ(v->data, (std::vector<std::uint8_t>{0x10, 0, 0, 0}));

  EXPECT_EQ(ZwDeleteValueKey(key_, &name), STATUS_SUCCESS);
  EXPECT_EQ(ZwDeleteValueKey(key_, &name), STATUS_OBJECT_NAME_NOT_FOUND);
  ULONG len;
  EXPECT_EQ(ZwQueryValueKey(key_, &name, KeyValuePartialInformation, nullptr, 0, &len),
            STATUS_OBJECT_NAME_NOT_FOUND);

  // A length of 3 bytes cannot be a whole number of UTF-16 units, so the name is rejected before
  // anything is written.
  UNICODE_STRING odd{3, 8, const_cast<PWSTR>(u"Bad")};
  EXPECT_EQ(ZwSetValueKey(key_, &odd, 0, REG_DWORD, &pal, 4), STATUS_INVALID_PARAMETER);
}

// The DWORD reader as the driver writes it: direct, type-checked, with a default.
NTSTATUS ReadDword(HANDLE key, const char16_t* sub, const char16_t* name, ULONG def,
                   ULONG* out) {
  // Room for the optional sub-key entry, the value entry and the zeroed entry that ends the table.
  RTL_QUERY_REGISTRY_TABLE t[3] = {};
  int i = 0;
  if (sub) {
    // A SUBKEY entry reads nothing itself; it makes the entries after it apply to that sub-key.
    t[i].Flags = RTL_QUERY_REGISTRY_SUBKEY;
    t[i++].Name = const_cast<PWSTR>(sub);
  }
  t[i].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK;
  t[i].Name = const_cast<PWSTR>(name);
  t[i].EntryContext = out;
  // The type the stored value must have goes in the top byte, the type of the default in the low
  // bits. For REG_DWORD, which is 4, this gives 0x04000004.
  t[i].DefaultType = REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT | REG_DWORD;
  t[i].DefaultData = &def;
  t[i].DefaultLength = sizeof def;
  return RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), t, nullptr,
                                nullptr);
}

TEST_F(RegistryTest, DirectDwordQueriesCheckTypesAndTakeDefaults) {
  // 77 is neither a stored value nor a default used here, so finding it unchanged proves that
  // nothing was written.
  ULONG v = 77;
  EXPECT_EQ(ReadDword(key_, nullptr, u"SwapCtrlData", 0, &v), STATUS_SUCCESS);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(ReadDword(key_, u"USB", u"DataInPipe", 0, &v), STATUS_SUCCESS);
  EXPECT_EQ(v, 8u);
  EXPECT_EQ(ReadDword(key_, nullptr, u"SwapData", 5, &v), STATUS_SUCCESS);
  EXPECT_EQ(v, 5u) << "a missing value takes the default";
  v = 77;
  // The default is 1, yet v stays 77: a default replaces a missing value, not one of the wrong
  // type.
  EXPECT_EQ(ReadDword(key_, nullptr, u"DeviceType", 1, &v), STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(v, 77u) << "a string never lands in a DWORD";
  // A missing sub-key fails the whole query; the default does not cover it.
  EXPECT_EQ(ReadDword(key_, u"Encode", u"BitRate", 1, &v), STATUS_OBJECT_NAME_NOT_FOUND);

  // Without TYPECHECK the default's type still keeps a string out of a DWORD.
  RTL_QUERY_REGISTRY_TABLE t[2] = {};
  ULONG def = 1;
  t[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
  t[0].Name = const_cast<PWSTR>(u"DeviceType");
  t[0].EntryContext = &v;
  t[0].DefaultType = REG_DWORD;
  t[0].DefaultData = &def;
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key_), t, nullptr,
                                   nullptr),
            STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(v, 77u);

  // A DWORD value of the wrong size (here 8 bytes, which the caller's slot would take for a
  // buffer-size header) is refused and nothing is written.
  ULONGLONG wide = 0x1122334455667788ull;
  UNICODE_STRING wideName;
  RtlInitUnicodeString(&wideName, u"WideDword");
  // The write accepts a REG_DWORD of 8 bytes, so the size has to be checked when the value is
  // read.
  ASSERT_EQ(ZwSetValueKey(key_, &wideName, 0, REG_DWORD, &wide, sizeof wide), STATUS_SUCCESS);
  // Read as a buffer size, the slot would promise 256 bytes, enough to let the 8-byte value
  // through. The guards behind it reveal any write that runs past the slot.
  struct {
    ULONG slot;
    ULONG guard[3];
  } out = {0x100, {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}};
  EXPECT_EQ(ReadDword(key_, nullptr, u"WideDword", 3, &out.slot), STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(out.slot, 0x100u);
  for (ULONG g : out.guard) EXPECT_EQ(g, 0xAAAAAAAAu);

  // REQUIRED without a default.
  t[0].Name = const_cast<PWSTR>(u"Missing");
  t[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
  // REG_NONE is what says there is no default; DefaultData still points at `def` from the case
  // above.
  t[0].DefaultType = REG_NONE;
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key_), t, nullptr,
                                   nullptr),
            STATUS_OBJECT_NAME_NOT_FOUND);
}

struct StringCase {
  const char16_t* value;  // in the registry, without terminator when `terminated` is false
  bool terminated;
  USHORT maximum;  // bytes the caller offers
  NTSTATUS status;
  // Null in the failing case, where it is not looked at.
  const char16_t* expect;
  bool nul;  // a terminator written
};

void PrintTo(const StringCase& c, std::ostream* os) {
  *os << plat::Narrow(c.value) << (c.terminated ? "_terminated" : "_unterminated") << "_in_"
      << c.maximum;
}

class DirectStringTest : public RegistryTest, public ::testing::WithParamInterface<StringCase> {};

TEST_P(DirectStringTest, StringsFitOrFailWithoutOverrun) {
  const StringCase& c = GetParam();
  // Composite is 9 units, or 10 with its terminator.
  std::size_t chars = std::char_traits<char16_t>::length(c.value) + (c.terminated ? 1 : 0);
  SetRaw(kDriverKey, u"SourceName", REG_SZ, c.value, chars);
  // Four units more than the caller admits to: 56 bytes give 28 + 4 = 32 units, and the last four
  // must keep their marker.
  std::vector<WCHAR> buf(c.maximum / 2 + 4, u'#');
  UNICODE_STRING s{0, c.maximum, buf.data()};
  RTL_QUERY_REGISTRY_TABLE t[2] = {};
  t[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK;
  t[0].Name = const_cast<PWSTR>(u"SourceName");
  t[0].EntryContext = &s;
  // Demands REG_SZ and, through REG_NONE, offers no default.
  t[0].DefaultType = REG_SZ << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT | REG_NONE;
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key_), t, nullptr,
                                   nullptr),
            c.status);
  for (std::size_t i = c.maximum / 2; i < buf.size(); ++i)
    EXPECT_EQ(buf[i], u'#') << "overrun at " << i;
  if (c.status == STATUS_SUCCESS) {
    EXPECT_EQ(std::u16string(s.Buffer, s.Length / 2), c.expect);
    // With SVHS the 8 bytes are filled exactly, so Length is 8, no terminator fits and buf[4]
    // keeps its marker. Code using such a result must go by Length and not look for a NUL.
    EXPECT_EQ(buf[s.Length / 2] == 0, c.nul);
  } else {
    // A string that does not fit is not truncated: even the first unit stays as it was.
    EXPECT_EQ(buf[0], u'#');
  }
}

// Composite needs 20 bytes with its terminator: 56 is ample, 10 is too small. An unterminated
// value gains a terminator when there is room for one, and SVHS in 8 bytes shows the exact fit
// without it.
INSTANTIATE_TEST_SUITE_P(
    Buffers, DirectStringTest,
    ::testing::Values(StringCase{u"Composite", true, 56, STATUS_SUCCESS, u"Composite", true},
                      StringCase{u"Composite", false, 56, STATUS_SUCCESS, u"Composite", true},
                      StringCase{u"SVHS", false, 8, STATUS_SUCCESS, u"SVHS", false},
                      StringCase{u"Composite", true, 10, STATUS_BUFFER_TOO_SMALL, nullptr, false},
                      StringCase{u"", true, 4, STATUS_SUCCESS, u"", true}));

TEST_F(RegistryTest, LongFirmwareFileNameFailsAndAMissingStringTakesItsDefault) {
  std::u16string longName(300, u'f');
  // 300 letters and the terminator make 602 bytes, against the 512 offered below.
  SetRaw(std::u16string(kDriverKey), u"E5FwFileName", REG_SZ, longName.c_str(), 301);
  std::vector<WCHAR> buf(256 + 8, u'#');
  // Only 512 bytes, 256 units, are declared; the eight units behind them are the guard.
  UNICODE_STRING s{0, 512, buf.data()};
  RTL_QUERY_REGISTRY_TABLE t[3] = {};
  t[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
  t[0].Name = const_cast<PWSTR>(u"E5FwFileName");
  t[0].EntryContext = &s;
  t[0].DefaultType = REG_NONE;
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key_), t, nullptr,
                                   nullptr),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(buf[256], u'#');

  t[0].Name = const_cast<PWSTR>(u"EncoderDevice");
  t[0].DefaultType = REG_SZ;
  t[0].DefaultData = const_cast<PWSTR>(u"SAA7126");
  // For a string default a length of 0 means it is measured up to its terminator, so all seven
  // letters arrive.
  t[0].DefaultLength = 0;
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key_), t, nullptr,
                                   nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(s.Buffer, s.Length / 2), u"SAA7126");
}

struct Seen {
  std::u16string name, text;
  ULONG type = 0, length = 0;
};

// `context` is the vector given to RtlQueryRegistryValues; the unnamed last parameter is the
// entry's own context, unused here. Name and text are copied, so the records do not depend on the
// caller's buffers.
NTSTATUS Collect(PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context, PVOID) {
  auto* all = static_cast<std::vector<Seen>*>(context);
  Seen s{name, {}, type, length};
  if (type == REG_SZ) s.text = static_cast<const char16_t*>(data);  // must be terminated
  all->push_back(s);
  return STATUS_SUCCESS;
}

TEST_F(RegistryTest, QueryRoutinesGetTerminatedStringsAndAbsolutePathsWork) {
  std::vector<Seen> seen;
  RTL_QUERY_REGISTRY_TABLE t[2] = {};
  // No DIRECT flag: the routine gets the data instead of having it stored through EntryContext.
  t[0].QueryRoutine = Collect;
  t[0].Name = const_cast<PWSTR>(u"NoTerminator");
  EXPECT_EQ(RtlQueryRegistryValues(
                RTL_REGISTRY_ABSOLUTE,
                u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{X}\\0000", t,
                &seen, nullptr),
            STATUS_SUCCESS);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, u"PAL-M");
  // Stored as 10 bytes without a terminator and delivered as 12: one was appended, and the length
  // includes it.
  EXPECT_EQ(seen[0].length, 12u);

  seen.clear();
  t[0].Name = nullptr;  // every value of the key
  // The path is relative to the Control key of the current control set. An entry without a name is
  // not taken for the end of the table, because its QueryRoutine is set.
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_CONTROL, u"Class\\{X}\\0000\\USB", t, &seen,
                                   nullptr),
            STATUS_SUCCESS);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, u"DataInPipe");
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"nothing", t, &seen, nullptr),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // OPTIONAL turns the same missing key into success.
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES | RTL_REGISTRY_OPTIONAL, u"nothing", t,
                                   &seen, nullptr),
            STATUS_SUCCESS);
}

TEST_F(RegistryTest, WriteRegistryValueWritesIntoExistingKeysOnly) {
  ULONG v = 3;
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key_),
                                  u"SelectVideoSource", REG_DWORD, &v, sizeof v),
            STATUS_SUCCESS);
  ULONG back = 0;
  // The default, 1, differs from the 3 written, so reading 3 shows that the value was stored.
  EXPECT_EQ(ReadDword(key_, nullptr, u"SelectVideoSource", 1, &back), STATUS_SUCCESS);
  EXPECT_EQ(back, 3u);
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, u"Class\\{X}\\0000\\AUDIOSOURCE1",
                                  u"LeftGain", REG_DWORD, &v, sizeof v),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // The failed write must not leave the missing key behind.
  EXPECT_FALSE(Hive().KeyExists(std::u16string(kDriverKey) + u"\\AUDIOSOURCE1"));
}

using RegistryDeathTest = RegistryTest;

// SetUp has done its registry work before the IRQL is raised, so the query inside the statement is
// what stops the child. DISPATCH_LEVEL is 2, the number in the message.
TEST_F(RegistryDeathTest, RegistryAtDispatchLevelIsABugCheck) {
  EXPECT_DEATH(
      {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        ULONG v;
        ReadDword(key_, nullptr, u"SwapCtrlData", 0, &v);
      },
      "IRQL_NOT_LESS_OR_EQUAL: RtlQueryRegistryValues at IRQL 2");
}

}  // namespace
