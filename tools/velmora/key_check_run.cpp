#include "key_check_run.h"

#include <iostream>
#include <mutex>

#include "debug_capture.h"
#include "library.h"
#include "lock_wait_notice.h"
#include "velmora/velmora.h"

KeyCheckRun RunKeyCheck(const std::vector<std::string>& paths, const std::function<void(std::string_view)>& echo) {
  KeyCheckRun run;
  CheckLineReader reader;
  std::mutex lock;
  LockWaitWatch watch(paths, [](const std::string& line) { std::cerr << line << std::endl; });
  {
    // The lines of the run, the library's loading and unloading included,
    // are all in before the answer: the capture ends first.
    DebugOutputCapture capture([&](std::string_view text) {
      std::lock_guard<std::mutex> guard(lock);
      run.lines.emplace_back(text);
      reader.Feed(text);
      watch.Seen(reader);
      if (echo) echo(text);
    });
    run.captureError = capture.error();
    const auto library = VelmoraLibrary::Load(run.error);
    auto* check = library == nullptr ? nullptr : library->Export<decltype(CheckKeyExist)>("CheckKeyExist", run.error);
    if (check != nullptr) run.answer = check() == 1 ? 1 : 0;
  }
  run.examinations = reader.Examinations();
  return run;
}
