#!/usr/bin/env bash
# The main job: set up, build, and run the demo host, which exports a test
# pattern (or the 24-bit BMP given as the first argument) through vavedad.
# Output goes to ./demo-out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh base
cmake --preset default -DVAVEDAD_BUILD_TESTS=OFF >/dev/null
cmake --build --preset default -j"$(nproc)" --target demo_host
mkdir -p demo-out
exec build/default/examples/demo_host demo-out "$@"
