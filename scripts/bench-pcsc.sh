#!/usr/bin/env bash
# The token server and the PC/SC stack side by side in one run: installs
# pcscd, vpcd and the PC/SC client library when they are missing (as root),
# builds the x64 benchmark with them, starts pcscd (vpcd's reader listens on
# loopback) for the run unless one is running, and runs both benchmarks
# pinned to the CPUs of VELMORA_BENCH_CPUS (default 0,1: two cores), with the
# pcscd it starts. Extra arguments go to the benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(pcscd vsmartcard-vpcd libpcsclite-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake --preset x64 >/dev/null
cmake --build build/x64 --target check_key_exist_bench >/dev/null

cpus="${VELMORA_BENCH_CPUS:-0,1}"
started=""
if ! pgrep -x pcscd >/dev/null; then
  taskset -c "$cpus" pcscd --foreground >/dev/null 2>&1 &
  started=$!
  trap 'kill "$started" 2>/dev/null; wait "$started" 2>/dev/null || true' EXIT
  # pcscd loads vpcd's driver, which then listens for the card on 35963
  for _ in $(seq 50); do
    ss -ltn | grep -q ':35963 ' && break
    sleep 0.1
  done
fi
taskset -c "$cpus" build/x64/bin/check_key_exist_bench --benchmark_filter='Server|Pcsc' "$@"
