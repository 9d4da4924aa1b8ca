#!/usr/bin/env bash
# The example installer (examples/installer) under Wine: built with makensis
# around build/win32's Velmora.dll, run silently in one prefix with and
# without the CSP registration of examples/csp-installed.reg and with and
# without a simulated token (scripts/wine-world.sh), and once over a CSP
# version that cannot be compared. Each run's decision file, exit code and
# installed files must be what the case expects.
#   installer_test.sh FILE_VERSION   the version that Velmora.dll's resource carries
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build/win32/wineprefix-installer}" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
file_version="${1:?usage: installer_test.sh FILE_VERSION}"
wine_run=(bash "$root/tests/windows/wine.sh" "$WINEPREFIX")
csp_key='HKLM\Software\Microsoft\Cryptography\Defaults\Provider\KDXCSP_52_73_2G'
command -v makensis >/dev/null || { echo "installer_test.sh: makensis is missing (scripts/install-deps.sh)" >&2; exit 1; }

# The installer lies in a folder of its own: no TSP_*.dll plug-in beside it.
work="$WINEPREFIX-work"
rm -rf "$work" && mkdir -p "$work"
setup="$work/velmora-setup.exe"
makensis -V2 -WX -DVELMORA_DLL="$root/build/win32/bin/Velmora.dll" -DOUTFILE="$setup" \
  "$root/examples/installer/velmora-installer.nsi" || { echo "FAIL makensis"; exit 1; }

failed=0
token=off
stop_world() { [ "$token" = on ] && bash "$root/scripts/wine-world.sh" stop >/dev/null 2>&1; token=off; }
trap 'stop_world; "${wine_run[@]}" shutdown' EXIT

set_token() {
  [ "$1" = "$token" ] && return 0
  if [ "$1" = on ]; then
    bash "$root/scripts/wine-world.sh" start "$root/tests/windows/worlds/one_token.json" >/dev/null && token=on
  else
    stop_world
  fi
}

windows_path() { echo "Z:${1//\//\\}"; }

# Imports the CSP registration ("on"), the same with a version of two numbers
# ("unusable"), or deletes it ("off"); then checks that it is or is not there.
set_csp() {
  if [ "$1" != off ]; then
    "${wine_run[@]}" regedit /S "$(windows_path "$root/examples/csp-installed.reg")" >/dev/null
    if [ "$1" = unusable ]; then
      "${wine_run[@]}" reg add "$csp_key" /v Version /d 3.0 /f >/dev/null 2>&1 || return 1
    fi
    "${wine_run[@]}" reg query "$csp_key" /v Version >/dev/null 2>&1
  else
    "${wine_run[@]}" reg delete "$csp_key" /f >/dev/null 2>&1
    ! "${wine_run[@]}" reg query "$csp_key" >/dev/null 2>&1
  fi
}

newer="refused: KDXCSP_52_73_2G of version 2.1.0.4 or newer is installed already. Setup leaves it in place."
unusable="refused: The version of the installed KDXCSP_52_73_2G cannot be compared with version 2.1.0.4."
unusable+=" Setup leaves the installed CSP in place."
no_token="refused: No token is plugged in. Plug in your token and start setup again."
# token | CSP | KDX_Velmora's answer | CheckKeyExist's answer | decision (ordered so that the world starts once)
cases=(
  "on|off|1|1|installed"
  "on|on|0|1|$newer"
  "off|on|0|0|$newer"
  "off|unusable|-1|0|$unusable"
  "off|off|1|0|$no_token"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r want_token want_csp csp_answer key_answer decision <<<"$entry"
  name="token $want_token, CSP $want_csp"
  set_token "$want_token" || { echo "FAIL $name: the token world does not start"; failed=1; continue; }
  set_csp "$want_csp" || { echo "FAIL $name: the CSP registration cannot be set"; failed=1; continue; }
  case_dir="$work/token-$want_token-csp-$want_csp"
  mkdir -p "$case_dir"
  "${wine_run[@]}" "$setup" /S "/DECISION=$(windows_path "$case_dir/decision.txt")" \
    "/D=$(windows_path "$case_dir/installed")" >"$case_dir/output"
  status=$?
  expected="$(printf 'Velmora.dll %s\r\nKDX_Velmora 2.1.0.4 = %s\r\nCheckKeyExist = %s\r\n%s\r\n' \
    "$file_version" "$csp_answer" "$key_answer" "$decision")"
  actual="$(cat "$case_dir/decision.txt" 2>/dev/null)"
  installed=no
  [ -f "$case_dir/installed/Velmora.dll" ] && installed=yes
  want_installed=no want_status=2
  [ "$decision" = installed ] && want_installed=yes want_status=0
  if [ "$status" != "$want_status" ] || [ "$actual" != "$expected" ] || [ "$installed" != "$want_installed" ]; then
    echo "FAIL $name: exit code $status (expected $want_status), Velmora.dll installed: $installed" \
      "(expected $want_installed); the decision file:"
    echo "${actual:-(none)}"
    echo "expected:"
    echo "$expected"
    cat "$case_dir/output"
    failed=1
  else
    echo "ok   $name: ${decision%%:*} (exit code $status)"
  fi
done
exit "$failed"
