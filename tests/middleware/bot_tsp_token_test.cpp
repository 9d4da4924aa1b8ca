// The provider under XSendAPDU against the simulated token of the family,
// behind a disk and behind a CD-ROM interface.
#include <memory>
#include <ostream>
#include <string>

#include "bot_tsp_fixture.h"
#include "common/hex.h"
#include "sim/sim_token.h"

namespace bot_test {
namespace {

struct TokenCase {
  const char* name;
  sim::BotInterface kind;
};
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class BotTokenTest : public BotTspTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(BotTokenTest, IsListedOpenedAndReadsTheIdentificationRecord) {
  auto token = std::make_shared<sim::SimToken>();
  auto front = std::make_shared<sim::BotFrontEnd>(token);
  const std::string path = front->Attach(GetParam().kind);

  char names[kNameListScratchSize] = {};
  ASSERT_EQ(tsp_.EnumDevice(names, sizeof names), 1);
  EXPECT_EQ(std::string(names), path);
  void* device = tsp_.OpenDevice(names);
  ASSERT_NE(device, nullptr);

  char reply[1024] = {};
  uint32_t status = 0;
  EXPECT_EQ(tsp_.XSendAPDU(device, "00A40000000002DF01", reply, sizeof reply, &status), 0);
  EXPECT_EQ(status, 0x9000u);
  EXPECT_EQ(tsp_.XSendAPDU(device, "00a4000000000212EF", reply, sizeof reply, &status), 0);
  EXPECT_EQ(status, 0x6A82u);
  EXPECT_EQ(tsp_.XSendAPDU(device, "00A400000000020001", reply, sizeof reply, &status), 0);
  EXPECT_EQ(status, 0x9000u);
  ASSERT_EQ(tsp_.XSendAPDU(device, "00B00000000020", reply, sizeof reply, &status), 0x20);
  EXPECT_EQ(status, 0x9000u);
  const auto record = sim::MakeIdentificationRecord("KDXCSP_52_73_2G", std::nullopt, 76);
  char expected[2 * 0x20 + 1] = {};
  BytesToHex(expected, record.data(), 0x20);
  EXPECT_STREQ(reply, expected);
  EXPECT_EQ(token->ReceivedCommands().size(), 4u);
  // Two requests per exchange, none retried.
  EXPECT_EQ(front->Record().size(), 8u);
  EXPECT_TRUE(clock_.Requests().empty());
  tsp_.CloseDevice(device);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, BotTokenTest,
                         ::testing::Values(TokenCase{"Disk", sim::BotInterface::kDisk},
                                           TokenCase{"CdRom", sim::BotInterface::kCdRom}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace bot_test
