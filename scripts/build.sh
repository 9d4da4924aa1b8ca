#!/usr/bin/env bash
# Configures and builds one preset: x64 (default), m32, asan, tsan, win32 or win64.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-x64}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
