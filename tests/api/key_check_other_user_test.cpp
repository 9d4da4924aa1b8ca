// Another user (nobody) beside a check run by root: it takes the device's
// lock name in a root of its own and holds it, and plants an entry under
// every fixed name a machine root could have (the old shared one in
// /dev/shm, /tmp) and tries to in root's. The check still finds the token.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// Names a machine root of this or an earlier design could have.
const char* const kFixedNames[] = {"/dev/shm/velmora", "/dev/shm/velmora.1", "/tmp/velmora", "/tmp/.velmora"};

TEST_P(OtherUserBesideCheck, CannotMakeTheCheckMissTheToken) {
  auto front = std::make_shared<sim::HidFrontEnd>(std::make_shared<sim::SimToken>(), sim::FeatureReportsOnly(129));
  const std::string path = front->Attach(1);
  ASSERT_EQ(CheckKeyExist(), 1);
  const std::string rootsObject = testing_support::MachineRootPath() + "/" + ShmObjectsOfRoot().at(0);
  standin::ForgetClosedMutexes();

  Pipe ready, done;
  const pid_t child = ForkChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 99;
    char own[] = "/tmp/velmora-other-XXXXXX";
    if (mkdtemp(own) == nullptr) return 1;
    setenv("VELMORA_SHM_ROOT", own, 1);
    TDevice record;
    std::strncpy(record.szName, path.c_str(), sizeof record.szName - 1);
    if (BeginTransaction(&record, 0) != &record) return 2;
    std::vector<std::string> planted;
    for (const char* name : kFixedNames)
      if (PlantEntry(GetParam().plant, name) == 0) planted.push_back(name);
    for (const std::string& name : {std::string("/run/velmora"), rootsObject})
      if (PlantEntry(GetParam().plant, name) == 0) return 3;
    ready.Send('r');
    done.Receive();
    EndTransaction(&record);
    for (const std::string& name : planted) remove(name.c_str());
    return std::system(("rm -rf '" + std::string(own) + "'").c_str()) == 0 ? 0 : 4;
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
