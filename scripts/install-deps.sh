#!/usr/bin/env bash
# Installs what the builds need on Debian 12, as root. Safe to run again.
set -euo pipefail

packages=(cmake ninja-build g++ g++-multilib clang libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev
          libcli11-dev nlohmann-json3-dev libssl-dev libssl-dev:i386 python3 binutils
          g++-mingw-w64-i686 g++-mingw-w64-x86-64-posix wine wine32:i386 wine64 llvm lld osslsigncode openssl nsis
          python3-jsonschema man-db)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
