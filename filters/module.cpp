// The library's class table, its exported registration entry points and its string resources.
#include "filters/module.h"

#include <cstdio>
#include <cstring>

#include "common/avbox.h"
#include "filters/device_handler.h"
#include "filters/encoder_page.h"
#include "filters/file_writer.h"
#include "platform/com/objbase.h"
#include "platform/dshow/streams.h"
#include "platform/win32/windows.h"

#define FENMORAIF_EXPORT extern "C" __attribute__((visibility("default")))

namespace fenmoraif {
namespace {

constexpr char kHandlerName[] = "Halcyra USB AV Device Interface Handler";
constexpr char kPageName[] = "Halcyra USB AV Device Property Page";

// Where the kernel-streaming proxy looks for the handler and the pages of a property set.
constexpr char kPageKey[] = "System\\CurrentControlSet\\Control\\MediaSets\\%s\\PropertyPages\\%s";
constexpr char kInterfaceKey[] = "System\\CurrentControlSet\\Control\\MediaInterfaces\\%s";
constexpr char kSetKey[] = "System\\CurrentControlSet\\Control\\MediaSets\\%s";
constexpr std::size_t kKeyNameSize = 512;
constexpr std::size_t kGuidTextSize = 39;  // 38 characters and the NUL
constexpr std::size_t kStringSize = 256;

// An object of the module's image, to find the module by.
const char kModuleAnchor = 0;

HRESULT FromRegistry(LONG error) { return HRESULT_FROM_WIN32(static_cast<DWORD>(error)); }

// Creates (or opens) a key under HKEY_LOCAL_MACHINE and sets its default value to `text` when
// one is given. With `key`, the key stays open for the caller.
HRESULT CreateRegKey(HKEY* key, const char* pattern, const GUID* first, const GUID* second,
                     const char* text) {
  char name[kKeyNameSize];
  if (!FormatKeyName(name, sizeof name, pattern, first, second)) return E_FAIL;
  HKEY opened = nullptr;
  LONG e = RegCreateKeyExA(HKEY_LOCAL_MACHINE, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &opened, nullptr);
  if (e != ERROR_SUCCESS) return FromRegistry(e);
  if (text) {
    e = RegSetValueExA(opened, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>(std::strlen(text) + 1));
    if (e != ERROR_SUCCESS) {
      RegCloseKey(opened);
      if (key) *key = nullptr;
      return FromRegistry(e);
    }
  }
  if (key)
    *key = opened;
  else
    RegCloseKey(opened);
  return S_OK;
}

// Deletes a key and everything under it.
HRESULT DeleteRegKey(const char* pattern, const GUID* set) {
  char name[kKeyNameSize];
  if (!FormatKeyName(name, sizeof name, pattern, set, nullptr)) return E_FAIL;
  LSTATUS e = SHDeleteKeyA(HKEY_LOCAL_MACHINE, name);
  return e == ERROR_SUCCESS ? S_OK : FromRegistry(e);
}

bool GuidText(const GUID* guid, char (&text)[kGuidTextSize]) {
  text[0] = '\0';
  if (!guid) return true;
  OLECHAR wide[kGuidTextSize];
  if (StringFromGUID2(*guid, wide, static_cast<int>(kGuidTextSize)) == 0) return false;
  return WideCharToMultiByte(CP_ACP, 0, wide, -1, text, static_cast<int>(kGuidTextSize), nullptr,
                             nullptr) > 0;
}

const AMOVIESETUP_MEDIATYPE kWriterPinTypes = {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL};
const AMOVIESETUP_PIN kWriterPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, &kWriterPinTypes}};
const AMOVIESETUP_FILTER kWriterSetup = {&CLSID_AvBoxFileWriter, u"Halcyra USB AV File Writer",
                                         MERIT_DO_NOT_USE, 1, kWriterPins};

}  // namespace

bool FormatKeyName(char* buffer, std::size_t size, const char* pattern, const GUID* first,
                   const GUID* second) {
  char a[kGuidTextSize], b[kGuidTextSize];
  if (!buffer || size == 0 || !GuidText(first, a) || !GuidText(second, b)) return false;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::snprintf(buffer, size, pattern, a, b);
#pragma GCC diagnostic pop
  // A name of exactly `size` characters would have no room for its NUL.
  return n > 0 && static_cast<std::size_t>(n) < size;
}

const char* LoadResString(UINT id) {
  // The property page (UI thread) and the file writer (streaming thread) load texts at the
  // same time: one buffer per thread, so that neither sees the other's text.
  thread_local char text[kStringSize];
  if (LoadStringA(ModuleInstance(), id, text, static_cast<int>(sizeof text)) == 0) text[0] = '\0';
  return text;
}

HINSTANCE ModuleInstance() {
  static const HINSTANCE module = [] {
    HMODULE m = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       &kModuleAnchor, &m);
    return m;
  }();
  return module;
}

}  // namespace fenmoraif

CFactoryTemplate g_Templates[] = {
    {u"Halcyra USB AV Device Interface Handler", &CLSID_AvBoxInterfaceHandler,
     &fenmoraif::CNvDevice::CreateInstance, nullptr, nullptr},
    {u"Halcyra USB AV File Writer", &CLSID_AvBoxFileWriter, &fenmoraif::CFileWriter::CreateInstance,
     nullptr, &fenmoraif::kWriterSetup},
    {u"Halcyra USB AV Device Property Page", &CLSID_AvBoxPropertyPage,
     &fenmoraif::CNVDevicePage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

FENMORAIF_EXPORT HRESULT DllRegisterServer() {
  using namespace fenmoraif;
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr)) return hr;
  // The page of the device set: a failure is a registration that did not happen, and says so.
  hr = CreateRegKey(nullptr, kPageKey, &PROPSETID_AvBoxDevice, &CLSID_AvBoxPropertyPage, kPageName);
  if (FAILED(hr)) return hr;
  HKEY key = nullptr;
  hr = CreateRegKey(&key, kInterfaceKey, &PROPSETID_AvBoxDevice, nullptr, kHandlerName);
  if (FAILED(hr)) return hr;
  // The interface id as the 16 bytes of a GUID in memory.
  BYTE iid[16];
  std::memcpy(iid, &IID_IAvBoxDevice, sizeof iid);
  LONG e = RegSetValueExA(key, "IID", 0, REG_BINARY, iid, sizeof iid);
  if (e != ERROR_SUCCESS) hr = HRESULT_FROM_WIN32(static_cast<DWORD>(e));
  RegCloseKey(key);
  return hr;
}

FENMORAIF_EXPORT HRESULT DllUnregisterServer() {
  using namespace fenmoraif;
  AMovieDllRegisterServer2(FALSE);
  // The set's whole key goes, with every page registered under it.
  DeleteRegKey(kSetKey, &PROPSETID_AvBoxDevice);
  return DeleteRegKey(kInterfaceKey, &PROPSETID_AvBoxDevice);
}

FENMORAIF_EXPORT void RunDll32RegisterServer(HWND, HINSTANCE, LPSTR, int) {
  OleInitialize(nullptr);
  DllRegisterServer();
  OleUninitialize();
}
