// The server's socket: private to its user, on no network address, and never
// taken from a live server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "served_world.h"
#include "support/unprivileged.h"

namespace {

using testing_support::ConnectTo;
using testing_support::ErrorCodeOf;
using testing_support::RunUnprivileged;
using testing_support::ServedWorld;

// One token with every setting left at its default; these tests care about the socket, not the
// device.
constexpr char kWorld[] = R"({"tokens": [{}]})";

mode_t ModeOf(const std::string& path) {
  // Zeroed first, so a failed lstat yields mode 0 as well as a test failure. lstat does not follow
  // a symbolic link, so a link in the socket's place would not pass as a socket.
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0);
  return info.st_mode;
}

TEST(TokenServerSocket, IsASocketOfMode0600InAFolderOfMode0700) {
  ServedWorld world(kWorld);
  EXPECT_TRUE(S_ISSOCK(ModeOf(world.Socket())));
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(ModeOf(world.Socket()) & 0777, 0600u);
  EXPECT_EQ(ModeOf(std::filesystem::path(world.Socket()).parent_path()) & 0777, 0700u);
}

TEST(TokenServerSocket, RefusesAFolderOthersMayEnterAndALiveServersSocket) {
  ServedWorld world(kWorld);
  sim::tokend::TokenHost host({});
  const auto noLog = [](const std::string&) {};
  const std::filesystem::path open = world.Folder().MakeFolder("open");
  chmod(open.c_str(), 0755);
  try {
    sim::tokend::SocketServer((open / "socket").string(), host, noLog);
    ADD_FAILURE() << "a folder of mode 0755 was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("mode must be 0700"), std::string::npos) << e.what();
  }
  try {
    sim::tokend::SocketServer(world.Socket(), host, noLog);
    ADD_FAILURE() << "a live server's socket was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("another server is listening"), std::string::npos) << e.what();
  }
  EXPECT_GE(ConnectTo(world.Socket()), 0);  // the first server still serves
}

TEST(TokenServerSocket, ReplacesTheSocketOfAServerThatIsGoneAndRemovesItsOwn) {
  const testing_support::TempFolder folder;
  const std::string path = (folder.Path() / "private" / "socket").string();
  sim::tokend::TokenHost host({});
  const auto noLog = [](const std::string&) {};
  {
    sim::tokend::SocketServer first(path, host, noLog);
    // A socket file left behind, as by a server that was killed.
    std::filesystem::rename(path, path + ".left");
  }
  std::filesystem::rename(path + ".left", path);
  {
    sim::tokend::SocketServer second(path, host, noLog);
    EXPECT_TRUE(S_ISSOCK(ModeOf(path)));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TokenServerSocket, RefusesAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ServedWorld world(kWorld);
  chmod(world.Folder().Path().c_str(), 0711);  // the test's own folder lets it pass
  // The server's folder keeps it out ...
  EXPECT_EQ(RunUnprivileged([&] { return ConnectTo(world.Socket()) < 0 && errno == EACCES ? 0 : 1; }), 0);
  // ... and with folder and socket opened up, the server refuses it itself.
  chmod(std::filesystem::path(world.Socket()).parent_path().c_str(), 0755);
  // Connecting to a Unix socket needs write permission on it as well as passage through its
  // folders.
  chmod(world.Socket().c_str(), 0666);
  // The client sends nothing: the refusal must come before any hello, and then the connection must
  // close. The distinct return values show which step failed.
  EXPECT_EQ(RunUnprivileged([&] {
              const int fd = ConnectTo(world.Socket());
              if (fd < 0) return 1;
              sim::tokend::Frame reply;
              sim::tokend::FrameReader reader(fd);
              if (reader.Read(reply) != sim::tokend::FrameStatus::kOk) return 2;
              if (ErrorCodeOf(reply) != static_cast<uint16_t>(sim::tokend::ErrorCode::kRefused)) return 3;
              return reader.Read(reply) == sim::tokend::FrameStatus::kClosed ? 0 : 4;
            }),
            0);
  EXPECT_TRUE(world.Logged("refused a client of user 65534"));
}

// A server of another user refuses root as well: its tokens are its user's
// alone, so that user's device lock is a lock for everyone who reaches them.
TEST(TokenServerSocket, RefusesRootWhenItServesAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
  int path[2], done[2];
  ASSERT_EQ(pipe(path), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t server = fork();
  if (server == 0) {
    _exit(RunUnprivileged([&] {
      ServedWorld world(kWorld);
      const std::string line = world.Socket() + "\n";
      if (write(path[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
      char byte = 0;
      if (read(done[0], &byte, 1) != 1) return 2;
      return world.Logged("refused a client of user 0") ? 0 : 3;
    }));
  }
  std::string socket;
  for (char c = 0; read(path[0], &c, 1) == 1 && c != '\n';) socket += c;
  const int fd = ConnectTo(socket);  // root passes the folder's mode
  ASSERT_GE(fd, 0) << socket;
  sim::tokend::Frame reply;
  sim::tokend::FrameReader reader(fd);
  EXPECT_EQ(reader.Read(reply), sim::tokend::FrameStatus::kOk);
  EXPECT_EQ(ErrorCodeOf(reply), static_cast<uint16_t>(sim::tokend::ErrorCode::kRefused));
  EXPECT_EQ(reader.Read(reply), sim::tokend::FrameStatus::kClosed);
  close(fd);
  EXPECT_EQ(write(done[1], "d", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(server, &status, 0), server);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int end : {path[0], path[1], done[0], done[1]}) close(end);
}

}  // namespace
