/*
 * Runs the registry calls against the fixture's private hive and checks the outcome through the
 * same calls or by asking the hive directly. A key is created or opened under a root, used through
 * its handle and then closed by the test. Names and text pass through the A calls as UTF-8 and
 * through the W calls as UTF-16, so the size of one value differs between them. Refused calls are
 * followed by a look at what is still there, to show that nothing changed half way.
 */
#include <cstring>
#include <vector>

#include "fixture.h"

namespace {

// Adds short forms for creating, filling and probing keys. Keys from Create are not tracked, so
// each test closes its own.
class RegistryTest : public Win32Test {
 protected:
  // Creates the key with any missing parents, or opens it if it exists. The caller closes the
  // handle; after a failure, which is recorded without ending the test, it may be null.
  HKEY Create(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, access, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    return k;
  }
  // Stores text with its terminator, hence the extra byte. A null name sets the key's default
  // value.
  static void SetText(HKEY k, const char* name, const char* text) {
    ASSERT_EQ(RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>(std::strlen(text) + 1)),
              ERROR_SUCCESS);
  }
  // Probes by opening for reading, which creates nothing, and closes the handle at once. Any error
  // counts as absent, not only a missing key.
  bool Exists(HKEY root, const char* path) {
    HKEY k = nullptr;
    LONG r = RegOpenKeyExA(root, path, 0, KEY_READ, &k);
    if (r == ERROR_SUCCESS) RegCloseKey(k);
    return r == ERROR_SUCCESS;
  }
};

constexpr BYTE kIid[16] = {0x80, 0x05, 0x60, 0x57, 0x9B, 0x4B, 0xD6, 0x46,
                           0xBC, 0x8D, 0xC7, 0x5C, 0x85, 0xF7, 0x13, 0x01};

