// A server that stops answering, leaves or answers nonsense, as a client
// process sees it: every request has a time limit (the world's
// serverTimeout, made small here), a lost server's devices fail as unplugged
// and release the device's lock by the normal path, the next listing finds
// a server that is back, and a reply too short for its fields is a device
// error that leaks nothing and throws nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "middleware/DTM/mutex_namespace.h"
#include "middleware/DTM/transaction.h"
#include "sim/server/frames.h"
#include "sim/server/client/remote_device.h"
#include "sim/world/world.h"
#include "standin/clock.h"
#include "standin/device_bus.h"
#include "support/kernel_objects.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "velmora/velmora.h"

namespace {

using testing_support::ChildProcess;
using testing_support::ForkChild;
using testing_support::WaitForChild;

constexpr int kTimeoutMs = 100;

// What this process writes on stderr meanwhile.
class StderrCapture {
 public:
  StderrCapture() : saved_(dup(STDERR_FILENO)) { dup2(open(file_.path().c_str(), O_WRONLY | O_CLOEXEC), STDERR_FILENO); }
  ~StderrCapture() { Stop(); }
  std::string Stop() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
    }
    return testing_support::ReadWholeFile(file_.path());
  }

 private:
  testing_support::TempFile file_{""};
  int saved_;
};

class LostServer : public testing_support::KernelObjectTest {
 protected:
  void SetUp() override {
    KernelObjectTest::SetUp();
    world_ = folder_.MakeFile("world.json", R"({"tokens": [{"transport": "hid-feature"}]})").string();
  }
  void TearDown() override {
    sim::ClearWorld();
    server_.reset();
    KernelObjectTest::TearDown();
  }

  void StartServer() {
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{VELMORA_TOKEND, "--world", world_, "--socket", socket_}, std::vector<std::string>{});
    ASSERT_EQ(server_->ReadLine(), "serving 1 device(s) at " + socket_);
  }
  void LoadClientWorld() {
    const std::string client =
        R"({"server": ")" + socket_ + R"(", "serverTimeout": )" + std::to_string(kTimeoutMs) + "}";
    ASSERT_EQ(sim::LoadWorldText(client, (folder_.Path() / "client.json").string()), std::nullopt);
  }
  // Whether another process takes the lock of the server's device at once.
  bool AnotherProcessTakesTheLock() {
    const std::string path = standin::AttachedDevices().at(0).path;
    return WaitForChild(ForkChild([&] {
             char name[kMutexNameSize];
             FormatMutexName(path.c_str(), name);
             HANDLE mutex = CreateMutexA(nullptr, FALSE, (GetMutexNamespacePrefix() + name).c_str());
             return mutex != nullptr && WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0 ? 0 : 1;
           })) == 0;
  }

  const standin::VirtualClock clock_;
  testing_support::TempFolder folder_;
  std::string world_;
  const std::string socket_ = (folder_.Path() / "run" / "socket").string();
  std::unique_ptr<ChildProcess> server_;
};

