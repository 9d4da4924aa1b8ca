// A host of libVelmora.so for the load and kill tests. It loads the library
// as an installer does (dlopen) and asks CheckKeyExist over and over in the
// world that VELMORA_WORLD names, where a token of the family is present.
//
//   reliability_host LIBRARY load THREADS SECONDS
//     THREADS threads ask until SECONDS have passed; prints
//     "calls N wrong W" and exits 0 when every answer was 1.
//   reliability_host LIBRARY die LINE
//     asks until the library writes its debug-output line number LINE (from
//     1), where the process kills itself: at a point inside a transaction,
//     or between two. Exits 3 at a wrong answer before that.
// A process that hangs (a lock never given back) ends by SIGALRM a minute
// after its time, so that the test fails instead of waiting for ever.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "standin/debug_output.h"

namespace {

using CheckKeyExistFunction = int32_t (*)();

constexpr int kExitWrong = 3;
constexpr unsigned kHangSeconds = 60;
constexpr int kExitUsage = 64;

int Load(CheckKeyExistFunction check, int threads, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::atomic<long> calls{0}, wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      do {
        if (check() != 1) ++wrong;
        ++calls;
      } while (std::chrono::steady_clock::now() < end);
    });
  for (auto& worker : workers) worker.join();
  std::printf("calls %ld wrong %ld\n", calls.load(), wrong.load());
  return wrong == 0 ? 0 : kExitWrong;
}

int Die(CheckKeyExistFunction check, long line) {
  static std::atomic<long> remaining;
  remaining = line;
  standin::AddDebugListener([](std::string_view) {
    if (--remaining == 0) kill(getpid(), SIGKILL);
  });
  for (;;) {
    if (check() != 1) {
      std::printf("wrong answer\n");
      return kExitWrong;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return kExitUsage;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return kExitUsage;
  }
  const auto check = reinterpret_cast<CheckKeyExistFunction>(dlsym(library, "CheckKeyExist"));
  if (check == nullptr) return kExitUsage;
  const std::string mode = argv[2];
  if (mode == "load" && argc == 5) {
    alarm(kHangSeconds + static_cast<unsigned>(std::atof(argv[4])));
    return Load(check, std::atoi(argv[3]), std::atof(argv[4]));
  }
  if (mode == "die" && argc == 4) {
    alarm(kHangSeconds);
    return Die(check, std::atol(argv[3]));
  }
  return kExitUsage;
}
