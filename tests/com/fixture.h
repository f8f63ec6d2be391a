// A private machine for each test: its own registry hive and temporary folder.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/hive.h"
#include "platform/base/strings.h"
#include "platform/com/comtest.h"
#include "platform/com/objbase.h"
#include "tests/com/test_server.h"

namespace comtest {

class ComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "comtest.XXXXXX").string();
    // Replaces the X's in place, so the pattern then holds the real folder name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    hive_ = std::make_unique<plat::registry::Hive>(dir_ + "/hive");
    plat::registry::SetCurrent(hive_.get());
    // S_OK, not S_FALSE, shows that no earlier test left this thread initialised.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // Counts taken here are compared in TearDown, so blocks that were alive before the test are
    // not blamed on it.
    taskBlocks_ = plat::test::com::TaskMemBlocks();
    bstrs_ = plat::test::com::LiveBstrs();
  }
  void TearDown() override {
    EXPECT_EQ(plat::test::com::TaskMemBlocks(), taskBlocks_) << "task memory leaked";
    EXPECT_EQ(plat::test::com::LiveBstrs(), bstrs_) << "BSTR leaked";
    CoUninitialize();
    // The current hive is cleared before it is destroyed, so the registry is not left with a
    // dangling pointer. The folder goes last because the hive's path lies in it.
    plat::registry::SetCurrent(nullptr);
    hive_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::u16string WPath(const std::string& name) const { return plat::Widen(Path(name)); }

  // HKEY_LOCAL_MACHINE\Software\Classes\CLSID\{clsid}\InprocServer32 = module (REG_SZ).
  void RegisterServer(REFCLSID clsid, const std::string& module, const char* root = "Machine") {
    std::u16string key = plat::Widen(root) + u"\\Software\\Classes\\CLSID\\" + plat::FormatGuidW(clsid) +
                         u"\\InprocServer32";
    std::u16string text = plat::Widen(module);
    ASSERT_TRUE(hive_->CreateKey(key));
    // The size is in bytes and includes the NUL: a path of 4 characters gives (4 + 1) * 2 = 10.
    ASSERT_TRUE(hive_->SetValue(key, u"", plat::registry::REG_SZ, text.c_str(), (text.size() + 1) * 2));
  }

  // Whether the loader holds the module, asked of the loader itself.
  static bool Loaded(const std::string& module) {
    // RTLD_NOLOAD finds a module only if it is already resident, but success still adds a
    // reference, which the dlclose gives back.
    void* h = ::dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) ::dlclose(h);
    return h != nullptr;
  }

  std::string dir_;
  std::unique_ptr<plat::registry::Hive> hive_;
  std::size_t taskBlocks_ = 0, bstrs_ = 0;
};

// Writes a text property into a bag.
inline HRESULT WriteBagText(IPropertyBag* bag, const char16_t* name, const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  HRESULT hr = bag->Write(name, &v);
  // Runs whether or not the write succeeded, so the string made here is freed on both paths.
  VariantClear(&v);
  return hr;
}

// A small object whose references the tests count.
class Counted final : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return AnswerOne(this, IID_IUnknown, riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Deletes nothing at zero, so an instance may live on the stack or inside another object and its
  // count can be read afterwards.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  ULONG refs = 1;
};

}  // namespace comtest
