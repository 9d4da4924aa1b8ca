#include "middleware/DTM/exchange.h"

#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/rc4.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <velmora/provisioned.h>

#include "middleware/DTM/dtm.h"
#include "support/fake_provider.h"
#include "support/log_lines.h"
#include "standin/debug_output.h"

namespace {

using testing_support::LogLine;

constexpr uint8_t kSessionKey[8] = {0x3A, 0x91, 0x5C, 0x07, 0xE2, 0x48, 0xBD, 0x16};

std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> bytes(hex.size() / 2 + 1);
  bytes.resize(static_cast<size_t>(HexToBytes(bytes.data(), hex.c_str(), static_cast<int32_t>(hex.size()))));
  return bytes;
}

std::string Hex(const uint8_t* bytes, size_t count) {
  std::string text(2 * count + 1, '\0');
  BytesToHex(text.data(), bytes, static_cast<int32_t>(count));
  text.pop_back();
  return text;
}

// hex XOR-ed with the RC4 keystream of kSessionKey from its first byte, as
// libcrypto computes it.
std::string Rc4Reference(const std::string& hex) {
  std::vector<uint8_t> data = Bytes(hex);
  RC4_KEY key;
  // The key is set up anew in each call, so the keystream starts at its first byte every time. The
  // tests rely on this: a command body and its reply are each expected to begin there, not to
  // share one running stream.
  RC4_set_key(&key, sizeof kSessionKey, kSessionKey);
  RC4(&key, data.size(), data.data(), data.data());
  return Hex(data.data(), data.size());
}

// Sends through DTM_SendCommand and keeps the reply, status and log for inspection. tsp is
// declared before fake because members are built in that order and fake is constructed from it.
class SendCommandTest : public testing::Test {
 protected:
  int32_t Send(const char* command) {
    return DTM_SendCommand(&fake.device, command, reply, sizeof reply, &status);
  }
  std::vector<std::string> Lines() const { return capture.Lines(); }

  testing_support::FakeProvider tsp;
  testing_support::FakeDevice fake{tsp};
  char reply[1024] = {};
  // A pattern that no expected status matches, so a call that leaves the status alone can be told
  // from one that clears or sets it.
  uint32_t status = 0xA5A5A5A5;
  standin::DebugCapture capture;
};

// The lower-case command goes out in upper case, while the log keeps the caller's own text. The
// result counts reply bytes without the status word: 0102AB9000 gives 3, and 9000 goes to status.
TEST_F(SendCommandTest, PlainCommandTravelsAsGivenAndReplyIsLogged) {
  tsp.Answer("0102AB9000");
  EXPECT_EQ(Send("00a40000000002df01"), 3);
  EXPECT_EQ(tsp.commands, std::vector<std::string>{"00A40000000002DF01"});
  EXPECT_STREQ(reply, "0102AB");
  EXPECT_EQ(status, 0x9000u);
  EXPECT_EQ(Lines(), (std::vector<std::string>{LogLine(2, "szCommand:00a40000000002df01"),
                                               LogLine(2, "SW:0x9000,szReply[0x3]:0102AB")}));
}

// Seven digits cannot form whole bytes. Without protection the odd digit makes the exchange fail
// before the provider sees it; with protection the last digit is dropped instead.
TEST_F(SendCommandTest, PlainOddLengthCommandIsRefusedByTheFraming) {
  EXPECT_EQ(Send("00A4000"), kXSendMalformedCommand);
  EXPECT_TRUE(tsp.commands.empty());
  EXPECT_EQ(status, kTransportFailureStatus);
  ASSERT_FALSE(Lines().empty());
  EXPECT_EQ(Lines().front(), LogLine(2, "szCommand:00A4000"));
  EXPECT_EQ(Lines().back(), LogLine(2, "SW:0xc,iRet=-2"));
}

TEST_F(SendCommandTest, ProtectedSevenByteCommandTravelsUnchangedButItsReplyIsDeciphered) {
  fake.Protect(kSessionKey);
  // RC4 is its own inverse, so enciphering the expected text yields the reply to queue. The status
  // word is appended in the clear because only the reply data is enciphered.
  tsp.Answer(Rc4Reference("4B44584353") + "9000");
  EXPECT_EQ(Send("00b0000000004c"), 5);
  EXPECT_EQ(tsp.commands, std::vector<std::string>{"00B0000000004C"});
  EXPECT_STREQ(reply, "4B44584353");
  EXPECT_EQ(Lines().back(), LogLine(2, "SW:0x9000,szReply[0x5]:4B44584353"));
}

