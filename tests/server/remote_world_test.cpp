// A world that names a server: the stand-in's bus lists the server's devices
// and every call reaches the server's tokens; the control requests act on
// them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "sim/server/client/server_connection.h"
#include "sim/world/world.h"
#include "served_world.h"
#include "win32/setupapi.h"

namespace {

using testing_support::ServedWorld;

// The server gives these tokens the ids 0 and 1 in this order, and the control requests below name
// device 0 by that id.
constexpr char kWorld[] = R"({"tokens": [{"transport": "hid-feature"}, {"transport": "cdrom"}]})";

// A GUID is 16 bytes without padding, so comparing the raw bytes is exact.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

constexpr DWORD kReportLength = 129;  // the world's default

// The path goes into the JSON text as it stands, so it must hold no quote or backslash.
std::string ServerWorld(const std::string& socket) { return R"({"server": ")" + socket + R"("})"; }

// SELECT DF01 over feature reports; the reply frame's first bytes.
std::vector<uint8_t> SelectOverFeatures(standin::Device& device, DWORD& setResult) {
  std::vector<uint8_t> report = {0x00, 'C', 0x00, 0x09, 0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0xDF, 0x01};
  report.resize(kReportLength);
  setResult = device.SetFeature(report.data(), kReportLength);
  std::vector<uint8_t> reply(kReportLength, 0);
  // A failed read empties the reply, so the caller sees size 0. When the send fails, the read is
  // skipped and six zeros come back, so callers have to look at setResult too.
  if (setResult == ERROR_SUCCESS && device.GetFeature(reply.data(), kReportLength) != ERROR_SUCCESS) reply.clear();
  reply.resize(std::min<size_t>(reply.size(), 6));
  return reply;
}

class RemoteWorld : public ::testing::Test {
 protected:
  // The loaded world is shared by the whole process. It is cleared here, before served_ is
  // destroyed, so no test inherits it.
  void TearDown() override { sim::ClearWorld(); }
  ServedWorld served_{kWorld};
};

TEST_F(RemoteWorld, TheBusListsTheServersDevicesUnderTheirClasses) {
  ASSERT_EQ(sim::LoadWorldText(ServerWorld(served_.Socket()), "world.json"), std::nullopt);
  const auto attached = standin::AttachedDevices();
  const auto served = served_.Host().Devices();
  ASSERT_EQ(attached.size(), 2u);
  // The paths must be the server's own, in the server's order, not ones made up on the client's
  // side.
  EXPECT_EQ(attached[0].path, served[0].path);
  EXPECT_TRUE(SameGuid(attached[0].interfaceClass, GUID_DEVINTERFACE_HID));
  EXPECT_EQ(attached[1].path, served[1].path);
  EXPECT_TRUE(SameGuid(attached[1].interfaceClass, GUID_DEVINTERFACE_CDROM));
  HIDP_CAPS caps{};
  ASSERT_EQ(attached[0].device->GetHidCaps(&caps), ERROR_SUCCESS);
  EXPECT_EQ(caps.FeatureReportByteLength, kReportLength);
  // A hid-feature token exchanges through feature reports alone, so its input report length is
  // zero.
  EXPECT_EQ(caps.InputReportByteLength, 0);
  sim::ClearWorld();
  EXPECT_TRUE(standin::AttachedDevices().empty());
}

TEST_F(RemoteWorld, ExchangesReachTheTokenAndItsTraceNamesThisProcess) {
  ASSERT_EQ(sim::LoadWorldText(ServerWorld(served_.Socket()), "world.json"), std::nullopt);
  // The reference keeps no share in the device, so it is used only while the world stays loaded.
  standin::Device& hid = *standin::AttachedDevices()[0].device;
  DWORD result = 0;
  EXPECT_EQ(SelectOverFeatures(hid, result), (std::vector<uint8_t>{0x00, 'R', 0x00, 0x02, 0x90, 0x00}));

  uint8_t cdb[10] = {0xFA, 0x08};
  uint8_t data[512] = {};
  standin::ScsiRequest read;
  read.cdb = cdb;
  read.cdbLength = sizeof cdb;
  read.dataIn = true;
  read.data = data;
  read.dataLength = sizeof data;
  standin::Device& cdrom = *standin::AttachedDevices()[1].device;
  EXPECT_EQ(cdrom.ScsiPassThrough(read), ERROR_SUCCESS);  // no frame yet: nothing moves
  EXPECT_EQ(read.transferred, 0u);
  uint8_t unknown[6] = {0x12};
  standin::ScsiRequest inquiry;
  inquiry.cdb = unknown;
  inquiry.cdbLength = sizeof unknown;
  inquiry.dataIn = true;
  inquiry.data = data;
  inquiry.dataLength = 36;
  // Two results are kept apart: the call succeeds because the request was delivered, while the
  // token's refusal shows in scsiStatus and the sense data.
  EXPECT_EQ(cdrom.ScsiPassThrough(inquiry), ERROR_SUCCESS);
  EXPECT_EQ(inquiry.scsiStatus, 2);  // CHECK CONDITION, with its sense data
  EXPECT_GT(inquiry.senseLength, 0u);

  // A second connection, separate from the one the loaded world uses, reads the trace.
  sim::tokend::ServerConnection control(served_.Socket());
  const auto trace = control.Trace(0, false);
  // Only the SELECT is counted, as the SCSI requests above went to device 1.
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(trace[0].reply, (std::vector<uint8_t>{0x90, 0x00}));
  // Passing true returns the records and then clears them, which the next line confirms.
  EXPECT_EQ(control.Trace(0, true).size(), 1u);
  EXPECT_TRUE(control.Trace(0, false).empty());
}

// What a listing of HID interfaces shows, as the HID provider lists them.
size_t ListedHidDevices() {
  HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_HID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  size_t count = 0;
  SP_DEVICE_INTERFACE_DATA data{};
  // SetupAPI checks cbSize to learn the structure's version, so it must be set before the first
  // enumeration call.
  data.cbSize = sizeof data;
  while (SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_HID, static_cast<DWORD>(count), &data)) ++count;
  SetupDiDestroyDeviceInfoList(set);
  return count;
}

