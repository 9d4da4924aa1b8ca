// The provider under XSendAPDU against the simulated token of the family.
#include <ostream>
#include <string>

#include "common/hex.h"
#include "hid_tsp_fixture.h"
#include "sim/sim_token.h"

namespace hid_test {
namespace {

struct TokenCase {
  const char* name;
  sim::HidConfig config;
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

const TokenCase kTokenCases[] = {
    {"InputOutputReports", sim::InputOutputReports(65)},
    {"FeatureReports", sim::FeatureReportsOnly(65)},
};

class HidTokenTest : public HidTspTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(HidTokenTest, SelectsAndReadsTheIdentificationRecord) {
  auto token = std::make_shared<sim::SimToken>();
  auto front = std::make_shared<sim::HidFrontEnd>(token, GetParam().config);
  void* device = tsp_.OpenDevice(front->Attach(1).c_str());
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
  tsp_.CloseDevice(device);
}

INSTANTIATE_TEST_SUITE_P(Modes, HidTokenTest, ::testing::ValuesIn(kTokenCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace hid_test
