// Kernel handles of the stand-in: every object a HANDLE names (files, mutexes,
// tokens, searches, device-information sets) lives in one table. Values are
// never reused, so a stale or made-up handle is simply not found.
#pragma once

#include <memory>
#include <type_traits>
#include <typeinfo>

#include "win32/types.h"

namespace standin {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);
// Removes the handle; false when it is not in the table.
bool RemoveHandle(HANDLE handle);

// T is a final class: the exact type is compared, which costs less than a
// dynamic_cast.
template <class T>
std::shared_ptr<T> FindHandleOf(HANDLE handle) {
  static_assert(std::is_final_v<T>);
  std::shared_ptr<KernelObject> object = FindHandle(handle);
  if (object == nullptr) return nullptr;
  KernelObject& held = *object;
  if (typeid(held) != typeid(T)) return nullptr;
  T* typed = static_cast<T*>(&held);
  return std::shared_ptr<T>(std::move(object), typed);  // no second count
}

}  // namespace standin
