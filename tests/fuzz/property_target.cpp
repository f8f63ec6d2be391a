#include "tests/fuzz/property_target.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "boxsim/box.h"
#include "platform/base/clock.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/test.h"
#include "platform/ks/test.h"
#include "platform/machine/machine.h"
#include "tests/e2e/running_box.h"
#include "tests/fuzz/input.h"

namespace fuzz {
namespace {

using plat::clock::kUnitsPerMs;
using plat::clock::kUnitsPerSecond;

// Longer than any command time-out of the driver and the port's own (15 s) for device requests.
constexpr LONGLONG kRequestLimit = 40 * kUnitsPerSecond;
// How long the bring-up gets to mark the device ready.
constexpr LONGLONG kReadyWait = 30 * kUnitsPerSecond;
// The largest buffers a request gets.
constexpr uint32_t kMaxBuffer = 64 * 1024;

const GUID kStrangerSet = MakeGuid("5F6A7B8C-9D0E-4F1A-8B2C-3D4E5F6A7B8C");

const ULONG kFlagChoices[] = {
    KSPROPERTY_TYPE_GET,
    KSPROPERTY_TYPE_SET,
    KSPROPERTY_TYPE_GET,
    KSPROPERTY_TYPE_SET,
    KSPROPERTY_TYPE_BASICSUPPORT,
    KSPROPERTY_TYPE_DEFAULTVALUES,
    KSPROPERTY_TYPE_SETSUPPORT,
    KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET,
    KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY,
    KSPROPERTY_TYPE_RELATIONS,
    0,
};

// A size near the item's minimum (below, at or above it), a little above it, or any up to the
// cap.
uint32_t ChooseSize(Reader& in, uint32_t minimum) {
  const uint8_t mode = in.Byte();
  const int delta = static_cast<int>(in.Byte() % 17) - 8;
  switch (mode % 4) {
    case 0:
    case 1:
      return static_cast<uint32_t>(std::max<int64_t>(0, int64_t{minimum} + delta));
    case 2:
      return minimum + in.Byte();
    default:
      return in.U32() % (kMaxBuffer + 1);
  }
}

}  // namespace

struct PropertyTarget::Box {
  plat::Machine machine;
  std::shared_ptr<boxsim::Box> box;
  AdapterContext* ctx = nullptr;
  plat::ks::AdapterInfo info;
};

// Runs each request on a thread of its own so that the caller can bound its wait.
struct PropertyTarget::Worker {
  std::mutex m;
  std::condition_variable cv;
  std::function<NTSTATUS()> job;
  bool hasJob = false, done = false, stop = false;
  NTSTATUS result = STATUS_PENDING;
  std::thread thread{[this] { Loop(); }};

