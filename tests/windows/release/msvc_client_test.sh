#!/usr/bin/env bash
# What an MSVC user links: installs the build's development and runtime
# files, builds tests/windows/release/msvc_client.c with clang-cl against the
# installed velmora.h and Velmora.lib (once with cl's default convention, once
# with /Gz, which makes undeclared functions stdcall on x86) and runs each client
# under Wine beside the installed Velmora.dll.
#   msvc_client_test.sh BUILD_DIR WORK_DIR TARGET DLLTOOL_MACHINE CLANG_CL LLD_LINK LLVM_DLLTOOL WINE_SH PREFIX
set -euo pipefail
build="$1" work="$2" target="$3" machine="$4" clang_cl="$5" lld_link="$6" dlltool="$7" wine_sh="$8" prefix="$9"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"
mkdir -p "$work"
stage="$work/stage"
for component in development runtime; do
  cmake --install "$build" --prefix "$stage" --component "$component" >/dev/null
done
# x64 names carry no stdcall decoration.
sed "$([ "$machine" = i386 ] || echo 's/@[0-9]*$//')" "$here/kernel32.def" >"$work/kernel32.def"
"$dlltool" -k -m "$machine" -d "$work/kernel32.def" -l "$work/kernel32.lib"

expected='KDX_Velmora("2.1.0.6") = 1
KDX_Velmora("1.2.3") = -1
KDX_Velmora(NULL) = -1
CheckKeyExist() = 0'
status=0
for convention in Gd Gz; do
  client="$stage/bin/msvc_client_$convention.exe"
  # Input paths after --: clang-cl reads a leading / as an option.
  "$clang_cl" --target="$target" -nologo -O2 -GS- "-$convention" -clang:-ffreestanding -I "$stage/include" \
              -c "-Fo$work/client_$convention.obj" -- "$here/msvc_client.c"
  "$lld_link" -nologo -entry:ClientMain -subsystem:console -nodefaultlib "-out:$client" \
              "$work/client_$convention.obj" "$stage/lib/Velmora.lib" "$work/kernel32.lib"
  answers="$(cd "$stage/bin" && "$wine_sh" "$prefix" "$client" | tr -d '\r')" || { echo "/$convention client failed"; status=1; }
  if [ "$answers" = "$expected" ]; then
    echo "/$convention: the client linked and answered right"
  else
    printf '/%s: the client answered\n%s\nwhere\n%s\nwas expected\n' "$convention" "$answers" "$expected"
    status=1
  fi
done
exit "$status"
