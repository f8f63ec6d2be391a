/*
 * Implements the Win32 module calls on top of the dynamic loader, with a module handle being the
 * pointer that dlopen returns. The A and W entry points turn their names into a host path plus an
 * error code, then share one helper for lookup and one for loading. Handles passed in are checked
 * against the loader's list of loaded modules before dlclose or dlsym sees them. The program's own
 * handle is a special case: it is opened once, kept for the life of the process and never closed
 * by FreeLibrary.
 */
#include "platform/win32/modules.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/base/strings.h"
#include "platform/win32/files.h"
#include "platform/win32/internal/host.h"

namespace {

using plat::win32::detail::Fail;

HMODULE ProgramHandle() {
  static void* h = dlopen(nullptr, RTLD_LAZY);
  return static_cast<HMODULE>(h);
}

// The loader's record of a module handle, or null when the handle names no loaded module.
const link_map* LinkMapOf(HMODULE module) {
  // The walk compares addresses only and never dereferences the caller's handle, so a stale or
  // made-up value yields null instead of a crash. It relies on glibc's dlopen handle being the
  // address of the module's link_map.
  const link_map* first = nullptr;
  if (dlinfo(ProgramHandle(), RTLD_DI_LINKMAP, &first) != 0) return nullptr;
  for (const link_map* m = first; m; m = m->l_next)
    if (reinterpret_cast<const void*>(m) == static_cast<const void*>(module)) return m;
  return nullptr;
}

std::string ProgramFile() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The host file of a module; empty when the handle is not a module.
std::string ModuleFile(HMODULE module) {
  if (!module || module == ProgramHandle()) return ProgramFile();
  const link_map* m = LinkMapOf(module);
  if (!m) return {};
  // The loader lists the main program with an empty name, so its path has to come from
  // /proc/self/exe.
  if (!m->l_name || !*m->l_name) return ProgramFile();
  return m->l_name;
}

std::string BaseName(const std::string& path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A loaded module by host path or by file name; takes a reference when `keep`.
HMODULE FindLoaded(const std::string& host, bool keep) {
  // RTLD_NOLOAD finds a module only if it is already loaded, but success still adds a reference;
  // the dlclose below gives it back when the caller wants none.
  void* h = dlopen(host.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  // Only a bare file name gets the case-insensitive scan: "Foo.so" can match "/opt/x/foo.so", and
  // the first match in load order wins. A name with a slash has to be found by dlopen itself.
  if (!h && host.find('/') == std::string::npos) {
    const link_map* first = nullptr;
    if (dlinfo(ProgramHandle(), RTLD_DI_LINKMAP, &first) == 0)
      for (const link_map* m = first; m && !h; m = m->l_next)
        if (m->l_name && *m->l_name && plat::EqualsNoCase(BaseName(m->l_name), host))
          h = dlopen(m->l_name, RTLD_LAZY | RTLD_NOLOAD);
  }
  if (h && !keep) dlclose(h);  // the module stays loaded by its other references
  return static_cast<HMODULE>(h);
}

template <class Ch>
DWORD CopyName(const std::basic_string<Ch>& text, Ch* out, DWORD size) {
  // Size counts characters including the terminator. With "abc", size 4 copies everything and
  // returns 3; size 3 stores "ab" plus the terminator and returns 3 with the error set. With no
  // room even for a terminator the result is 0.
  if (!out || size == 0) return Fail(ERROR_INSUFFICIENT_BUFFER, DWORD{0});
  if (text.size() + 1 <= size) {
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(Ch));
    return static_cast<DWORD>(text.size());
  }
  std::memcpy(out, text.data(), (size - 1) * sizeof(Ch));
  out[size - 1] = 0;
  return Fail(ERROR_INSUFFICIENT_BUFFER, size);
}

BOOL HandleEx(DWORD flags, const void* nameOrAddress, DWORD pathError, const std::string& host,
              HMODULE* module) {
  if (!module) return Fail(ERROR_INVALID_PARAMETER);
  *module = nullptr;
  const bool keep = !(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT);
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    Dl_info info;
    if (!dladdr(nameOrAddress, &info) || !info.dli_fname) return Fail(ERROR_MOD_NOT_FOUND);
    std::string file = info.dli_fname;
    *module = file == ProgramFile() ? ProgramHandle() : FindLoaded(file, keep);
  } else if (!nameOrAddress) {
    *module = ProgramHandle();
  } else {
    // The path error matters only here, since the other two branches do not use the converted
    // name.
    if (pathError) return Fail(pathError);
    *module = FindLoaded(host, keep);
  }
  return *module ? TRUE : Fail(ERROR_MOD_NOT_FOUND);
}

HMODULE Load(DWORD pathError, const std::string& host) {
  if (pathError) return Fail(pathError, HMODULE{});
  // RTLD_NOW makes unresolved symbols fail the load here rather than at a later call; RTLD_LOCAL
  // keeps the module's symbols from satisfying those of modules loaded later.
  void* h = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    struct stat st;
    // A bare name is looked up along dlopen's search path, so a stat relative to the current
    // directory would prove nothing; only a name with a slash can report a bad format.
    bool exists = host.find('/') != std::string::npos && ::stat(host.c_str(), &st) == 0;
    return Fail(exists ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND, HMODULE{});
  }
  return static_cast<HMODULE>(h);
}

}  // namespace

