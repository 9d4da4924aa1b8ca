#include "handle_table.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "win32/kernel32.h"

namespace standin {
namespace {

struct Entry {
  uintptr_t value;
  std::shared_ptr<KernelObject> object;
};

// Handles are made in ascending order and appended, so the entries stay
// sorted without a node per handle; a process holds few at a time.
struct Table {
  std::mutex lock;
  std::vector<Entry> objects;
  uintptr_t next = 0x1000;

  std::vector<Entry>::iterator Find(HANDLE handle) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    const auto found = std::lower_bound(objects.begin(), objects.end(), value,
                                        [](const Entry& entry, uintptr_t v) { return entry.value < v; });
    return found != objects.end() && found->value == value ? found : objects.end();
  }
};

Table& TheTable() {
  static Table* table = new Table;  // outlives every static destructor that closes handles
  return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  const uintptr_t value = table.next;
  table.next += 4;
  table.objects.push_back({value, std::move(object)});
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  const auto it = table.Find(handle);
  return it == table.objects.end() ? nullptr : it->object;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> released;  // destroyed outside the lock
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  const auto it = table.Find(handle);
  if (it == table.objects.end()) return false;
  released = std::move(it->object);
  table.objects.erase(it);
  return true;
}

}  // namespace standin

BOOL CloseHandle(HANDLE handle) {
  if (!standin::RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
