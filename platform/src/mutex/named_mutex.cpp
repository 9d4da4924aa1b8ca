// CreateMutexA, OpenMutexA, WaitForSingleObject and ReleaseMutex over
// MutexObject. A handle carries the access it was opened with. A mutex made
// with default security grants every access; one made with a DACL grants
// what the DACL grants to everyone, to which its creator as owner adds
// READ_CONTROL and WRITE_DAC. Only the user's own processes reach the
// machine root, so that is what every one of them gets. CreateMutexA on an
// existing name asks for every access.
#include <atomic>
#include <unordered_map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "machine_root.h"
#include "mutex_name.h"
#include "mutex_object.h"
#include "primitives/handle_table.h"
#include "security/security_layout.h"
#include "standin/named_mutex.h"
#include "win32/kernel32.h"

namespace standin {
namespace {

// The named mutexes this process has open, by canonical name, so that it
// opens each once. An entry lives while a handle is open or a thread of
// this process owns the mutex.
struct Registry {
  std::mutex lock;
  // By each object's own key, which lives as long as its entry.
  std::unordered_map<std::string_view, std::shared_ptr<MutexObject>> open;
  NameCache names;

  void DropIfUnused(const std::shared_ptr<MutexObject>& object) {
    std::shared_ptr<MutexObject> dropped;  // destroyed outside the lock
    std::lock_guard<std::mutex> guard(lock);
    auto it = open.find(object->Key());
    if (it == open.end() || it->second != object) return;
    if (object->OpenHandles() > 0 || object->HeldInProcess()) return;
    dropped = std::move(it->second);
    open.erase(it);
  }
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // usable from static destructors
  return *registry;
}

class MutexHandle final : public KernelObject {
 public:
  MutexHandle(std::shared_ptr<MutexObject> object, DWORD access) : object_(std::move(object)), access_(access) {
    object_->AddHandle();
  }
  ~MutexHandle() override {
    object_->RemoveHandle();
    if (!object_->Key().empty()) TheRegistry().DropIfUnused(object_);
  }
  MutexObject& Object() { return *object_; }
  bool Allows(DWORD access) const { return (access_ & access) == access; }

