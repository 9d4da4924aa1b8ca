#include "log_echo.h"

#include <chrono>
#include <cstdio>
#include <iostream>

#include "failure_report.h"
#include "local_time.h"
#include "text_encoding.h"

std::string TimeStamp() { return TimeOfDay(std::chrono::system_clock::now(), true) + " "; }

std::function<void(std::string_view)> MakeLogEcho(bool timestamps) {
  const bool terminal = IsTerminal(stdout);
  return [timestamps, terminal](std::string_view text) {
    if (timestamps) std::cout << TimeStamp();
    if (terminal) std::cout << GbkToUtf8(text);
    else std::cout << text;
    FlushOutput(std::cout);
  };
}
