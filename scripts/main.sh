#!/usr/bin/env bash
# Installs what is missing, builds the 64-bit build and runs the main job on
# the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh x64 >/dev/null
bin=build/x64/bin
for v in 2.1.0.4 2.1.0.5 2.1.0.6 10.0.0.0 1.2.3; do
  echo "\$ velmora version $v --registry examples/csp-installed.reg"
  "$bin/velmora" version "$v" --registry examples/csp-installed.reg || true
done
echo "\$ velmora check --world examples/world.json --log"
"$bin/velmora" check --world examples/world.json --log || true
