// Shared state of the kernel layer's files. Not for drivers.
#pragma once
#include <condition_variable>
#include <csetjmp>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/wdm.h"

// The thread record behind PKTHREAD. System threads get one from PsCreateSystemThread; every
// other thread that calls into the layer gets a thread-local one (identity and IRQL only).
struct KTHREAD {
  DISPATCHER_HEADER Header;  // signalled when a system thread ends
  std::atomic<LONG> RefCount{1};
  bool System = false;
  PKSTART_ROUTINE Start = nullptr;
  PVOID Context = nullptr;
  const void* Module = nullptr;  // base of the module of the start routine
  std::jmp_buf* Exit = nullptr;  // where PsTerminateSystemThread ends the thread function
  NTSTATUS ExitStatus = STATUS_SUCCESS;
  KPRIORITY Priority = 8;
  KIRQL Irql = PASSIVE_LEVEL;
  int SpinLocksHeld = 0;
  std::vector<KMUTEX*> MutexesHeld;
};

namespace plat::kernel {

// Dispatcher lock: guards every dispatcher object's state, the DPC queue and the timer list.
std::mutex& DispatcherLock();
struct Parker;

// The threads in KeWaitFor* that a change of dispatcher objects wakes: gathered under
// DispatcherLock, woken once it is released (a thread woken while the lock is still held would
// only block on it again). Declared before the lock's guard, so that it ends after the release.
class Wakes {
 public:
  Wakes() = default;
  ~Wakes() { Run(); }
  Wakes(const Wakes&) = delete;
  Wakes& operator=(const Wakes&) = delete;
  // Under DispatcherLock: the threads waiting on `object` (its address, as the waits name it).
  void Add(const void* object);
  bool empty() const { return count_ == 0; }
  // Without DispatcherLock: wakes them; each looks at its objects again.
  void Run();

 private:
  static constexpr int kInline = 8;
  Parker* inline_[kInline];
  int count_ = 0;
  std::vector<Parker*> more_;
};

KTHREAD* CurrentThread();
void SetCurrentThread(KTHREAD* t);

// A bug check with a sentence naming what went wrong.
[[noreturn]] void BugCheck(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4,
                           const char* format, ...) __attribute__((format(printf, 6, 7)));
const char* BugCheckName(ULONG code);

// Module (load base) and file name of the code at `address`; null/empty when unknown.
const void* ModuleOf(const void* address);
std::string ModuleName(const void* base);

// Pool for the layer itself on behalf of a caller (IRPs, system buffers): tracked like the
// caller's own allocations.
PVOID AllocatePoolFor(POOL_TYPE type, SIZE_T bytes, ULONG tag, const void* caller);
void FreePool(PVOID p);
// Outstanding allocations of one module, as "tag size" lines; empty when none.
std::string PoolReportForModule(const void* module, std::size_t* count);

// Unload checks of a module: running system threads, armed timers, queued DPCs of its code.
int RunningThreadsOfModule(const void* module);
int ArmedTimersOfModule(const void* module);
// Completion routines running now: a routine may still be on its way out of the module after it
// has woken the thread that frees its IRP, so the unload waits for it to return.
// Enter returns the token that Leave takes back.
int EnterCompletionRoutine(const void* routine);
void LeaveCompletionRoutine(int token, const void* routine);
void WaitForCompletionRoutinesOfModule(const void* module);
// Timers and DPCs inside [p, p + n) that are still armed or queued (pool freed under them).
void CheckNoActiveTimerIn(const void* p, SIZE_T n);

// Handle table.
enum class HandleKind { Thread, Key, File };
HANDLE NewHandle(HandleKind kind, void* object);
// The object of a handle of that kind (no reference taken), or null.
void* HandleObject(HANDLE h, HandleKind kind);

void DeleteKeyObject(void* key);
void DeleteFileObject(void* file);

// Registry paths: a kernel path ("\Registry\Machine\...") as a hive path ("Machine\..."),
// the hive path of a key handle, and a new key handle for an existing hive key.
NTSTATUS HivePathOf(std::u16string_view kernelPath, std::u16string* hivePath);
bool KeyPathOfHandle(HANDLE key, std::u16string* hivePath);
HANDLE OpenKeyHandle(const std::u16string& hivePath);
void CheckPassive(const char* routine);

// Object registry for ObReferenceObject/ObDereferenceObject.
enum class ObjectKind { Thread, Device };
void RegisterObject(void* object, ObjectKind kind);
void UnregisterObject(void* object);
void DereferenceThread(KTHREAD* t);
void DereferenceDevice(PDEVICE_OBJECT d);
void ReferenceDevice(PDEVICE_OBJECT d);

// Names of the PnP manager's registry keys for a PDO (hive paths); false for an unknown PDO.
bool PnpKeysOf(PDEVICE_OBJECT pdo, std::u16string* driverKey, std::u16string* instanceKey);

// The WDM version the platform offers.
void WdmVersion(UCHAR* major, UCHAR* minor);

// Driver objects with their extension; every major function starts as InvalidDeviceRequest.
PDRIVER_OBJECT NewDriverObject(const std::u16string& name, const std::u16string& serviceName);
void DeleteDriverObject(PDRIVER_OBJECT driver);

// Default dispatch of a driver's unset major functions.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT device, PIRP irp);

}  // namespace plat::kernel
