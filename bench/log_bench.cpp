// One debug line with no listener and no sink, as in a process without a
// debugger: the prefix, the indentation and the text are built all the same.
#include <benchmark/benchmark.h>

#include "common/log.h"

namespace {

void BM_DebugLogFixedText(benchmark::State& state) {
  for (auto _ : state) DebugLog(1, "BeginTransaction In");
}

void BM_DebugLogConversions(benchmark::State& state) {
  int count = 1000;
  for (auto _ : state) DebugLog(2, "BeginTransaction err,%s,%d,ulRet=0x%x", "middleware/DTM/DTM", 295, count++);
}

BENCHMARK(BM_DebugLogFixedText);
BENCHMARK(BM_DebugLogConversions);

}  // namespace
