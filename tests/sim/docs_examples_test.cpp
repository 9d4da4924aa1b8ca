// Every JSON example of docs/world.md, and the example world it links, does
// what the text around it says: each is loaded as a world and its described
// effect checked, the key check's answer included. A new example needs an
// entry here.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/world/world.h"
#include "sim/world/world_config.h"
#include "standin/clock.h"
#include "support/kernel_objects.h"
#include "support/run_program.h"
#include "velmora/velmora.h"

namespace {

using sim::Transport;

// Also the directory given with each example's text, against which relative names in the JSON are
// resolved.
const std::string kDocs = VELMORA_SOURCE_DIR "/docs/";

// The ```json blocks of a Markdown text, in order.
std::vector<std::string> JsonBlocks(const std::string& text) {
  std::vector<std::string> blocks;
  // The closing mark begins with the line break, so a block is returned without its last newline.
  const std::string open = "```json\n", close = "\n```";
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    const size_t begin = at + open.size();
    const size_t end = text.find(close, begin);
    // A block that is never closed is dropped, and the count check in the test then fails.
    if (end == std::string::npos) break;
    blocks.push_back(text.substr(begin, end - begin));
    // The search goes on from the closing fence, which does not match the opening mark, so no
    // block is found twice.
    at = end;
  }
  return blocks;
}

// Entries are matched to the blocks by position alone; what is just the label printed when a check
// fails.
struct Example {
  const char* what;
  // Checks the parsed world, the key check's answer and the attached tokens.
  std::function<void(const sim::WorldConfig&, int32_t answer, const std::vector<sim::WorldToken>&)> check;
};

// The order here must follow the order of the blocks in world.md. Inserting an example in the
// middle of the text means inserting its entry at the same place.
const std::vector<Example>& Examples() {
  static const std::vector<Example> examples = {
      {"top level: registry beside the file, XP, session 2, one default token",
       [](const sim::WorldConfig& w, int32_t answer, const auto&) {
         // The JSON names the file relative to the world file, so the parsed name has the docs
         // directory in front.
         EXPECT_EQ(w.registryFile, kDocs + "csp-installed.reg");
         ASSERT_TRUE(w.windows);
         EXPECT_EQ(w.windows->versionEx.major, 5u);
         EXPECT_EQ(w.windows->versionEx.minor, 1u);
         ASSERT_TRUE(w.session);
         EXPECT_EQ(w.session->id, 2u);
         ASSERT_EQ(w.tokens.size(), 1u);
         EXPECT_EQ(w.tokens[0].transport, Transport::kHid);
         // The key check answers 1 when it finds a matching token and 0 when it does not.
         EXPECT_EQ(answer, 1);
       }},
      {"windows: release 10 with another NT build number",
       [](const sim::WorldConfig& w, int32_t, const auto&) {
         ASSERT_TRUE(w.windows);
         EXPECT_EQ(w.windows->ntMajor, 10u);
         // The lower half, 0x5867, is 22631 in decimal. The top digit F belongs to the value, so a
         // masked build number would fail here.
         EXPECT_EQ(w.windows->ntBuild, 0xF0005867u);
       }},
      {"session: id 3, token not openable",
       [](const sim::WorldConfig& w, int32_t, const auto&) {
         ASSERT_TRUE(w.session);
         EXPECT_EQ(w.session->id, 3u);
         EXPECT_FALSE(w.session->tokenOpenable);
       }},
      {"tokens: four transports; the key check never asks the plug-in token",
       [](const sim::WorldConfig& w, int32_t answer, const std::vector<sim::WorldToken>& tokens) {
         ASSERT_EQ(w.tokens.size(), 4u);
         EXPECT_EQ(w.tokens[0].transport, Transport::kHid);
         EXPECT_EQ(w.tokens[1].transport, Transport::kHidFeature);
         EXPECT_EQ(w.tokens[2].transport, Transport::kDisk);
         EXPECT_EQ(w.tokens[3].transport, Transport::kPlugin);
         EXPECT_EQ(w.tokens[2].token.nameLength, 255);
         EXPECT_EQ(answer, 1);
         ASSERT_EQ(tokens.size(), 4u);
         EXPECT_TRUE(tokens[0].token->LineProtected());
         // The answer would be 1 through the other tokens anyway; the empty trace is what proves
         // that this one was left alone.
         EXPECT_TRUE(tokens[3].token->Trace().empty());
       }},
      {"commandFaults: the select of DF01 is answered 6A82, so the token does not match",
       [](const sim::WorldConfig&, int32_t answer, const std::vector<sim::WorldToken>& tokens) {
         EXPECT_EQ(answer, 0);
         ASSERT_EQ(tokens.size(), 1u);
         bool refused = false;
         // Command and reply must match within the same entry. Comparing the clear command keeps
         // the check valid for a token with line protection too.
         for (const sim::TraceEntry& entry : tokens[0].token->Trace())
           refused |= entry.clearCommand == std::vector<uint8_t>{0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0xDF, 0x01} &&
                      entry.reply == std::vector<uint8_t>{0x6A, 0x82};
         EXPECT_TRUE(refused);
       }},
      {"HID faults: replies under another tag are never taken",
       [](const sim::WorldConfig& w, int32_t answer, const auto&) {
         ASSERT_EQ(w.tokens.size(), 1u);
         EXPECT_EQ(w.tokens[0].hidFaults.getFeature.count, 2);
         // Error 31 is ERROR_GEN_FAILURE, given here to the first two GetFeature calls.
         EXPECT_EQ(w.tokens[0].hidFaults.getFeature.error, 31u);
         EXPECT_EQ(answer, 0);
       }},
      {"mass-storage faults: frames cut to their header are never taken",
       [](const sim::WorldConfig& w, int32_t answer, const auto&) {
         ASSERT_EQ(w.tokens.size(), 1u);
         EXPECT_EQ(w.tokens[0].transport, Transport::kCdrom);
         EXPECT_EQ(answer, 0);
       }},
  };
  return examples;
}