TEST_F(RegistryTest, ValuesRoundTripThroughTheHiveFileInBothCharacterSets) {
  const char* path = "System\\CurrentControlSet\\Control\\MediaInterfaces\\{57600580-4B9B-46D6}";
  HKEY k = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  // Written under a null name and read back below under an empty one: both mean the default value.
  SetText(k, nullptr, "Halcyra USB AV Device Interface Handler");
  ASSERT_EQ(RegSetValueExA(k, "IID", 0, REG_BINARY, kIid, sizeof kIid), ERROR_SUCCESS);
  DWORD bitRate = 6000000;
  ASSERT_EQ(RegSetValueExW(k, u"BitRate", 0, REG_DWORD, reinterpret_cast<BYTE*>(&bitRate), 4),
            ERROR_SUCCESS);
  // Five letters but 7 bytes of UTF-8, so a mix-up of bytes and characters would show in the sizes
  // below.
  SetText(k, "Name", "Grüße");
  ASSERT_EQ(RegCloseKey(k), ERROR_SUCCESS);

  HKEY again = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &again, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(again);

  // A second hive on the same file sees what the first saved: the file is the registry.
  plat::registry::Hive reloaded(hive_->File());
  // From here on calls use this local hive. The fixture's hive has to be current again before
  // reloaded goes out of scope, which the last line sees to.
  plat::registry::SetCurrent(&reloaded);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k), ERROR_SUCCESS);

  char text[64];
  DWORD type = 0, size = sizeof text;
  ASSERT_EQ(RegQueryValueExA(k, "", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // The size counts the terminator: 39 characters give 40 bytes.
  EXPECT_EQ(size, std::strlen("Halcyra USB AV Device Interface Handler") + 1);
  EXPECT_STREQ(text, "Halcyra USB AV Device Interface Handler");

  BYTE iid[16] = {};
  size = sizeof iid;
  ASSERT_EQ(RegQueryValueExA(k, "IID", nullptr, &type, iid, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(0, std::memcmp(iid, kIid, 16));

  DWORD dw = 0;
  size = 4;
  // Value names ignore case as key names do, and one written through the W call is found through
  // the A call.
  ASSERT_EQ(RegQueryValueExA(k, "bitrate", nullptr, &type, reinterpret_cast<BYTE*>(&dw), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(dw, 6000000u);

  // String data is UTF-16 in the hive, as the kernel side reads it.
  WCHAR wide[16] = {};
  size = sizeof wide;
  ASSERT_EQ(RegQueryValueExW(k, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(wide), &size),
            ERROR_SUCCESS);
  // Five letters and the terminator make 6 units of 2 bytes, the same 12 bytes the hive itself
  // holds.
  EXPECT_EQ(size, 6u * 2);
  EXPECT_EQ(std::u16string(wide), u"Grüße");
  auto raw = reloaded.QueryValue(
      u"Machine\\System\\CurrentControlSet\\Control\\MediaInterfaces\\{57600580-4B9B-46D6}",
      u"Name");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->data.size(), 12u);
  RegCloseKey(k);
  plat::registry::SetCurrent(hive_.get());
}

TEST_F(RegistryTest, RootsAreTheHiveTopKeys) {
  RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Halcyra Tech\\Lunetka\\Settings.V2"));
  RegCloseKey(Create(HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32"));
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Software\\Halcyra Tech\\MixerName"));
  // Asking the hive directly shows where each root lands: the current user under User, the local
  // machine under Machine, and the classes root under Machine\Software\Classes.
  EXPECT_TRUE(hive_->KeyExists(u"User\\Software\\Halcyra Tech\\Lunetka\\Settings.V2"));
  EXPECT_TRUE(hive_->KeyExists(u"Machine\\Software\\Classes\\CLSID\\{X}\\InprocServer32"));
  EXPECT_TRUE(hive_->KeyExists(u"Machine\\Software\\Halcyra Tech\\MixerName"));
  // A key made under one root must not appear under another.
  EXPECT_FALSE(hive_->KeyExists(u"User\\Software\\Halcyra Tech\\MixerName"));
  // Names compare without regard to case.
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\halcyra tech\\mixername"));
}

TEST_F(RegistryTest, ShortBuffersReportTheSizeNeeded) {
  HKEY k = Create(HKEY_CURRENT_USER, "Software\\T");
  SetText(k, "Path", "C:\\Capture\\Grüße.mpg");  // 20 characters, 22 UTF-8 bytes
  // Both sizes include the terminator: 22 bytes and 1 make 23, and 20 characters and 1 make 21
  // units, or 42 bytes.
  const DWORD ansiSize = 23, wideSize = 21 * 2;

  // No buffer at all is a question for the size and succeeds, while a buffer with a given size of
  // 0 is too small and fails. Both report the size needed.
  struct Case {
    bool wide;
    bool withBuffer;
    DWORD given;
    LONG result;
    DWORD reported;
  } cases[] = {
      {false, false, 0, ERROR_SUCCESS, ansiSize},
      {false, true, 0, ERROR_MORE_DATA, ansiSize},
      {false, true, ansiSize - 1, ERROR_MORE_DATA, ansiSize},
      {false, true, ansiSize, ERROR_SUCCESS, ansiSize},
      {false, true, 100, ERROR_SUCCESS, ansiSize},
      {true, false, 0, ERROR_SUCCESS, wideSize},
      {true, true, wideSize - 2, ERROR_MORE_DATA, wideSize},
      {true, true, wideSize, ERROR_SUCCESS, wideSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "wide " << c.wide << " given " << c.given);
    // Filled with a marker byte so that a write into a refused buffer shows. 128 bytes exceed the
    // largest size given, 100.
    std::vector<BYTE> buf(128, 0xEE);
    // The size is input and output, so each case sets it anew.
    DWORD size = c.given, type = 0;
    BYTE* data = c.withBuffer ? buf.data() : nullptr;
    LONG r = c.wide ? RegQueryValueExW(k, u"Path", nullptr, &type, data, &size)
                    : RegQueryValueExA(k, "Path", nullptr, &type, data, &size);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(size, c.reported);
    EXPECT_EQ(type, REG_SZ);
    if (r == ERROR_MORE_DATA) {
      EXPECT_EQ(buf[0], 0xEE) << "a short buffer is left alone";
    }
    if (r == ERROR_SUCCESS && data && !c.wide) {
      EXPECT_STREQ(reinterpret_cast<char*>(data), "C:\\Capture\\Grüße.mpg");
    }
  }
  DWORD size = 4;
  BYTE b[4];
  // With a buffer but no size the call cannot know the room it has, so it refuses before looking
  // at the value.
  EXPECT_EQ(RegQueryValueExA(k, "Path", nullptr, nullptr, b, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(k, "Missing", nullptr, nullptr, b, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(k);
}

TEST_F(RegistryTest, EnumerationFollowsCreationOrderAndRefusesShortNameBuffers) {
  HKEY k = Create(HKEY_CURRENT_USER, "Software\\Halcyra Tech\\Lunetka\\Settings.V2");
  SetText(k, "304", "1");
  SetText(k, "50003", "C:\\x.mpg");
  SetText(k, "123456789012345", "fifteen");   // fits a 16-character buffer
  SetText(k, "1234567890123456", "sixteen");  // does not
  std::vector<std::string> names;
  LONG r;
  DWORD i = 0;
  for (;; ++i) {
    char name[16];
    // Goes in as the buffer size with room for the terminator and comes out as the length without
    // it, so it is reset in each round.
    DWORD len = sizeof name;
    r = RegEnumValueA(k, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (r != ERROR_SUCCESS) break;
    EXPECT_EQ(len, std::strlen(name));
    names.push_back(name);
  }
  // The loop stops at index 3, whose 16 characters and terminator need 17 bytes, and not because
  // the values ran out.
  EXPECT_EQ(r, ERROR_MORE_DATA);
  EXPECT_EQ(names, (std::vector<std::string>{"304", "50003", "123456789012345"}));
  char name[32];
  DWORD len = sizeof name;
  // Four values have the indexes 0 to 3, so 4 is past the end.
  EXPECT_EQ(RegEnumValueA(k, 4, name, &len, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  // Data of an enumerated value follows the query rules.
  char data[4];
  DWORD size = sizeof data, type = 0;
  len = sizeof name;
  // The name fits, but the data is 8 characters and a terminator, 9 bytes against the 4 given.
  EXPECT_EQ(RegEnumValueA(k, 1, name, &len, nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 9u);
  WCHAR wname[8];
  // In the W call the name length counts characters while the data size counts bytes: 5 for the
  // name, 18 for the data.
  len = 8;
  size = 0;
  ASSERT_EQ(RegEnumValueW(k, 1, wname, &len, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(wname), u"50003");
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(size, 9u * 2);

  // Not in alphabetical order, so a sorted listing would fail the comparison below.
  for (const char* sub : {"Zeta", "Alpha", "Mid"}) RegCloseKey(Create(k, sub));
  std::vector<std::string> keys;
  for (i = 0;; ++i) {
    char kn[8];
    DWORD kl = sizeof kn;
    if (RegEnumKeyExA(k, i, kn, &kl, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    keys.push_back(kn);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"Zeta", "Alpha", "Mid"}));
  // Zeta has 4 characters and needs a fifth byte for the terminator.
  char tiny[4];
  DWORD tl = sizeof tiny;
  EXPECT_EQ(RegEnumKeyExA(k, 0, tiny, &tl, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  RegCloseKey(k);
}

TEST_F(RegistryTest, ADeniedKeyRefusesCreationValuesAndDeletionOfItsTree) {
  // Opened before the key is denied, so the refused write below shows that the denial is checked
  // on each use and not just on opening.
  HKEY open = Create(HKEY_LOCAL_MACHINE, "Software\\Denied\\Old");
  // The path starts at the hive's top key and ignores case. It covers the key and everything below
  // it, but goes by whole names, so DeniedNot is not affected.
  plat::test::win32::DenyRegistryKey("Machine\\software\\denied");
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Denied\\New", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueExA(open, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4),
            ERROR_ACCESS_DENIED);
  // Deleting a parent would delete the denied key too.
  EXPECT_EQ(SHDeleteKeyA(HKEY_LOCAL_MACHINE, "Software"), ERROR_ACCESS_DENIED);
  // The refusal has to come before anything is removed, not after part of the tree is gone.
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "Software\\Denied\\Old"));
  // Beside it everything works.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Software\\DeniedNot"));
  plat::test::win32::DenyRegistryKey("");
  // The handle opened at the start writes again without being reopened.
  SetText(open, "v", "x");
  RegCloseKey(open);
  EXPECT_EQ(SHDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Denied"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, RecursiveDeletionRemovesEverythingUnderTheKey) {
  const char* set = "System\\CurrentControlSet\\Control\\MediaSets\\{SET}";
  // One call makes the whole chain, so {SET} and PropertyPages exist without being created by
  // name.
  HKEY page = Create(HKEY_LOCAL_MACHINE,
                     "System\\CurrentControlSet\\Control\\MediaSets\\{SET}\\PropertyPages\\{P1}");
  SetText(page, nullptr, "Halcyra USB AV Device Property Page");
  RegCloseKey(page);
  RegCloseKey(Create(HKEY_LOCAL_MACHINE,
                     "System\\CurrentControlSet\\Control\\MediaSets\\{SET}\\PropertyPages\\{P2}"));
  HKEY other = Create(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\MediaSets\\{OTHER}");
  RegCloseKey(other);

  // Plain deletion takes only a key without sub-keys; the recursive call below removes the same
  // key with its two pages.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, set), ERROR_ACCESS_DENIED) << "has sub-keys";
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, set));
  EXPECT_EQ(SHDeleteKeyA(HKEY_LOCAL_MACHINE, set), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, set));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\MediaSets\\{OTHER}"));
  // Deleting again reports the missing key, which unregistration hands on as 0x80070002.
  EXPECT_EQ(SHDeleteKeyA(HKEY_LOCAL_MACHINE, set), ERROR_FILE_NOT_FOUND);
  // The missing-key code is 2, and the macro puts it under 0x80070000, the failure range for Win32
  // codes.
  EXPECT_EQ(HRESULT_FROM_WIN32(static_cast<DWORD>(SHDeleteKeyA(HKEY_LOCAL_MACHINE, set))),
            static_cast<HRESULT>(0x80070002));

  // RegDeleteTree without a sub-key empties the key and keeps it.
  HKEY root = Create(HKEY_CURRENT_USER, "Software\\Tree");
  SetText(root, "v", "x");
  RegCloseKey(Create(root, "a\\b\\c"));
  // The handle stays usable afterwards: it reports the value as gone and can create new sub-keys.
  ASSERT_EQ(RegDeleteTreeA(root, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, "Software\\Tree"));
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, "Software\\Tree\\a"));
  // With neither buffer nor size the query only asks whether the value exists.
  EXPECT_EQ(RegQueryValueExA(root, "v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  RegCloseKey(Create(root, "leaf"));
  EXPECT_EQ(RegDeleteKeyW(root, u"leaf"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(root, u"leaf"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(root);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED) << "a root stays";
}

TEST_F(RegistryTest, HandlesKeepTheirAccessAndNoticeDeletion) {
  // Two handles to one key, w with full access and r for reading, show that rights belong to the
  // handle and not to the key.
  HKEY w = Create(HKEY_CURRENT_USER, "Software\\Ro");
  SetText(w, "a", "1");
  HKEY r = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Ro", 0, KEY_READ, &r), ERROR_SUCCESS);
  const BYTE two[] = "2";
  EXPECT_EQ(RegSetValueExA(r, "a", 0, REG_SZ, two, 2), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(r, "a"), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExA(r, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_ACCESS_DENIED);
  char v[4];
  DWORD size = sizeof v;
  // Reading through r still works, and the old value shows that the refused write and deletion
  // left it alone.
  ASSERT_EQ(RegQueryValueExA(r, "a", nullptr, nullptr, reinterpret_cast<BYTE*>(v), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(v, "1");

  // Deletes the key by its path while both handles are open. They stay open but stale.
  ASSERT_EQ(SHDeleteKeyA(HKEY_CURRENT_USER, "Software\\Ro"), ERROR_SUCCESS);
  // A code of its own, so a caller can tell a deleted key from a missing value in a living one.
  EXPECT_EQ(RegQueryValueExA(r, "a", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExA(w, "a", 0, REG_SZ, two, 2), ERROR_KEY_DELETED);
  EXPECT_FALSE(hive_->KeyExists(u"User\\Software\\Ro")) << "a stale handle must not recreate it";
  // A stale handle still has to be closed, and closing it twice is an error. The count of 0 shows
  // that the refused creation left no handle behind.
  EXPECT_EQ(RegCloseKey(r), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(w), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(w), ERROR_INVALID_HANDLE);
  EXPECT_EQ(plat::test::win32::OpenKeyCount(), 0u);
}

TEST_F(RegistryTest, BadNamesAndDataAreRefusedBeforeTheHiveChanges) {
  HKEY k = Create(HKEY_CURRENT_USER, "Software\\Names");
  const char bad[] = "ab\xC3(";  // a lead byte without its continuation
  EXPECT_EQ(RegSetValueExA(k, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(bad), sizeof bad),
            ERROR_NO_UNICODE_TRANSLATION);
  // The name is checked as text even though the data is a plain number.
  EXPECT_EQ(RegSetValueExA(k, bad, 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4),
            ERROR_NO_UNICODE_TRANSLATION);
  // Neither refused call may leave a value behind.
  EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  // The same bytes as binary data are no text and go in as they are.
  EXPECT_EQ(RegSetValueExA(k, "v", 0, REG_BINARY, reinterpret_cast<const BYTE*>(bad), sizeof bad),
            ERROR_SUCCESS);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExA(k, bad, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(RegCreateKeyExA(k, "\\Lead", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExA(k, "Missing", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
  // A failed open gives no handle, so there is nothing to close.
  EXPECT_EQ(sub, nullptr);
  EXPECT_EQ(RegDeleteValueA(k, "Missing"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(k);

  // Without a current hive even a predefined root leads nowhere and the open reports
  // ERROR_NOT_READY. The key is closed first, while its hive is still current.
  plat::registry::SetCurrent(nullptr);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &sub), ERROR_NOT_READY);
}

}  // namespace
