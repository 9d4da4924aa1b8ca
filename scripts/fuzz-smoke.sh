#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a bounded number of
# runs (FUZZ_RUNS, default 200000; at most FUZZ_SECONDS each, default 10),
# starting from its seeds in fuzz/corpus/<name>/ and with fuzz/<name>.dict.
# A target that does not end within a minute beyond its time has hung.
# Inputs that crash a target are kept in build/fuzz/artifacts/. A longer run
# of one target: FUZZ_SECONDS=1800 FUZZ_RUNS=-1 FUZZ_ONLY=check_key_exist.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${FUZZ_RUNS:-200000}"
seconds="${FUZZ_SECONDS:-10}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-$(nproc)}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
failed=0
for target in build/fuzz/bin/fuzz_*; do
  name="$(basename "$target")"
  name="${name#fuzz_}"
  if [ -n "${FUZZ_ONLY:-}" ] && [ "$name" != "$FUZZ_ONLY" ]; then continue; fi
  corpus="$work/$name"
  mkdir -p "$corpus"
  if [ -d "fuzz/corpus/$name" ]; then cp fuzz/corpus/"$name"/* "$corpus"/; fi
  args=(-runs="$runs" -max_total_time="$seconds" -artifact_prefix="$artifacts/$name-")
  if [ -f "fuzz/$name.dict" ]; then args+=(-dict="fuzz/$name.dict"); fi
  # Device locks of the run's own, and no debug output.
  mkdir -m 0700 "$work/$name-root"
  if VELMORA_SHM_ROOT="$work/$name-root" VELMORA_DEBUG_OUTPUT= timeout "$((seconds + 60))" \
      "$target" "${args[@]}" "$corpus" >"$work/$name.log" 2>&1; then
    echo "fuzz $name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$work/$name.log")"
  else
    echo "fuzz $name: FAILED"
    tail -n 40 "$work/$name.log"
    failed=1
  fi
done
exit "$failed"
