// A whole run of the stack, and after a bring-up a read of each item of the device's table, to
// reach the handlers behind it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ks/test.h"
#include "tests/fuzz/targets.h"

namespace fuzz {

// Takes one machine through plug-in, settling, property reads and unplugging. RunStack owns the
// StackRun and lends it to ReadEveryProperty between Settle and Finish, because Finish drops the
// filter and context that the reads use. A box that did not become ready skips the reads but is
// still unplugged and checked.
void ReadEveryProperty(StackRun& run) {
  plat::ks::Filter* filter = run.filter();
  if (filter == nullptr) return;
  auto* ctx = run.ctx();
  if (ctx == nullptr) return;
  for (const plat::ks::AdapterInfo& a : plat::ks::StartedAdapters()) {
    if (plat::test::ks::DeviceExtension(a.Id) != ctx) continue;
    for (const KSPROPERTY_SET& set : plat::test::ks::DevicePropertySets(a.Id)) {
      for (ULONG i = 0; i < set.PropertiesCount; ++i) {
        const KSPROPERTY_ITEM& item = set.PropertyItem[i];
        if (!item.GetSupported) continue;
        // Both buffers start zeroed and exceed the item's minimum: a MinData of 0 gives max(0, 4)
        // + 64 = 68 bytes.
        std::vector<uint8_t> prop(std::max<ULONG>(item.MinProperty, sizeof(KSPROPERTY)) + 16);
        auto* header = reinterpret_cast<KSPROPERTY*>(prop.data());
        header->Set = *set.Set;
        header->Id = item.PropertyId;
        header->Flags = KSPROPERTY_TYPE_GET;
        std::vector<uint8_t> data(std::max<ULONG>(item.MinData, 4) + 64);
        ULONG returned = 0;
        plat::ks::PropertyRequest(*filter, header, static_cast<ULONG>(prop.size()), data.data(),
                                  static_cast<ULONG>(data.size()), &returned);
        // The request's status is ignored, since a handler may refuse; a count beyond the buffer
        // stops the process.
        if (returned > data.size()) Fail("a property read returned more than its buffer");
      }
    }
  }
}

Settled RunStack(const StackOptions& options) {
  StackRun run(options);
  const Settled settled = run.Settle();
  if (settled == Settled::Ready) ReadEveryProperty(run);
  if (!run.Finish()) Fail("the driver left a device, a thread or pool memory behind");
  return settled;
}

}  // namespace fuzz
