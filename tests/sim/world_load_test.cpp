/*
 * Loads small JSON worlds and checks what they leave in the process: devices on the bus, world
 * tokens, registry file, Windows version, session and the recorded load error. That state is
 * process-wide, so the fixture resets it after each test. Tests of good worlds mostly go through
 * Load, which demands success, while those of faulty files call a loader directly and inspect the
 * error. The last test starts a second program with VELMORA_WORLD in its environment and compares
 * what it wrote.
 */
#include "sim/world/world.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/transport/plugin_tokens.h"
#include "standin/device_bus.h"
#include "standin/machine.h"
#include "standin/registry.h"
#include "standin/system.h"
#include "support/temp_folder.h"
#include "win32/advapi32.h"
#include "win32/kernel32.h"
#include "win32/setupapi.h"

extern char** environ;

namespace {

// Comparing raw bytes is enough because the members of a GUID (4, 2, 2 and 8 bytes) leave no
// padding between them.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class WorldLoadTest : public ::testing::Test {
 protected:
  void TearDown() override {
    sim::ClearWorld();
    // A test may end on a failed load; without this its error would still be visible to the next
    // one.
    standin::SetWorldLoadError(std::nullopt);
  }

  // Writes the world as folder/worlds/world.json and loads it.
  void Load(const std::string& text) {
    // The file sits one folder below the temporary root, so "../csp.reg" inside a world resolves
    // to the root.
    const auto file = folder_.MakeFile("worlds/world.json", text);
    const auto error = sim::LoadWorld(file.string());
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_FALSE(error) << standin::FormatWorldError(*error);
  }

  testing_support::TempFolder folder_;
};

TEST_F(WorldLoadTest, EachTransportIsAttachedAtItsPath) {
  Load(R"({"tokens": [
    {"transport": "hid", "path": "\\\\?\\hid#one"},
    {"transport": "hid-feature", "path": "\\\\?\\hid#two", "reportLength": 33},
    {"transport": "disk", "path": "\\\\?\\usbstor#disk"},
    {"transport": "cdrom", "path": "\\\\?\\usbstor#cdrom"},
    {"transport": "plugin", "path": "token7"}]})");
  const auto devices = standin::AttachedDevices();
  // Five tokens give four bus devices: the plugin token is found by name through PluginTokens
  // instead.
  ASSERT_EQ(devices.size(), 4u);
  const std::vector<std::pair<std::string, GUID>> expected = {{"\\\\?\\hid#one", GUID_DEVINTERFACE_HID},
                                                              {"\\\\?\\hid#two", GUID_DEVINTERFACE_HID},
                                                              {"\\\\?\\usbstor#disk", GUID_DEVINTERFACE_DISK},
                                                              {"\\\\?\\usbstor#cdrom", GUID_DEVINTERFACE_CDROM}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(devices[i].path, expected[i].first);
    EXPECT_TRUE(SameGuid(devices[i].interfaceClass, expected[i].second)) << devices[i].path;
  }
  HIDP_CAPS caps{};
  ASSERT_EQ(devices[1].device->GetHidCaps(&caps), static_cast<DWORD>(ERROR_SUCCESS));
  // For hid-feature, reportLength sizes the feature report and leaves the output report at 0.
  EXPECT_EQ(caps.FeatureReportByteLength, 33);
  EXPECT_EQ(caps.OutputReportByteLength, 0);

  const auto tokens = sim::WorldTokens();
  // World tokens follow file order with the plugin one included, so indices 0 to 3 match the bus
  // only because the plugin token comes last.
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(sim::PluginTokens().Find("token7"), tokens[4].token);
  // The token behind the bus is the world's, configured as the file says.
  EXPECT_EQ(tokens[0].hid, devices[0].device);
  EXPECT_EQ(tokens[2].bot, devices[2].device);
}

TEST_F(WorldLoadTest, TokenAndFrontEndKnobsReachTheDevice) {
  Load(R"({"tokens": [{"faults": {"write": {"count": 1, "error": 1117}},
                       "commandFaults": [{"command": "00A4", "statusWord": "0x6A82"}]}]})");
  const auto tokens = sim::WorldTokens();
  ASSERT_EQ(tokens.size(), 1u);
  uint8_t report[129] = {};
  DWORD moved = 0;
  // With count 1 this first write fails, and it returns the file's error number unchanged.
  EXPECT_EQ(tokens[0].hid->Write(report, sizeof report, &moved), 1117u);
  // Sent straight to the token, past the HID front end. The command starts with 00 A4, so the
  // prefix matches and the reply is the status word alone.
  EXPECT_EQ(tokens[0].token->Transmit({0x00, 0xA4, 0x00, 0x00, 0x02, 0xDF, 0x01}),
            (std::vector<uint8_t>{0x6A, 0x82}));
}

