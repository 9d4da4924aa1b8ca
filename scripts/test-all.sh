#!/usr/bin/env bash
# Installs, builds and runs every test in every build: 64-bit, 32-bit, with
# the address and undefined-behaviour sanitizers, with the thread sanitizer,
# and the Windows DLL under Wine; then every fuzz target briefly from its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"
for preset in x64 m32 asan tsan win32; do
  echo "=== build $preset"
  bash scripts/build.sh "$preset"
  echo "=== test $preset"
  ctest --preset "$preset" -j "$jobs"
done
echo "=== fuzz smoke"
bash scripts/fuzz-smoke.sh
