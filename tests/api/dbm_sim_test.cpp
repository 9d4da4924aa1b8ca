// The command layer and the exchange end to end against the simulated token,
// whose line protection runs on libcrypto.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/Velmora/dbm.h"
#include "api/Velmora/result_codes.h"
#include "middleware/DTM/tsp_base.h"
#include "middleware/DTM/exchange.h"
#include "sim/card/sim_token.h"
#include "standin/debug_output.h"
#include "support/sim_token_provider.h"

namespace {

using testing_support::SimTokenProvider;

// The simulated token, the provider that carries commands to it and the TDevice that the command
// layer works on, wired together by the constructor. Tests call Open first, because ReadRecord
// relies on the session key being in place when the token expects protection.
struct Session {
  explicit Session(sim::SimTokenConfig config) : token(std::move(config)), provider(token) {
    device.pTSP = &provider;
    device.hDevice = &token;
  }
  // What the device open does: fetch block 2 in the clear and set up line
  // protection when the token asks for it.
  void Open() {
    uint8_t info[kInfoAreaSize] = {};
    int32_t length = sizeof info;
    // ASSERT_EQ returns from the enclosing function, so Open has to be void, and a failure here
    // leaves Open but not the calling test.
    ASSERT_EQ(DBM_GetInfo(&device, 2, info, &length), RT_OK);
    // Byte 17 decides. The zeroed buffer matters here: a block of 17 bytes ends at index 16, byte
    // 17 stays 0 and no key is derived.
    if (info[17] == 0x13) DeriveSessionKey(&device, info);
  }
  // The identification record as the key presence check reads it.
  uint32_t ReadRecord(uint8_t (&record)[1024]) {
    int32_t length = sizeof record;
    uint32_t result = DBM_SelectDF(&device, 0xDF01, record, &length);
    if (result == RT_OK) result = DBM_SelectEF(&device, 0x0001);
    if (result == RT_OK) {
      // The selection of DF01 has just put its own reply data into record, so they are wiped
      // before the read uses the same buffer.
      std::memset(record, 0, sizeof record);
      // DBM_SelectDF has replaced length with the size of its reply, so the count is set afresh;
      // 76 is the 4C that ends the read command.
      length = 76;
      result = DBM_ReadBinary(&device, 0, record, &length);
      EXPECT_EQ(length, 76);
    }
    return result;
  }

  // Declared before provider, because members are initialised in this order and provider is built
  // from token.
  sim::SimToken token;
  SimTokenProvider provider;
  TDevice device;
};

sim::SimTokenConfig Config(bool protection, std::array<uint8_t, 4> keyInput = {0x11, 0x22, 0x33, 0x44}) {
  sim::SimTokenConfig config;
  config.lineProtection = protection;
  config.keyInput = keyInput;
  config.dfSelectReply = {0x6F, 0x05, 0x84, 0x03, 0xDF, 0x01, 0x00};
  return config;
}

// The commands in the clear: block 2, DF01, file 0001, then 76 bytes from offset 0. The plain and
// the protected run are both compared with this list.
const std::vector<std::string> kSessionCommands = {"803200020000FF", "00A40000000002DF01", "00A400000000020001",
                                                   "00B0000000004C"};

class TokenSessionTest : public testing::TestWithParam<bool> {};

TEST_P(TokenSessionTest, ReadsTheIdentificationRecord) {
  const bool protection = GetParam();
  Session session(Config(protection));
  session.Open();
  EXPECT_EQ(session.device.bLineProtect, protection ? 1 : 0);
  EXPECT_EQ(session.token.LineProtected(), protection);

  uint8_t record[1024] = {};
  ASSERT_EQ(session.ReadRecord(record), RT_OK);
  // Byte 4 holds the length of the name that starts at byte 5, here 15 characters.
  EXPECT_EQ(record[4], 15);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 5), 15), "KDXCSP_52_73_2G");

  EXPECT_EQ(session.token.ReceivedCommands(), kSessionCommands);
  const std::vector<sim::TraceEntry> trace = session.token.Trace();
  ASSERT_EQ(trace.size(), 4u);
  EXPECT_FALSE(trace[0].enciphered);  // the information command is exempt
  for (size_t k = 1; k < trace.size(); ++k) EXPECT_EQ(trace[k].enciphered, protection) << k;
  // Only the selections carry a body to encipher; the read goes as it is.
  EXPECT_EQ(trace[1].command != trace[1].clearCommand, protection);
  EXPECT_EQ(trace[3].command, trace[3].clearCommand);
}

