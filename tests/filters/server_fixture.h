// A fresh machine with the library's module loaded as COM loads it, and its exports.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/base/hive.h"
#include "platform/com/objbase.h"
#include "platform/win32/windows.h"
#include "tests/dshow/dshow_fixture.h"

namespace filters_test {

// Gives a test a freshly loaded module and its exports as callable pointers, on top of the machine
// the base class prepares. SetUp readies the machine before loading the module, then looks up the
// exports by name and stops at a failed assertion. A test calls through the pointers and can take
// DumpHive before and after to see what registration changed.
class ServerTest : public dshow_test::Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    module_ = LoadLibraryA(FENMORAIF_AX);
    ASSERT_NE(module_, nullptr);
    registerServer = Export<HRESULT (*)()>("DllRegisterServer");
    unregisterServer = Export<HRESULT (*)()>("DllUnregisterServer");
    getClassObject = Export<LPFNGETCLASSOBJECT>("DllGetClassObject");
    canUnloadNow = Export<LPFNCANUNLOADNOW>("DllCanUnloadNow");
    runDll32 = Export<void (*)(HWND, HINSTANCE, LPSTR, int)>("RunDll32RegisterServer");
    ASSERT_TRUE(registerServer && unregisterServer && getClassObject && canUnloadNow && runDll32);
  }
  void TearDown() override {
    Machine::TearDown();
    // TearDown also runs after a failed assertion in SetUp, so the handle can be null here.
    if (module_) FreeLibrary(module_);
  }
  template <class F>
  F Export(const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module_, name));
  }

  // Every key (by path) with its values (name -> type and bytes) under the hive's root.
  using Dump = std::map<std::u16string, std::map<std::u16string, std::pair<ULONG, std::vector<std::uint8_t>>>>;
  static Dump DumpHive() {
    Dump d;
    Walk(u"Machine", &d);
    return d;
  }

  HMODULE module_ = nullptr;
  HRESULT (*registerServer)() = nullptr;
  HRESULT (*unregisterServer)() = nullptr;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  LPFNCANUNLOADNOW canUnloadNow = nullptr;
  void (*runDll32)(HWND, HINSTANCE, LPSTR, int) = nullptr;

 private:
  static void Walk(const std::u16string& key, Dump* d) {
    auto* hive = plat::registry::Current();
    // Indexing creates the entry, so a key without values still shows in the dump. A failed
    // enumeration counts as empty.
    auto& values = (*d)[key];
    for (auto& v : hive->EnumValues(key).value_or(std::vector<plat::registry::Value>{}))
      values[v.name] = {v.type, v.data};
    for (auto& sub : hive->EnumSubKeys(key).value_or(std::vector<std::u16string>{}))
      Walk(key + u"\\" + sub, d);
  }
};

}  // namespace filters_test
