// The device lock on the real system: a named mutex in the session's (or the
// global) name space, with the least-rights DACL, shared by processes, and
// taken over when its holder is terminated.
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <thread>

#include "common/os_version.h"
#include "middleware/DTM/device.h"
#include "middleware/DTM/device_mutex.h"
#include "middleware/DTM/mutex_namespace.h"
#include "middleware/DTM/transaction.h"
#include "process_start.h"
#include "program_folder.h"

namespace {

// A device path of this test run's own, so that runs never share a lock.
std::string DevicePath(const char* what) {
  return std::string("\\\\?\\velmora-test#") + what + "#" + std::to_string(GetCurrentProcessId());
}

// The name under which a test can open the mutex directly, without going through a transaction.
std::string FullMutexName(const std::string& path) {
  char name[kMutexNameSize];
  FormatMutexName(path.c_str(), name);
  return GetMutexNamespacePrefix() + name;
}

struct Record {
  // The path and its NUL have to fit szName, as strcpy does not check the length.
  explicit Record(const std::string& path) { std::strcpy(device.szName, path.c_str()); }
  TDevice device;
};

TEST(NamedLock, NameSpaceFollowsTheVersionWineReports) {
  const int32_t osClass = GetOsVersionClass();
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  // Class 11 and above expects the session's own name space, for session 1 "Session\1\"; 8 to 10
  // expects the global one, and anything lower fails the test.
  if (osClass >= 11)
    EXPECT_EQ(GetMutexNamespacePrefix(), "Session\\" + std::to_string(session) + "\\");
  else if (osClass >= 8)
    EXPECT_EQ(GetMutexNamespacePrefix(), "Global\\");
  else
    ADD_FAILURE() << "Wine reports a release without name spaces: class " << osClass;

  Record record(DevicePath("namespace"));
  ASSERT_EQ(BeginTransaction(&record.device, 0), &record.device);
  // Opening by the full name shows that the mutex really exists under this prefix, not just that
  // the prefix is formed correctly.
  HANDLE seen = OpenMutexA(SYNCHRONIZE, FALSE, FullMutexName(record.device.szName).c_str());
  EXPECT_NE(seen, nullptr) << "error " << GetLastError();
  if (seen != nullptr) CloseHandle(seen);
  EndTransaction(&record.device);
}

// Wine returns the DACL but no label; the label is checked on the stand-in.
TEST(NamedLock, MutexCarriesTheLeastRightsDacl) {
  Record record(DevicePath("security"));
  ASSERT_EQ(BeginTransaction(&record.device, 0), &record.device);
  // The DACL is set by whoever creates the mutex, so the check below means something only if this
  // process created it and did not open an existing one.
  ASSERT_EQ(record.device.pMutex->bCreated, 1);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(record.device.pMutex->hMutex, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  LPSTR text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1,
                                                                   DACL_SECURITY_INFORMATION, &text, nullptr));
  // 0x100001 is SYNCHRONIZE (0x100000) and MUTEX_MODIFY_STATE (0x1), enough to wait and to
  // release; WD stands for everyone.
  EXPECT_STREQ(text, "D:(A;;0x100001;;;WD)");
  LocalFree(text);
  LocalFree(descriptor);
  EndTransaction(&record.device);
}

// Wine does not hold the DACL against the creating user: a second create
// gets a handle and ERROR_ALREADY_EXISTS (Windows refuses it).
TEST(NamedLock, SecondCreateByTheCreatorFindsTheName) {
  Record first(DevicePath("second-create"));
  ASSERT_EQ(BeginTransaction(&first.device, 0), &first.device);
  char name[kMutexNameSize];
  FormatMutexName(first.device.szName, name);
  // Used directly, below the transaction, to see the result of each step. Create is expected to
  // leave no handle behind when the name exists, so that Open can follow on the same object.
  TDeviceMutex second;
  EXPECT_EQ(second.Create(name), kMutexAlreadyExists);
  EXPECT_EQ(second.hMutex, nullptr);
  EXPECT_EQ(second.Open(name), kMutexOk);
  EndTransaction(&first.device);
}

class HolderProcess {
 public:
  explicit HolderProcess(const std::string& devicePath) {
    const std::string eventName = "Local\\velmora-test-holder-" + std::to_string(GetCurrentProcessId());
    ready_ = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
    std::string command = "\"" + testing_support::ProgramFolder() + "lock_holder.exe\" \"" + devicePath + "\" " + eventName;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (testing_support::StartProcess(command, FALSE, 0, startup, process_))
      CloseHandle(process_.hThread);
  }
  ~HolderProcess() {
    if (process_.hProcess != nullptr) {
      TerminateProcess(process_.hProcess, 1);
      CloseHandle(process_.hProcess);
    }
    if (ready_ != nullptr) CloseHandle(ready_);
  }
  HolderProcess(const HolderProcess&) = delete;
  HolderProcess& operator=(const HolderProcess&) = delete;

  // True once the holder has its transaction; false when it ended first.
  bool WaitUntilHolding() const {
    if (process_.hProcess == nullptr || ready_ == nullptr) return false;
    // The event comes first because the lowest signalled index is returned. If lock_holder ends
    // without signalling, the result is WAIT_OBJECT_0 + 1 and the answer false.
    const HANDLE handles[] = {ready_, process_.hProcess};
    return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
  }
  void Terminate() const {
    TerminateProcess(process_.hProcess, 1);
    // TerminateProcess only starts the ending; after this wait the process is really gone.
    WaitForSingleObject(process_.hProcess, INFINITE);
  }

 private:
  HANDLE ready_ = nullptr;
  PROCESS_INFORMATION process_ = {};
};

TEST(NamedLock, WaiterGoesOnWhenTheHolderIsTerminated) {
  const std::string path = DevicePath("holder");
  HolderProcess holder(path);
  ASSERT_TRUE(holder.WaitUntilHolding());

  HANDLE probe = OpenMutexA(SYNCHRONIZE, FALSE, FullMutexName(path).c_str());
  ASSERT_NE(probe, nullptr);
  // A wait of zero only asks: a timeout means that somebody else owns the mutex.
  EXPECT_EQ(WaitForSingleObject(probe, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the holder owns the lock";
  CloseHandle(probe);

  Record waiter(path);
  TDevice* transaction = nullptr;
  HANDLE begun = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread thread([&] {
    // Tells only that the thread runs, not that it already waits for the lock. The holder may thus
    // end before or during BeginTransaction, and the result has to be the same.
    SetEvent(begun);
    transaction = BeginTransaction(&waiter.device, 30000);
    // Ended on the thread that began it, as a Windows mutex belongs to a thread and no other can
    // release it.
    if (transaction != nullptr) EndTransaction(transaction);
  });
  WaitForSingleObject(begun, INFINITE);
  holder.Terminate();
  // After the join, transaction can be read without a lock.
  thread.join();
  CloseHandle(begun);
  EXPECT_EQ(transaction, &waiter.device) << "the abandoned lock is taken";
}

}  // namespace