  void Loop() {
    std::unique_lock<std::mutex> l(m);
    for (;;) {
      cv.wait(l, [&] { return hasJob || stop; });
      if (stop) return;
      auto j = std::move(job);
      hasJob = false;
      l.unlock();
      NTSTATUS s = j();
      l.lock();
      result = s;
      done = true;
      cv.notify_all();
    }
  }
  // False when the job did not finish within `units`.
  bool Run(std::function<NTSTATUS()> j, LONGLONG units, NTSTATUS* status) {
    std::unique_lock<std::mutex> l(m);
    job = std::move(j);
    hasJob = true;
    done = false;
    cv.notify_all();
    if (!plat::clock::WaitFor(cv, l, units, [&] { return done; })) return false;
    *status = result;
    return true;
  }
  ~Worker() {
    {
      std::lock_guard<std::mutex> g(m);
      stop = true;
      cv.notify_all();
    }
    thread.join();
  }
};

PropertyTarget::PropertyTarget() = default;

PropertyTarget::~PropertyTarget() { Stop(); }

bool PropertyTarget::Stop() {
  worker_.reset();
  filter_.reset();
  if (!box_ || !box_->box) return false;
  box_->box->Unplug();
  box_->box.reset();
  box_->machine.WaitIdle();
  return plat::test::pnp::PresentCount() == 0 &&
         plat::test::kernel::PoolAllocations(kDriverPoolTag) == 0;
}

bool PropertyTarget::Start() {
  box_ = std::make_unique<Box>();
  // A box whose encoder firmware already runs comes up ready without a firmware file.
  boxsim::Config config;
  config.firmwareRunning = true;
  box_->box = boxsim::Box::Plug(box_->machine.Bus(), config);
  box_->ctx = e2e::WaitForRunningBox(box_->machine, *box_->box, &box_->info);
  if (!box_->ctx) return false;
  for (LONGLONG waited = 0; !ReadFlag(&box_->ctx->DeviceReady) && waited < kReadyWait;
       waited += 10 * kUnitsPerMs)
    plat::clock::Sleep(10 * kUnitsPerMs);
  if (!ReadFlag(&box_->ctx->DeviceReady)) return false;
  sets_ = plat::test::ks::DevicePropertySets(box_->info.Id);
  if (plat::ks::OpenFilter(box_->info.Id, &filter_) != STATUS_SUCCESS) return false;
  worker_ = std::make_unique<Worker>();
  return true;
}

bool PropertyTarget::StillStarted() const {
  for (const auto& a : plat::ks::StartedAdapters())
    if (a.Id == box_->info.Id) return true;
  return false;
}

NTSTATUS PropertyTarget::Run(const uint8_t* data, std::size_t size) {
  Reader in(data, size);

  // The set: one of the table's, a stranger, or one made of input bytes.
  const uint8_t setChoice = in.Byte();
  const std::size_t choices = sets_.size() + 2;
  const std::size_t pick = setChoice % choices;
  const KSPROPERTY_SET* set = pick < sets_.size() ? &sets_[pick] : nullptr;
  KSPROPERTY header{};
  if (set && set->Set) {
    header.Set = *set->Set;
  } else if (pick == sets_.size()) {
    header.Set = kStrangerSet;
  } else {
    header.Set.Data1 = in.U32();
    for (auto& b : header.Set.Data4) b = in.Byte();
  }

  // The item: one of the set's, or any id.
  const uint8_t idChoice = in.Byte();
  const KSPROPERTY_ITEM* item = nullptr;
  if (set && set->PropertyItem && set->PropertiesCount && idChoice < 0xC0) {
    item = &set->PropertyItem[idChoice % set->PropertiesCount];
    header.Id = item->PropertyId;
  } else {
    header.Id = idChoice < 0xF0 ? idChoice % 32 : in.U32();
  }

  const uint8_t flagChoice = in.Byte();
  constexpr std::size_t kFlagCount = std::size(kFlagChoices);
  header.Flags = flagChoice < kFlagCount * 20 ? kFlagChoices[flagChoice % kFlagCount] : in.U32();

  const ULONG minProperty = item ? item->MinProperty : 0;
  const uint32_t propSize =
      ChooseSize(in, std::max<ULONG>(minProperty, sizeof(KSPROPERTY)));
  const uint32_t dataSize = ChooseSize(in, item ? item->MinData : 4);

  // Buffers of exactly the sizes given, so that a read or write past them is caught.
  std::unique_ptr<uint8_t[]> prop(propSize ? new uint8_t[propSize] : nullptr);
  std::unique_ptr<uint8_t[]> buffer(dataSize ? new uint8_t[dataSize] : nullptr);
  if (propSize) {
    in.Fill(prop.get(), propSize);
    std::memcpy(prop.get(), &header, std::min<std::size_t>(propSize, sizeof header));
  }
  if (dataSize) in.Fill(buffer.get(), dataSize);

  NTSTATUS status = STATUS_PENDING;
  auto* property = reinterpret_cast<KSPROPERTY*>(prop.get());
  ULONG returned = 0;
  const bool finished = worker_->Run(
      [&] {
        return plat::ks::PropertyRequest(*filter_, property, propSize, buffer.get(), dataSize,
                                         &returned);
      },
      kRequestLimit, &status);
  if (!finished) {
    std::fprintf(stderr,
                 "*** property request did not complete: set %08X id %u flags %08X property %u "
                 "data %u bytes\n",
                 static_cast<unsigned>(header.Set.Data1), static_cast<unsigned>(header.Id),
                 static_cast<unsigned>(header.Flags), propSize, dataSize);
    std::fflush(stderr);
    std::abort();
  }
  if (returned > dataSize && status != STATUS_BUFFER_OVERFLOW) {
    std::fprintf(stderr, "*** property request returned %u bytes in a buffer of %u\n",
                 static_cast<unsigned>(returned), dataSize);
    std::fflush(stderr);
    std::abort();
  }
  return status;
}

}  // namespace fuzz