TEST_F(RemoteWorld, AnUnpluggedDeviceFailsAndLeavesTheListUntilPluggedAgain) {
  ASSERT_EQ(sim::LoadWorldText(ServerWorld(served_.Socket()), "world.json"), std::nullopt);
  // Holding the shared pointer keeps the device object alive after it leaves the bus list, like a
  // program with a handle still open.
  const std::shared_ptr<standin::Device> held = standin::AttachedDevices()[0].device;
  sim::tokend::ServerConnection control(served_.Socket());
  control.Plug(0, false);
  // The server keeps the entry and only marks it absent, so id 0 stays valid for plugging it in
  // again.
  EXPECT_FALSE(control.List()[0].present);
  DWORD result = 0;
  SelectOverFeatures(*held, result);
  EXPECT_EQ(result, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(ListedHidDevices(), 0u);
  EXPECT_EQ(standin::AttachedDevices().size(), 1u);  // the CD-ROM token stays

  control.Plug(0, true);
  control.Reset(0);
  EXPECT_EQ(ListedHidDevices(), 1u);
  // The device is taken from the end of the list: it was first at loading, but now comes after the
  // CD-ROM token that stayed.
  EXPECT_EQ(SelectOverFeatures(*standin::AttachedDevices().back().device, result).size(), 6u);
  EXPECT_EQ(result, static_cast<DWORD>(ERROR_SUCCESS));
  sim::ClearWorld();
  EXPECT_EQ(ListedHidDevices(), 0u);  // no refresh is left behind
}

TEST_F(RemoteWorld, ALostServerLooksLikeAnUnpluggedDevice) {
  // A server of its own, apart from the fixture's, on the heap so that it can be ended in the
  // middle of the test.
  ServedWorld* other = new ServedWorld(kWorld);
  ASSERT_EQ(sim::LoadWorldText(ServerWorld(other->Socket()), "world.json"), std::nullopt);
  standin::Device& hid = *standin::AttachedDevices()[0].device;
  // The destructor stops the server and joins its thread, so it is surely gone before the next
  // call on the device.
  delete other;
  DWORD result = 0;
  SelectOverFeatures(hid, result);
  EXPECT_EQ(result, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

TEST(RemoteWorldFile, ServerIsReachableAndExclusiveOfTokens) {
  // The connection is tried while loading, so a missing server is reported at once and not at the
  // first device call.
  const auto unreachable = sim::LoadWorldText(ServerWorld("/nonexistent/socket"), "w.json");
  ASSERT_TRUE(unreachable.has_value());
  EXPECT_EQ(standin::FormatWorldError(*unreachable), "w.json: token server /nonexistent/socket: cannot connect (No such file or directory)");
  // An empty token list already counts as holding tokens; the presence of the key decides.
  const auto both = sim::ParseWorld(R"({"server": "s", "tokens": []})", "w.json");
  ASSERT_TRUE(std::holds_alternative<sim::WorldError>(both));
  EXPECT_EQ(standin::FormatWorldError(std::get<sim::WorldError>(both)),
            "w.json:1: server: a world names a server or holds tokens, not both");
  // A relative socket path is resolved against the folder of the world file: run/socket in
  // /etc/w.json becomes /etc/run/socket. Parsing alone does not connect, so nothing has to exist
  // there.
  const auto relative = sim::ParseWorld(R"({"server": "run/socket"})", "/etc/w.json");
  EXPECT_EQ(std::get<sim::WorldConfig>(relative).server, "/etc/run/socket");
}

}  // namespace