TEST_P(TokenSessionTest, SelectDfReplyDataArriveDeciphered) {
  Session session(Config(GetParam()));
  session.Open();
  uint8_t data[kDbmMaxReplyDataBytes] = {};
  int32_t length = sizeof data;
  ASSERT_EQ(DBM_SelectDF(&session.device, 0xDF01, data, &length), RT_OK);
  ASSERT_EQ(length, 7);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 7), (std::vector<uint8_t>{0x6F, 0x05, 0x84, 0x03, 0xDF, 0x01, 0x00}));
  // Seven data bytes and the two status bytes make nine, with or without protection.
  EXPECT_EQ(session.token.Trace().back().reply.size(), 9u);
}

INSTANTIATE_TEST_SUITE_P(Plain, TokenSessionTest, testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Protected, TokenSessionTest, testing::Values(true));

TEST(TokenSession, WrongSessionKeyIsAnsweredWithTheLineProtectionStatus) {
  Session session(Config(true));
  session.Open();
  // Flipping one bit after Open changes the device's copy of the key and leaves the token's alone,
  // so the two sides disagree from the next command on.
  session.device.abSessionKey[0] ^= 0x01;
  standin::DebugCapture capture;
  uint8_t record[1024] = {};
  EXPECT_EQ(session.ReadRecord(record), RT_LINE_PROTECT_INVALID);
  // The selection of DF01 fails: the token cannot read its identifier.
  const std::string failure = std::string(",ret=0x80006988,") + DBM_GetErrorText(RT_LINE_PROTECT_INVALID) + "\n";
  const std::vector<std::string> lines = capture.Lines();
  // The site number lies between the two matched parts and is left open, so renumbering the sites
  // does not break this test.
  const auto dbmLines = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("DBM Error:api/Velmora/dbm,") != std::string::npos && line.ends_with(failure);
  });
  EXPECT_EQ(dbmLines, 1);
  // The information command and the refused selection; ReadRecord stops there, so neither the file
  // selection nor the read is sent.
  EXPECT_EQ(session.token.Trace().size(), 2u);
}

TEST(TokenSession, TokensWithOtherKeyInputsGetOtherKeysAndStillAgree) {
  Session first(Config(true, {0x01, 0x02, 0x03, 0x04}));
  Session second(Config(true, {0xA0, 0xB0, 0xC0, 0xD0}));
  first.Open();
  second.Open();
  // The sessions differ in keyInput alone, so differing keys show that it enters the derivation.
  EXPECT_NE(std::memcmp(first.device.abSessionKey, second.device.abSessionKey, 8), 0);
  uint8_t record[1024] = {};
  EXPECT_EQ(first.ReadRecord(record), RT_OK);
  EXPECT_EQ(second.ReadRecord(record), RT_OK);
}

TEST(TokenSession, InformationCommandRepeatedWithTheExactLengthStaysInTheClear) {
  sim::SimTokenConfig config = Config(true);
  config.infoNamesExactLength = true;
  Session session(std::move(config));
  session.Open();
  EXPECT_EQ(session.device.bLineProtect, 1);
  // The first request asks for FF, the repeat for 20, which is 32 bytes. Both are sent before Open
  // derives the key.
  EXPECT_EQ(session.token.ReceivedCommands(), (std::vector<std::string>{"803200020000FF", "80320002000020"}));
  for (const sim::TraceEntry& entry : session.token.Trace()) EXPECT_FALSE(entry.enciphered);

  // Other blocks are enciphered on a protected device; their 7-byte commands
  // go as they are and the reply is deciphered.
  uint8_t info[256] = {};
  int32_t length = sizeof info;
  ASSERT_EQ(DBM_GetInfo(&session.device, 1, info, &length), RT_OK);
  ASSERT_EQ(length, 32);
  EXPECT_EQ(info[0], 0x10);
  EXPECT_EQ(info[31], 0x10 + 31);
  EXPECT_TRUE(session.token.Trace().back().enciphered);
}

TEST(TokenSession, ShortInformationBlockLeavesTheDeviceUnprotected) {
  sim::SimTokenConfig config = Config(false);
  // All 17 bytes are 0x13, so taking the mark from any position other than 17 would wrongly switch
  // protection on.
  config.infoBlocks[2] = std::vector<uint8_t>(17, 0x13);  // byte 17 missing
  Session session(std::move(config));
  session.Open();
  EXPECT_EQ(session.device.bLineProtect, 0);
  uint8_t record[1024] = {};
  EXPECT_EQ(session.ReadRecord(record), RT_OK);
}

}  // namespace
