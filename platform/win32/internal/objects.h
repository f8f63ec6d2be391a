// Kernel objects of the user-mode layer (files, semaphores) behind HANDLE values that
// CloseHandle closes.
#pragma once
#include <memory>
#include <type_traits>
#include <typeinfo>

#include "platform/win32/win_types.h"

namespace plat::win32::detail {

struct Object {
  virtual ~Object() = default;
  // Waits up to `units` of clock time (kNoLimit: no limit) for the object to be signalled and takes
  // it; false on time-out. Only objects whose Waitable() is true can be waited for.
  virtual bool Waitable() const { return false; }
  virtual bool Wait(LONGLONG /*units*/) { return false; }
};

HANDLE InsertObject(std::shared_ptr<Object> obj);
std::shared_ptr<Object> FindObject(HANDLE h);
template <class T>
std::shared_ptr<T> Find(HANDLE h) {
  std::shared_ptr<Object> obj = FindObject(h);
  if constexpr (std::is_final_v<T>) {
    // A final kind is its own type exactly: one comparison instead of a search of the bases.
    if (!obj || typeid(*obj) != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(std::move(obj));
  } else {
    return std::dynamic_pointer_cast<T>(std::move(obj));
  }
}
// Open kernel-object handles of the process (for leak checks).
std::size_t OpenObjectCount();

}  // namespace plat::win32::detail
