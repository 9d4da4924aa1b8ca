// A client process of the token server for the tests, on the world named by
// VELMORA_WORLD:
//   lock_client check N   runs CheckKeyExist N times; exit 0 when each found a token
//   lock_client hold      begins a transaction on the first device, selects
//                         DF01, writes "held" on stdout and waits to be killed
//   lock_client rounds N T FILE
//                         T threads run CheckKeyExist N times each, and FILE
//                         gets each round: "round T R answer A", its debug
//                         lines without their "[pid-tid] ", an empty line
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/Velmora/dbm.h"
#include "middleware/DTM/dtm.h"
#include "standin/debug_output.h"
#include "velmora/velmora.h"

namespace {

thread_local std::string* t_roundLines = nullptr;  // the running round's lines on this thread

int Rounds(int rounds, int threads, const char* file) {
  const int listener = standin::AddDebugListener([](std::string_view text) {
    if (t_roundLines == nullptr) return;
    const size_t prefixEnd = text.find("] ");
    t_roundLines->append(prefixEnd == std::string_view::npos ? text : text.substr(prefixEnd + 2));
  });
  std::mutex lock;
  std::ostringstream out;
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        std::string lines;
        t_roundLines = &lines;
        const int answer = CheckKeyExist();
        t_roundLines = nullptr;
        const std::lock_guard<std::mutex> guard(lock);
        out << "round " << t << ' ' << r << " answer " << answer << '\n' << lines << '\n';
      }
    });
  for (std::thread& thread : running) thread.join();
  standin::RemoveDebugListener(listener);
  std::ofstream(file) << out.str();
  return 0;
}

int Hold() {
  static char names[33020];
  if (DTM_EnumDevices(names, sizeof names) <= 0) return 2;
  TDevice* device = DTM_OpenDevice(names);
  if (device == nullptr || DTM_BeginTransaction(device, 0) == nullptr) return 3;
  uint8_t reply[kDbmMaxReplyDataBytes];
  int32_t length = 0;
  if (DBM_SelectDF(device, 0xDF01, reply, &length) != 0) return 4;
  std::puts("held");
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  alarm(30);  // a client stuck on a lock ends, and its test fails instead of hanging
  if (argc == 2 && std::strcmp(argv[1], "hold") == 0) return Hold();
  if (argc == 5 && std::strcmp(argv[1], "rounds") == 0) return Rounds(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  if (argc != 3 || std::strcmp(argv[1], "check") != 0) return 64;
  for (int i = std::atoi(argv[2]); i > 0; --i)
    if (CheckKeyExist() != 1) return 1;
  return 0;
}
