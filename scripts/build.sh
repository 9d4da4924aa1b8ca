#!/usr/bin/env bash
# Configures and builds one preset: x64 (default), m32, asan, tsan, win32, win64 or fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-x64}"
# CMake's own output only when it fails: it lists the presets for a wrong name.
if ! configured="$(cmake --preset "$preset" 2>&1)"; then
  echo "$configured" >&2
  exit 1
fi
cmake --build --preset "$preset"
