#!/usr/bin/env bash
# The whole test suite, set-up included:
#   1. the Linux suite, plain (preset default) and under AddressSanitizer +
#      UndefinedBehaviorSanitizer (preset asan), the fuzz corpus replayed,
#      the fault loops and the crash tests among them;
#   2. the concurrency tests under ThreadSanitizer (scripts/test-tsan.sh);
#   3. the Windows suite, cross-built with mingw-w64 and run under Wine
#      (scripts/test-windows.sh);
#   4. each fuzzer for a bounded time (scripts/fuzz.sh, FUZZ_SECONDS each).
# Usage: scripts/test.sh [--quick | --linux]
#   --quick  the plain Linux leg only
#   --linux  the Linux legs only (1, 2 and 4), without mingw-w64 and Wine
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-all}
case $mode in
  all | --quick | --linux) ;;
  *) echo "usage: scripts/test.sh [--quick | --linux]" >&2; exit 2 ;;
esac

if [[ $mode == --quick ]]; then scripts/setup-deps.sh base; else scripts/setup-deps.sh all; fi
jobs=$(nproc)

run_leg() {
  local preset=$1
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs"
}

run_leg default
[[ $mode == --quick ]] && exit 0
run_leg asan
echo "=== tsan"
scripts/test-tsan.sh "$jobs"
if [[ $mode == all ]]; then
  scripts/test-windows.sh
fi
echo "=== fuzz"
scripts/fuzz.sh
echo "=== all legs passed"
