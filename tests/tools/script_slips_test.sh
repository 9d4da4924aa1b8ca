#!/usr/bin/env bash
# The scripts' answers to the mistakes a person makes first: a preset that
# does not exist, a Windows program not built yet, a world file that is not
# there. None of them needs Wine or a build.
#   script_slips_test.sh SOURCE-DIR
set -uo pipefail
source="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

expect() {  # expect NAME STATUS TEXT FILE: the status was STATUS and FILE holds TEXT
  if [ "$2" = 0 ] || ! grep -qF -- "$3" "$4"; then
    echo "FAIL $1 (status $2):"; cat "$4"; failed=1
  fi
}

bash "$source/scripts/build.sh" x86 >"$work/build" 2>&1
expect "build.sh x86 lists the presets" $? '"x64"' "$work/build"

bash "$source/tests/windows/wine.sh" "$work/prefix" "$work/missing/velmora.exe" check >"$work/wine" 2>&1
expect "wine.sh names a program not built" $? "velmora.exe is missing (build the win32 preset first" "$work/wine"

# An older run's log stays out of the answer about a missing world.
mkdir -p "$work/world-prefix/velmora-world"
echo "line of an older run" >"$work/world-prefix/velmora-world/log"
WINEPREFIX="$work/world-prefix" bash "$source/scripts/wine-world.sh" start "$work/none.json" >"$work/world" 2>&1
expect "wine-world.sh start of a missing world" $? "none.json: no such world file" "$work/world"
if grep -q "older run" "$work/world"; then
  echo "FAIL wine-world.sh printed the older run's log"; failed=1
fi
exit "$failed"
