/*
 * Keeps the process-wide table that turns handles into shared objects. Callers insert an object to
 * get its handle and look it up again by that handle; closing removes the table's reference.
 */
#include "platform/win32/internal/handle_table.h"
#include "platform/win32/internal/host.h"
#include "platform/win32/internal/objects.h"
#include "platform/win32/handles.h"
#include "platform/win32/testing.h"

namespace plat::win32::detail {
namespace {

HandleTable<Object>& Objects() {
  static HandleTable<Object> t;
  return t;
}

}  // namespace

HANDLE InsertObject(std::shared_ptr<Object> obj) {
  return reinterpret_cast<HANDLE>(Objects().Insert(std::move(obj)));
}

std::shared_ptr<Object> FindObject(HANDLE h) {
  return Objects().Find(reinterpret_cast<std::uintptr_t>(h));
}

std::size_t OpenObjectCount() { return Objects().Size(); }

}  // namespace plat::win32::detail

BOOL CloseHandle(HANDLE h) {
  // A thread that already holds the object from FindObject keeps it alive, so its destruction may
  // come later than this call.
  auto obj = plat::win32::detail::Objects().Remove(reinterpret_cast<std::uintptr_t>(h));
  if (!obj) return plat::win32::detail::Fail(ERROR_INVALID_HANDLE);
  obj.reset();  // closes the file or drops the semaphore reference, outside the table's lock
  return TRUE;
}

namespace plat::test::win32 {
std::size_t OpenHandleCount() { return plat::win32::detail::OpenObjectCount(); }
}  // namespace plat::test::win32
