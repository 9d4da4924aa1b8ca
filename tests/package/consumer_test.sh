#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds the example consumer
# against it once with find_package(Velmora) and once with pkg-config, and
# once with Velmora's source tree added through add_subdirectory; runs each,
# and the installed host program, against the example registry and world.
#   consumer_test.sh BUILD-DIR SOURCE-DIR
set -euo pipefail
build="$1"
source="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The consumers' named mutexes in a machine root of this run's own.
mkdir -m 0700 "$work/machine-root"
export VELMORA_SHM_ROOT="$work/machine-root"
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

export VELMORA_REGISTRY="$source/examples/csp-installed.reg"
export VELMORA_WORLD="$source/examples/world.json"
expected="$(printf 'KDX_Velmora(2.1.0.6) = 1\nCheckKeyExist() = 1')"

check() {
  local name="$1" program="$2" answer
  answer="$("$program" 2.1.0.6 | tail -n 2)"
  if [ "$answer" != "$expected" ]; then
    echo "$name consumer answered:"
    echo "$answer"
    exit 1
  fi
  echo "$name consumer: ok"
}

# The installed host program finds the library in PREFIX/lib beside its bin.
host_answer="$("$prefix/bin/velmora" version 2.1.0.6 | head -n 1 && "$prefix/bin/velmora" check)"
if [ "$host_answer" != "$(printf 'newer: install or update\ntoken present')" ]; then
  echo "installed velmora answered:"
  echo "$host_answer"
  exit 1
fi
echo "installed velmora: ok"

# For people: the man pages, the completion and the guides in the prefix.
for page in velmora velmora-tokend; do
  if ! man -M "$prefix/share/man" "$page" 2>&1 | grep -q '^NAME'; then
    echo "man $page does not work in the prefix"
    exit 1
  fi
done
for file in share/bash-completion/completions/velmora share/doc/velmora/README.md share/doc/velmora/LICENSE \
    share/doc/velmora/json.md share/doc/velmora/velmora-json.schema.json; do
  [ -f "$prefix/$file" ] || { echo "$file is not installed"; exit 1; }
done
echo "man pages, completion and guides: ok"

cmake -S "$source/examples/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_RPATH="$prefix/lib" >"$work/configure.log"
cmake --build "$work/cmake-build" >"$work/build.log"
check find_package "$work/cmake-build/consumer"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046
cc -o "$work/pkg-consumer" "$source/examples/consumer/consumer.c" $(pkg-config --cflags --libs velmora) \
  -Wl,-rpath,"$prefix/lib"
check pkg-config "$work/pkg-consumer"

cmake -S "$source/examples/consumer" -B "$work/subdirectory-build" -DVELMORA_SOURCE_DIR="$source" \
  >"$work/subdirectory-configure.log"
cmake --build "$work/subdirectory-build" -j "$(nproc)" >"$work/subdirectory-build.log"
check add_subdirectory "$work/subdirectory-build/consumer"
