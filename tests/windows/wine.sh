#!/usr/bin/env bash
# Runs the Windows test programs under Wine, in the build's private prefix.
#   wine.sh PREFIX prepare              makes the prefix (once) and starts its server
#   wine.sh PREFIX prepare-drivers      the same for a prefix that installs kernel drivers
#   wine.sh PREFIX shutdown             ends the server and every Wine process of the prefix
#   wine.sh PREFIX PROGRAM [ARG...]     runs PROGRAM there; its output and status are passed on
# A new prefix is of WINEARCH's architecture: win32 (the default) or win64.
# Wine's helper processes inherit the standard handles and outlive a call: all
# that Wine starts writes into files, never into the caller's pipes, or the
# caller (CTest) would wait for them.
set -uo pipefail
prefix="$(realpath -m "$1")"  # Wine takes absolute prefixes only
shift
export WINEPREFIX="$prefix" WINEARCH="${WINEARCH:-win32}" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
log="$prefix.log"
case "${1:-}" in
  prepare)
    mkdir -p "$prefix"
    wineserver -p >>"$log" 2>&1 </dev/null
    wineboot -i >>"$log" 2>&1 </dev/null
    ;;
  prepare-drivers)
    # After wineboot --init, Wine 8's service manager gives up starting a
    # kernel driver's service (SetupDiInstallDevice: error 1053); a plain
    # wineboot makes the prefix as well and leaves the driver host working.
    mkdir -p "$prefix"
    wineserver -p >>"$log" 2>&1 </dev/null
    wineboot >>"$log" 2>&1 </dev/null
    ;;
  shutdown)
    wineserver -k >>"$log" 2>&1 </dev/null
    exit 0
    ;;
  *)
    # Wine would only say c0000135 for a program that is not there.
    if [[ "$1" == *.exe && ! -f "$1" ]]; then
      echo "wine.sh: $1 is missing (build the win32 preset first: bash scripts/build.sh win32)" >&2
      exit 1
    fi
    out="$(mktemp)"
    wine "$@" >"$out" 2>&1 </dev/null
    status=$?
    cat "$out"
    rm -f "$out"
    exit "$status"
    ;;
esac