 private:
  std::shared_ptr<MutexObject> object_;
  DWORD access_;
};

std::mutex g_hookLock;
std::atomic<bool> g_hooksSet{false};  // spares every call the lock while no test sets one
std::function<void(const char*)> g_createHook;
std::function<void(const char*)> g_openHook;
thread_local std::optional<DWORD> t_failNextWait;
std::atomic<DWORD> g_creationRefusal{ERROR_SUCCESS};

void RunHook(const std::function<void(const char*)>& installed, const char* name) {
  if (!g_hooksSet.load(std::memory_order_acquire)) return;
  std::function<void(const char*)> hook;
  {
    std::lock_guard<std::mutex> guard(g_hookLock);
    hook = installed;
  }
  if (hook) hook(name);
}

// The access a new mutex grants. Without a DACL the creator's default
// security applies: every access. A DACL binds the creator too, who as
// owner only adds READ_CONTROL and WRITE_DAC.
std::optional<DWORD> AccessOf(const SECURITY_ATTRIBUTES* security) {
  constexpr DWORD kDefaultSecurity = MUTEX_ALL_ACCESS;
  if (security == nullptr || security->lpSecurityDescriptor == nullptr) return kDefaultSecurity;
  const std::optional<DescriptorView> view = ViewDescriptor(security->lpSecurityDescriptor);
  if (!view) return std::nullopt;
  if (!view->daclPresent) return kDefaultSecurity;
  const std::optional<DWORD> granted = AccessGrantedToEveryone(*view);
  if (!granted) return std::nullopt;
  return (*granted & MUTEX_ALL_ACCESS) | READ_CONTROL | WRITE_DAC;
}

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// The mutex behind handle when the handle was opened with access; null with
// the last error set otherwise.
std::shared_ptr<MutexHandle> HandleWith(HANDLE handle, DWORD access) {
  std::shared_ptr<MutexHandle> mutex = FindHandleOf<MutexHandle>(handle);
  if (mutex == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!mutex->Allows(access)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return mutex;
}

// Opens (and with mayCreate creates) the mutex and hands out a handle;
// the last error tells a new mutex (0) from an existing one.
HANDLE OpenNamed(const char* name, DWORD access, bool mayCreate, DWORD granted, bool initialOwner) {
  DWORD error = ERROR_SUCCESS;
  const std::string& rootPath = MachineRootPath();
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  const RootedName* resolved = registry.names.Resolve(name, rootPath, &error);
  if (resolved == nullptr) return Fail(error);
  auto it = registry.open.find(*resolved->key);
  if (it != registry.open.end() && !it->second->OpenedByThisProcess()) {
    registry.open.erase(it);  // a forked child opens its own
    it = registry.open.end();
  }
  bool created = false;
  std::shared_ptr<MutexObject> object;
  if (it != registry.open.end()) {
    object = it->second;
  } else {
    MachineRoot root;
    if (!CurrentMachineRoot(rootPath, &root, &error)) return Fail(error);
    const MutexRequest request{
        .root = root, .object = resolved->object, .mayCreate = mayCreate, .access = granted, .initialOwner = initialOwner};
    object = MutexObject::OpenOrCreate(request, resolved->key, &created, &error);
    if (object == nullptr) return Fail(error);
    it = registry.open.emplace(object->Key(), object).first;
  }
  if (!created && !object->Grants(access)) {
    if (object->OpenHandles() == 0 && !object->HeldInProcess()) registry.open.erase(it);
    return Fail(ERROR_ACCESS_DENIED);
  }
  const HANDLE handle = InsertHandle(std::make_shared<MutexHandle>(std::move(object), access));
  SetLastError(created || !mayCreate ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return handle;
}

}  // namespace

void SetCreateMutexHook(std::function<void(const char* name)> hook) {
  std::lock_guard<std::mutex> guard(g_hookLock);
  g_createHook = std::move(hook);
  g_hooksSet = g_createHook || g_openHook;
}

void SetOpenMutexHook(std::function<void(const char* name)> hook) {
  std::lock_guard<std::mutex> guard(g_hookLock);
  g_openHook = std::move(hook);
  g_hooksSet = g_createHook || g_openHook;
}

void RefuseMutexCreation(DWORD lastError) { g_creationRefusal = lastError; }

void FailNextWaitOnThisThread(DWORD lastError) { t_failNextWait = lastError; }

}  // namespace standin

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name) {
  standin::RunHook(standin::g_createHook, name);
  if (name == nullptr || *name == '\0') {
    std::shared_ptr<standin::MutexObject> object = standin::MutexObject::CreateUnnamed(initialOwner != FALSE);
    const HANDLE handle = standin::InsertHandle(std::make_shared<standin::MutexHandle>(object, MUTEX_ALL_ACCESS));
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  const std::optional<DWORD> granted = standin::AccessOf(security);
  if (!granted) return standin::Fail(ERROR_INVALID_SECURITY_DESCR);
  const DWORD refusal = standin::g_creationRefusal.load();
  if (refusal == ERROR_SUCCESS)
    return standin::OpenNamed(name, MUTEX_ALL_ACCESS, true, *granted, initialOwner != FALSE);
  const HANDLE existing = standin::OpenNamed(name, MUTEX_ALL_ACCESS, false, *granted, false);
  if (existing != nullptr) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return existing;
  }
  return GetLastError() == ERROR_FILE_NOT_FOUND ? standin::Fail(refusal) : nullptr;
}

// Handles are never inherited: the stand-in starts no processes.
HANDLE OpenMutexA(DWORD access, BOOL /*inherit*/, LPCSTR name) {
  standin::RunHook(standin::g_openHook, name);
  if (name == nullptr || *name == '\0') return standin::Fail(ERROR_INVALID_NAME);
  return standin::OpenNamed(name, access, false, 0, false);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  if (standin::t_failNextWait) {
    SetLastError(*standin::t_failNextWait);
    standin::t_failNextWait.reset();
    return WAIT_FAILED;
  }
  const std::shared_ptr<standin::MutexHandle> mutex = standin::HandleWith(handle, SYNCHRONIZE);
  if (mutex == nullptr) return WAIT_FAILED;
  DWORD error = ERROR_SUCCESS;
  switch (mutex->Object().Wait(milliseconds, &error)) {
    case standin::WaitOutcome::kAcquired:
      return WAIT_OBJECT_0;
    case standin::WaitOutcome::kAbandoned:
      return WAIT_ABANDONED;
    case standin::WaitOutcome::kTimedOut:
      return WAIT_TIMEOUT;
    case standin::WaitOutcome::kFailed:
      break;
  }
  SetLastError(error);
  return WAIT_FAILED;
}

BOOL ReleaseMutex(HANDLE handle) {
  const std::shared_ptr<standin::MutexHandle> mutex = standin::HandleWith(handle, MUTEX_MODIFY_STATE);
  if (mutex == nullptr) return FALSE;
  if (!mutex->Object().Release()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}
