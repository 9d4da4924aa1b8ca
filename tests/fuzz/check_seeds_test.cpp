// The end-to-end fuzz target's input form: answers recorded from simulated
// tokens replay to the same answer of CheckKeyExist, and the committed seeds
// still reach the answers their names promise.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/check_seed_worlds.h"
#include "standin/clock.h"
#include "support/kernel_objects.h"
#include "support/run_program.h"
#include "velmora/velmora.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSeeds = VELMORA_SOURCE_DIR "/fuzz/corpus/check_key_exist";

class CheckSeeds : public testing_support::KernelObjectTest {
 protected:
  standin::VirtualClock clock_;
};

TEST_F(CheckSeeds, RecordedAnswersReplayToTheSameAnswer) {
  for (const fuzz::SeedWorld& world : fuzz::CheckSeedWorlds()) {
    int32_t live = -1;
    const std::vector<uint8_t> input = fuzz::RecordCheck(world.tokens, [] { return CheckKeyExist(); }, live);
    EXPECT_EQ(live, world.answer) << world.name;
    EXPECT_EQ(fuzz::CheckKeyExistWithAnswers(input.data(), input.size()), world.answer) << world.name;
  }
}

TEST_F(CheckSeeds, CommittedSeedsReachTheirAnswers) {
  size_t present = 0;
  for (const fuzz::SeedWorld& world : fuzz::CheckSeedWorlds()) {
    const std::string text = testing_support::ReadWholeFile((kSeeds / world.name).string());
    ASSERT_FALSE(text.empty()) << world.name << ": run make_check_seeds " << kSeeds;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    EXPECT_EQ(fuzz::CheckKeyExistWithAnswers(bytes, text.size()), world.answer) << world.name;
    present += world.answer == 1;
  }
  EXPECT_GE(present, 5u);
}

}  // namespace