TEST_F(LostServer, StoppedServerEndsTheCheckWithinItsTimeAndFreesTheLock) {
  StartServer();
  LoadClientWorld();
  ASSERT_EQ(CheckKeyExist(), 1);
  ASSERT_EQ(kill(server_->Pid(), SIGSTOP), 0);
  // The stop takes effect asynchronously: wait until the server is stopped.
  int status = 0;
  ASSERT_EQ(waitpid(server_->Pid(), &status, WUNTRACED), server_->Pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  StderrCapture err;
  EXPECT_EQ(CheckKeyExist(), 0);
  EXPECT_EQ(CheckKeyExist(), 0);
  EXPECT_EQ(err.Stop(), "token server " + socket_ + ": no answer within " + std::to_string(kTimeoutMs) +
                            " ms; its devices are unplugged until it is back\n");
  EXPECT_TRUE(AnotherProcessTakesTheLock());
  ASSERT_EQ(kill(server_->Pid(), SIGCONT), 0);
  EXPECT_EQ(CheckKeyExist(), 1);  // the listing connects anew
}

TEST_F(LostServer, RestartedServerIsFoundAgainAtTheNextListing) {
  StartServer();
  LoadClientWorld();
  ASSERT_EQ(CheckKeyExist(), 1);
  kill(server_->Pid(), SIGTERM);
  ASSERT_EQ(server_->Wait(), 0);
  StderrCapture err;
  EXPECT_EQ(CheckKeyExist(), 0);
  EXPECT_EQ(err.Stop(), "token server " + socket_ + ": the connection ended; its devices are unplugged until it is back\n");
  StartServer();
  EXPECT_EQ(CheckKeyExist(), 1);
  EXPECT_EQ(CheckKeyExist(), 1);
}

// A server that answers the hello and the list as it should, and every
// other request with the right type and a body of one byte.
class ShortReplies {
 public:
  explicit ShortReplies(const std::string& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listen_, 4), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ShortReplies() {
    shutdown(listen_, SHUT_RDWR);
    thread_.join();
    for (int client : clients_) shutdown(client, SHUT_RDWR);
    for (std::thread& each : serving_) each.join();
    for (int client : clients_) close(client);
    close(listen_);
  }

 private:
  void Serve() {
    for (int client; (client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      clients_.push_back(client);
      serving_.emplace_back([client] { Answer(client); });
    }
  }
  static void Answer(int client) {
    sim::tokend::FrameReader reader(client);
    sim::tokend::Frame request;
    while (reader.Read(request) == sim::tokend::FrameStatus::kOk) {
      sim::tokend::Writer reply;
      if (request.type == static_cast<uint8_t>(sim::tokend::Message::kHello)) {
        reply.U16(sim::tokend::kProtocolVersion).U32(1);
      } else if (request.type == static_cast<uint8_t>(sim::tokend::Message::kList)) {
        sim::tokend::DeviceInfo device;
        device.vendorId = sim::HidConfig().vendorId;
        device.featureReportLength = 129;
        device.path = "\\\\?\\hid#vid_1d5a&pid_0001#short";
        reply.U16(1);
        sim::tokend::PutDevice(reply, device);
      } else {
        reply.U8(0);
      }
      sim::tokend::WriteFrame(client, request.type | sim::tokend::kReplyBit, reply.Bytes());
    }
  }

  int listen_ = -1;
  std::thread thread_;  // accepts; only it touches the lists until it has ended
  std::vector<int> clients_;
  std::vector<std::thread> serving_;
};

TEST_F(LostServer, ShortReplyIsADeviceErrorAndNoException) {
  mkdir((folder_.Path() / "run").c_str(), 0700);
  const ShortReplies server(socket_);
  LoadClientWorld();
  ASSERT_EQ(standin::AttachedDevices().size(), 1u);
  auto connection = std::make_shared<sim::tokend::ServerConnection>(socket_);
  sim::tokend::DeviceInfo info;
  info.featureReportLength = 129;
  sim::tokend::RemoteDevice device(connection, info);
  uint8_t report[129] = {};
  DWORD moved = 0;
  EXPECT_EQ(device.SetFeature(report, sizeof report), static_cast<DWORD>(ERROR_IO_DEVICE));
  EXPECT_EQ(device.GetFeature(report, sizeof report), static_cast<DWORD>(ERROR_IO_DEVICE));
  EXPECT_EQ(device.Write(report, sizeof report, &moved), static_cast<DWORD>(ERROR_IO_DEVICE));
  EXPECT_EQ(device.Open(), 0u);  // no handle from a reply without one
  constexpr uint32_t kHandle = 1;
  EXPECT_EQ(device.Read(kHandle, report, sizeof report, &moved), static_cast<DWORD>(ERROR_IO_DEVICE));
  EXPECT_EQ(device.FlushInput(kHandle), static_cast<DWORD>(ERROR_IO_DEVICE));
  EXPECT_EQ(CheckKeyExist(), 0);  // no exception through the library; ASan counts the leaks at exit
}

}  // namespace
