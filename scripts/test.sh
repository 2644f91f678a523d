#!/usr/bin/env bash
# The whole test suite: set up, then build and run the Linux suite plain and
# under AddressSanitizer + UndefinedBehaviorSanitizer.
# Usage: scripts/test.sh [--quick]   (--quick: the plain Linux leg only)
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[[ "${1:-}" == --quick ]] && quick=1

scripts/setup-deps.sh base
jobs=$(nproc)

run_leg() {
  local preset=$1
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs"
}

run_leg default
if ((quick)); then exit 0; fi
run_leg asan
