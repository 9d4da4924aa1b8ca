// Kernel handles of the stand-in: every object a HANDLE names (files, mutexes,
// tokens, searches, device-information sets) lives in one table. Values are
// never reused, so a stale or made-up handle is simply not found.
#pragma once

#include <memory>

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

template <class T>
std::shared_ptr<T> FindHandleOf(HANDLE handle) {
  std::shared_ptr<KernelObject> object = FindHandle(handle);
  T* typed = dynamic_cast<T*>(object.get());
  return typed == nullptr ? nullptr : std::shared_ptr<T>(std::move(object), typed);  // no second count
}

}  // namespace standin
