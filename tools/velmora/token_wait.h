// check --wait: the key check again each time the kept devices change, until
// a token matches, the time is up or a signal asks to stop. The library
// tells of no arrival, so the device list is polled.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "key_check_run.h"

struct TokenWaitResult {
  KeyCheckRun run;  // the last key check
  int stopSignal = 0;
};

// check runs one key check on the kept paths it gets. With a limit of 0 it
// runs once. say gets the line of what is waited for, at most once a second.
TokenWaitResult WaitForToken(std::chrono::milliseconds limit,
                             const std::function<KeyCheckRun(const std::vector<std::string>&)>& check,
                             const std::function<void(const std::string&)>& say);