TEST_F(WorldLoadTest, RegistryFileIsTheOneBesideTheWorldAndIsPutBackOnClear) {
  const std::string before = standin::RegistryFile();
  Load(R"({"registry": "../csp.reg"})");
  // The expected path has no "worlds/.." in it: the loader resolves the name against the world's
  // folder and normalises it. The test creates no csp.reg, since just the path is compared.
  EXPECT_EQ(standin::RegistryFile(), (folder_.Path() / "csp.reg").string());
  sim::ClearWorld();
  EXPECT_EQ(standin::RegistryFile(), before);
}

TEST_F(WorldLoadTest, WindowsVersionAndSessionAreApplied) {
  Load(R"({"windows": "xp", "session": 3})");
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD session = 0, returned = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenSessionId, &session, sizeof session, &returned));
  CloseHandle(token);
  EXPECT_EQ(session, 3u);

  sim::ClearWorld();
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMinorVersion, 2u);  // the default again
}

TEST_F(WorldLoadTest, MalformedWorldPresentsNoTokenAndKeepsTheFault) {
  // A good world goes first, to show that a failed load also removes what was there before.
  Load(R"({"windows": "xp", "tokens": [{}]})");
  const auto file = folder_.MakeFile("bad.json", "{\"tokens\": [{},\n {\"transport\": 1}]}");
  const auto error = sim::LoadWorld(file.string());
  ASSERT_TRUE(error);
  EXPECT_EQ(standin::FormatWorldError(*error), file.string() + ":2: tokens[1].transport: must be a string");
  EXPECT_TRUE(standin::AttachedDevices().empty());
  EXPECT_TRUE(sim::WorldTokens().empty());
  ASSERT_TRUE(standin::WorldLoadError());
  EXPECT_EQ(standin::WorldLoadError()->line, 2);
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 6u);  // the earlier world is gone with its settings
}

TEST_F(WorldLoadTest, PlatformLoadsTheWorldThroughTheSimulatedMachineLibrary) {
  const auto good = folder_.MakeFile("good.json", R"({"tokens": [{"transport": "cdrom"}]})");
  ASSERT_TRUE(standin::LoadWorld(good.string()));
  EXPECT_FALSE(standin::WorldLoadError());
  ASSERT_EQ(sim::WorldTokens().size(), 1u);  // the same library as the test's
  EXPECT_EQ(standin::AttachedDevices().size(), 1u);

  EXPECT_FALSE(standin::LoadWorld((folder_.Path() / "missing.json").string()));
  ASSERT_TRUE(standin::WorldLoadError());
  EXPECT_EQ(standin::WorldLoadError()->line, 0);
  EXPECT_TRUE(standin::AttachedDevices().empty());
}

// Runs the probe beside this test with VELMORA_WORLD set; returns its output
// (stdout, then stderr).
std::string RunProbe(const std::string& world, int* status) {
  const std::string probe = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "world_env_probe").string();
  const std::string output = testing::TempDir() + "world_env_probe.out";
  // The new value goes in first and an inherited VELMORA_WORLD is skipped below, so the child sees
  // one definition.
  std::vector<std::string> env = {"VELMORA_WORLD=" + world};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("VELMORA_WORLD=", 0) != 0) env.emplace_back(*e);
  }
  // These pointers refer into the strings of env, which must therefore stay unchanged until the
  // spawn. The list ends with a null pointer.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The actions run in order, so descriptor 2 becomes a copy of the opened file and shares its
  // offset; neither stream overwrites the other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  char* argv[] = {const_cast<char*>(probe.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return "cannot spawn " + probe;
  waitpid(pid, status, 0);
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(output.c_str());
  return text.str();
}

TEST_F(WorldLoadTest, ProcessThatLinksOnlyThePlatformSeesTheWorldOfItsEnvironment) {
  const auto good = folder_.MakeFile("good.json", R"({"tokens": [{"path": "\\\\?\\hid#a"}, {"transport": "disk", "path": "d"}]})");
  // As a wait status, -1 does not count as a normal exit, so a failed spawn cannot pass as exit
  // code 0.
  int status = -1;
  EXPECT_EQ(RunProbe(good.string(), &status), "\\\\?\\hid#a\nd\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const auto bad = folder_.MakeFile("bad.json", "{\n\"tokens\": [{\"name\": \"A\", \"name\": \"B\"}]}");
  const std::string fault = bad.string() + ":2: tokens[0].name: field given twice";
  // The probe's main prints just the "error: " line; the bare fault before it is reported
  // elsewhere in that process. Its exit code stays 0 even when the load fails.
  EXPECT_EQ(RunProbe(bad.string(), &status), fault + "\nerror: " + fault + "\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
