// check --wait and devices --watch against a token server whose token is
// plugged and unplugged at its control requests. The host's output is read
// through a FIFO, so each step waits for the line it needs, never for a time.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host_run.h"
#include "server/served_world.h"
#include "sim/server/server_connection.h"
#include "support/machine_root.h"

namespace {

using nlohmann::json;
using testing_support::ServedWorld;

// The host running on the served world, one of its outputs into a FIFO.
class HostOnServer {
 public:
  HostOnServer(ServedWorld& served, std::vector<std::string> args, bool stdoutToFifo)
      : world_(served.Folder().Path() / "host-world.json"), fifo_(served.Folder().Path() / "host-fifo"),
        file_(served.Folder().Path() / "host-file"), root_(testing_support::NewMachineRoot()) {
    std::ofstream(world_) << R"({"server": ")" << served.Socket() << R"("})";
    mkfifo(fifo_.c_str(), 0600);
    std::ofstream(file_).flush();
    // The reading end first: the child opens the writing end before its
    // exec, while the spawn holds this process.
    const int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    fcntl(reader, F_SETFL, 0);
    args.insert(args.end(), {"--world", world_.string()});
    pid_ = testing_support::SpawnProgram(VELMORA_HOST_PATH, args, {"VELMORA_SHM_ROOT=" + root_},
                                         stdoutToFifo ? fifo_.string() : file_.string(),
                                         stdoutToFifo ? file_.string() : fifo_.string());
    fifo = fdopen(reader, "r");
  }
  ~HostOnServer() {
    if (pid_ > 0) Stop(SIGKILL);
    if (fifo != nullptr) std::fclose(fifo);
    rmdir(root_.c_str());
  }

  // The next line from the FIFO; "" at its end.
  std::string Line() {
    char line[4096];
    return fifo != nullptr && std::fgets(line, sizeof line, fifo) != nullptr ? line : "";
  }
  // The next line that holds text, or "" when the output ends first.
  std::string LineWith(const std::string& text) {
    for (std::string line = Line();; line = Line())
      if (line.empty() || line.find(text) != std::string::npos) return line;
  }
  int Stop(int signal) {
    kill(pid_, signal);
    return End();
  }
  int End() {
    while (!Line().empty()) {
    }
    const int status = testing_support::WaitForProgram(pid_);
    pid_ = 0;
    return status;
  }
  std::string File() const { return testing_support::ReadWholeFile(file_.string()); }

  std::FILE* fifo = nullptr;

 private:
  std::filesystem::path world_, fifo_, file_;
  std::string root_;
  pid_t pid_ = 0;
};

constexpr char kOneToken[] = R"({"tokens": [{"transport": "hid"}]})";

TEST(HostWait, ATokenPluggedWhileWaitingEndsTheWait) {
  ServedWorld served(kOneToken);
  sim::tokend::ServerConnection control(served.Socket());
  control.Plug(0, false);
  HostOnServer host(served, {"check", "--wait", "60"}, false);
  const std::string waiting = host.LineWith("velmora: waiting until ");
  EXPECT_NE(waiting.find("for a token of the family: 0 device(s) listed"), std::string::npos) << waiting;
  control.Plug(0, true);
  EXPECT_EQ(host.End(), 0);
  EXPECT_EQ(host.File(), "token present\n");
}

TEST(HostWait, ATokenThatNeverComesEndsAtTheLimit) {
  ServedWorld served(kOneToken);
  sim::tokend::ServerConnection(served.Socket()).Plug(0, false);
  HostOnServer host(served, {"check", "--wait", "0.3", "--json"}, false);
  EXPECT_NE(host.LineWith("waiting until"), "");
  EXPECT_EQ(host.End(), 1);
  EXPECT_EQ(json::parse(host.File())["answer"], "no token");
}

TEST(HostWait, SigintEndsTheWaitWithItsStatus) {
  ServedWorld served(kOneToken);
  sim::tokend::ServerConnection(served.Socket()).Plug(0, false);
  HostOnServer host(served, {"check", "--wait", "60", "--json"}, false);
  EXPECT_NE(host.LineWith("waiting until"), "");
  EXPECT_EQ(host.Stop(SIGINT), 130);
  EXPECT_EQ(json::parse(host.File())["error"]["status"], 130);
}

TEST(HostWatch, TellsEachArrivalAndRemovalUntilSigterm) {
  ServedWorld served(kOneToken);
  sim::tokend::ServerConnection control(served.Socket());
  HostOnServer host(served, {"devices", "--watch", "--json"}, true);
  const std::string path = served.Host().Devices()[0].path;
  const auto event = [&] {
    const json line = json::parse(host.Line());
    EXPECT_EQ(line["device"]["path"], path);
    return line["event"];
  };
  EXPECT_EQ(event(), "present");
  control.Plug(0, false);
  EXPECT_EQ(event(), "removed");
  control.Plug(0, true);
  EXPECT_EQ(event(), "arrived");
  EXPECT_EQ(host.Stop(SIGTERM), 0);
  EXPECT_EQ(host.File(), "");
}

}  // namespace