class DocsExamples : public testing_support::KernelObjectTest {
 protected:
  void TearDown() override {
    // Clears the loaded world before the base teardown, so the base does not run with a world
    // still in place.
    sim::ClearWorld();
    KernelObjectTest::TearDown();
  }
  // As a member it lives from before SetUp until after TearDown, so the virtual time covers
  // loading, the key check and the clearing of the world.
  standin::VirtualClock clock_;
};

TEST_F(DocsExamples, EveryJsonExampleOfTheWorldFileDoesWhatItsTextSays) {
  const std::vector<std::string> blocks = JsonBlocks(testing_support::ReadWholeFile(kDocs + "world.md"));
  // Has to be an ASSERT, since the loop uses one index for both lists.
  ASSERT_EQ(blocks.size(), Examples().size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(Examples()[i].what);
    // Parsed on its own to give the checks a configuration to look at; the load below is what puts
    // the world into effect.
    const auto parsed = sim::ParseWorld(blocks[i], kDocs + "example.json");
    ASSERT_TRUE(std::holds_alternative<sim::WorldConfig>(parsed)) << standin::FormatWorldError(std::get<sim::WorldError>(parsed));
    // Nothing clears the world between rounds, so each load must replace the one before. The
    // checks rely on it: one example expects four attached tokens and the next expects one.
    ASSERT_EQ(sim::LoadWorldText(blocks[i], kDocs + "example.json"), std::nullopt);
    // Runs before the tokens are handed to the check, because several checks read the traces that
    // this call leaves behind.
    const int32_t answer = CheckKeyExist();
    Examples()[i].check(std::get<sim::WorldConfig>(parsed), answer, sim::WorldTokens());
  }
}

TEST_F(DocsExamples, TheLinkedExampleWorldFindsItsTokens) {
  ASSERT_EQ(sim::LoadWorld(VELMORA_SOURCE_DIR "/examples/world.json"), std::nullopt);
  // A device that does not match may stand among the three without spoiling the answer.
  EXPECT_EQ(CheckKeyExist(), 1);
  const auto tokens = sim::WorldTokens();
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_TRUE(tokens[0].token->LineProtected());
  EXPECT_FALSE(tokens[2].token->Trace().empty());  // the foreign device was examined too
}

}  // namespace