DWORD GetModuleFileNameA(HMODULE module, LPSTR name, DWORD size) {
  std::string file = ModuleFile(module);
  if (file.empty()) return Fail(ERROR_MOD_NOT_FOUND, DWORD{0});
  return CopyName(plat::win32::WindowsPath(file), name, size);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR name, DWORD size) {
  std::string file = ModuleFile(module);
  if (file.empty()) return Fail(ERROR_MOD_NOT_FOUND, DWORD{0});
  return CopyName(plat::Widen(plat::win32::WindowsPath(file)), name, size);
}

HMODULE GetModuleHandleA(LPCSTR name) {
  HMODULE m = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, name, &m);
  return m;
}

HMODULE GetModuleHandleW(LPCWSTR name) {
  HMODULE m = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, name, &m);
  return m;
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module) {
  std::string host;
  // With the address flag, name points into a module and is not text, so it must not be converted
  // as a string.
  DWORD e = (name && !(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS))
                ? plat::win32::HostPathA(name, &host)
                : 0;
  return HandleEx(flags, name, e, host, module);
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) {
  std::string host;
  DWORD e = (name && !(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS))
                ? plat::win32::HostPathW(name, &host)
                : 0;
  return HandleEx(flags, name, e, host, module);
}

HMODULE LoadLibraryA(LPCSTR name) {
  std::string host;
  DWORD e = plat::win32::HostPathA(name, &host);
  return Load(e, host);
}

HMODULE LoadLibraryW(LPCWSTR name) {
  std::string host;
  DWORD e = plat::win32::HostPathW(name, &host);
  return Load(e, host);
}

BOOL FreeLibrary(HMODULE module) {
  if (!module || !LinkMapOf(module)) return Fail(ERROR_INVALID_HANDLE);
  if (module == ProgramHandle()) return TRUE;
  return dlclose(module) == 0 ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (!name) return Fail(ERROR_INVALID_PARAMETER, FARPROC{});
  // A null handle must stop here, because glibc's dlsym takes null as RTLD_DEFAULT and would
  // search the global scope.
  if (!module || !LinkMapOf(module)) return Fail(ERROR_MOD_NOT_FOUND, FARPROC{});
  void* sym = dlsym(module, name);
  if (!sym) return Fail(ERROR_PROC_NOT_FOUND, FARPROC{});
  return reinterpret_cast<FARPROC>(sym);
}