TEST_F(SendCommandTest, ProtectedCommandBodyIsEncipheredFromByteSeven) {
  fake.Protect(kSessionKey);
  tsp.Answer("9000");
  tsp.Answer("9000");
  EXPECT_EQ(Send("00A40000000002DF01"), 0);
  // An odd final character is dropped before the command is enciphered.
  EXPECT_EQ(Send("00a40000000002df01F"), 0);
  const std::string expected = "00A40000000002" + Rc4Reference("DF01");
  EXPECT_EQ(tsp.commands, (std::vector<std::string>{expected, expected}));
  EXPECT_EQ(Lines()[0], LogLine(2, "szCommand:00A40000000002DF01"));
  // Each exchange logs two lines, the command and its outcome, so the second command is at index
  // 2. It is logged as the caller wrote it, odd digit included and not enciphered.
  EXPECT_EQ(Lines()[2], LogLine(2, "szCommand:00a40000000002df01F"));
}

TEST_F(SendCommandTest, ProtectedCommandOfTheLargestSizeIsEncipheredWhole) {
  fake.Protect(kSessionKey);
  tsp.Answer("9000");
  std::string body;
  // Takes the low byte of k, which comes first on a little-endian machine, so the body counts 00
  // to FF and starts over. Its 1016 bytes are 0x3F8, the number at the end of the header.
  for (int k = 0; k < 1016; ++k) body += Hex(reinterpret_cast<const uint8_t*>(&k), 1);
  const std::string command = "00D60000" + std::string("0003F8") + body;  // 1023 bytes
  EXPECT_EQ(Send(command.c_str()), 0);
  ASSERT_EQ(tsp.commands.size(), 1u);
  EXPECT_EQ(tsp.commands[0], "00D600000003F8" + Rc4Reference(body));
}

TEST_F(SendCommandTest, ProtectedCommandAboveTheLimitIsRefusedLikeAFailedExchange) {
  fake.Protect(kSessionKey);
  tsp.Answer("9000");
  // Two digits make a byte, so this is one byte over the limit. The queued answer would let the
  // exchange succeed if it were sent, so the empty command list shows an early refusal.
  const std::string command(2 * (kMaxProtectedCommandBytes + 1), 'A');
  EXPECT_EQ(Send(command.c_str()), kSendCommandTooLong);
  EXPECT_TRUE(tsp.commands.empty());
  EXPECT_STREQ(reply, "");
  EXPECT_EQ(status, kTransportFailureStatus);
  EXPECT_EQ(Lines().back(), LogLine(2, "SW:0xc,iRet=-256"));
}

struct ClearCase {
  const char* command;
  bool clear;  // sent and answered without line protection
  friend void PrintTo(const ClearCase& c, std::ostream* os) {
    *os << c.command << (c.clear ? " in the clear" : " protected");
  }
};

class ProtectedPrefixTest : public SendCommandTest, public testing::WithParamInterface<ClearCase> {};

TEST_P(ProtectedPrefixTest, OnlyTheInformationCommandWithSelectorTwoTravelsInTheClear) {
  const ClearCase& c = GetParam();
  fake.Protect(kSessionKey);
  tsp.Answer("A1A2A39000");
  EXPECT_EQ(Send(c.command), 3);
  ASSERT_EQ(tsp.commands.size(), 1u);
  const std::string command = c.command;
  const std::string body = command.substr(14);
  EXPECT_EQ(tsp.commands[0], command.substr(0, 14) + (c.clear ? body : Rc4Reference(body)));
  EXPECT_EQ(reply, c.clear ? std::string("A1A2A3") : Rc4Reference("A1A2A3"));
}

// The clear cases share the first six bytes 80 32 00 02 00 00 and differ in the seventh. A change
// in the fourth, fifth or sixth byte brings protection back. Cases of seven bytes have no body, so
// only the reply tells the modes apart; the nine-byte cases show it in 01AB as well.
INSTANTIATE_TEST_SUITE_P(Cases, ProtectedPrefixTest,
                         testing::Values(ClearCase{"803200020000FF", true}, ClearCase{"80320002000020", true},
                                         ClearCase{"8032000200000201AB", true},
                                         ClearCase{"803200010000FF", false}, ClearCase{"8032000100000201AB", false},
                                         ClearCase{"803200030000FF", false}, ClearCase{"803200020001FF", false},
                                         ClearCase{"803200020100FF", false}));

