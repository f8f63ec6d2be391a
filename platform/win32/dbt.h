// Device notification to windows.
//   RegisterDeviceNotificationA/W: a window (DEVICE_NOTIFY_WINDOW_HANDLE) asks for the arrival
//     and removal of device interfaces of one class (a DEV_BROADCAST_DEVICEINTERFACE filter of
//     at least 32 bytes), or of every class (DEVICE_NOTIFY_ALL_INTERFACE_CLASSES). Null with
//     ERROR_INVALID_WINDOW_HANDLE for a recipient that is no window, ERROR_INVALID_DATA for a
//     malformed filter, ERROR_INVALID_PARAMETER for another kind of recipient.
//   UnregisterDeviceNotification: ends a registration; FALSE (ERROR_INVALID_HANDLE) for an
//     unknown one.
// For every interface that the plug-and-play side enables or disables, WM_DEVICECHANGE is posted
// to each registered window: wParam DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE, lParam a
// DEV_BROADCAST_DEVICEINTERFACE record with the interface's class and device path (ANSI for an
// A registration, UTF-16 for a W one). The record stays valid at least while its message waits
// and is handled: it is freed with its registration, or once 64 newer records were posted to
// the same registration.
#pragma once
#include "platform/base/guid.h"
#include "platform/win32/win_types.h"

using HDEVNOTIFY = void*;

constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;
constexpr DWORD DEVICE_NOTIFY_SERVICE_HANDLE = 0x00000001;
constexpr DWORD DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 0x00000004;

constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;

constexpr DWORD DBT_DEVTYP_OEM = 0x00000000;
constexpr DWORD DBT_DEVTYP_VOLUME = 0x00000002;
constexpr DWORD DBT_DEVTYP_PORT = 0x00000003;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;
constexpr DWORD DBT_DEVTYP_HANDLE = 0x00000006;

struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};
using PDEV_BROADCAST_HDR = DEV_BROADCAST_HDR*;

struct DEV_BROADCAST_DEVICEINTERFACE_A {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  char dbcc_name[1];
};
struct DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  WCHAR dbcc_name[1];
};
using DEV_BROADCAST_DEVICEINTERFACE = DEV_BROADCAST_DEVICEINTERFACE_A;
using PDEV_BROADCAST_DEVICEINTERFACE = DEV_BROADCAST_DEVICEINTERFACE_A*;
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) == 32);
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32);

HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags);
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);
inline HDEVNOTIFY RegisterDeviceNotification(HANDLE recipient, LPVOID filter, DWORD flags) {
  return RegisterDeviceNotificationA(recipient, filter, flags);
}
