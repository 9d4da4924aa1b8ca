#!/usr/bin/env bash
# The real Velmora.dll's path to a simulated HID token under Wine: builds the
# win32 benchmark (bench/windows) and the x64 token server, starts a world of
# one feature-report token in a prefix of its own (WINEPREFIX, default
# build/win32/wineprefix-bench) and runs bench/windows/hid_path_bench.cpp
# there, pinned to two cores, with the DLL beside it. Its status is the
# benchmark's: 1 when a figure is over its budget.
set -uo pipefail
cd "$(dirname "$0")/.."
export WINEPREFIX="${WINEPREFIX:-$PWD/build/win32/wineprefix-bench}"
cmake --preset x64 >/dev/null && cmake --build build/x64 --target velmora-tokend >/dev/null || exit 1
cmake --preset win32 -DVELMORA_BUILD_BENCH=ON >/dev/null &&
  cmake --build build/win32 --target hid_path_bench velmora_token_relay velmora_hid_driver velmora_bot_driver >/dev/null || exit 1
bash scripts/wine-world.sh start tests/windows/worlds/one_token.json >/dev/null || exit 1
(cd build/win32/bin && taskset -c 0,1 bash ../../../tests/windows/wine.sh "$WINEPREFIX" ./hid_path_bench.exe)
status=$?
bash scripts/wine-world.sh stop >/dev/null 2>&1
exit "$status"
