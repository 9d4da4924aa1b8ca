/*
 * Feeds JSON text to the world parser and checks either the configuration it yields or the exact
 * error. The parser returns a variant of the two: Parsed unwraps the good case, while a
 * parameterised suite runs a table of bad texts and fixes the line and whole message for each. Two
 * tests use ReadWorldFile to cover paths that cannot be read as a file. The others concentrate on
 * values the parser fills in or derives, such as default device paths, the registry location,
 * Windows settings and the protected information block. The results are plain data, so the tests
 * share no state and need no order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/world/world_config.h"
#include "velmora/provisioned.h"

namespace {

// The file name need not exist: it is the base for a relative registry path and the name shown in
// errors.
sim::WorldConfig Parsed(const std::string& text, const std::string& file = "/w/world.json") {
  auto result = sim::ParseWorld(text, file);
  if (auto* error = std::get_if<sim::WorldError>(&result)) {
    ADD_FAILURE() << standin::FormatWorldError(*error);
    // ASSERT macros need a function returning void, so the fault is recorded with ADD_FAILURE and
    // an empty configuration is handed back.
    return {};
  }
  return std::get<sim::WorldConfig>(result);
}

// One bad text with the error it must give. The label becomes the end of the test's name, so it
// must be unique and made of letters, digits or underscores. GoogleTest finds PrintTo through the
// argument type and prints the label in place of the raw bytes.
struct ErrorCase {
  const char* label;
  const char* text;
  // Counted from 1.
  int line;
  const char* what;  // the whole message
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.label; }
};

class WorldParseErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Nesting far beyond any world is refused at once, with its line, and a
// large file is read in one pass.
TEST(WorldParseLimits, DeepNestingIsAFaultNotAnExhaustedMachine) {
  const std::string deep = "{\"tokens\":\n" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
  auto result = sim::ParseWorld(deep, "deep.json");
  ASSERT_TRUE(std::holds_alternative<sim::WorldError>(result));
  EXPECT_EQ(std::get<sim::WorldError>(result).line, 2);
  EXPECT_EQ(std::get<sim::WorldError>(result).what, "nested deeper than 64 levels");

  std::string wide = "{\"tokens\": [\n";
  for (int i = 0; i < 20000; ++i) wide += "{\"name\": \"T\"},\n";
  wide += "{\"name\": 7}]}";
  result = sim::ParseWorld(wide, "wide.json");
  ASSERT_TRUE(std::holds_alternative<sim::WorldError>(result));
  EXPECT_EQ(std::get<sim::WorldError>(result).line, 20002);
  EXPECT_EQ(std::get<sim::WorldError>(result).what, "tokens[20000].name: must be a string");
}

TEST_P(WorldParseErrorTest, NamesFileLineAndFault) {
  const ErrorCase& c = GetParam();
  auto result = sim::ParseWorld(c.text, "dir/world.json");
  ASSERT_TRUE(std::holds_alternative<sim::WorldError>(result));
  const sim::WorldError& error = std::get<sim::WorldError>(result);
  // The name comes back as it was passed in, still relative.
  EXPECT_EQ(error.file, "dir/world.json");
  EXPECT_EQ(error.line, c.line);
  EXPECT_EQ(error.what, c.what);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WorldParseErrorTest,
    ::testing::Values(
        ErrorCase{"TrailingComma", "{\n \"tokens\": [\n  {\"name\": \"x\",}\n ]\n}", 3,
                  "syntax error while parsing object key - unexpected '}'; expected string literal"},
        ErrorCase{"Empty", "", 1, "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        ErrorCase{"NumberOverflow", "{\"session\":\n 1e999\n}", 2, "number overflow parsing '1e999'"},
        ErrorCase{"NotAnObject", "[]", 1, "the world: must be an object"},
        ErrorCase{"UnknownTopField", "{\n \"registry\": \"a.reg\",\n \"token\": []\n}", 3, "token: unknown field"},
        ErrorCase{"UnknownTokenField", "{\"tokens\": [\n {\"transport\": \"hid\",\n  \"colour\": \"red\"}\n]}", 3,
                  "tokens[0].colour: unknown field"},
        ErrorCase{"DuplicateField", "{\"tokens\": [{\n \"name\": \"A\",\n \"name\": \"B\"\n}]}", 3,
                  "tokens[0].name: field given twice"},
        ErrorCase{"DuplicateTopField", "{\"session\": 1,\n\"session\": 2}", 2, "session: field given twice"},
        ErrorCase{"NameNotString", "{\"tokens\": [\n{},\n{\"name\": 7}]}", 3, "tokens[1].name: must be a string"},
        ErrorCase{"BadTransport", "{\"tokens\": [{\"transport\": \"usb\"}]}", 1,
                  "tokens[0].transport: unknown transport \"usb\" (hid, hid-feature, disk, cdrom, plugin)"},
        ErrorCase{"TokensNotArray", "{\"tokens\": {}}", 1, "tokens: must be an array"},
        ErrorCase{"VendorIdTooLarge", "{\"tokens\": [{\"vendorId\": 65536}]}", 1,
                  "tokens[0].vendorId: must be an integer from 0 to 65535"},
        ErrorCase{"NegativeSession", "{\"session\": -1}", 1, "session: must be an integer from 0 to 4294967295"},
        ErrorCase{"BadHexNumber", "{\"tokens\": [{\"vendorId\": \"1d5a\"}]}", 1,
                  "tokens[0].vendorId: must be an integer from 0 to 65535 (a number, or hex text such as \"0x6A82\")"},
        ErrorCase{"VendorIdOnDisk", "{\"tokens\": [{\"transport\": \"disk\", \"vendorId\": 1}]}", 1,
                  "tokens[0].vendorId: only for the hid and hid-feature transports"},
        ErrorCase{"ShortReport", "{\"tokens\": [{\"reportLength\": 4}]}", 1, "tokens[0].reportLength: must be at least 5"},
        ErrorCase{"KeyInputLength", "{\"tokens\": [{\"keyInput\": \"11 22 33\"}]}", 1, "tokens[0].keyInput: must be 4 bytes"},
        ErrorCase{"KeyInputNotHex", "{\"tokens\": [{\"keyInput\": \"11223G44\"}]}", 1, "tokens[0].keyInput: must be hex text"},
        ErrorCase{"OddHex", "{\"tokens\": [{\"dfSelectReply\": \"123\"}]}", 1,
                  "tokens[0].dfSelectReply: must be hex text of whole bytes"},
        ErrorCase{"ShortProtectedBlock", "{\"tokens\": [{\"lineProtection\": true, \"infoBlock2\": \"0011\"}]}", 1,
                  "tokens[0].infoBlock2: must be at least 18 bytes under line protection"},
        ErrorCase{"RecordTooSmall", "{\"tokens\": [{\"recordSize\": 4}]}", 1, "tokens[0].recordSize: must be at least 5"},
        ErrorCase{"CommandFaultWithoutEffect", "{\"tokens\": [{\"commandFaults\": [\n{\"command\": \"00A4\"}]}]}", 2,
                  "tokens[0].commandFaults[0]: needs statusWord or cutReplyTo"},
        ErrorCase{"FailFirstWithoutCount", "{\"tokens\": [{\"faults\": {\"write\": {\"error\": 31}}}]}", 1,
                  "tokens[0].faults.write: needs count"},
        ErrorCase{"HidFaultOnDisk", "{\"tokens\": [{\"transport\": \"disk\",\n \"faults\": {\"pollsBeforeReply\": 1}}]}",
                  2, "tokens[0].faults.pollsBeforeReply: unknown field"},
        ErrorCase{"FaultsOnPlugin", "{\"tokens\": [{\"transport\": \"plugin\", \"faults\": {}}]}", 1,
                  "tokens[0].faults: the plugin transport has no front-end faults (commandFaults apply)"},
        ErrorCase{"UnknownRelease", "{\"windows\": \"12\"}", 1,
                  "windows: unknown release \"12\" (95, 98, me, nt4, 2000, xp, 2003, vista, 7, 8, 8.1, 10, 11)"},
        ErrorCase{"EmptyPath", "{\"tokens\": [{\"path\": \"\"}]}", 1, "tokens[0].path: must be a non-empty path"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(WorldParseTest, UnreadableFileHasNoLine) {
  auto result = sim::ReadWorldFile("/nonexistent/world.json");
  ASSERT_TRUE(std::holds_alternative<sim::WorldError>(result));
  const sim::WorldError& error = std::get<sim::WorldError>(result);
  EXPECT_EQ(error.line, 0);
  EXPECT_EQ(standin::FormatWorldError(error), "/nonexistent/world.json: cannot be read (No such file or directory)");
}

// A folder is no world: it is refused before any parsing.
TEST(WorldParseTest, FolderIsNoWorldFile) {
  // The system's temporary folder serves as a folder that exists. On Linux a folder can be opened
  // for reading and only the read fails, so it gets a message of its own.
  const std::string folder = std::filesystem::temp_directory_path().string();
  auto result = sim::ReadWorldFile(folder);
  ASSERT_TRUE(std::holds_alternative<sim::WorldError>(result));
  EXPECT_EQ(standin::FormatWorldError(std::get<sim::WorldError>(result)), folder + ": is a folder, not a file");
}

TEST(WorldParseTest, EmptyWorldChangesNothing) {
  // Standard JSON has no comments; the parser accepts them as an extension. The empty optionals
  // below tell "not given" apart from a given value.
  const sim::WorldConfig world = Parsed("// comments are allowed\n{}");
  EXPECT_FALSE(world.registryFile);
  EXPECT_FALSE(world.windows);
  EXPECT_FALSE(world.session);
  EXPECT_TRUE(world.tokens.empty());
}

TEST(WorldParseTest, TokenDefaults) {
  const sim::WorldConfig world = Parsed(R"({"tokens": [{}]})");
  ASSERT_EQ(world.tokens.size(), 1u);
  const sim::TokenWorld& t = world.tokens[0];
  // A token without a transport is a hid one, so it has input and output reports but no feature
  // report.
  EXPECT_EQ(t.transport, sim::Transport::kHid);
  EXPECT_EQ(t.path, sim::HidDevicePath(velmora::provisioned::kTokenVendorId, 0x0001, 1));
  EXPECT_EQ(t.hid.inputReportLength, 129);
  EXPECT_EQ(t.hid.outputReportLength, 129);
  EXPECT_EQ(t.hid.featureReportLength, 0);
  EXPECT_EQ(t.token.name, "KDXCSP_52_73_2G");
  EXPECT_FALSE(t.token.nameLength);
  EXPECT_FALSE(t.token.lineProtection);
  // The index is the block number from the field name, so "infoBlock2" fills element 2.
  EXPECT_FALSE(t.token.infoBlocks[2]);
  EXPECT_FALSE(t.token.infoNamesExactLength);
  EXPECT_TRUE(t.token.faults.empty());
  EXPECT_EQ(t.hidFaults.write.count, 0);
  EXPECT_FALSE(t.hidFaults.detachAfterCommand);
}

TEST(WorldParseTest, DefaultPathsAreNumberedPerKindInFileOrder) {
  const sim::WorldConfig world = Parsed(R"({"tokens": [
    {"transport": "hid"}, {"transport": "disk"}, {"transport": "hid-feature", "productId": 2},
    {"transport": "cdrom"}, {"transport": "plugin"}, {"transport": "disk", "path": "\\\\.\\mine"},
    {"transport": "plugin"}]})");
  std::vector<std::string> paths;
  for (const auto& t : world.tokens) paths.push_back(t.path);
  const uint16_t vendor = velmora::provisioned::kTokenVendorId;
  // The hid and hid-feature tokens share one count, so the hid-feature token is number 2 with its
  // own product ID 2. Disk, cdrom and plugin tokens count separately and each start at 1. A given
  // path is kept as written.
  EXPECT_EQ(paths, (std::vector<std::string>{sim::HidDevicePath(vendor, 1, 1),
                                             sim::BotDevicePath(sim::BotInterface::kDisk, 1),
                                             sim::HidDevicePath(vendor, 2, 2),
                                             sim::BotDevicePath(sim::BotInterface::kCdRom, 1), "sim-token-1",
                                             "\\\\.\\mine", "sim-token-2"}));
}

TEST(WorldParseTest, RegistryIsResolvedAgainstTheWorldFilesFolder) {
  // The world's folder /a/worlds joined with ../reg/csp.reg gives /a/worlds/../reg/csp.reg, which
  // is then normalised to /a/reg/csp.reg.
  EXPECT_EQ(*Parsed(R"({"registry": "../reg/csp.reg"})", "/a/worlds/w.json").registryFile, "/a/reg/csp.reg");
  EXPECT_EQ(*Parsed(R"({"registry": "csp.reg"})", "worlds/w.json").registryFile, "worlds/csp.reg");
  // A world file named without a folder leaves the name bare, with no "./" in front.
  EXPECT_EQ(*Parsed(R"({"registry": "csp.reg"})", "w.json").registryFile, "csp.reg");
  // An absolute path ignores the world's folder.
  EXPECT_EQ(*Parsed(R"({"registry": "/etc/csp.reg"})", "/a/w.json").registryFile, "/etc/csp.reg");
}

TEST(WorldParseTest, WindowsReleaseAndOverrides) {
  const sim::WindowsConfig xp = *Parsed(R"({"windows": "xp"})").windows;
  EXPECT_EQ(xp.versionEx.major, 5u);
  EXPECT_EQ(xp.versionEx.minor, 1u);
  EXPECT_EQ(xp.versionEx.build, 2600u);
  // The named release sets the top four bits of ntBuild as well, giving 0xF0000A28 for 2600, while
  // versionEx.build holds the plain number.
  EXPECT_EQ(xp.ntBuild, 0xF0000000u | 2600);

  // In the object form the release supplies the base values and the other fields then replace
  // single ones.
  const sim::WindowsConfig custom =
      *Parsed(R"({"windows": {"release": "98", "build": "0x040A0001", "ntdll": true, "versionExFails": true}})").windows;
  EXPECT_EQ(custom.versionEx.platformId, 1u);
  EXPECT_FALSE(custom.extendedForm);
  // The hex text is stored as a whole 32-bit value, high word included, without being cut down to
  // a build number.
  EXPECT_EQ(custom.versionEx.build, 0x040A0001u);
  EXPECT_TRUE(custom.ntdllPresent);
  EXPECT_TRUE(custom.versionExFails);

  const sim::WindowsConfig plain = *Parsed(R"({"windows": {"ntBuild": 1}})").windows;
  EXPECT_EQ(plain.versionEx.major, 6u);  // the stand-in's default underneath
  // An explicit ntBuild is taken as it stands: the top bits seen for "xp" are not added.
  EXPECT_EQ(plain.ntBuild, 1u);
}

TEST(WorldParseTest, SessionAsNumberOrObject) {
  // A bare number is short for an object that gives just the id.
  EXPECT_EQ(Parsed(R"({"session": 3})").session->id, 3u);
  const sim::SessionConfig session = *Parsed(R"({"session": {"id": 2, "tokenOpenable": false}})").session;
  EXPECT_EQ(session.id, 2u);
  EXPECT_FALSE(session.tokenOpenable);
}

TEST(WorldParseTest, IdentificationRecordFields) {
  const auto world = Parsed(R"({"tokens": [
    {"name": null}, {"name": "CSP_52", "nameLength": 255, "recordSize": 200}, {"name": "A\u0000B"}]})");
  // A null name differs from a missing one: it yields an empty name and a stated length of 0,
  // where a missing name yields the default name and no stated length.
  EXPECT_EQ(world.tokens[0].token.name, "");
  EXPECT_EQ(world.tokens[0].token.nameLength, 0);
  EXPECT_EQ(world.tokens[1].token.name, "CSP_52");
  // The stated length is kept apart from the text, so it may disagree with it: 255 here for a name
  // of six characters.
  EXPECT_EQ(world.tokens[1].token.nameLength, 0xFF);
  EXPECT_EQ(world.tokens[1].token.recordSize, 200u);
  // The explicit length 3 is needed because a plain literal would end at the zero byte and compare
  // as "A".
  EXPECT_EQ(world.tokens[2].token.name, std::string("A\0B", 3));
}

TEST(WorldParseTest, ProtectionBytesOverlayTheOtherBytesOfBlock2) {
  // Two hex digits make one byte, and 20 bytes is above the minimum of 18 that line protection
  // demands.
  const std::string block(40, 'A');  // 20 bytes of 0xAA
  const auto world = Parsed(R"({"tokens": [
    {"lineProtection": true, "keyInput": "01 02 03 04", "infoBlock2": ")" + block + R"("},
    {"infoBlock2": "0102"}, {"infoAnswer6Cxx": true}]})");
  std::vector<uint8_t> expected(20, 0xAA);
  // Line protection writes keyInput over bytes 8 to 11 and 0x13 over byte 17; the other bytes stay
  // 0xAA. Byte 17 being the last one written is why a protected block needs at least 18 bytes.
  expected[8] = 1, expected[9] = 2, expected[10] = 3, expected[11] = 4, expected[17] = 0x13;
  EXPECT_EQ(*world.tokens[0].token.infoBlocks[2], expected);
  EXPECT_EQ(*world.tokens[1].token.infoBlocks[2], (std::vector<uint8_t>{1, 2}));  // short blocks stay as given
  // The field infoAnswer6Cxx of the file is stored under this different name.
  EXPECT_TRUE(world.tokens[2].token.infoNamesExactLength);
}

TEST(WorldParseTest, FaultKnobs) {
  const auto world = Parsed(R"({"tokens": [
    {"transport": "hid-feature", "reportLength": 33,
     "commandFaults": [{"command": "00a4000000", "statusWord": "0x6A82"}, {"cutReplyTo": 1}],
     "faults": {"setFeature": {"count": 2, "error": 31}, "getFeature": {"count": 1}, "pollsBeforeReply": 3,
                "replyTag": "0x41", "replyLength": 9, "unplugAfterCommand": true}},
    {"transport": "cdrom",
     "faults": {"write": {"count": 1, "error": 1117}, "read": {"count": 4}, "cutReplyFrameTo": 3,
                "fullReadTransfer": true, "replyTag": 0, "unplugAfterCommand": true}}]})");
  const sim::TokenWorld& hid = world.tokens[0];
  // The given reportLength goes to the feature report, and the input length drops from the usual
  // 129 to 0.
  EXPECT_EQ(hid.hid.featureReportLength, 33);
  EXPECT_EQ(hid.hid.inputReportLength, 0);
  ASSERT_EQ(hid.token.faults.size(), 2u);
  // The command was given in lower case and is stored in upper case, so anything compared with it
  // must be upper-case hex too.
  EXPECT_EQ(hid.token.faults[0].commandPrefix, "00A4000000");
  EXPECT_EQ(hid.token.faults[0].statusWord, 0x6A82);
  // A command fault may omit its command, which leaves the prefix empty; what it cannot omit is an
  // effect, here cutReplyTo.
  EXPECT_EQ(hid.token.faults[1].commandPrefix, "");
  EXPECT_EQ(hid.token.faults[1].cutReplyTo, 1u);
  EXPECT_EQ(hid.hidFaults.setFeature.count, 2);
  EXPECT_EQ(hid.hidFaults.setFeature.error, 31u);
  // The file gives a count but no error here, so the default error applies. The count has no
  // default: leaving it out is a fault, as the FailFirstWithoutCount row shows.
  EXPECT_EQ(hid.hidFaults.getFeature.error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(hid.hidFaults.pollsBeforeReply, 3);
  // Number fields accept hex text as well as JSON numbers: "0x41" here and a plain 0 for the cdrom
  // token.
  EXPECT_EQ(hid.hidFaults.replyTag, 0x41);
  EXPECT_EQ(hid.hidFaults.replyLength, 9);
  // The file calls this knob unplugAfterCommand, for both kinds of front end.
  EXPECT_TRUE(hid.hidFaults.detachAfterCommand);

  // The same "faults" object fills a different structure depending on the transport: botFaults for
  // this cdrom token, hidFaults for the one above.
  const sim::BotFaults& bot = world.tokens[1].botFaults;
  EXPECT_EQ(bot.write.count, 1);
  EXPECT_EQ(bot.write.error, 1117u);
  EXPECT_EQ(bot.read.count, 4);
  EXPECT_EQ(bot.cutReplyFrameTo, 3u);
  EXPECT_TRUE(bot.fullReadTransfer);
  EXPECT_EQ(bot.replyTag, 0);
  EXPECT_TRUE(bot.detachAfterCommand);
}

}  // namespace
