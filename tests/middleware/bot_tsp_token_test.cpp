// The provider under XSendAPDU against the simulated token of the family,
// behind a disk and behind a CD-ROM interface.
#include <memory>
#include <ostream>
#include <string>

#include "bot_tsp_fixture.h"
#include "sim/card/sim_token.h"
#include "support/identification_exchange.h"

namespace testing_support::bot {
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

  testing_support::ExpectReadsIdentificationRecord(tsp_, device, *token);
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
}  // namespace testing_support::bot
