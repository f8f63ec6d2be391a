// Pool memory: every allocation is tracked with its tag, its size and the module that asked
// for it, so that a driver's leaks show at its unload and in tests.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/kernel/internal.h"
#include "platform/kernel/test.h"

namespace plat::kernel {
namespace {

struct Allocation {
  ULONG tag;
  SIZE_T size;
  const void* module;
};

struct Pool {
  std::mutex lock;
  std::unordered_map<void*, Allocation> live;
  int failCount = 0;  // allocations still to fail
  int failSkip = 0;   // successful allocations before they start failing
};

Pool& ThePool() {
  static auto* p = new Pool;  // never destroyed: threads may free during process exit
  return *p;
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
  {
    std::lock_guard<std::mutex> g(pool.lock);
    if (pool.failCount > 0) {
      if (pool.failSkip > 0) {
        --pool.failSkip;
      } else {
        --pool.failCount;
        return nullptr;
      }
    }
  }
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) return nullptr;
  // Pool memory is not zeroed on the platform; a recognisable pattern shows reads of it.
  std::memset(p, 0xCD, bytes);
  std::lock_guard<std::mutex> g(pool.lock);
  pool.live[p] = Allocation{tag, bytes, ModuleOf(caller)};
  return p;
}

static void FreeChecked(PVOID p, ULONG tag, bool checkTag) {
  if (!p) BugCheck(BAD_POOL_CALLER, 0, 0, 0, 0, "free of a NULL pool pointer");
  Pool& pool = ThePool();
  SIZE_T size = 0;
  {
    std::lock_guard<std::mutex> g(pool.lock);
    auto it = pool.live.find(p);
    if (it == pool.live.end())
      BugCheck(BAD_POOL_CALLER, reinterpret_cast<ULONG_PTR>(p), 0, 0, 0,
               "free of %p, which is not an allocated pool block (freed twice?)", p);
    if (checkTag && it->second.tag != tag)
      BugCheck(BAD_POOL_CALLER, reinterpret_cast<ULONG_PTR>(p), tag, it->second.tag, 0,
               "pool block %p freed with tag '%s' but allocated with '%s'", p,
               TagText(tag).c_str(), TagText(it->second.tag).c_str());
    size = it->second.size;
    pool.live.erase(it);
  }
  CheckNoActiveTimerIn(p, size);
  std::free(p);
}

void FreePool(PVOID p) { FreeChecked(p, 0, false); }

std::string PoolReportForModule(const void* module, std::size_t* count) {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> g(pool.lock);
  std::string out;
  std::size_t n = 0;
  for (auto& [p, a] : pool.live) {
    if (a.module != module) continue;
    if (++n <= 16) out += " tag '" + TagText(a.tag) + "' " + std::to_string(a.size) + " bytes;";
  }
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
  auto& pool = plat::kernel::ThePool();
  std::lock_guard<std::mutex> g(pool.lock);
  std::size_t n = 0;
  for (auto& e : pool.live)
    if (!tag || e.second.tag == tag) ++n;
  return n;
}

std::size_t PoolBytes(ULONG tag) {
  auto& pool = plat::kernel::ThePool();
  std::lock_guard<std::mutex> g(pool.lock);
  std::size_t n = 0;
  for (auto& e : pool.live)
    if (!tag || e.second.tag == tag) n += e.second.size;
  return n;
}

void FailPoolAllocations(int count, int skip) {
  auto& pool = plat::kernel::ThePool();
  std::lock_guard<std::mutex> g(pool.lock);
  pool.failCount = count;
  pool.failSkip = skip;
}

}  // namespace plat::test::kernel
