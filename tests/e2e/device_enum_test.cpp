// The system device enumerator lists the box's capture filter that the stream class port
// published when the driver started, with its property bag, and forgets it when the box leaves.
#include <gtest/gtest.h>

#include <functional>

#include "boxsim/box.h"
#include "tests/e2e/running_box.h"
#include "driver/adapter.h"
#include "platform/base/hive.h"
#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"
#include "platform/com/propbag.h"
#include "platform/dshow/builtin.h"
#include "platform/dshow/strmif.h"
#include "platform/dshow/uuids.h"
#include "platform/ks/client.h"
#include "platform/machine/machine.h"

namespace {

// A failed read, a value that is not a string and a null BSTR all come back as empty text, so a
// missing property looks the same as an empty one.
std::u16string ReadText(IPropertyBag* bag, const char16_t* name) {
  VARIANT v;
  VariantInit(&v);
  std::u16string text;
  // The type is checked before `bstrVal` is touched, because the VARIANT's members share storage
  // and another type's bits would be taken for a pointer.
  if (SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal)
    text = v.bstrVal;
  // Frees the BSTR the variant holds; `text` already has its own copy.
  VariantClear(&v);
  return text;
}

// Device paths and friendly names of the entries of one category.
std::vector<std::pair<std::u16string, std::u16string>> Devices(REFGUID category) {
  std::vector<std::pair<std::u16string, std::u16string>> out;
  ICreateDevEnum* devEnum = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICreateDevEnum, reinterpret_cast<void**>(&devEnum))))
    return out;
  IEnumMoniker* monikers = nullptr;
  // An empty category gives S_FALSE and a null enumerator, which SUCCEEDED would let through to
  // the loop, hence the exact comparison with S_OK.
  if (devEnum->CreateClassEnumerator(category, &monikers, 0) == S_OK) {
    IMoniker* m = nullptr;
    while (monikers->Next(1, &m, nullptr) == S_OK) {
      IPropertyBag* bag = nullptr;
      // An entry whose bag does not bind is left out of the result, but its moniker is still
      // released below.
      if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                     reinterpret_cast<void**>(&bag)))) {
        out.emplace_back(ReadText(bag, u"DevicePath"), ReadText(bag, u"FriendlyName"));
        bag->Release();
      }
      m->Release();
    }
    monikers->Release();
  }
  devEnum->Release();
  return out;
}

// What the kernel side published, for a failure message.
std::string PublishedInterfaces() {
  std::string text;
  auto* hive = plat::registry::Current();
  std::u16string root = u"Machine\\System\\CurrentControlSet\\Control\\DeviceClasses";
  // A `std::function` rather than `auto`, since the lambda calls itself by name. Depth 0 is a
  // direct subkey of the root, so it prints unindented; its children get two spaces.
  std::function<void(const std::u16string&, int)> walk = [&](const std::u16string& key, int depth) {
    // A key that cannot be listed counts as having no subkeys, which ends that branch.
    for (auto& sub : hive->EnumSubKeys(key).value_or(std::vector<std::u16string>{})) {
      text += std::string(2 * depth, ' ') + plat::Narrow(sub) + "\n";
      walk(key + u"\\" + sub, depth + 1);
    }
  };
  walk(root, 0);
  return text;
}

TEST(DeviceEnumeration, TheRunningBoxIsAVideoCaptureDeviceUntilItLeaves) {
  plat::Machine machine;
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  plat::dshow::RegisterRuntimeClasses();
  auto box = boxsim::Box::Plug(machine.Bus());
  EXPECT_TRUE(Devices(CLSID_VideoInputDeviceCategory).empty()) << "a bare bridge has no streams";

  plat::ks::AdapterInfo running;
  ASSERT_NE(e2e::WaitForRunningBox(machine, *box, &running), nullptr);

  auto video = Devices(CLSID_VideoInputDeviceCategory);
  // Fatal on a mismatch, because `video[0]` is read next.
  ASSERT_EQ(video.size(), 1u) << PublishedInterfaces();
  EXPECT_FALSE(video[0].second.empty());
  // Resolves the listed path back to an adapter; equal ids show that the entry belongs to the
  // running box.
  plat::ks::AdapterInfo byPath;
  ASSERT_TRUE(plat::ks::FindAdapter(video[0].first, &byPath)) << plat::Narrow(video[0].first);
  EXPECT_EQ(byPath.Id, running.Id);

  // The crossbar: the pinless crossbar filter alone, not the streaming filter too.
  auto crossbars = Devices(AM_KSCATEGORY_CROSSBAR);
  ASSERT_EQ(crossbars.size(), 1u);
  EXPECT_NE(crossbars[0].first.find(u"nopins0"), std::u16string::npos) << plat::Narrow(crossbars[0].first);

  box->Unplug();
  // Let the removal finish before listing again.
  machine.WaitIdle();
  EXPECT_TRUE(Devices(CLSID_VideoInputDeviceCategory).empty());
  CoUninitialize();
}

}  // namespace
