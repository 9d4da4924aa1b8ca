#!/usr/bin/env bash
# Both DLLs on one 64-bit machine: build/win32's velmora.exe (the 32-bit
# Velmora.dll, whose registry reads WOW64 redirects to the 32-bit view) and
# build/win64's (the 64-bit one, which asks for the 32-bit view) in one
# 64-bit prefix, with the CSP's key in neither view, in one of them, or in
# both. For every case and version both give the same status and line, and
# the status the case expects.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
export WINEARCH=win64 WINEPREFIX="${WINEPREFIX:-$root/build/win64/wineprefix-views}"
wine_run=(bash "$root/tests/windows/wine.sh" "$WINEPREFIX")
hosts=("$root/build/win32/bin/velmora.exe" "$root/build/win64/bin/velmora.exe")
for host in "${hosts[@]}"; do
  [ -f "$host" ] || { echo "registry_views_compare.sh: $host is missing (build the presets win32 and win64)" >&2; exit 1; }
done
key='HKLM\Software\Microsoft\Cryptography\Defaults\Provider\KDXCSP_52_73_2G'
reg() { "${wine_run[@]}" reg "$@" /f >/dev/null 2>&1; }

trap '"${wine_run[@]}" shutdown' EXIT
"${wine_run[@]}" prepare || { echo "FAIL the prefix cannot be prepared"; exit 1; }

# register VERSION32 VERSION64: the key in each view with that version, or
# none where the version is "-" (reg.exe's /reg:32 and /reg:64 name the view).
register() {
  local view version
  for view in 32 64; do
    [ "$view" = 32 ] && version="$1" || version="$2"
    reg delete "$key" "/reg:$view"
    [ "$version" = - ] && continue
    reg add "$key" /v Signature /t REG_BINARY /d 010203 "/reg:$view" &&
      reg add "$key" /v "Image Path" /d kdxcsp.dll "/reg:$view" &&
      reg add "$key" /v Version /d "$version" "/reg:$view" || return 1
  done
}

# 32-bit view | 64-bit view | version asked | status expected
cases=(
  "-|-|2.1.0.5|0"
  "2.1.0.5|-|2.1.0.4|1"
  "2.1.0.5|-|2.1.0.5|1"
  "2.1.0.5|-|2.1.0.6|0"
  "-|2.1.0.5|2.1.0.5|0"
  "-|2.1.0.5|2.1.0.4|0"
  "2.1.0.5|9.0.0.0|2.1.0.6|0"
  "9.0.0.0|2.1.0.5|2.1.0.6|1"
  "3.0|-|2.1.0.5|2"
  "-|3.0|2.1.0.5|0"
  "2.1.0.5|-|1.2.3|2"
)
failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r in32 in64 version expected <<<"$entry"
  register "$in32" "$in64" || { echo "FAIL regedit for $entry"; failed=1; continue; }
  answers=()
  for host in "${hosts[@]}"; do
    answer="$("${wine_run[@]}" "$host" version "$version" 2>&1 | tr -d '\r')"
    answers+=("status $? $answer")
  done
  name="32-bit view $in32, 64-bit view $in64, version $version"
  if [ "${answers[0]}" != "${answers[1]}" ]; then
    printf 'FAIL %s: 32-bit DLL "%s", 64-bit DLL "%s"\n' "$name" "${answers[0]}" "${answers[1]}"
    failed=1
  elif [ "${answers[0]#status $expected }" = "${answers[0]}" ]; then
    printf 'FAIL %s: both "%s", status %s expected\n' "$name" "${answers[0]}" "$expected"
    failed=1
  else
    printf 'ok   %s: %s\n' "$name" "${answers[0]}"
  fi
done
exit "$failed"
