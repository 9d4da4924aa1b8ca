#!/usr/bin/env bash
# The key check of the real Velmora.dll under Wine against the Linux build's,
# the 32-bit one or, with WINEARCH=win64, the 64-bit one in a 64-bit prefix,
# on the same worlds: velmora.exe check --log in a prefix started by
# scripts/wine-world.sh, and build/x64's velmora check --log --world on the
# same file. The answer, the status and every debug-output line must agree,
# but for the "[pid-tid] " in front of each line and the line ends: the
# Windows C runtime writes velmora.exe's standard output in text mode, each
# "\n" as "\r\n" (docs/token-server.md, "Wine and Linux").
#   key_check_compare.sh [NAME...]   only the worlds named
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
worlds="$root/tests/windows/worlds"
export WINEARCH="${WINEARCH:-win32}"
export WINEPREFIX="${WINEPREFIX:-$root/build/$WINEARCH/wineprefix-compare}"
wine_run=(bash "$root/tests/windows/wine.sh" "$WINEPREFIX")
bin="$root/build/$WINEARCH/bin"
linux_host="$root/build/x64/bin/velmora"
[ -x "$linux_host" ] || { echo "key_check_compare.sh: $linux_host is missing (build the preset x64 first)" >&2; exit 1; }

# name | world file | what happens at the server before the check ("unplug ID": a Linux client of the
# server unplugs the device, the prefix's devices follow at `token_devices sync`, and the Linux side
# asks the same server, through a world that names it)
cases=(
  "feature reports, two polls before each reply|feature_reports.json|"
  "input and output reports, line protection|input_output_reports.json|"
  "a device of another vendor|foreign_device.json|"
  "a failing select of DF01|failing_select.json|"
  "eight tokens|many_tokens.json|"
  "a CD-ROM token, line protection|protected_cdrom.json|"
  "a disk token of another name|disk_other_name.json|"
  "a token unplugged at the server|two_tokens.json|unplug 0"
)

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
# The Linux host's named mutexes in a machine root of this run's own: no other
# velmora process on the machine may meet its locks and add its lines.
mkdir -m 0700 "$out/machine-root"
export VELMORA_SHM_ROOT="$out/machine-root"
# unplug SOCKET ID: as a client of the server's socket.
unplug() {
  python3 - "$1" "$2" <<'PY'
import socket, struct, sys
connection = socket.socket(socket.AF_UNIX)
connection.connect(sys.argv[1])
replies = connection.makefile("rb")
for kind, body in ((0x01, struct.pack("<HI", 2, 0)), (0x31, struct.pack("<H", int(sys.argv[2])))):
    connection.sendall(struct.pack("<IB", len(body) + 1, kind) + body)
    length = struct.unpack("<I", replies.read(4))[0]
    if replies.read(length)[0] != kind | 0x80:
        sys.exit("the server refused request %#x" % kind)
PY
}

# The host's notices of a long wait (a lock, a silent exchange) depend on
# timing, not on the library: they are left out.
lines() { sed -E 's/^\[[0-9]+-[0-9]+\] //; s/\r$//; /^velmora: waiting since /d' "$1"; }
failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name file action <<<"$entry"
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qxF "$name"; then continue; fi
  world="$worlds/$file"
  if ! bash "$root/scripts/wine-world.sh" start "$world" >"$out/start" 2>&1; then
    echo "FAIL $name: the world does not start"; cat "$out/start"; failed=1; continue
  fi
  linux_world="$world"
  if [ -n "$action" ]; then
    socket="$WINEPREFIX/velmora-world/socket"
    unplug "$socket" "${action#unplug }" && "${wine_run[@]}" "$bin/token_devices.exe" sync ||
      { echo "FAIL $name: $action"; failed=1; }
    linux_world="$out/served.json"
    printf '{"windows": "7", "server": "%s"}\n' "$socket" >"$linux_world"
  fi
  "${wine_run[@]}" "$bin/velmora.exe" check --log >"$out/wine" 2>&1
  wine_status=$?
  "$linux_host" check --log --world "$linux_world" >"$out/linux" 2>&1
  linux_status=$?
  bash "$root/scripts/wine-world.sh" stop >/dev/null 2>&1
  if [ "$wine_status" != "$linux_status" ] || ! diff <(lines "$out/wine") <(lines "$out/linux") >"$out/diff"; then
    echo "FAIL $name: Wine status $wine_status, Linux status $linux_status; < Wine, > Linux:"
    cat "$out/diff"
    failed=1
  else
    echo "ok   $name: $(tail -n 1 "$out/wine") (status $wine_status, $(wc -l <"$out/wine") lines)"
  fi
done
exit "$failed"
