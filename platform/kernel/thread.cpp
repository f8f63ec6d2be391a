// System threads. Each is a real thread, detached; its thread object is signalled when the
// start routine returns or PsTerminateSystemThread ends it, and lives while references remain.
//
// PsTerminateSystemThread does not unwind with a C++ exception through the driver's frames:
// the thread function keeps a jump buffer, and the call jumps back to it (longjmp), skipping
// the driver's frames as the platform does; no destructor of those frames runs.
#include <csetjmp>
#include <set>
#include <thread>

#include "platform/kernel/host_thread.h"
#include "platform/kernel/internal.h"
#include "platform/kernel/test.h"

namespace plat::kernel {
namespace {

std::set<KTHREAD*>& Running() {  // guarded by the dispatcher lock
  static auto* s = new std::set<KTHREAD*>;
  return *s;
}

void RunStart(KTHREAD* t) {
  std::jmp_buf exit;
  t->Exit = &exit;
  if (setjmp(exit) == 0) t->Start(t->Context);
  t->Exit = nullptr;
}

void ThreadMain(KTHREAD* t) {
  SetCurrentThread(t);
  RunStart(t);
  if (t->Irql != PASSIVE_LEVEL || t->SpinLocksHeld)
    BugCheck(IRQL_UNEXPECTED_VALUE, t->Irql, reinterpret_cast<ULONG_PTR>(t->Start), 0, 0,
             "system thread %p (start %p) ended at IRQL %u", static_cast<void*>(t),
             reinterpret_cast<void*>(t->Start), t->Irql);
  if (!t->MutexesHeld.empty())
    BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x300,
             reinterpret_cast<ULONG_PTR>(t->MutexesHeld.front()), 0, 0,
             "system thread %p ended while it owns mutex %p", static_cast<void*>(t),
             static_cast<void*>(t->MutexesHeld.front()));
  {
    Wakes wakes;
    std::lock_guard<std::mutex> g(DispatcherLock());
    t->Header.SignalState = 1;
    Running().erase(t);
    wakes.Add(t);
  }
  SetCurrentThread(nullptr);
  DereferenceThread(t);
}

}  // namespace

void DereferenceThread(KTHREAD* t) {
  if (t->RefCount.fetch_sub(1) == 1) {
    UnregisterObject(t);
    delete t;
  }
}

int RunningThreadsOfModule(const void* module) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  int n = 0;
  for (KTHREAD* t : Running())
    if (t->Module == module) ++n;
  return n;
}

}  // namespace plat::kernel

using namespace plat::kernel;

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE,
                              PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID startContext) {
  KIRQL irql = KeGetCurrentIrql();
  if (irql != PASSIVE_LEVEL)
    BugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, 0, 0, 0, "PsCreateSystemThread at IRQL %u", irql);
  if (!startRoutine) return STATUS_INVALID_PARAMETER;
  auto* t = new KTHREAD;
  t->Header.Type = 6;
  t->Header.Initialized = 1;
  t->Header.SignalState = 0;
  t->System = true;
  t->Start = startRoutine;
  t->Context = startContext;
  t->Module = ModuleOf(reinterpret_cast<const void*>(startRoutine));
  t->RefCount = threadHandle ? 2 : 1;  // the running thread's own, and the handle's
  RegisterObject(t, ObjectKind::Thread);
  {
    std::lock_guard<std::mutex> g(DispatcherLock());
    Running().insert(t);
  }
  if (threadHandle) *threadHandle = NewHandle(HandleKind::Thread, t);
  try {
    std::thread(ThreadMain, t).detach();
  } catch (...) {
    {
      std::lock_guard<std::mutex> g(DispatcherLock());
      Running().erase(t);
    }
    if (threadHandle) ZwClose(*threadHandle);
    DereferenceThread(t);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (clientId) {
    clientId->UniqueProcess = reinterpret_cast<HANDLE>(4);  // the system process
    clientId->UniqueThread = t;
  }
  return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus) {
  KTHREAD* t = CurrentThread();
  if (!t->System || !t->Exit)
    BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x301, reinterpret_cast<ULONG_PTR>(t), 0, 0,
             "PsTerminateSystemThread called on a thread that is not a system thread");
  t->ExitStatus = exitStatus;
  std::longjmp(*t->Exit, 1);
}

PKTHREAD KeGetCurrentThread() { return CurrentThread(); }

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
  const KPRIORITY old = thread->Priority;
  thread->Priority = priority;
  // The host sets attributes of the calling thread only; drivers set their own threads'.
  if (thread == CurrentThread()) host::RaiseCallingThread(priority >= LOW_REALTIME_PRIORITY);
  return old;
}

namespace plat::test::kernel {
int RunningSystemThreads() {
  std::lock_guard<std::mutex> g(plat::kernel::DispatcherLock());
  return static_cast<int>(plat::kernel::Running().size());
}
}  // namespace plat::test::kernel
