#include "common/log.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/log_format.h"
#include "common/log_prefix.h"
#include "win32/kernel32.h"

namespace {

constexpr int kLineSize = 10240;
static_assert(kLogPrefixRoom < kLineSize);
constexpr char kIndent[] = "      ";
constexpr int kIndentLength = sizeof(kIndent) - 1;

enum class Policy { kWholeTextOnly, kAlways };

// Expands format into out as vsnprintf does, with room characters at most
// before the terminator. A format without a conversion is its own text and is
// copied without printf, whose set-up costs more than the copy: most lines
// are fixed texts; the conversions of the others are mostly expanded here too.
int WriteText(char* out, int room, const char* format, va_list args) {
  if (std::strchr(format, '%') != nullptr) {
    int length = 0;
    if (FormatCommonConversions(out, static_cast<size_t>(room), format, args, &length)) return length;
    return std::vsnprintf(out, static_cast<size_t>(room) + 1, format, args);
  }
  const size_t length = std::strlen(format);
  const size_t copied = std::min(length, static_cast<size_t>(room));
  std::memcpy(out, format, copied);
  out[copied] = '\0';
  return length > INT_MAX ? -1 : static_cast<int>(length);
}

void WriteLine(Policy policy, int32_t level, const char* format, va_list args) {
  // Not zero-filled: every byte up to the terminator is written below.
  char line[kLineSize];
  // Written anew for every line: a per-thread copy would live in thread-local
  // data, which the runtimes give a thread from the heap on first use.
  const DWORD threadId = GetCurrentThreadId();
  const DWORD processId = GetCurrentProcessId();
  int used = WriteLogPrefix(line, static_cast<int32_t>(processId), static_cast<long>(threadId));
  for (int32_t i = 0; i < level; ++i) {
    std::memcpy(line + used, kIndent, kIndentLength);
    used += kIndentLength;
    if (used > kLineSize - 2 - kIndentLength) break;  // a huge level cannot push past the line
  }
  // The room leaves space for the line feed and the terminator behind it.
  const int room = kLineSize - used - 2;
  line[used] = '\0';
  line[kLineSize - 2] = '\0';  // ends a text that vsnprintf gave up on midway
  int written = format == nullptr ? -1 : WriteText(line + used, room, format, args);
  const bool fits = written >= 0 && written <= room;
  if (policy == Policy::kWholeTextOnly && (!fits || written == 0)) return;
  if (!fits) written = static_cast<int>(std::strlen(line + used));
  line[used + written] = '\n';
  line[used + written + 1] = '\0';
  OutputDebugStringA(line);
}

}  // namespace

void DebugLog(int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(Policy::kWholeTextOnly, level, format, args);
  va_end(args);
}

void DebugLogAlways(int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(Policy::kAlways, level, format, args);
  va_end(args);
}
