#!/usr/bin/env bash
# Installs, builds and runs every test in every build: 64-bit, 32-bit, with
# the address and undefined-behaviour sanitizers, with the thread sanitizer,
# and the Windows DLLs under Wine (32-bit, then 64-bit in 64-bit prefixes);
# then every fuzz target briefly from its seeds.
# Ends with one summary line per build and one for all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
summary=()
passed_all=0
failed_all=0
status=0
for preset in x64 m32 asan tsan win32 win64; do
  echo "=== build $preset"
  bash scripts/build.sh "$preset"
  echo "=== test $preset"
  if ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$logs/$preset.log"; then :; else status=1; fi
  line="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$logs/$preset.log" | tail -n 1 || true)"
  if [ -z "$line" ]; then
    summary+=("$preset: no test result")
    status=1
    continue
  fi
  total="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")"
  failed="$(sed -E 's/.*, ([0-9]+) tests failed.*/\1/' <<<"$line")"
  passed_all=$((passed_all + total - failed))
  failed_all=$((failed_all + failed))
  summary+=("$preset: $((total - failed)) passed, $failed failed")
done
echo "=== fuzz smoke"
if bash scripts/fuzz-smoke.sh; then
  summary+=("fuzz smoke: every target ran clean")
else
  summary+=("fuzz smoke: FAILED")
  status=1
fi
echo "=== summary"
printf '%s\n' "${summary[@]}"
echo "all: $passed_all passed, $failed_all failed"
exit "$status"
