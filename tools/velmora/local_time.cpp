/*
 * Formats a time point as local hours, minutes and seconds, with milliseconds on request.
 */
#include "local_time.h"

#include <cstdio>
#include <ctime>

std::string TimeOfDay(std::chrono::system_clock::time_point when, bool milliseconds) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char text[32];
  const size_t length = std::strftime(text, sizeof text, "%H:%M:%S", &local);
  if (milliseconds) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    // strftime returned 8, so the fraction is written over its terminating zero: 12:34:56 becomes
    // 12:34:56.789.
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(millis));
  }
  return text;
}
