#!/usr/bin/env bash
# The real Velmora.dll's path to a simulated HID token under Wine: builds the
# win32 benchmark (bench/windows) and the x64 token server, starts a world of
# one feature-report token in a prefix of its own (WINEPREFIX, default
# build/win32/wineprefix-bench) and runs bench/windows/hid_path_bench.cpp
# there with the DLL beside it, then the PC/SC figure beside it (natively:
# Wine 8's winscard.dll is a stub). The world (Wine's server, the driver
# host, the relay, the token server) and both benchmarks run on the CPUs of
# VELMORA_BENCH_CPUS (default 0: one core, where a hand-over between the
# processes is a context switch, not the wake-up of an idle CPU). Its status
# is the Wine benchmark's: 1 when a figure is over its budget.
set -uo pipefail
cd "$(dirname "$0")/.."
export WINEPREFIX="${WINEPREFIX:-$PWD/build/win32/wineprefix-bench}"
cpus="${VELMORA_BENCH_CPUS:-0}"
cmake --preset x64 >/dev/null && cmake --build build/x64 --target velmora-tokend >/dev/null || exit 1
cmake --preset win32 -DVELMORA_BUILD_BENCH=ON >/dev/null &&
  cmake --build build/win32 --target hid_path_bench velmora_token_relay velmora_hid_driver velmora_bot_driver >/dev/null || exit 1
# A server left running would keep its CPUs.
bash tests/windows/wine.sh "$WINEPREFIX" shutdown
taskset -c "$cpus" bash scripts/wine-world.sh start tests/windows/worlds/one_token.json >/dev/null || exit 1
echo "on CPUs $cpus"
(cd build/win32/bin && taskset -c "$cpus" bash ../../../tests/windows/wine.sh "$WINEPREFIX" ./hid_path_bench.exe)
status=$?
bash scripts/wine-world.sh stop >/dev/null 2>&1
echo "beside it, the PC/SC stack (SCardTransmit to vpcd's virtual card, on CPUs $cpus):"
VELMORA_BENCH_CPUS="$cpus" bash scripts/bench-pcsc.sh --benchmark_filter='BM_PcscTransmit$' 2>&1 | grep -E "^BM_|ERROR" ||
  echo "bench-wine.sh: no PC/SC figure (scripts/bench-pcsc.sh failed)"
exit "$status"
