// check --wait and devices --watch against a token server (velmora-tokend)
// whose token is plugged and unplugged at its control requests. Outputs are
// read through FIFOs, so each step waits for the line it needs, never for a
// time.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host_run.h"
#include "sim/server/client/server_connection.h"
#include "support/machine_root.h"
#include "support/temp_folder.h"

namespace {

using nlohmann::json;
using testing_support::TempFolder;

// A program with one of its outputs into a FIFO and the other into a file.
class Program {
 public:
  Program(const std::filesystem::path& folder, const std::string& program, const std::vector<std::string>& args,
          bool stdoutToFifo)
      : fifo_(folder / (std::filesystem::path(program).filename().string() + "-fifo")),
        file_(folder / (std::filesystem::path(program).filename().string() + "-file")),
        root_(testing_support::NewMachineRoot()) {
    mkfifo(fifo_.c_str(), 0600);
    std::ofstream(file_).flush();
    // The reading end first: the child opens the writing end before its
    // exec, while the spawn holds this process.
    const int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    fcntl(reader, F_SETFL, 0);
    pid_ = testing_support::SpawnProgram(program, args, {"VELMORA_SHM_ROOT=" + root_},
                                         stdoutToFifo ? fifo_.string() : file_.string(),
                                         stdoutToFifo ? file_.string() : fifo_.string());
    fifo = fdopen(reader, "r");
  }
  ~Program() {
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
  std::filesystem::path fifo_, file_;
  std::string root_;
  pid_t pid_ = 0;
};

// The token server of one HID token, and the world file of its clients.
class Served {
 public:
  Served() {
    std::ofstream(World()) << R"({"server": ")" << Socket() << R"("})";
    EXPECT_NE(server_.LineWith("serving 1 device(s)"), "");
    control = std::make_unique<sim::tokend::ServerConnection>(Socket());
  }
  std::string Socket() const { return (folder_.Path() / "tokend" / "socket").string(); }
  std::string World() const { return (folder_.Path() / "world.json").string(); }
  std::string Path() { return control->List().at(0).path; }

  // A host on the world, its stdout or its stderr into the FIFO.
  std::unique_ptr<Program> Host(std::vector<std::string> args, bool stdoutToFifo) {
    args.insert(args.end(), {"--world", World()});
    return std::make_unique<Program>(folder_.Path(), VELMORA_HOST_PATH, args, stdoutToFifo);
  }

 private:
  std::vector<std::string> ServerArgs() const {
    const std::string tokens = (folder_.Path() / "tokens.json").string();
    std::ofstream(tokens) << R"({"tokens": [{"transport": "hid"}]})";
    return {"--world", tokens, "--socket", Socket()};
  }

  TempFolder folder_;
  Program server_{folder_.Path(), VELMORA_TOKEND_PATH, ServerArgs(), true};

 public:
  std::unique_ptr<sim::tokend::ServerConnection> control;
};

TEST(HostWait, ATokenPluggedWhileWaitingEndsTheWait) {
  Served served;
  served.control->Plug(0, false);
  const auto host = served.Host({"check", "--wait", "60"}, false);
  const std::string waiting = host->LineWith("velmora: waiting until ");
  EXPECT_NE(waiting.find("for a token of the family: 0 device(s) listed"), std::string::npos) << waiting;
  served.control->Plug(0, true);
  EXPECT_EQ(host->End(), 0);
  EXPECT_EQ(host->File(), "token present\n");
}

TEST(HostWait, ATokenThatNeverComesEndsAtTheLimit) {
  Served served;
  served.control->Plug(0, false);
  const auto host = served.Host({"check", "--wait", "0.3", "--json"}, false);
  EXPECT_NE(host->LineWith("waiting until"), "");
  EXPECT_EQ(host->End(), 1);
  EXPECT_EQ(json::parse(host->File())["answer"], "no token");
}

TEST(HostWait, SigintEndsTheWaitWithItsStatus) {
  Served served;
  served.control->Plug(0, false);
  const auto host = served.Host({"check", "--wait", "60", "--json"}, false);
  EXPECT_NE(host->LineWith("waiting until"), "");
  EXPECT_EQ(host->Stop(SIGINT), 130);
  EXPECT_EQ(json::parse(host->File())["error"]["status"], 130);
}

TEST(HostWatch, TellsEachArrivalAndRemovalUntilSigterm) {
  Served served;
  sim::tokend::ServerConnection& control = *served.control;
  const auto host = served.Host({"devices", "--watch", "--json"}, true);
  const std::string path = served.Path();
  const auto event = [&] {
    const json line = json::parse(host->Line());
    EXPECT_EQ(line["device"]["path"], path);
    return line["event"];
  };
  EXPECT_EQ(event(), "present");
  control.Plug(0, false);
  EXPECT_EQ(event(), "removed");
  control.Plug(0, true);
  EXPECT_EQ(event(), "arrived");
  EXPECT_EQ(host->Stop(SIGTERM), 0);
  EXPECT_EQ(host->File(), "");
}

}  // namespace
