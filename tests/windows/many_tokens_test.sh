#!/usr/bin/env bash
# A world of 130 HID tokens under Wine, more than the library's device list
# has room for at the longest names: scripts/wine-world.sh brings it up,
# every token is a HID device of the prefix, and the real Velmora.dll walks
# them all: only the last one carries a name of the family, and
# CheckKeyExist answers 1. The seconds the world took to come up are printed
# (bench figures, not a limit of the test). The prefix is the test's own and
# is thrown away at the end: making it again costs less than removing 130
# devices one by one.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build/win32/wineprefix-many}"
bin="$root/build/win32/bin"
tokens=130
out="$(mktemp -d)"
# The server leaves (status 3) once the prefix's processes, the relay among them, are gone.
discard() {
  local server
  server="$(cat "$WINEPREFIX/velmora-world/pid" 2>/dev/null)"
  bash "$root/tests/windows/wine.sh" "$WINEPREFIX" shutdown
  [ -n "$server" ] && for _ in $(seq 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
  rm -rf "$WINEPREFIX" "$WINEPREFIX.log" "$out"
}
trap discard EXIT

{
  printf '{"windows": "7", "tokens": ['
  for ((i = 1; i < tokens; i++)); do printf '{"transport": "hid", "productId": %d, "name": "ACME_TOKEN"}, ' "$i"; done
  printf '{"transport": "hid", "productId": %d}]}\n' "$tokens"
} >"$out/world.json"

bash "$root/tests/windows/wine.sh" "$WINEPREFIX" prepare-drivers
started=$(date +%s.%N)
bash "$root/scripts/wine-world.sh" start "$out/world.json" >"$out/start" 2>&1 || { cat "$out/start"; exit 1; }
echo "the world came up in $(awk -v from="$started" -v to="$(date +%s.%N)" 'BEGIN { printf "%.1f", to - from }') s: $(cat "$out/start")"
grep -qF "serving $tokens device(s)" "$out/start" || { echo "FAIL not every token is served"; exit 1; }

failed=0
bash "$root/tests/windows/wine.sh" "$WINEPREFIX" "$bin/velmora.exe" devices >"$out/devices"
kept="$(grep -c "kept: the family's vendor ID" "$out/devices")"
[ "$kept" = "$tokens" ] || { echo "FAIL velmora.exe devices keeps $kept devices, not $tokens"; failed=1; }
bash "$root/tests/windows/wine.sh" "$WINEPREFIX" "$bin/velmora.exe" check >"$out/check"
status=$?
if [ "$status" != 0 ]; then
  echo "FAIL velmora.exe check: status $status, $(cat "$out/check")"
  failed=1
else
  echo "ok   $tokens tokens, the last one of the family: $(tr -d '\r' <"$out/check")"
fi
exit "$failed"
