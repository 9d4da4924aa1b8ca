/*
 * Talks to the simulated card directly, with no transport between: commands and replies are hex
 * text, and a reply ends with its two-byte status word. Commands are APDUs in the extended form,
 * with a four-byte header, a zero byte and a two-byte length. The token remembers the selected
 * file from one command to the next, so the order of steps in a script is part of the test. For
 * line protection the tests derive the session key themselves with OpenSSL and compare the token's
 * ciphering with that result.
 */
#include "sim/card/sim_token.h"

#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/rc4.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <velmora/provisioned.h>

#include "sim/card/hex_text.h"

namespace {

using sim::CommandFault;
using sim::SimToken;
using sim::SimTokenConfig;

// Reads two digits per byte and drops an odd digit at the end. Writing i + 1 < size keeps the test
// right for empty text, where size - 1 would wrap around.
std::vector<uint8_t> Bytes(std::string_view hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// ToHex gives upper-case digits, so expected replies are written that way.
std::string Hex(const std::vector<uint8_t>& bytes) { return sim::ToHex(bytes); }

std::string Send(SimToken& token, std::string_view command) { return Hex(token.Transmit(Bytes(command))); }

std::string HexText(std::string_view text) { return Hex(std::vector<uint8_t>(text.begin(), text.end())); }

// The count is in bytes, so the text is twice as long.
std::string Zeros(size_t bytes) { return std::string(2 * bytes, '0'); }

// Holds plain pointers, so the text must outlive the script. Temporaries given with c_str() inside
// a RunScript call last until that call has returned.
struct Step {
  const char* command;
  const char* reply;
};

// The steps share one token and its selection. A wrong reply is reported with its command and the
// script goes on, so later steps may fail as a result of the first.
void RunScript(SimToken& token, std::initializer_list<Step> steps) {
  for (const Step& step : steps) EXPECT_EQ(Send(token, step.command), step.reply) << step.command;
}

TEST(SimToken, ReadsTheIdentificationRecordFromAnOffset) {
  SimToken token;
  // Four zero bytes, the length byte 0F and the 15 characters of the name make 20 bytes; zeros
  // fill the record up to 76.
  const std::string record = "00000000" "0F" + HexText("KDXCSP_52_73_2G") + Zeros(76 - 20);
  // The third and fourth bytes of a read are the offset. 0005 lands on the first character of the
  // name, 0046 is 70 and leaves 6 of the 76 bytes, and 004C is 76, the first offset past the end,
  // which is answered with 6B00.
  RunScript(token, {
      {"00A40000000002DF01", "9000"},
      {"00A400000000020001", "9000"},
      {"00B0000000004C", (record + "9000").c_str()},
      {"00B00005000003", (HexText("KDX") + "9000").c_str()},
      {"00B0004600004C", (Zeros(6) + "9000").c_str()},  // at most what is left
      {"00B00000000000", (record + "9000").c_str()},    // Le 00 00 asks for everything
      {"00B0004C000001", "6B00"},
      {"00B07FFF000001", "6B00"},
  });
}

TEST(SimToken, SelectionDecidesWhatCanBeRead) {
  SimToken token;
  // Selection has two levels: the record can be selected only after DF01, and 3F00 leads back to
  // the top, from where the record is out of reach again.
  RunScript(token, {
      {"00B0000000004C", "6986"},      // nothing selected yet
      {"00A400000000020001", "6A82"},  // the record lives in DF01
      {"00A40000000002DF02", "6A82"},
      {"00A40000000002DF01", "9000"},
      {"00B0000000004C", "6986"},      // a dedicated file cannot be read
      {"00A400000000020001", "9000"},
      {"00A400000000020002", "6A82"},  // a failed select keeps the selection
      {"00B00000000001", "009000"},
      {"00A400000000023F00", "9000"},
      {"00B00000000001", "6986"},
      {"00A400000000020001", "6A82"},
      {"00A40000000002DF01", "9000"},
      {"00A400000000020001", "9000"},
  });
  // A reset drops the selection, so the read that worked before is refused.
  token.Reset();
  EXPECT_EQ(Send(token, "00B00000000001"), "6986");
}

TEST(SimToken, IdentificationRecordVariants) {
  const struct {
    const char* label;
    // A std::string because one case has a zero byte inside its name, which a plain C string would
    // end at.
    std::string name;
    // Left empty, the length byte follows the name; set, it replaces the length byte and leaves
    // the name as it is.
    std::optional<uint8_t> nameLength;
    // Five bytes come before the name, so a record of 8 has room for three characters while its
    // length byte still says 0F.
    size_t recordSize;
    std::string record;  // as read with Le 00 00 FF
  } cases[] = {
      {"no name, 0", "", std::nullopt, 76, Zeros(76)},
      {"no name, FF", "", 0xFF, 76, "00000000FF" + Zeros(71)},
      {"zero byte in the name", std::string("KDX\0CSP", 7), std::nullopt, 76,
       "0000000007" + HexText("KDX") + "00" + HexText("CSP") + Zeros(64)},
      {"length byte past the record", "kdxcsp", 0xF0, 76, "00000000F0" + HexText("kdxcsp") + Zeros(65)},
      {"longer record", "2G", std::nullopt, 100, "0000000002" + HexText("2G") + Zeros(93)},
      {"name cut at the record end", "KDXCSP_52_73_2G", std::nullopt, 8, "000000000F" + HexText("KDX")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SimTokenConfig config;
    config.name = c.name;
    config.nameLength = c.nameLength;
    config.recordSize = c.recordSize;
    SimToken token(config);
    Send(token, "00A40000000002DF01");
    Send(token, "00A400000000020001");
    // Asks for 255 bytes, more than the largest record here, so the whole record comes back.
    EXPECT_EQ(Send(token, "00B000000000FF"), c.record + "9000");
  }
}

TEST(SimToken, MalformedCommandsGetTheCardsStatusWords) {
  SimToken token;
  // 6E00 stands for the class, 6D00 for the instruction, 6700 for the length and 6A86 for the
  // parameters. Nothing is selected, yet the read with a bad P1 gets 6A86 and not 6986, so
  // parameters are checked before the selection. Class 80 is known but does not go with the select
  // instruction, which is why that pair gives 6D00.
  const Step cases[] = {
      {"A0A40000000002DF01", "6E00"},  // unknown class
      {"FF", "6700"},
      {"", "6700"},
      {"00CA0000000000", "6D00"},  // unknown instruction
      {"80A40000000002DF01", "6D00"},
      {"00320002000000", "6D00"},
      {"00A40000000002DF", "6700"},  // identifier cut short
      {"00A40000000003DF0101", "6700"},
      {"00A40000010002DF01", "6700"},
      {"00A4000002DF01", "6700"},  // short length form
      {"00B0000000004C00", "6700"},
      {"00B000004C", "6700"},
      {"803200020000", "6700"},
      {"80320002010000FF", "6700"},
      {"00A40400000002DF01", "6A86"},
      {"00B0800000004C", "6A86"},
      {"803201020000FF", "6A86"},
      {"803200040000FF", "6A86"},
  };
  for (const Step& c : cases) EXPECT_EQ(Send(token, c.command), c.reply) << c.command;
}

TEST(SimToken, InformationBlocksCarryProtectionFlagAndKeyInput) {
  SimTokenConfig config;
  config.keyInput = {0xA1, 0xB2, 0xC3, 0xD4};
  for (bool protection : {false, true}) {
    config.lineProtection = protection;
    SimToken token(config);
    EXPECT_EQ(token.LineProtected(), protection);
    for (int block = 0; block < 4; ++block) {
      // The block number is the fourth byte of the command.
      char command[32];
      std::snprintf(command, sizeof command, "803200%02X0000FF", block);
      const std::string reply = Send(token, command);
      // 32 data bytes and the status word, counted in hex digits.
      ASSERT_EQ(reply.size(), 2 * 34u) << command;
      EXPECT_EQ(reply.substr(64), "9000");
      // Contents are compared for block 2 alone, because it stays in the clear with protection on.
      // Digit 16 is byte 8, where the key input starts, and digit 34 is byte 17, the protection
      // flag.
      if (block == 2) {
        EXPECT_EQ(reply.substr(16, 8), "A1B2C3D4");
        EXPECT_EQ(reply.substr(34, 2), protection ? "13" : "00");
      }
    }
    EXPECT_EQ(Send(token, "80320002000003"), "2021229000");  // at most Le bytes
  }
}

TEST(SimToken, RawInformationBlocks) {
  SimTokenConfig config;
  config.lineProtection = true;  // a raw block 2 decides by its own byte 17
  // Seventeen bytes end at index 16, so there is no byte 17 to read. The token counts as
  // unprotected although every byte is 0x13 and the configuration asks for protection.
  config.infoBlocks[2] = std::vector<uint8_t>(17, 0x13);
  config.infoBlocks[3] = std::vector<uint8_t>{1, 2, 3};
  SimToken shortBlock(config);
  EXPECT_FALSE(shortBlock.LineProtected());
  std::string block2;
  for (int i = 0; i < 17; ++i) block2 += "13";
  EXPECT_EQ(Send(shortBlock, "803200020000FF"), block2 + "9000");
  EXPECT_EQ(Send(shortBlock, "803200030000FF"), "0102039000");

  // One byte longer, with 0x13 at index 17 and zeros before it, which is enough to turn protection
  // on.
  config.infoBlocks[2] = std::vector<uint8_t>(18, 0);
  (*config.infoBlocks[2])[17] = 0x13;
  config.infoBlocks[0] = std::vector<uint8_t>(300, 0xAB);
  SimToken rawProtected(config);
  EXPECT_TRUE(rawProtected.LineProtected());
  EXPECT_EQ(Send(rawProtected, "80320000000000").size(), 2 * (255 + 2u));  // at most 255 bytes are kept
}

TEST(SimToken, NamesTheExactInformationLengthFirst) {
  SimTokenConfig config;
  config.infoNamesExactLength = true;
  config.infoBlocks[1] = std::vector<uint8_t>(0xFF, 0x5A);
  SimToken token(config);
  // SW1 6C says that the length was wrong and SW2 gives the right one: 0x20 is 32 bytes. The
  // caller is expected to repeat the command with that length, as the next step does.
  EXPECT_EQ(Send(token, "803200020000FF"), "6C20");
  const std::string block = Send(token, "80320002000020");
  EXPECT_EQ(block.size(), 2 * 34u);
  EXPECT_EQ(block.substr(64), "9000");
  // A length that is too small is corrected as well, instead of returning a part of the block.
  EXPECT_EQ(Send(token, "80320002000010"), "6C20");
  EXPECT_EQ(Send(token, "803200010000FF").size(), 2 * (255 + 2u));  // the first Le already fits
}

TEST(SimToken, FaultsAnswerChosenCommandsAndCutReplies) {
  SimTokenConfig config;
  // A fault is a command prefix, an optional status word to answer with and an optional length to
  // cut the reply to. The first fault that matches wins, and the prefix may be in lower case.
  config.faults = {
      {"00a40000000002df01", 0x6A82, std::nullopt},
      {"00B0", std::nullopt, 3},
      {"00B000", std::nullopt, 1},  // shadowed by the fault before it
      {"8032000000", 0x6F00, 1},
  };
  SimToken token(config);
  // The second select fails because the first was answered by the fault and DF01 was not selected.
  // In the third step 6F00 is cut to its first byte.
  RunScript(token, {
      {"00A40000000002DF01", "6A82"},
      {"00A400000000020001", "6A82"},  // the faulted select did not run
      {"803200000000FF", "6F"},
  });
  EXPECT_EQ(Send(token, "803200010000FF").size(), 2 * 34u);  // no fault for block 1
  token.SetFaults({});
  RunScript(token, {{"00A40000000002DF01", "9000"}, {"00A400000000020001", "9000"}});
  token.SetFaults({{"00B0", std::nullopt, 3}});
  // The full reply would be 00 00 90 00; the cut counts data and status word together.
  EXPECT_EQ(Send(token, "00B00000000002"), "000090");  // two data bytes and SW1
  token.SetFaults({{"", std::nullopt, 0}});
  EXPECT_EQ(Send(token, "803200020000FF"), "");
  EXPECT_EQ(Send(token, "00CA000000"), "");
  // A prefix is matched digit by digit: an odd one matches, one longer than the command does not.
  token.SetFaults({{"00A40000000002DF010", 0x6A82, std::nullopt}, {"00A4000000000", 0x6F00, std::nullopt}});
  // The first prefix has 19 digits against the 18 of the command and cannot match. The second has
  // 13, ending in the middle of the seventh byte, and does.
  EXPECT_EQ(Send(token, "00A40000000002DF01"), "6F00");
}

TEST(SimToken, TracesEveryExchangeInOrder) {
  SimTokenConfig config;
  config.faults = {{"00B0", std::nullopt, 1}};
  SimToken token(config);
  Send(token, "00A40000000002DF01");
  Send(token, "00A40000000002DF09");
  Send(token, "00B0000000004C");
  const auto trace = token.Trace();
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(Hex(trace[1].command), "00A40000000002DF09");
  EXPECT_EQ(Hex(trace[1].reply), "6A82");
  // The trace holds the reply after the fault was applied, so it shows what the caller received
  // and not what the card would have said.
  EXPECT_EQ(Hex(trace[2].reply), "69");  // 6986 as it was sent, cut
  EXPECT_FALSE(trace[0].enciphered);
  EXPECT_EQ(trace[0].clearCommand, trace[0].command);
  EXPECT_EQ(token.ReceivedCommands(),
            (std::vector<std::string>{"00A40000000002DF01", "00A40000000002DF09", "00B0000000004C"}));
  token.ClearTrace();
  EXPECT_TRUE(token.Trace().empty());
}

// A token that runs for hours keeps only its last exchanges.
TEST(SimToken, TraceKeepsTheLastExchangesOnly) {
  SimToken token;
  // The first three exchanges are pushed out, so the oldest one kept has the odd number 3 and is a
  // select of DF09. The check of the last one relies on the capacity being even.
  for (size_t i = 0; i < sim::kRecordCapacity + 3; ++i) Send(token, i % 2 == 0 ? "00A40000000002DF01" : "00A40000000002DF09");
  const auto commands = token.ReceivedCommands();
  ASSERT_EQ(commands.size(), sim::kRecordCapacity);
  EXPECT_EQ(commands.front(), "00A40000000002DF09");  // exchange 3 of 0 .. capacity + 2
  EXPECT_EQ(commands.back(), "00A40000000002DF01");
  token.ClearTrace();
  // After clearing a trace that has wrapped, new exchanges must again be listed from the start.
  Send(token, "00A40000000002DF09");
  EXPECT_EQ(token.ReceivedCommands(), std::vector<std::string>{"00A40000000002DF09"});
}

// The test's own derivation: B from the key input and its complement, the
// intermediate key from the provisioned block, then B encrypted.
std::vector<uint8_t> SessionKeyFor(const std::array<uint8_t, 4>& keyInput) {
  DES_cblock master, block, intermediate, input, key;
  std::memcpy(master, velmora::provisioned::kLineMasterKey, 8);
  std::memcpy(block, velmora::provisioned::kLineKeyBlock, 8);
  DES_key_schedule schedule;
  // The unchecked form takes the key as it is, without testing parity or weak keys. The
  // intermediate key is the result of a DES operation, so its parity bits can have any value.
  DES_set_key_unchecked(&master, &schedule);
  DES_ecb_encrypt(&block, &intermediate, &schedule, DES_DECRYPT);
  // For the key input 01 9A FE 42 this gives 01 9A FE 42 FE 65 01 BD. The cast is needed because
  // the complement is computed as an int.
  for (int k = 0; k < 4; ++k) {
    input[k] = keyInput[k];
    input[4 + k] = static_cast<uint8_t>(~keyInput[k]);
  }
  DES_set_key_unchecked(&intermediate, &schedule);
  DES_ecb_encrypt(&input, &key, &schedule, DES_ENCRYPT);
  return std::vector<uint8_t>(key, key + 8);
}

// RC4 is its own inverse, so the same function enciphers and deciphers. The state is built anew on
// each call, so each body and each reply starts at the beginning of the key stream.
std::vector<uint8_t> Rc4(const std::vector<uint8_t>& key, std::vector<uint8_t> data) {
  RC4_KEY state;
  RC4_set_key(&state, static_cast<int>(key.size()), key.data());
  RC4(&state, data.size(), data.data(), data.data());
  return data;
}

// The command with its bytes from offset 7 enciphered.
std::string Protect(const std::vector<uint8_t>& key, std::string_view command) {
  std::vector<uint8_t> bytes = Bytes(command);
  // Header and length fill 7 bytes. A command with nothing behind them, such as a read, is sent
  // unchanged.
  if (bytes.size() <= 7) return std::string(command);
  const std::vector<uint8_t> body = Rc4(key, std::vector<uint8_t>(bytes.begin() + 7, bytes.end()));
  std::copy(body.begin(), body.end(), bytes.begin() + 7);
  return Hex(bytes);
}

// Reply data deciphered, status word kept.
std::string Unprotect(const std::vector<uint8_t>& key, const std::string& reply) {
  std::vector<uint8_t> bytes = Bytes(reply);
  // The last two bytes are left out because the status word is not enciphered. The reply must
  // therefore have at least those two bytes.
  std::vector<uint8_t> data = Rc4(key, std::vector<uint8_t>(bytes.begin(), bytes.end() - 2));
  return Hex(data) + reply.substr(reply.size() - 4);
}

class ProtectedToken : public testing::Test {
 protected:
  // Token and key come from the same configuration, so a change of the key input there reaches
  // both. Config is static, which lets it be called before any member exists.
  ProtectedToken() : token(Config()), key(SessionKeyFor(Config().keyInput)) {}
  static SimTokenConfig Config() {
    SimTokenConfig config;
    config.lineProtection = true;
    config.keyInput = {0x01, 0x9A, 0xFE, 0x42};
    // Gives the select of DF01 five bytes of reply data, so that there is something to decipher
    // besides a bare status word.
    config.dfSelectReply = {0x6F, 0x03, 0x84, 0x01, 0xDF};
    return config;
  }
  SimToken token;
  std::vector<uint8_t> key;
};

TEST_F(ProtectedToken, AnswersCommandsEncipheredUnderTheSessionKey) {
  const std::string block2 = Send(token, "803200020000FF");  // in the clear both ways
  EXPECT_EQ(block2.substr(16, 8), "019AFE42");
  EXPECT_EQ(block2.substr(34, 2), "13");

  const std::string selectDf = Protect(key, "00A40000000002DF01");
  // Makes sure that the body was really changed; otherwise the exchange below would prove nothing
  // about ciphering.
  ASSERT_NE(selectDf, "00A40000000002DF01");
  EXPECT_EQ(Unprotect(key, Send(token, selectDf)), "6F038401DF9000");
  EXPECT_EQ(Send(token, Protect(key, "00A400000000020001")), "9000");

  // Protection works on each direction separately: this command has no body to encipher, but its
  // reply has data and comes back enciphered.
  const std::string record = Send(token, "00B0000000004C");  // no body, enciphered reply
  const std::string clearRecord = "00000000" "0F" + HexText("KDXCSP_52_73_2G") + Zeros(56) + "9000";
  EXPECT_NE(record, clearRecord);
  EXPECT_EQ(Unprotect(key, record), clearRecord);
  EXPECT_EQ(Unprotect(key, Send(token, "803200000000FF")).substr(0, 8), "00010203");

  // Lists the commands after deciphering, while the command field of a trace entry keeps the bytes
  // as they were sent.
  EXPECT_EQ(token.ReceivedCommands(), (std::vector<std::string>{"803200020000FF", "00A40000000002DF01",
                                                                "00A400000000020001", "00B0000000004C",
                                                                "803200000000FF"}));
  const auto trace = token.Trace();
  EXPECT_FALSE(trace[0].enciphered);
  EXPECT_TRUE(trace[1].enciphered);
  EXPECT_EQ(Hex(trace[1].command), selectDf);
}

TEST_F(ProtectedToken, CommandUnderAnotherKeyGets6988) {
  // Differs from the fixture's key input in one bit. The key input is data for DES and not a key,
  // so its lowest bits count and the session key changes.
  const std::vector<uint8_t> otherKey = SessionKeyFor({0x01, 0x9A, 0xFE, 0x43});
  ASSERT_NE(otherKey, key);
  EXPECT_EQ(Send(token, Protect(otherKey, "00A40000000002DF01")), "6988");
  EXPECT_EQ(Send(token, "00A40000000002DF01"), "6988");  // sent in the clear
  // The refusals before do not lock the token. The five bytes of select data take 10 digits, so
  // the status word starts there.
  EXPECT_EQ(Send(token, Protect(key, "00A40000000002DF01")).substr(10), "9000");
}

// Once the trace is full each new exchange takes the place of the oldest:
// nothing of the long enciphered exchanges it replaces stays in the short
// clear ones.
TEST_F(ProtectedToken, AFullTraceKeepsEachNewExchangeWhole) {
  Send(token, Protect(key, "00A40000000002DF01"));
  Send(token, Protect(key, "00A400000000020001"));
  // Fills the trace past its capacity with long enciphered replies, so that the short exchanges
  // below land in used entries.
  for (size_t i = 0; i <= sim::kRecordCapacity; ++i) Send(token, "00B0000000004C");
  token.SetFaults({{"00B0", 0x6A82, std::nullopt}});
  EXPECT_EQ(Send(token, "00B00000000002"), "6A82");
  EXPECT_EQ(Send(token, "803200020000FF").size(), 2 * (32 + 2u));
  const auto trace = token.Trace();
  ASSERT_EQ(trace.size(), sim::kRecordCapacity);
  // The last of the long reads, 76 data bytes and the status word; the faulted read and the
  // information block come after it.
  EXPECT_EQ(Hex(trace[trace.size() - 3].reply).size(), 2 * (76 + 2u));
  EXPECT_TRUE(trace[trace.size() - 3].enciphered);
  const sim::TraceEntry& faulted = trace[trace.size() - 2];
  EXPECT_EQ(Hex(faulted.command), "00B00000000002");
  EXPECT_EQ(Hex(faulted.clearCommand), "00B00000000002");
  EXPECT_EQ(Hex(faulted.reply), "6A82");
  // The flag is set although neither the command nor the bare status word had bytes to encipher.
  // It tells that the exchange fell under protection, not that its bytes were changed.
  EXPECT_TRUE(faulted.enciphered);
  const sim::TraceEntry& clear = trace.back();
  EXPECT_EQ(Hex(clear.command), "803200020000FF");
  EXPECT_EQ(clear.clearCommand, clear.command);
  EXPECT_EQ(clear.reply.size(), 32 + 2u);
  EXPECT_FALSE(clear.enciphered);
}

TEST_F(ProtectedToken, FaultsMatchTheDecipheredCommand) {
  token.SetFaults({{"00A40000000002DF01", 0x6A82, std::nullopt}});
  // The prefix names DF01 in the clear, while the command arrives with those two bytes enciphered,
  // so the match has to come after deciphering.
  EXPECT_EQ(Send(token, Protect(key, "00A40000000002DF01")), "6A82");
}

}  // namespace
