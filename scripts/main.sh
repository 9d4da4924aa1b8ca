#!/usr/bin/env bash
# Installs what is missing, builds the 64-bit build and runs the main job on
# the bundled example: a line per step, and each command's exit status beside
# its answer.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== installing what is missing"
bash scripts/install-deps.sh
echo "== configuring and building the 64-bit build (build/x64)"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! bash scripts/build.sh x64 >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
echo "== build done ($(grep -c "^\[" "$log" || true) steps run)"
bin=build/x64/bin

# Runs velmora with the arguments, its answer (the last line) followed by
# its exit status.
run() {
  echo "\$ velmora $*"
  local status=0 output
  output="$("$bin/velmora" "$@")" || status=$?
  printf '%s   [exit status %d]\n' "$output" "$status"
}

echo "== the version question against examples/csp-installed.reg (CSP 2.1.0.5)"
for v in 2.1.0.4 2.1.0.5 2.1.0.6 10.0.0.0 1.2.3; do
  run version "$v" --registry examples/csp-installed.reg
done
echo "== the key check on examples/world.json"
run devices --world examples/world.json --examine
run check --world examples/world.json --log
