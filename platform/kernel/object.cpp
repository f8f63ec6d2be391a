// Handles and object references.
#include <mutex>
#include <unordered_map>

#include "platform/kernel/internal.h"

// Turns handles into objects and tells which object pointers are live, with two tables under one
// lock. The handle table gives a kind and a pointer; the object table says whether a pointer is a
// thread or a device, so that the Ob functions can change the right reference count. ZwClose takes
// the entry out of the handle table first and then disposes of the object according to its kind.
struct OBJECT_TYPE {
  const char* Name;
};
namespace {
OBJECT_TYPE g_threadType{"Thread"};
POBJECT_TYPE g_threadTypePointer = &g_threadType;
}  // namespace
POBJECT_TYPE* PsThreadType = &g_threadTypePointer;

namespace plat::kernel {
namespace {

struct Entry {
  HandleKind kind;
  void* object;
};

struct Objects {
  std::mutex lock;
  std::unordered_map<ULONG_PTR, Entry> handles;
  ULONG_PTR nextHandle = 0;
  std::unordered_map<void*, ObjectKind> objects;
};

Objects& O() {
  static auto* o = new Objects;
  return *o;
}

}  // namespace

// Kernel handles: multiples of four with the top bit of the low word set, never NULL.
HANDLE NewHandle(HandleKind kind, void* object) {
  std::lock_guard<std::mutex> g(O().lock);
  // The first handle is 0x80000004, the next 0x80000008. The counter does not go back on a close,
  // so a stale handle does not come to name a newer object.
  ULONG_PTR h = 0x80000000u + 4 * ++O().nextHandle;
  O().handles[h] = Entry{kind, object};
  return reinterpret_cast<HANDLE>(h);
}

void* HandleObject(HANDLE h, HandleKind kind) {
  std::lock_guard<std::mutex> g(O().lock);
  auto it = O().handles.find(reinterpret_cast<ULONG_PTR>(h));
  return it != O().handles.end() && it->second.kind == kind ? it->second.object : nullptr;
}

void RegisterObject(void* object, ObjectKind kind) {
  std::lock_guard<std::mutex> g(O().lock);
  O().objects[object] = kind;
}

void UnregisterObject(void* object) {
  std::lock_guard<std::mutex> g(O().lock);
  O().objects.erase(object);
}

// The lock is released on return, so the caller's own reference has to keep the object alive while
// the kind is acted on.
static ObjectKind KindOf(void* object, const char* what) {
  std::lock_guard<std::mutex> g(O().lock);
  auto it = O().objects.find(object);
  if (it == O().objects.end())
    BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x200, reinterpret_cast<ULONG_PTR>(object), 0, 0,
             "%s on %p, which is not a live object", what, object);
  return it->second;
}

}  // namespace plat::kernel

using namespace plat::kernel;

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE type,
                                   KPROCESSOR_MODE, PVOID* object, PVOID) {
  // Held until the count is raised: ZwClose needs the same lock to remove the entry, so it cannot
  // drop the handle's reference between the lookup and the increment.
  std::lock_guard<std::mutex> g(O().lock);
  auto it = O().handles.find(reinterpret_cast<ULONG_PTR>(handle));
  if (it == O().handles.end()) return STATUS_INVALID_HANDLE;
  if (it->second.kind != HandleKind::Thread || (type && type != *PsThreadType))
    return STATUS_OBJECT_TYPE_MISMATCH;
  auto* t = static_cast<KTHREAD*>(it->second.object);
  ++t->RefCount;
  *object = t;
  return STATUS_SUCCESS;
}

void ObReferenceObject(PVOID object) {
  if (KindOf(object, "ObReferenceObject") == ObjectKind::Thread)
    ++static_cast<KTHREAD*>(object)->RefCount;
  else
    ReferenceDevice(static_cast<PDEVICE_OBJECT>(object));
}

void ObDereferenceObject(PVOID object) {
  if (KindOf(object, "ObDereferenceObject") == ObjectKind::Thread)
    DereferenceThread(static_cast<KTHREAD*>(object));
  else
    DereferenceDevice(static_cast<PDEVICE_OBJECT>(object));
}

NTSTATUS ZwClose(HANDLE handle) {
  // Copied out so that the object is disposed of without the lock, which is not recursive, leaving
  // the disposal free to use these tables. With the entry already erased, a second close of the
  // handle fails instead of dropping another reference.
  Entry e;
  {
    std::lock_guard<std::mutex> g(O().lock);
    auto it = O().handles.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == O().handles.end()) {
      DbgPrint("ZwClose: %p is not an open handle\n", handle);
      return STATUS_INVALID_HANDLE;
    }
    e = it->second;
    O().handles.erase(it);
  }
  if (e.kind == HandleKind::Thread)
    DereferenceThread(static_cast<KTHREAD*>(e.object));
  else if (e.kind == HandleKind::File)
    DeleteFileObject(e.object);
  else
    DeleteKeyObject(e.object);
  return STATUS_SUCCESS;
}
