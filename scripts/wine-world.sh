#!/usr/bin/env bash
# A Wine prefix whose Windows processes see the tokens of a world file.
#   wine-world.sh start WORLD.json   prepares the prefix (as tests/windows/wine.sh prepare-drivers does),
#                                    starts velmora-tokend on the world with the relay, and waits until
#                                    the token devices are there (the relay installs the drivers from
#                                    build/ARCH/bin as it adds them)
#   wine-world.sh stop               ends the relay, the server and the prefix's wineserver; the devices go
# ARCH is WINEARCH: win32 (default) or win64, a 64-bit prefix with the 64-bit drivers and programs. The
# prefix is WINEPREFIX (default: build/ARCH/wineprefix-world). The programs come from build/ARCH/bin and
# build/x64/bin (velmora-tokend). The server's socket, its pid and the log (the server's and the
# relay's lines) are in PREFIX/velmora-world, a folder of mode 0700. Status 1 when a step fails, with the
# log's end on stderr.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
arch="${WINEARCH:-win32}"
prefix="$(realpath -m "${WINEPREFIX:-$root/build/$arch/wineprefix-world}")"
export WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
state="$prefix/velmora-world"
log="$state/log"
bin="$root/build/$arch/bin"
tokend="$root/build/x64/bin/velmora-tokend"
start_seconds="${VELMORA_WORLD_START_SECONDS:-120}"

# The log's end only once this run has begun it: an older run's is no news.
log_begun=0

fail() {
  echo "wine-world.sh: $1" >&2
  [ "$log_begun" = 1 ] && tail -n 20 "$log" >&2
  exit 1
}

running() { [ -f "$state/pid" ] && kill -0 "$(cat "$state/pid")" 2>/dev/null; }

start() {
  local world
  world="$(realpath -e "$1" 2>/dev/null)" || fail "$1: no such world file"
  for program in "$bin/velmora_token_relay.exe" "$bin/velmora_hid.sys" "$bin/velmora_hid.inf" "$bin/velmora_bot.sys" \
                 "$bin/velmora_bot.inf" "$tokend"; do
    [ -f "$program" ] || fail "$program is missing (build the presets $arch and x64)"
  done
  running && fail "a world is running in $prefix already (stop it first)"
  # The server of the prefix (and its services) come up before the relay, so
  # that no long-lived Wine process inherits the relay's socket pair.
  bash "$root/tests/windows/wine.sh" "$prefix" prepare-drivers || fail "the prefix cannot be prepared"
  mkdir -p "$state" && chmod 700 "$state"
  : >"$log"
  log_begun=1
  "$tokend" --world "$world" --socket "$state/socket" -- wine "$bin/velmora_token_relay.exe" >>"$log" 2>&1 </dev/null &
  echo $! >"$state/pid"
  local waited=0
  until grep -q "^velmora_token_relay: serving" "$log"; do
    running || fail "the server or the relay ended"
    [ "$waited" -ge $((start_seconds * 10)) ] && fail "the relay is not serving after $start_seconds s"
    sleep 0.1
    waited=$((waited + 1))
  done
  grep "^velmora_token_relay: serving" "$log"
}

stop() {
  if running; then
    local pid waited=0
    pid="$(cat "$state/pid")"
    kill -TERM "$pid"
    while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 600 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
  fi
  # A relay that did not end on its own left its devices behind.
  if [ -f "$log" ] && ! grep -q "^velmora_token_relay: the token server is gone" "$log"; then
    bash "$root/tests/windows/wine.sh" "$prefix" "$bin/token_devices.exe" clear >/dev/null
  fi
  rm -f "$state/pid"
  bash "$root/tests/windows/wine.sh" "$prefix" shutdown
}

case "${1:-}" in
  start)
    [ $# -eq 2 ] || fail "usage: wine-world.sh start WORLD.json"
    start "$2"
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: wine-world.sh start WORLD.json | stop" >&2
    exit 64
    ;;
esac
