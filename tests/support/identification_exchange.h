// The exchanges that read the identification record of a simulated token
// through a provider's XSendAPDU, with the answers the token must give.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "common/hex.h"
#include "middleware/DTM/tsp_base.h"
#include "sim/card/sim_token.h"
#include "sim/card/token_files.h"

namespace testing_support {

// Selects the dedicated file, a missing file and the record, then reads the
// record's first 0x20 bytes.
inline void ExpectReadsIdentificationRecord(TBaseTSP& tsp, void* device, const sim::SimToken& token) {
  char reply[1024] = {};
  uint32_t status = 0;
  EXPECT_EQ(tsp.XSendAPDU(device, "00A40000000002DF01", reply, sizeof reply, &status), 0);
  EXPECT_EQ(status, 0x9000u);
  EXPECT_EQ(tsp.XSendAPDU(device, "00a4000000000212EF", reply, sizeof reply, &status), 0);
  EXPECT_EQ(status, 0x6A82u);
  EXPECT_EQ(tsp.XSendAPDU(device, "00A400000000020001", reply, sizeof reply, &status), 0);
  EXPECT_EQ(status, 0x9000u);
  ASSERT_EQ(tsp.XSendAPDU(device, "00B00000000020", reply, sizeof reply, &status), 0x20);
  EXPECT_EQ(status, 0x9000u);
  const auto record = sim::MakeIdentificationRecord("KDXCSP_52_73_2G", std::nullopt, 76);
  char expected[2 * 0x20 + 1] = {};
  BytesToHex(expected, record.data(), 0x20);
  EXPECT_STREQ(reply, expected);
  EXPECT_EQ(token.ReceivedCommands().size(), 4u);
}

}  // namespace testing_support
