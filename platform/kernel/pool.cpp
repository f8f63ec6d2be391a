// Pool memory: every allocation is tracked with its tag, its size and the module that asked
// for it, so that a driver's leaks show at its unload and in tests.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/base/node_reuse.h"
#include "platform/kernel/internal.h"
#include "platform/kernel/test.h"

namespace plat::kernel {
namespace {

struct Allocation {
  ULONG tag;
  SIZE_T size;
  const void* caller;  // the module that asked is looked up only when it is reported
};

// The live blocks, in shards by address, so that threads allocating at once rarely meet.
struct Shard {
  using Map = std::unordered_map<void*, Allocation>;
  std::mutex lock;
  Map live;
  plat::NodeReuse<Map> nodes{32};  // a driver that runs steadily costs the tracking no allocation
};
constexpr std::size_t kShards = 16;

struct Pool {
  Shard shards[kShards];
  std::mutex failLock;
  std::atomic<bool> failing{false};  // an injected failure is armed
  int failCount = 0;  // allocations still to fail
  int failSkip = 0;   // successful allocations before they start failing
  ULONG failTag = 0;  // only allocations of this tag count (0: all)

  Shard& ShardOf(const void* p) {
    return shards[(reinterpret_cast<std::uintptr_t>(p) >> 4) % kShards];
  }
  // Calls f(allocation) for every live block, shard by shard.
  template <class F>
  void ForEach(F f) {
    for (Shard& sh : shards) {
      std::lock_guard<std::mutex> g(sh.lock);
      for (auto& e : sh.live) f(e.second);
    }
  }
};

Pool& ThePool() {
  static auto* p = new Pool;  // never destroyed: threads may free during process exit
  return *p;
}

// True when an injected failure takes this allocation.
bool FailThisOne(Pool& pool, ULONG tag) {
  if (!pool.failing.load()) return false;
  std::lock_guard<std::mutex> g(pool.failLock);
  if (pool.failCount <= 0 || (pool.failTag != 0 && pool.failTag != tag)) return false;
  if (pool.failSkip > 0) {
    --pool.failSkip;
    return false;
  }
  if (--pool.failCount == 0) pool.failing = false;
  return true;
}

std::string TagText(ULONG tag) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    s.push_back(c >= 0x20 && c < 0x7F ? c : '.');
  }
  return s;
}

}  // namespace

PVOID AllocatePoolFor(POOL_TYPE type, SIZE_T bytes, ULONG tag, const void* caller) {
  if (type == PagedPool && KeGetCurrentIrql() > APC_LEVEL)
    BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), bytes, tag, 0,
             "paged pool allocation of %zu bytes (tag '%s') at IRQL %u", bytes,
             TagText(tag).c_str(), KeGetCurrentIrql());
  Pool& pool = ThePool();
  if (FailThisOne(pool, tag)) return nullptr;
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) return nullptr;
  // Pool memory is not zeroed on the platform; a recognisable pattern shows reads of it.
  std::memset(p, 0xCD, bytes);
  Shard& sh = pool.ShardOf(p);
  std::lock_guard<std::mutex> g(sh.lock);
  sh.nodes.Assign(sh.live, p, Allocation{tag, bytes, caller});
  return p;
}

static void FreeChecked(PVOID p, ULONG tag, bool checkTag) {
  if (!p) BugCheck(BAD_POOL_CALLER, 0, 0, 0, 0, "free of a NULL pool pointer");
  Shard& sh = ThePool().ShardOf(p);
  SIZE_T size = 0;
  {
    std::lock_guard<std::mutex> g(sh.lock);
    auto it = sh.live.find(p);
    if (it == sh.live.end())
      BugCheck(BAD_POOL_CALLER, reinterpret_cast<ULONG_PTR>(p), 0, 0, 0,
               "free of %p, which is not an allocated pool block (freed twice?)", p);
    if (checkTag && it->second.tag != tag)
      BugCheck(BAD_POOL_CALLER, reinterpret_cast<ULONG_PTR>(p), tag, it->second.tag, 0,
               "pool block %p freed with tag '%s' but allocated with '%s'", p,
               TagText(tag).c_str(), TagText(it->second.tag).c_str());
    size = it->second.size;
    sh.nodes.Erase(sh.live, it);
  }
  CheckNoActiveTimerIn(p, size);
  std::free(p);
}

void FreePool(PVOID p) { FreeChecked(p, 0, false); }

std::string PoolReportForModule(const void* module, std::size_t* count) {
  std::unordered_map<const void*, const void*> moduleOf;  // caller -> module, for this report
  std::string out;
  std::size_t n = 0;
  ThePool().ForEach([&](const Allocation& a) {
    auto [it, fresh] = moduleOf.try_emplace(a.caller, nullptr);
    if (fresh) it->second = ModuleOf(a.caller);
    if (it->second != module) return;
    if (++n <= 16) out += " tag '" + TagText(a.tag) + "' " + std::to_string(a.size) + " bytes;";
  });
  if (n > 16) out += " ...";
  if (count) *count = n;
  return out;
}

}  // namespace plat::kernel

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag) {
  return plat::kernel::AllocatePoolFor(type, bytes, tag, __builtin_return_address(0));
}

PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes) {
  return plat::kernel::AllocatePoolFor(type, bytes, POOL_TAG("None"),
                                       __builtin_return_address(0));
}

void ExFreePoolWithTag(PVOID p, ULONG tag) { plat::kernel::FreeChecked(p, tag, true); }

void ExFreePool(PVOID p) { plat::kernel::FreeChecked(p, 0, false); }

namespace plat::test::kernel {

std::size_t PoolAllocations(ULONG tag) {
  std::size_t n = 0;
  plat::kernel::ThePool().ForEach([&](const plat::kernel::Allocation& a) {
    if (!tag || a.tag == tag) ++n;
  });
  return n;
}

std::size_t PoolBytes(ULONG tag) {
  std::size_t n = 0;
  plat::kernel::ThePool().ForEach([&](const plat::kernel::Allocation& a) {
    if (!tag || a.tag == tag) n += a.size;
  });
  return n;
}

void FailPoolAllocations(int count, int skip, ULONG tag) {
  auto& pool = plat::kernel::ThePool();
  std::lock_guard<std::mutex> g(pool.failLock);
  pool.failCount = count;
  pool.failSkip = skip;
  pool.failTag = tag;
  pool.failing = count > 0;
}

int PoolFailuresLeft() {
  auto& pool = plat::kernel::ThePool();
  std::lock_guard<std::mutex> g(pool.failLock);
  return pool.failCount;
}

}  // namespace plat::test::kernel
