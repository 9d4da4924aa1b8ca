#!/usr/bin/env bash
# The relay's channel ending under Wine, with a Windows program that holds a
# token device open: the server stopped (the relay leaves and takes its
# devices), and the relay killed (the server notices and leaves with status
# 3). Either way the program's next report call fails with a device error
# instead of waiting, and wine-world.sh stop leaves no device behind.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
export WINEARCH="${WINEARCH:-win32}"
export WINEPREFIX="${WINEPREFIX:-$root/build/$WINEARCH/wineprefix-channel}" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
bin="$root/build/$WINEARCH/bin"
state="$WINEPREFIX/velmora-world"
world="$root/tests/windows/worlds/one_token.json"
failed=0

fail() {
  echo "FAIL $1"
  tail -n 20 "$state/log"
  failed=1
}

# Waits (bounded) for process pid to leave.
await_exit() {
  for _ in $(seq 600); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

# probe NAME WHAT: WHAT ends the server or the relay while the probe holds the device.
probe() {
  local name="$1" what="$2" line server
  bash "$root/scripts/wine-world.sh" start "$world" >/dev/null || { fail "$name: the world does not start"; return; }
  server="$(cat "$state/pid")"
  coproc PROBE { wine "$bin/channel_probe.exe" 2>/dev/null; }
  if ! read -r -t 60 line <&"${PROBE[0]}" || [ "${line%$'\r'}" != "ready" ]; then
    fail "$name: the probe is not ready (${line:-nothing})"
  else
    "$what" "$server"
    await_exit "$server" || fail "$name: the server does not leave"
    echo go >&"${PROBE[1]}"
    if read -r -t 60 line <&"${PROBE[0]}" && [[ "$line" == "device error "* ]]; then
      echo "ok   $name: ${line%$'\r'}"
    else
      fail "$name: the probe's second exchange: ${line:-no answer within 60 s}"
    fi
  fi
  exec {PROBE[1]}>&- 2>/dev/null
  wait "$PROBE_PID" 2>/dev/null
  local expected="$3"
  grep -q "$expected" "$state/log" || fail "$name: the log has no \"$expected\""
  bash "$root/scripts/wine-world.sh" stop >/dev/null 2>&1
}

stop_server() { kill -TERM "$1"; }
kill_relay() { kill -KILL "$(pgrep -P "$1")"; }

probe "the server stopped" stop_server "^velmora_token_relay: the token server is gone"
probe "the relay killed" kill_relay "^velmora-tokend: the relay left (status"

# No device stays behind in the prefix.
bash "$root/tests/windows/wine.sh" "$WINEPREFIX" prepare-drivers
left="$(bash "$root/tests/windows/wine.sh" "$WINEPREFIX" "$bin/channel_probe.exe" </dev/null)"
[ "${left%$'\r'}" = "no token device" ] || fail "devices left behind: $left"
bash "$root/tests/windows/wine.sh" "$WINEPREFIX" shutdown
exit "$failed"
