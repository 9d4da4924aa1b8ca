#!/usr/bin/env bash
# Builds the Windows release and writes dist/velmora-VERSION-windows.zip:
#   x86/      the 32-bit build (preset win32), x64/ the 64-bit one (preset win64), each with
#     bin/      Velmora.dll, velmora.exe and the sample plug-in TSP_sim.dll
#     include/  velmora.h, tsp_plugin.h, version.h
#     lib/      Velmora.lib (MSVC), libVelmora.dll.a (MinGW), Velmora.def, CMake and pkg-config files
#     debug/    the binaries' debug files (.gnu_debuglink names them)
#   docs/, LICENSE, SHA256SUMS
# With VELMORA_SIGN_CERT and VELMORA_SIGN_KEY set (see scripts/sign-windows.sh)
# Velmora.dll and velmora.exe of both are signed and verified before the sums
# are taken; with neither set the release is unsigned, and says so.
set -euo pipefail
cd "$(dirname "$0")/.."

signed=no
if [ -n "${VELMORA_SIGN_CERT:-}${VELMORA_SIGN_KEY:-}" ]; then
  bash scripts/sign-windows.sh check
  signed=yes
fi

bash scripts/install-deps.sh
for preset in win32 win64; do
  echo "== building the $preset preset"
  bash scripts/build.sh "$preset" >/dev/null
done
version="$(sed -n 's/^#define VELMORA_VERSION_STRING "\(.*\)"$/\1/p' build/win32/generated/velmora/version.h)"
name="velmora-$version-windows"
stage="dist/$name"
rm -rf "$stage" "dist/$name.zip"
cmake --install build/win32 --prefix "$stage/x86" >/dev/null
cmake --install build/win64 --prefix "$stage/x64" >/dev/null
# The licence and the guides are the same for both: once, at the top.
mv "$stage/x86/LICENSE" "$stage/x86/docs" "$stage/"
rm -r "$stage/x64/LICENSE" "$stage/x64/docs"

if [ "$signed" = yes ]; then
  echo "== signing"
  for arch in x86 x64; do
    bash scripts/sign-windows.sh sign "$stage/$arch/bin/Velmora.dll" "$stage/$arch/bin/velmora.exe"
  done
else
  echo "== not signed: VELMORA_SIGN_CERT and VELMORA_SIGN_KEY are not set"
fi

(cd "$stage" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)
(cd dist && find "$name" -type f | LC_ALL=C sort >"$name.files" &&
 cmake -E tar cf "$name.zip" --format=zip --mtime="2000-01-01 00:00:00 UTC" --files-from="$name.files" && rm "$name.files")
echo "== dist/$name.zip ($(stat -c %s "dist/$name.zip") bytes, signed: $signed)"