class BothPathsTest : public SendCommandTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) fake.Protect(kSessionKey);
  }
};

TEST_P(BothPathsTest, ReplyWithOnlyAStatusWordIsEmpty) {
  tsp.Answer("6A82");
  EXPECT_EQ(Send("00A400000000020001"), 0);
  EXPECT_STREQ(reply, "");
  EXPECT_EQ(status, 0x6A82u);
  EXPECT_EQ(Lines().back(), LogLine(2, "SW:0x6a82"));
}

TEST_P(BothPathsTest, TransportFailureLeavesStatusTwelve) {
  tsp.Fail(-1);
  EXPECT_EQ(Send("00A400000000020001"), -1);
  EXPECT_STREQ(reply, "");
  EXPECT_EQ(status, kTransportFailureStatus);
  EXPECT_EQ(Lines().back(), LogLine(2, "SW:0xc,iRet=-1"));
}

TEST_P(BothPathsTest, ReplyIsKeptWithinTheCallersArea) {
  // Exactly sized heap areas, so that a write past them is caught.
  tsp.Answer("0102039000");
  std::vector<char> fits(7, '#');
  EXPECT_EQ(DTM_SendCommand(&fake.device, "00B00000000003", fits.data(), fits.size(), &status), 3);
  EXPECT_EQ(std::string(fits.data()), GetParam() ? Rc4Reference("010203") : "010203");

  tsp.Answer("0102039000");
  // Three reply bytes need six digits and a terminator, so seven characters were just enough and
  // six are not. The reply is refused whole rather than cut short, and the area ends up as an
  // empty string.
  std::vector<char> tooSmall(6, '#');
  EXPECT_EQ(DTM_SendCommand(&fake.device, "00B00000000003", tooSmall.data(), tooSmall.size(), &status),
            kXSendReplyTooLong);
  EXPECT_STREQ(tooSmall.data(), "");
  EXPECT_EQ(status, kTransportFailureStatus);
}

INSTANTIATE_TEST_SUITE_P(Plain, BothPathsTest, testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Protected, BothPathsTest, testing::Values(true));

TEST_F(SendCommandTest, MissingArgumentsAreRefusedWithoutAnExchange) {
  EXPECT_EQ(SendCommand(nullptr, "00A4000000000200", reply, sizeof reply, &status), kSendCommandBadArgument);
  EXPECT_EQ(SendCommand(&fake.device, nullptr, reply, sizeof reply, &status), kSendCommandBadArgument);
  EXPECT_EQ(SendCommand(&fake.device, "00A4000000000200", nullptr, sizeof reply, &status), kSendCommandBadArgument);
  EXPECT_EQ(SendCommand(&fake.device, "00A4000000000200", reply, sizeof reply, nullptr), kSendCommandBadArgument);
  EXPECT_EQ(status, 0xA5A5A5A5u);

  // DTM_SendCommand checks the reply area, its size and the status pointer itself and reports them
  // with its own code; a null device passes this check and is refused further down by SendCommand.
  EXPECT_EQ(DTM_SendCommand(&fake.device, "00A4000000000200", nullptr, sizeof reply, &status),
            kDtmSendCommandBadArgument);
  EXPECT_EQ(DTM_SendCommand(&fake.device, "00A4000000000200", reply, sizeof reply, nullptr),
            kDtmSendCommandBadArgument);
  EXPECT_EQ(DTM_SendCommand(&fake.device, "00A4000000000200", reply, 0, &status), kDtmSendCommandBadArgument);
  EXPECT_EQ(status, 0xA5A5A5A5u);

  // DTM_SendCommand clears the outputs before SendCommand refuses.
  std::strcpy(reply, "stale");
  EXPECT_EQ(DTM_SendCommand(nullptr, "00A4000000000200", reply, sizeof reply, &status), kSendCommandBadArgument);
  EXPECT_EQ(status, 0u);
  EXPECT_STREQ(reply, "");

  EXPECT_TRUE(tsp.commands.empty());
  EXPECT_TRUE(Lines().empty());
}

