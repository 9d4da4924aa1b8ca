// The provider under XSendAPDU against the simulated token of the family.
#include <ostream>
#include <string>

#include "hid_tsp_fixture.h"
#include "sim/card/sim_token.h"
#include "support/identification_exchange.h"

namespace testing_support::hid {
namespace {

struct TokenCase {
  const char* name;
  sim::HidConfig config;
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

// Both configurations use 65-byte reports, so the cases differ in the kind of report that carries
// the exchange.
const TokenCase kTokenCases[] = {
    {"InputOutputReports", sim::InputOutputReports(65)},
    {"FeatureReports", sim::FeatureReportsOnly(65)},
};

class HidTokenTest : public HidTspTest, public ::testing::WithParamInterface<TokenCase> {};

// Runs the same identification exchange once for each report mode, with a token and front end of
// its own.
TEST_P(HidTokenTest, SelectsAndReadsTheIdentificationRecord) {
  auto token = std::make_shared<sim::SimToken>();
  auto front = std::make_shared<sim::HidFrontEnd>(token, GetParam().config);
  // The path returned by Attach lives until the end of this statement, which is long enough for
  // the call to read it.
  void* device = tsp_.OpenDevice(front->Attach(1).c_str());
  ASSERT_NE(device, nullptr);

  testing_support::ExpectReadsIdentificationRecord(tsp_, device, *token);
  tsp_.CloseDevice(device);
}

INSTANTIATE_TEST_SUITE_P(Modes, HidTokenTest, ::testing::ValuesIn(kTokenCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace testing_support::hid
