// A machine root on a file system with no space left (a small tmpfs in a
// private mount namespace): the device's lock cannot be made, which is an
// error with its line and "no token", never a signal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "sim/card/sim_token.h"
#include "sim/transport/hid_front_end.h"
#include "standin/clock.h"
#include "standin/debug_output.h"
#include "support/kernel_objects.h"
#include "velmora/velmora.h"
#include "win32/kernel32.h"

namespace {

using testing_support::ForkChild;
using testing_support::WaitForChild;

constexpr int kNoNamespace = 77;

// In the child: a full tmpfs over mountPoint, seen by this process alone.
bool MountFullTmpfs(const std::string& mountPoint) {
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
    return false;
  const int fd = open((mountPoint + "/filler").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  const char block[4096] = {};
  while (fd >= 0 && write(fd, block, sizeof block) > 0) {
  }
  return fd >= 0;
}

TEST(KeyCheckOnAFullDisk, IsAnErrorLineAndNoTokenNeverASignal) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  const std::string mountPoint = testing_support::NewMachineRoot();
  const int status = WaitForChild(ForkChild([&] {
    const std::string root = mountPoint + "/root";
    if (!MountFullTmpfs(mountPoint)) return kNoNamespace;
    if (mkdir(root.c_str(), 0700) != 0) return 1;
    setenv("VELMORA_SHM_ROOT", root.c_str(), 1);
    const standin::VirtualClock clock;
    standin::DebugCapture log;
    auto front = std::make_shared<sim::HidFrontEnd>(std::make_shared<sim::SimToken>(), sim::FeatureReportsOnly(129));
    front->Attach(1);
    if (CreateMutexA(nullptr, FALSE, "Global\\full") != nullptr || GetLastError() != ERROR_DISK_FULL) return 2;
    if (CheckKeyExist() != 0) return 3;
    const std::vector<std::string> lines = log.Lines();
    const bool logged = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("DBM_BeginTransaction err,middleware/DTM/DTM,295,ulRet=0x5") != std::string::npos;
    });
    return logged ? 0 : 4;
  }));
  rmdir(mountPoint.c_str());
  if (status == kNoNamespace) GTEST_SKIP() << "no private mount namespace with a tmpfs here";
  EXPECT_EQ(status, 0) << "128 + " << SIGBUS << " is the signal of a write to a page the file system has no room for";
}

}  // namespace