// The session key as libcrypto derives it from the provisioned values.
struct ReferenceKeys {
  DES_cblock intermediate;
  DES_cblock session;
};

// The master key decrypts the provisioned block into the intermediate key, which then encrypts a
// block made of the four input bytes and their complements. Input 11 22 33 44 gives the block 11
// 22 33 44 EE DD CC BB.
ReferenceKeys DeriveWithLibcrypto(const uint8_t* input) {
  ReferenceKeys keys;
  DES_cblock key;
  DES_cblock block;
  DES_key_schedule schedule;
  std::memcpy(key, velmora::provisioned::kLineMasterKey, 8);
  std::memcpy(block, velmora::provisioned::kLineKeyBlock, 8);
  DES_set_key_unchecked(&key, &schedule);
  DES_ecb_encrypt(&block, &keys.intermediate, &schedule, DES_DECRYPT);
  for (int k = 0; k < 4; ++k) {
    block[k] = input[k];
    block[4 + k] = static_cast<uint8_t>(~input[k]);
  }
  // The unchecked call is needed because a key that results from a decryption need not have the
  // odd parity that DES_set_key_checked demands.
  DES_set_key_unchecked(&keys.intermediate, &schedule);
  DES_ecb_encrypt(&block, &keys.session, &schedule, DES_ENCRYPT);
  return keys;
}

std::vector<uint8_t> InfoWithInput(const std::vector<uint8_t>& input) {
  std::vector<uint8_t> info(kInfoAreaSize, 0);
  for (size_t k = 0; k < info.size(); ++k) info[k] = static_cast<uint8_t>(0x40 + k);
  std::copy(input.begin(), input.end(), info.begin() + 8);
  return info;
}

TEST(DeriveSessionKey, MatchesLibcryptoAndTurnsProtectionOn) {
  for (const std::vector<uint8_t>& input : std::vector<std::vector<uint8_t>>{
           {0x11, 0x22, 0x33, 0x44}, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, {0xDE, 0xAD, 0xBE, 0xEF}}) {
    TDevice device;
    DeriveSessionKey(&device, InfoWithInput(input).data());
    EXPECT_EQ(device.bLineProtect, 1);
    EXPECT_EQ(Hex(device.abSessionKey, 8), Hex(DeriveWithLibcrypto(input.data()).session, 8))
        << Hex(input.data(), 4);
  }
}

TEST(DeriveSessionKey, DependsOnInformationBytesEightToElevenOnly) {
  TDevice first;
  TDevice same;
  TDevice other;
  std::vector<uint8_t> info = InfoWithInput({0x11, 0x22, 0x33, 0x44});
  DeriveSessionKey(&first, info.data());
  info[7] ^= 0xFF;
  info[12] ^= 0xFF;
  info[17] = 0x13;
  DeriveSessionKey(&same, info.data());
  // The input is DES data and not a key, so even its lowest bit counts: under one key two
  // different blocks cannot encrypt to the same result.
  info[11] ^= 0x01;
  DeriveSessionKey(&other, info.data());
  EXPECT_EQ(Hex(first.abSessionKey, 8), Hex(same.abSessionKey, 8));
  EXPECT_NE(Hex(first.abSessionKey, 8), Hex(other.abSessionKey, 8));
}

TEST_F(SendCommandTest, NeitherKeyAppearsInAnyLogLine) {
  const std::vector<uint8_t> info = InfoWithInput({0x5A, 0x01, 0x02, 0x03});
  DeriveSessionKey(&fake.device, info.data());
  const ReferenceKeys keys = DeriveWithLibcrypto(info.data() + 8);
  // One answer and one failure, so that both the success and the failure line are searched.
  tsp.Answer("00112233445566778899AABBCCDDEEFF9000");
  tsp.Fail(-1);
  Send("00A40000000002DF01");
  Send("00A40000000002DF01");
  // Compared in upper case, so that a key printed in either case is found.
  const auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string intermediate = Hex(keys.intermediate, 8);
  const std::string session = Hex(keys.session, 8);
  // Two exchanges log at least two lines each; without this check an empty log would pass the loop
  // below.
  ASSERT_GE(Lines().size(), 4u);
  for (const std::string& line : Lines()) {
    EXPECT_EQ(upper(line).find(intermediate), std::string::npos) << line;
    EXPECT_EQ(upper(line).find(session), std::string::npos) << line;
  }
}

}  // namespace
