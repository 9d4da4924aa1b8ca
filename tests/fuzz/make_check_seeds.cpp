// Writes the seeds of the end-to-end fuzz target into a folder (normally
// fuzz/corpus/check_key_exist): the recorded answers of each seed world.
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz/check_seed_worlds.h"
#include "standin/clock.h"
#include "velmora/velmora.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_check_seeds FOLDER\n");
    return 64;
  }
  standin::VirtualClock clock;
  int failed = 0;
  for (const fuzz::SeedWorld& world : fuzz::CheckSeedWorlds()) {
    int32_t answer = -1;
    const std::vector<uint8_t> input = fuzz::RecordCheck(world.tokens, [] { return CheckKeyExist(); }, answer);
    std::ofstream(std::string(argv[1]) + "/" + world.name, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    std::printf("%s: %zu bytes, CheckKeyExist %d\n", world.name.c_str(), input.size(), answer);
    if (answer != world.answer) failed = 1;
  }
  return failed;
}
