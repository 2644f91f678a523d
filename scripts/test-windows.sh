#!/usr/bin/env bash
# The Windows legs, each cross-built and run by CTest under Wine, headless, in
# a Wine prefix of its own under its build folder:
#   windows      vavedad.dll and the GoogleTest suite, mingw-w64, x64
#   windows-x86  the same for 32-bit Windows, under 32-bit Wine
#   msvc-x64     vavedad.dll with the Microsoft C++ ABI (clang, lld-link) and
#                the black-box test host, x64
#   msvc-x86     the same for 32-bit Windows, under 32-bit Wine
# Installs what the legs named need if it is missing (mingw-w64, or clang and
# lld for the Microsoft ABI; Wine; the 32-bit Wine, unpacked: see
# scripts/setup-deps.sh).
# Usage: scripts/test-windows.sh [PRESET...]   (default: all four)
# VAVEDAD_JOBS caps the build and test jobs (default: the machine's cores).
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
((${#presets[@]})) || presets=(windows windows-x86 msvc-x64 msvc-x86)
scripts/setup-deps.sh base "${presets[@]}"
jobs=${VAVEDAD_JOBS:-$(nproc)}

export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY

# Wine's server, and the services it starts, inherit the output of whoever
# starts them and keep it open long after: started with its output going
# nowhere, it serves every test of a leg, and it is stopped at the end of the
# leg and on every way out, so that neither CTest nor this script waits on
# it. -w waits until the server has gone, so that nothing started next finds
# it still running.
stop_wine() {
  [[ -n ${WINEPREFIX:-} ]] || return 0
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
}
trap stop_wine EXIT

for preset in "${presets[@]}"; do
  build=build/$preset
  echo "=== $preset"
  start=$SECONDS
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"

  # The prefix (64- or 32-bit, as the wrapper knows), the server and the
  # services that Wine starts for the first program are made by a first
  # program of our own with its output going nowhere; otherwise they would
  # hold the first test's output open. The server then stays until 30 s
  # after its last client, or until stop_wine.
  export WINEPREFIX="$PWD/$build/wineprefix"
  "$build/wine-run" cmd /c exit </dev/null >/dev/null 2>&1

  ctest --preset "$preset" -j"$jobs"
  stop_wine
  echo "=== $preset: $((SECONDS - start)) s"
done
