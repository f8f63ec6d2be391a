/*
 * Gives the host tests a throwaway machine folder, the options that start a host on it, and two
 * probes that look at the running result through COM and the registry. The folder comes first and
 * its path goes into the options, so it has to outlive the host built on it.
 */
#include "tests/host/host_stack.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/dshow/control.h"
#include "platform/dshow/strmif.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/registry.h"
#include "platform/win32/win_error.h"

namespace hosttest {

TempFolder::TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lunetka-host-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp fills in the six X's in place, which is why it gets a writable, terminated copy. If it
  // fails, path_ stays empty and the destructor removes nothing.
  if (mkdtemp(buf.data())) path_ = buf.data();
}

TempFolder::~TempFolder() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

lunetka::HostOptions Options(const std::string& folder) {
  lunetka::HostOptions options;
  options.machineFolder = folder;
  options.filterLibrary = FENMORAIF_AX;
  return options;
}

int VideoCaptureDevices() {
  ICreateDevEnum* devEnum = nullptr;
  // A failure here gives -1, so it cannot pass for an empty list, which gives 0.
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              reinterpret_cast<void**>(&devEnum))))
    return -1;
  IEnumMoniker* monikers = nullptr;
  int count = 0;
  // An empty category answers S_FALSE, a success code, with no enumerator to call; SUCCEEDED would
  // let that through.
  if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) == S_OK) {
    IMoniker* moniker = nullptr;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
      ++count;
      moniker->Release();
    }
    monikers->Release();
  }
  devEnum->Release();
  return count;
}

std::string ClassesValue(const std::string& key, const std::string& name) {
  HKEY opened = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return {};
  char text[1024] = {};
  // The byte held back stays zero, so text ends properly even when the value was stored without
  // its terminator.
  DWORD size = sizeof text - 1;
  DWORD type = 0;
  const LONG read = RegQueryValueExA(opened, name.empty() ? nullptr : name.c_str(), nullptr, &type,
                                     reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(opened);
  return read == ERROR_SUCCESS && type == REG_SZ ? std::string(text) : std::string();
}

}  // namespace hosttest
