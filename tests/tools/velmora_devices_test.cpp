// velmora devices [--examine] [--json] and check --json on simulated worlds,
// the JSON forms parsed back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "host_run.h"

namespace {

using testing_support::host::Result;
using testing_support::host::RunHost;
using nlohmann::json;
using testing_support::TempFile;

// Runs the host program as a subprocess on simulated worlds and checks its exit status, its JSON
// and its plain text. A world is either the example file or JSON written to a TempFile, which must
// outlive the run that reads it. RunHost returns the captured output, Parse turns it into JSON,
// and the tests compare single members, so added members mostly go unnoticed. The parameterised
// suite covers the verdicts on a single token; the tests around it cover listing, word output and
// the check command's log.
constexpr char kExampleWorld[] = VELMORA_SOURCE_DIR "/examples/world.json";
// One entry for a token's "commandFaults": the select of DF01 answers 6A82 in place of its normal
// reply. Tests splice it into their worlds.
constexpr char kMissingFile[] = R"({"command": "00A40000000002DF01", "statusWord": "0x6A82"})";

json Parse(const Result& result) {
  // Reports unparsable output together with its text; the parse below has exceptions turned off
  // and yields a discarded value instead of throwing.
  EXPECT_TRUE(json::accept(result.out)) << result.out;
  return json::parse(result.out, nullptr, false);
}

TEST(HostDevices, ListsTheExampleWorldInTheLibrarysOrderWithItsRule) {
  const Result result = RunHost({"devices", "--world", kExampleWorld, "--json"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const json devices = Parse(result)["devices"];
  ASSERT_EQ(devices.size(), 3u);
  // Mass storage first, as the library walks it, then HID.
  EXPECT_EQ(devices[0]["class"], "cdrom");
  EXPECT_EQ(devices[0]["vendor"], "tovalex");
  EXPECT_EQ(devices[1]["class"], "hid");
  EXPECT_EQ(devices[2]["product"], "0x0002");
  for (const json& device : devices) {
    EXPECT_TRUE(device["kept"].get<bool>()) << device;
    EXPECT_EQ(device["examination"], nullptr);
  }
  EXPECT_EQ(Parse(result)["present"], nullptr);
}

TEST(HostDevices, PassesOverForeignDevicesAndSaysWhy) {
  const TempFile world(R"({"tokens": [
    {"transport": "hid", "vendorId": "0x1234"},
    {"transport": "cdrom", "path": "\\\\?\\usbstor#cdrom&ven_other&prod_x#1"}]})");
  const Result result = RunHost({"devices", "--world", world.path(), "--examine", "--json"});
  EXPECT_EQ(result.status, 1);
  const json report = Parse(result);
  ASSERT_EQ(report["devices"].size(), 2u);
  EXPECT_EQ(report["devices"][0]["rule"], "passed over: its path lacks the vendor word \"Tovalex\"");
  EXPECT_EQ(report["devices"][1]["vendor"], "0x1234");
  EXPECT_NE(report["devices"][1]["rule"].get<std::string>().find("passed over: the vendor ID"), std::string::npos);
  for (const json& device : report["devices"]) EXPECT_EQ(device["examination"], nullptr);
  EXPECT_EQ(report["answer"], "no token");
}

// One row of the examination table: the token to simulate and what the report must say about it.
// "matches" also decides the exit status and the report's "present", since each world holds a
// single token. PrintTo lets a failing case show its name instead of raw bytes.
struct Examined {
  const char* name;
  std::string token;  // one entry of "tokens"
  const char* verdict;
  bool matches;
  const char* reason;  // a part of the reason
  std::vector<std::string> statuses;
  bool protection;
  friend void PrintTo(const Examined& e, std::ostream* os) { *os << e.name; }
};

class HostExamineTest : public ::testing::TestWithParam<Examined> {};

// One token of the family per world, examined: its commands' status words,
// its information block, its stored name and the verdict with its reason.
TEST_P(HostExamineTest, TellsWhatTheTokenAnsweredAndWhy) {
  const Examined& e = GetParam();
  const TempFile world(R"({"tokens": [)" + e.token + "]}");
  const Result result = RunHost({"devices", "--world", world.path(), "--examine", "--json"});
  EXPECT_EQ(result.status, e.matches ? 0 : 1);
  EXPECT_EQ(result.err, "");
  const json report = Parse(result);
  ASSERT_EQ(report["devices"].size(), 1u);
  const json& examination = report["devices"][0]["examination"];
  EXPECT_EQ(examination["verdict"], e.verdict);
  EXPECT_EQ(examination["matches"], e.matches);
  EXPECT_NE(examination["reason"].get<std::string>().find(e.reason), std::string::npos) << examination["reason"];
  std::vector<std::string> statuses;
  for (const json& command : examination["commands"]) statuses.push_back(command["status"].is_null() ? "none" : command["status"]);
  EXPECT_EQ(statuses, e.statuses);
  EXPECT_EQ(examination["lineProtection"], e.protection);
  EXPECT_EQ(examination["commands"][0]["command"], "803200020000FF");
  EXPECT_EQ(examination["infoBlock"].get<std::string>().size(), 64u);
  EXPECT_EQ(report["present"], e.matches);
}

// The replies to a full examination: the information command, two selects and the read of the name
// record.
const std::vector<std::string> kAllAnswered = {"9000", "9000", "9000", "9000"};

// A token matches when its stored name occurs in KDXCSP_52_73_2G, whatever the case: "csp_52"
// does, "ACME_TOKEN" does not. A token without a name matches too, under a verdict of its own. The
// last row shows that line protection is still reported when a later command fails.
INSTANTIATE_TEST_SUITE_P(
    Worlds, HostExamineTest,
    ::testing::Values(
        Examined{"family", R"({"transport": "hid"})", "matches", true, "\"KDXCSP_52_73_2G\" occurs in", kAllAnswered, false},
        Examined{"protected", R"({"transport": "hid-feature", "lineProtection": true})", "matches", true,
                 "occurs in KDXCSP_52_73_2G", kAllAnswered, true},
        Examined{"lower case part", R"({"transport": "disk", "name": "csp_52"})", "matches", true, "\"csp_52\"",
                 kAllAnswered, false},
        Examined{"another name", R"({"transport": "cdrom", "name": "ACME_TOKEN"})", "another name", false,
                 "\"ACME_TOKEN\" does not occur in KDXCSP_52_73_2G", kAllAnswered, false},
        Examined{"no name", R"({"transport": "hid", "name": null})", "no name", true, "holds no name", kAllAnswered,
                 false},
        Examined{"failing select", std::string(R"({"transport": "disk", "commandFaults": [)") + kMissingFile + "]}",
                 "command failed", false, "00A40000000002DF01 failed: 0x80006A82 RT_FILE_NOT_FOUND //文件未找到",
                 {"9000", "6A82"}, false},
        Examined{"protected, failing select",
                 std::string(R"({"transport": "hid", "lineProtection": true, "commandFaults": [)") + kMissingFile + "]}",
                 "command failed", false, "0x80006A82 RT_FILE_NOT_FOUND", {"9000", "6A82"}, true}));

// The information command that fails: the open gives up, the device counts
// as not matching.
TEST(HostDevices, FailingInformationCommandIsACommandFailed) {
  // The fault gives only the leading bytes 803200, yet it hits the full command 803200020000FF, as
  // the reason below shows.
  const TempFile world(R"({"tokens": [{"transport": "hid", "commandFaults": [{"command": "803200", "statusWord": "0x6A86"}]}]})");
  const json report = Parse(RunHost({"devices", "--world", world.path(), "--examine", "--json"}));
  const json& examination = report["devices"][0]["examination"];
  EXPECT_EQ(examination["verdict"], "command failed");
  EXPECT_EQ(examination["reason"], "803200020000FF failed: 0x80006A86 RT_PARA_INVALID //参数错误");
  // Null rather than false: with the information command failed, the protection state is unknown.
  EXPECT_EQ(examination["lineProtection"], nullptr);
}

// Each token of the world fails in a transport of its own; the examination
// names the lowest fault the lines show.
TEST(HostDevices, ExaminationNamesTheLowestCause) {
  const Result result =
      RunHost({"devices", "--world", VELMORA_SOURCE_DIR "/tests/tools/worlds/transport_faults.json", "--examine", "--json"});
  EXPECT_EQ(result.status, 1);
  const json report = Parse(result);
  std::vector<json> causes;
  for (const json& device : report["devices"]) causes.push_back(device["examination"]["cause"]);
  // Disks, CD-ROMs, then HID devices, as the library walks them.
  EXPECT_EQ(causes, (std::vector<json>{"00A40000000002DF01 refused with status word 6A82",
                                       "reading the reply failed with Windows error 1117 (0x45d)",
                                       "reply length=0xc8 exceeds 0x7d",
                                       "ReadFile failed with Windows error 31 (0x1f)"}));
}

// The example world in words: each device kept, what it answered, the verdict.
TEST(HostDevices, ExaminesTheExampleWorldInWords) {
  const Result result = RunHost({"devices", "--world", kExampleWorld, "--examine"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // regex_match must cover the whole output, and "." stops at a line end, so the repeat counts fix
  // the number of lines. For device 3, nine lines run from its heading through vendor, rule,
  // information block, line protection and four commands to the stored name. That device does not
  // match, yet the answer is "token present" because others do.
  const std::regex expected(
      "1\\. cdrom .*\n   vendor tovalex, product token\n   kept: its path carries the vendor word \"Tovalex\"\n"
      "   information block: [0-9A-F]{64} \\(32 bytes\\)\n   line protection: off\n"
      "   803200020000FF -> 9000\n   00A40000000002DF01 -> 9000\n   00A400000000020001 -> 9000\n"
      "   00B0000000004C -> 9000\n   stored name: KDXCSP_52_73_2G\n   verdict: matches .*\n"
      "2\\. hid (.*\n){4}.*line protection: on\n(.*\n){6}"
      "3\\. hid (.*\n){9}   stored name: ACME_TOKEN\n   verdict: another name .*\n"
      "token present\n");
  EXPECT_TRUE(std::regex_match(result.out, expected)) << result.out;
}

TEST(HostCheckJson, AnswerAndLinesParseBack) {
  const Result plain = RunHost({"check", "--world", kExampleWorld, "--json"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(Parse(plain), json::parse(R"({"schema": 1, "present": true, "answer": "token present", "lines": null})"));

  const TempFile world(std::string(R"({"tokens": [{"commandFaults": [)") + kMissingFile + "]}]}");
  const Result logged = RunHost({"check", "--world", world.path(), "--json", "--log", "--timestamps"});
  EXPECT_EQ(logged.status, 1);
  const json report = Parse(logged);
  EXPECT_EQ(report["answer"], "no token");
  ASSERT_FALSE(report["lines"].empty());
  bool failureLine = false;
  for (const json& line : report["lines"]) {
    const std::string text = line;
    EXPECT_TRUE(std::regex_search(text, std::regex("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[\\d+-\\d+\\] "))) << text;
    failureLine = failureLine || text.find("ret=0x80006A82,RT_FILE_NOT_FOUND") != std::string::npos;
    // JSON carries the result texts in UTF-8.
    if (text.find("DBM Error") != std::string::npos) {
      EXPECT_NE(text.find("//文件未找到"), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(failureLine);
}

// Into a file the lines stay the library's bytes: the GBK result text as is.
TEST(HostCheckLog, LinesIntoAFileKeepTheLibrarysBytes) {
  const TempFile world(std::string(R"({"tokens": [{"commandFaults": [)") + kMissingFile + "]}]}");
  const Result result = RunHost({"check", "--world", world.path(), "--log"});
  EXPECT_EQ(result.status, 1);
  // RunHost sends standard output to a file, which is the case meant here. The ten bytes are the
  // five characters of the result text in GBK.
  EXPECT_NE(result.out.find("RT_FILE_NOT_FOUND            //\xCE\xC4\xBC\xFE\xCE\xB4\xD5\xD2\xB5\xBD"), std::string::npos)
      << result.out;
  // The same text in UTF-8 must be absent, which shows that nothing was converted.
  EXPECT_EQ(result.out.find("文件"), std::string::npos);
}

}  // namespace
