// Another user (nobody) beside a check run by root: it takes the device's
// lock name first in its own objects and plants an entry under the name of
// root's object. The check still finds the token, and nothing stays behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "middleware/DTM/transaction.h"
#include "sim/card/sim_token.h"
#include "sim/transport/hid_front_end.h"
#include "standin/clock.h"
#include "standin/debug_output.h"
#include "standin/named_mutex.h"
#include "support/kernel_objects.h"
#include "velmora/velmora.h"

namespace {

using testing_support::ForkChild;
using testing_support::Pipe;
using testing_support::ShmObjectsOfRoot;
using testing_support::WaitForChild;

enum class Plant { kLink, kFile, kDirectory, kFifo };

struct PlantCase {
  const char* name;
  Plant plant;
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

int PlantEntry(Plant plant, const std::string& path) {
  switch (plant) {
    case Plant::kLink: return symlink("/etc/passwd", path.c_str());
    case Plant::kFile: {
      const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
      return fd < 0 ? -1 : close(fd);
    }
    case Plant::kDirectory: return mkdir(path.c_str(), 0755);
    case Plant::kFifo: return mkfifo(path.c_str(), 0644);
  }
  return -1;
}

class OtherUserBesideCheck : public testing_support::KernelObjectTest,
                             public ::testing::WithParamInterface<PlantCase> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user (nobody)";
    KernelObjectTest::SetUp();
  }
  void TearDown() override {
    if (geteuid() != 0) return;
    standin::DetachAllDevices();
    KernelObjectTest::TearDown();
  }

  standin::VirtualClock clock_;
  standin::DebugCapture log_;
};

TEST_P(OtherUserBesideCheck, CannotMakeTheCheckMissTheToken) {
  auto front = std::make_shared<sim::HidFrontEnd>(std::make_shared<sim::SimToken>(), sim::FeatureReportsOnly(129));
  const std::string path = front->Attach(1);
  ASSERT_EQ(CheckKeyExist(), 1);  // the machine root is root's from here on
  standin::ForgetClosedMutexes();  // the name of root's lock is free to plant on

  Pipe ready, done;
  const pid_t child = ForkChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 99;
    TDevice record;
    std::strncpy(record.szName, path.c_str(), sizeof record.szName - 1);
    if (BeginTransaction(&record, 0) != &record) return 1;
    const std::vector<std::string> objects = ShmObjectsOfRoot();
    if (objects.size() != 1) return 2;
    // The name root's object of the same lock will carry.
    const std::string planted = objects[0].substr(0, objects[0].rfind('.')) + ".0";
    if (PlantEntry(GetParam().plant, testing_support::MachineRootPath() + "/" + planted) != 0) return 3;
    ready.Send('r');
    done.Receive();
    EndTransaction(&record);
    return 0;
  });
  ASSERT_EQ(ready.Receive(), 'r');
  EXPECT_EQ(CheckKeyExist(), 1);
  EXPECT_EQ(CheckKeyExist(), 1);
  done.Send('d');
  EXPECT_EQ(WaitForChild(child), 0);
}

INSTANTIATE_TEST_SUITE_P(Plants, OtherUserBesideCheck,
                         ::testing::Values(PlantCase{"Link", Plant::kLink}, PlantCase{"File", Plant::kFile},
                                           PlantCase{"Directory", Plant::kDirectory},
                                           PlantCase{"Fifo", Plant::kFifo}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
