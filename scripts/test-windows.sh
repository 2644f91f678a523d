#!/usr/bin/env bash
# The Windows leg: vavedad.dll and its test suite cross-built with mingw-w64
# (preset windows) and run by CTest under Wine, headless, in a Wine prefix of
# its own under the build folder. Installs mingw-w64 and Wine if missing.
# Usage: scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh all
jobs=$(nproc)
build=build/windows

echo "=== windows"
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"

export WINEPREFIX="$PWD/$build/wineprefix"
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY

# Wine's server, and the services it starts, inherit the output of whoever
# starts them and keep it open long after: started here with its output
# going nowhere, it serves every test, and it is stopped on every way out so
# that neither CTest nor this script waits on it.
mkdir -p "$WINEPREFIX"
# -w waits until the server has gone, so that nothing started next finds it
# still running.
stop_wine() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
}
trap stop_wine EXIT
wineserver -p </dev/null >/dev/null 2>&1
# The prefix is made, and the services that Wine starts for the first
# program are started, by a first program of our own with its output going
# nowhere; otherwise they would hold the first test's output open. (Run by
# hand without a server, the wrapper does both itself.)
"$build/wine-run" cmd /c exit </dev/null >/dev/null 2>&1

ctest --preset windows -j"$jobs"
