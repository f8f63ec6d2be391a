// Bug checks, debug output and the verifier's settings.
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include "platform/kernel/internal.h"
#include "platform/kernel/test.h"

namespace plat::kernel {
namespace {

// Shared by BugCheck and DbgPrint so that their lines do not mix. Allocated and never freed, since
// detached threads may still print while the process exits.
std::mutex& OutputLock() {
  static auto* m = new std::mutex;
  return *m;
}

std::atomic<UCHAR> g_wdmMajor{1};
std::atomic<UCHAR> g_wdmMinor{0x20};

}  // namespace

const char* BugCheckName(ULONG code) {
  switch (code) {
    case IRQL_NOT_GREATER_OR_EQUAL: return "IRQL_NOT_GREATER_OR_EQUAL";
    case IRQL_NOT_LESS_OR_EQUAL: return "IRQL_NOT_LESS_OR_EQUAL";
    case MAXIMUM_WAIT_OBJECTS_EXCEEDED: return "MAXIMUM_WAIT_OBJECTS_EXCEEDED";
    case MUTEX_LEVEL_NUMBER_VIOLATION: return "MUTEX_LEVEL_NUMBER_VIOLATION";
    case SPIN_LOCK_NOT_OWNED: return "SPIN_LOCK_NOT_OWNED";
    case THREAD_NOT_MUTEX_OWNER: return "THREAD_NOT_MUTEX_OWNER";
    case NO_MORE_IRP_STACK_LOCATIONS: return "NO_MORE_IRP_STACK_LOCATIONS";
    case SEMAPHORE_LIMIT_EXCEEDED: return "SEMAPHORE_LIMIT_EXCEEDED";
    case MULTIPLE_IRP_COMPLETE_REQUESTS: return "MULTIPLE_IRP_COMPLETE_REQUESTS";
    case INVALID_KERNEL_HANDLE: return "INVALID_KERNEL_HANDLE";
    case BAD_POOL_CALLER: return "BAD_POOL_CALLER";
    case DRIVER_VERIFIER_DETECTED_VIOLATION: return "DRIVER_VERIFIER_DETECTED_VIOLATION";
    case TIMER_OR_DPC_INVALID: return "TIMER_OR_DPC_INVALID";
    case IRQL_UNEXPECTED_VALUE: return "IRQL_UNEXPECTED_VALUE";
    case DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS:
      return "DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS";
    // Reached by codes a driver passes to KeBugCheckEx that are not listed here; the stop line
    // still shows the number.
    default: return "BUGCHECK";
  }
}

// Does not return, and callers rely on that: they go on as if the checked condition held. Some
// call it with the dispatcher lock held, so it must not take that lock. Text beyond 2047
// characters is cut.
void BugCheck(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4,
              const char* format, ...) {
  char text[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  {
    std::lock_guard<std::mutex> g(OutputLock());
    std::fprintf(stderr,
                 "\n*** STOP: 0x%08X (0x%llX, 0x%llX, 0x%llX, 0x%llX)\n*** %s: %s\n", code,
                 static_cast<unsigned long long>(p1), static_cast<unsigned long long>(p2),
                 static_cast<unsigned long long>(p3), static_cast<unsigned long long>(p4),
                 BugCheckName(code), text);
    std::fflush(stderr);
  }
  std::abort();
}

// The load address of the image that holds the address, used as the module's identity: two
// addresses in one image give equal pointers. Null when no loaded image holds it.
const void* ModuleOf(const void* address) {
  Dl_info info{};
  if (address && dladdr(address, &info) && info.dli_fbase) return info.dli_fbase;
  return nullptr;
}

namespace {
// Routines running now, one slot each, so that entering and leaving one takes no lock; a
// waiter for a module's routines is woken by the leave that it waits for. The overflow set
// takes routines beyond the slots (deeply nested completions on many threads at once).
constexpr std::size_t kRoutineSlots = 256;
// A null slot is free. One routine may run on several threads at once and then has an entry for
// each run, hence the multiset.
struct CompletionsInFlight {
  std::atomic<const void*> slots[kRoutineSlots] = {};
  std::atomic<int> waiters{0};
  std::mutex lock;
  std::condition_variable done;
  std::unordered_multiset<const void*> overflow;  // under lock
};
// Never destroyed: a completion may still leave it on another thread while the process exits.
CompletionsInFlight& Completions() {
  static auto* c = new CompletionsInFlight;
  return *c;
}
std::atomic<unsigned> g_nextStart{0};
}  // namespace

// Returns the slot taken, or -1 for the overflow set. The caller must hand that result and the
// same routine to LeaveCompletionRoutine.
int EnterCompletionRoutine(const void* routine) {
  // Each thread starts looking at its own slot, so that threads rarely meet on one.
  thread_local const unsigned start = g_nextStart.fetch_add(1) * 7;
  auto& c = Completions();
  // The third thread to come here has start 14, so it tries 14 to 255 and then 0 to 13.
  for (std::size_t i = 0; i < kRoutineSlots; ++i) {
    const std::size_t at = (start + i) % kRoutineSlots;
    const void* free = nullptr;
    // The plain load passes over taken slots cheaply; the exchange decides when two threads see
    // the same slot free, and the loser moves on.
    if (c.slots[at].load(std::memory_order_relaxed) == nullptr &&
        c.slots[at].compare_exchange_strong(free, routine))
      return static_cast<int>(at);
  }
  std::lock_guard<std::mutex> g(c.lock);
  c.overflow.insert(routine);
  return -1;
}

void LeaveCompletionRoutine(int slot, const void* routine) {
  auto& c = Completions();
  if (slot >= 0) {
    // The slot is emptied before the waiter count is read, while a waiter raises the count before
    // it scans the slots. With sequentially consistent order, either this thread sees the waiter
    // or the waiter sees the empty slot, so no wake is lost.
    c.slots[slot].store(nullptr);
    if (c.waiters.load() == 0) return;
    // A waiter holds this lock from its scan until it sleeps, so the notification cannot fall
    // between the two.
    std::lock_guard<std::mutex> g(c.lock);
    c.done.notify_all();
    return;
  }
  std::lock_guard<std::mutex> g(c.lock);
  // Erasing by iterator removes one run; erasing by key would drop every run of this routine.
  c.overflow.erase(c.overflow.find(routine));
  c.done.notify_all();
}

// New routines are not kept from entering, so the caller must first make sure that none can start.
// Called from within a routine of the same module, it would wait for itself.
void WaitForCompletionRoutinesOfModule(const void* module) {
  auto& c = Completions();
  std::unique_lock<std::mutex> lk(c.lock);
  c.waiters.fetch_add(1);
  c.done.wait(lk, [&] {
    for (const auto& slot : c.slots)
      if (const void* r = slot.load(); r && ModuleOf(r) == module) return false;
    for (const void* r : c.overflow)
      if (ModuleOf(r) == module) return false;
    return true;
  });
  c.waiters.fetch_sub(1);
}

std::string ModuleName(const void* base) {
  Dl_info info{};
  if (base && dladdr(base, &info) && info.dli_fname) {
    std::string n = info.dli_fname;
    auto slash = n.rfind('/');
    return slash == std::string::npos ? n : n.substr(slash + 1);
  }
  return "?";
}

void WdmVersion(UCHAR* major, UCHAR* minor) {
  *major = g_wdmMajor.load();
  *minor = g_wdmMinor.load();
}

}  // namespace plat::kernel

void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) {
  plat::kernel::BugCheck(code, p1, p2, p3, p4, "raised by a driver");
}

// Returns the length of the whole formatted text, even if the buffer cut it: 3000 characters print
// as 2047 and return 3000.
ULONG DbgPrint(const char* format, ...) {
  char text[2048];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> g(plat::kernel::OutputLock());
  std::fputs(text, stderr);
  return n < 0 ? 0 : static_cast<ULONG>(n);
}

BOOLEAN IoIsWdmVersionAvailable(UCHAR major, UCHAR minor) {
  UCHAR ma, mi;
  plat::kernel::WdmVersion(&ma, &mi);
  // With 1.20 set, a request for (1, 0x10) succeeds and (1, 0x30) fails; a lower major succeeds
  // whatever its minor.
  return major < ma || (major == ma && minor <= mi);
}

namespace plat::test::kernel {

void SetWdmVersion(UCHAR major, UCHAR minor) {
  plat::kernel::g_wdmMajor = major;
  plat::kernel::g_wdmMinor = minor;
}

}  // namespace plat::test::kernel
