#!/usr/bin/env bash
# The whole test suite, set-up included:
#   1. the Linux suite, plain (preset default) and under AddressSanitizer +
#      UndefinedBehaviorSanitizer (preset asan), the fuzz corpus replayed,
#      the fault loops and the crash tests among them;
#   2. the concurrency tests under ThreadSanitizer (scripts/test-tsan.sh);
#   3. the Windows legs under Wine (scripts/test-windows.sh): the suite
#      cross-built with mingw-w64 for x64 and x86, and vavedad.dll with the
#      Microsoft C++ ABI for x64 and x86 with its black-box test host;
#   4. each fuzzer over its committed corpus, then for a fixed number of runs
#      from a fixed seed (scripts/fuzz.sh --ci, FUZZ_RUNS each): the same
#      inputs on every run, so that no random finding decides a change;
#      open-ended fuzzing is scripts/fuzz.sh's default, for before a stop.
# Each leg's time is printed as it ends.
# After the plain leg, all but --quick run the lint leg: clang-tidy and the
# format check (scripts/lint.sh).
# Usage: scripts/test.sh [--quick | --linux]
#   --quick  the plain Linux leg only
#   --linux  the Linux legs only (lint, 1, 2 and 4), without mingw-w64 and Wine
# VAVEDAD_JOBS caps the build and test jobs (default: the machine's cores).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-all}
case $mode in
  all | --quick | --linux) ;;
  *) echo "usage: scripts/test.sh [--quick | --linux]" >&2; exit 2 ;;
esac

# What the legs to run need, and no more: --linux installs no Wine and no
# cross compiler.
case $mode in
  --quick) scripts/setup-deps.sh base ;;
  --linux) scripts/setup-deps.sh linux ;;
  all) scripts/setup-deps.sh all ;;
esac
jobs=${VAVEDAD_JOBS:-$(nproc)}
export VAVEDAD_JOBS=$jobs
# The presets fix no job count: cmake --build and ctest take it from here.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs

# A leg: the preset's workflow (configure, build, test), timed.
run_leg() {
  local preset=$1
  local start=$SECONDS
  echo "=== $preset"
  cmake --workflow --preset "$preset"
  echo "=== $preset: $((SECONDS - start)) s"
}

run_leg default
[[ $mode == --quick ]] && exit 0
echo "=== lint"
start=$SECONDS
scripts/lint.sh
echo "=== lint: $((SECONDS - start)) s"
run_leg asan
echo "=== tsan"
start=$SECONDS
scripts/test-tsan.sh "$jobs"
echo "=== tsan: $((SECONDS - start)) s"
if [[ $mode == all ]]; then
  scripts/test-windows.sh
fi
echo "=== fuzz"
start=$SECONDS
scripts/fuzz.sh --ci
echo "=== fuzz: $((SECONDS - start)) s"
echo "=== all legs passed"
