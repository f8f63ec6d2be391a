// Device notification: registrations and the WM_DEVICECHANGE records that the plug-and-play
// side's interface changes post to them.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/base/device_events.h"
#include "platform/win32/dbt.h"
#include "platform/win32/messages.h"
#include "platform/win32/testing.h"
#include "platform/win32/win_error.h"

namespace {

// The number of WM_DEVICECHANGE, used as both ends of the range in Take so that PeekMessageA
// passes over other messages.
constexpr UINT kDeviceChange = 0x0219;
constexpr GUID kCapture = MakeGuid("65E8773D-8F56-11D0-A3B9-00A0C9223196");
constexpr GUID kOther = MakeGuid("DDA54A40-1E4C-11D1-A050-405705C10000");

// Builds a valid filter record of 32 bytes: 12 for three DWORDs, 16 for the GUID and 1 for the
// name, padded to a multiple of 4.
DEV_BROADCAST_DEVICEINTERFACE_A Filter(const GUID& category) {
  DEV_BROADCAST_DEVICEINTERFACE_A f{};
  f.dbcc_size = sizeof f;
  f.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  f.dbcc_classguid = category;
  return f;
}

// Removes one message per call and does not wait, so false means that none is queued at that
// moment.
bool Take(HWND window, MSG* msg) { return PeekMessageA(msg, window, kDeviceChange, kDeviceChange, PM_REMOVE); }

TEST(DeviceNotification, ChangesOfTheRegisteredClassReachTheWindowWithTheirPath) {
  HWND window = plat::test::win32::CreateBareWindow();
  auto filter = Filter(kCapture);
  HDEVNOTIFY narrow = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  HDEVNOTIFY wide = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(narrow, nullptr);
  ASSERT_NE(wide, nullptr);

  // A matching change posts one message per registration, narrow first. The arrival and the
  // removal give four in total, and kOther gives none.
  plat::devices::InterfaceChanged(true, kCapture, u"\\\\?\\usb#vid_2f1a#{x}\\global");
  plat::devices::InterfaceChanged(true, kOther, u"\\\\?\\other");  // not asked for
  plat::devices::InterfaceChanged(false, kCapture, u"\\\\?\\usb#vid_2f1a#{x}\\global");

  MSG msg;
  ASSERT_TRUE(Take(window, &msg));
  EXPECT_EQ(msg.wParam, DBT_DEVICEARRIVAL);
  auto* a = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(msg.lParam);
  EXPECT_EQ(a->dbcc_devicetype, DBT_DEVTYP_DEVICEINTERFACE);
  EXPECT_TRUE(a->dbcc_classguid == kCapture);
  EXPECT_STREQ(a->dbcc_name, "\\\\?\\usb#vid_2f1a#{x}\\global");
  // The size follows the real name, not sizeof: offset 28, 27 characters and the terminator make
  // 56.
  EXPECT_EQ(a->dbcc_size, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + std::strlen(a->dbcc_name) + 1);

  ASSERT_TRUE(Take(window, &msg));
  EXPECT_EQ(msg.wParam, DBT_DEVICEARRIVAL);
  auto* w = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(msg.lParam);
  EXPECT_EQ(std::u16string(w->dbcc_name), u"\\\\?\\usb#vid_2f1a#{x}\\global");

  ASSERT_TRUE(Take(window, &msg));
  EXPECT_EQ(msg.wParam, DBT_DEVICEREMOVECOMPLETE);
  // The arrival's record is still whole while later messages come.
  EXPECT_STREQ(a->dbcc_name, "\\\\?\\usb#vid_2f1a#{x}\\global");
  // Fourth and last comes the wide registration's removal. The empty queue after it shows that the
  // kOther change was dropped.
  ASSERT_TRUE(Take(window, &msg));
  EXPECT_FALSE(Take(window, &msg));

  // Ended registrations hear nothing more.
  EXPECT_TRUE(UnregisterDeviceNotification(narrow));
  EXPECT_TRUE(UnregisterDeviceNotification(wide));
  // The first call ended this registration, so the same handle must now be refused.
  EXPECT_FALSE(UnregisterDeviceNotification(wide));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  plat::devices::InterfaceChanged(true, kCapture, u"\\\\?\\again");
  EXPECT_FALSE(Take(window, &msg));
  plat::test::win32::DestroyBareWindow(window);
}

TEST(DeviceNotification, EveryClassOnRequestAndBadRegistrationsRefused) {
  HWND window = plat::test::win32::CreateBareWindow();
  auto filter = Filter(kCapture);
  // DEVICE_NOTIFY_WINDOW_HANDLE is 0, so this flag alone still names a window. It overrides the
  // filter's class, which is why kOther arrives though the filter says kCapture.
  HDEVNOTIFY all = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
  ASSERT_NE(all, nullptr);
  plat::devices::InterfaceChanged(true, kOther, u"x");
  MSG msg;
  EXPECT_TRUE(Take(window, &msg));
  EXPECT_TRUE(UnregisterDeviceNotification(all));

  // Each row spoils one thing: no window, a size one byte short of 32, a type other than
  // interface, or the service handle flag.
  struct Case {
    HWND recipient;
    DWORD size, type, flags;
    LONG error;
  } cases[] = {
      {nullptr, 32, DBT_DEVTYP_DEVICEINTERFACE, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_WINDOW_HANDLE},
      {window, 31, DBT_DEVTYP_DEVICEINTERFACE, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_DATA},
      {window, 32, DBT_DEVTYP_VOLUME, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_DATA},
      {window, 32, DBT_DEVTYP_DEVICEINTERFACE, DEVICE_NOTIFY_SERVICE_HANDLE, ERROR_INVALID_PARAMETER},
  };
  for (auto& c : cases) {
    filter.dbcc_size = c.size;
    filter.dbcc_devicetype = c.type;
    EXPECT_EQ(RegisterDeviceNotificationA(c.recipient, &filter, c.flags), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
  }
  // Flags of 0 ask for a plain window registration, so the null filter is the reason for this
  // refusal.
  EXPECT_EQ(RegisterDeviceNotificationA(window, nullptr, 0), nullptr);
  plat::test::win32::DestroyBareWindow(window);
}

}  // namespace
