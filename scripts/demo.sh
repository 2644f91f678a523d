#!/usr/bin/env bash
# The main job: set up, build, and run the demo host, which exports a test
# pattern (or the 24-bit BMP given as the first argument) through vavedad:
# SaveBMP, EncodeJPEG_Main on the BMP it wrote, and AddPDF of two small PDFs.
# Output goes to ./demo-out; the build to build/demo (VAVEDAD_DEMO_BUILD
# names another), so that build/default keeps its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh base
build="${VAVEDAD_DEMO_BUILD:-build/demo}"
cmake --preset default -B "$build" -DVAVEDAD_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target demo_host
mkdir -p demo-out
exec "$build/examples/demo_host" demo-out "$@"
