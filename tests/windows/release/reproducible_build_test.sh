#!/usr/bin/env bash
# Builds Velmora.dll twice from this tree, in two folders of other names and
# depths, and compares the bytes of the DLLs and of their debug files.
#   reproducible_build_test.sh SOURCE_DIR WORK_DIR TOOLCHAIN_FILE
set -euo pipefail
source_dir="$1" work="$2" toolchain="$3"
rm -rf "$work"
mkdir -p "$work/another"
builds=("$work/a" "$work/another/build-folder")
for dir in "${builds[@]}"; do
  cmake -S "$source_dir" -B "$dir" -G Ninja --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF >"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
  cmake --build "$dir" --target Velmora >>"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
done
status=0
for file in Velmora.dll Velmora.dll.debug; do
  if cmp "${builds[0]}/bin/$file" "${builds[1]}/bin/$file"; then
    echo "same bytes: $file ($(stat -c %s "${builds[0]}/bin/$file") bytes)"
  else
    echo "differ: $file"
    status=1
  fi
done
[ "$status" -ne 0 ] || rm -rf "$work"
exit "$status"
