// Device notification to windows: registrations, and WM_DEVICECHANGE posted to them when the
// plug-and-play side reports an interface (platform/base/device_events.h).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/device_events.h"
#include "platform/base/strings.h"
#include "platform/win32/dbt.h"
#include "platform/win32/messages.h"
#include "platform/win32/win_error.h"

namespace {

// Keeps a locked list of window registrations and turns each reported interface change into one
// posted message per matching registration. Register adds an entry and installs OnInterfaceChanged
// as listener; that callback builds a record, posts its address and stores the record in the
// entry, which owns it from then on. UnregisterDeviceNotification removes the entry and frees its
// records with it.
constexpr UINT kWmDeviceChange = 0x0219;
// Records kept per registration after their message was posted.
constexpr std::size_t kKeptRecords = 64;
// 12 bytes of DWORDs plus a 16-byte GUID give 28, in the A and the W struct alike.
constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);

// Its heap address serves as the HDEVNOTIFY, so it must not move while registered; the list holds
// pointers for that reason.
struct Registration {
  HWND window;
  GUID category;
  bool allClasses;
  bool wide;
  std::deque<std::unique_ptr<std::byte[]>> records;
};

struct Registrations {
  std::mutex lock;
  std::vector<std::unique_ptr<Registration>> list;
};

Registrations& Regs() {
  static auto* regs = new Registrations;  // posted to from plug-and-play threads until exit
  return *regs;
}

// make_unique zeroes the buffer, which supplies the name's terminator and dbcc_reserved. A
// 10-character wide path takes 28 + 22 = 50 bytes; an empty one would take 30 and is raised to 32.
std::unique_ptr<std::byte[]> MakeRecord(bool wide, const GUID& category, std::u16string_view path) {
  std::size_t size;
  std::unique_ptr<std::byte[]> rec;
  if (wide) {
    size = kNameOffset + (path.size() + 1) * sizeof(WCHAR);
    size = std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W));
    rec = std::make_unique<std::byte[]>(size);
    std::memcpy(rec.get() + kNameOffset, path.data(), path.size() * sizeof(WCHAR));
  } else {
    const std::string name = plat::Narrow(path);
    size = std::max(kNameOffset + name.size() + 1, sizeof(DEV_BROADCAST_DEVICEINTERFACE_A));
    rec = std::make_unique<std::byte[]>(size);
    std::memcpy(rec.get() + kNameOffset, name.data(), name.size());
  }
  auto* hdr = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(rec.get());
  hdr->dbcc_size = static_cast<DWORD>(size);
  hdr->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  hdr->dbcc_classguid = category;
  return rec;
}

void OnInterfaceChanged(bool arrival, const GUID& category, std::u16string_view path) {
  auto& regs = Regs();
  std::lock_guard<std::mutex> g(regs.lock);
  for (auto& r : regs.list) {
    if (!r->allClasses && !(r->category == category)) continue;
    auto rec = MakeRecord(r->wide, category, path);
    const auto lParam = reinterpret_cast<LPARAM>(rec.get());
    // The window may read the record before it is stored below; moving the unique_ptr leaves the
    // address unchanged. If posting fails, the record is freed here.
    if (!PostMessageA(r->window, kWmDeviceChange, arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                      lParam))
      continue;
    r->records.push_back(std::move(rec));
    // The 65th record pushes out the oldest.
    if (r->records.size() > kKeptRecords) r->records.pop_front();
  }
}

HDEVNOTIFY Register(HANDLE recipient, LPVOID filter, DWORD flags, bool wide) {
  // Flags 0 and 4 pass; 1 and 5 leave the service bit set and are refused.
  if ((flags & ~DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != DEVICE_NOTIFY_WINDOW_HANDLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* window = static_cast<HWND>(recipient);
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  const auto* hdr = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(filter);
  // Checked even when all classes are asked for, since the class GUID is copied below regardless.
  if (!hdr || hdr->dbcc_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) ||
      hdr->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  auto reg = std::make_unique<Registration>();
  reg->window = window;
  reg->category = hdr->dbcc_classguid;
  reg->allClasses = (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
  reg->wide = wide;
  // Taken before the move below empties reg.
  HDEVNOTIFY handle = reg.get();
  auto& regs = Regs();
  {
    std::lock_guard<std::mutex> g(regs.lock);
    regs.list.push_back(std::move(reg));
  }
  plat::devices::SetInterfaceListener(&OnInterfaceChanged);
  return handle;
}

}  // namespace

HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags) {
  return Register(recipient, filter, flags, false);
}

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
  return Register(recipient, filter, flags, true);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  auto& regs = Regs();
  // Declared outside the locked block, so the registration and its records are freed after the
  // lock is released.
  std::unique_ptr<Registration> gone;
  {
    std::lock_guard<std::mutex> g(regs.lock);
    for (auto it = regs.list.begin(); it != regs.list.end(); ++it) {
      // The handle is only compared, never dereferenced, so a stale or null one simply finds no
      // match.
      if (it->get() != handle) continue;
      gone = std::move(*it);
      regs.list.erase(it);
      break;
    }
  }
  if (!gone) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
