#!/usr/bin/env bash
# The concurrency tests under ThreadSanitizer: configures build/tsan (preset
# tsan), builds only the test programs that hold them, and runs the tests
# whose names say they use threads. Any data race fails the run.
# Usage: scripts/test-tsan.sh [build jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}

# The programs with tests of threads, and the tests themselves by name.
targets=(win32_layer_test fault_injector_test save_bmp_test add_pdf_test
         ridariv_test dosu_test concurrency_test)
tests='Concurrent|Thread'

cmake --preset tsan -DVAVEDAD_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build/tsan -j"$jobs" --target "${targets[@]}"
# A race is an error even where the program would go on and pass. Only our
# own, instrumented code is judged: the system's libstdc++, qpdf, libjpeg and
# libpng are not built for ThreadSanitizer, so it cannot see their locks and
# would report their own static set-up. The one suppression is a benign race
# in libstdc++'s inline code (see the file).
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$PWD/tests/hardening/tsan.supp ${TSAN_OPTIONS:-}"
ctest --test-dir build/tsan -R "$tests" -j"$jobs" --output-on-failure --no-tests=error
