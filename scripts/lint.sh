#!/usr/bin/env bash
# The lint leg: clang-tidy 14 (the checks in .clang-tidy) on every source the
# Linux build compiles, benchmarks included, and scripts/format.sh --check on
# every tracked source. Any finding fails it.
# Usage: scripts/lint.sh
# VAVEDAD_JOBS caps the clang-tidy processes (default: the machine's cores).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh base lint
jobs=${VAVEDAD_JOBS:-$(nproc)}

# The compile commands of the default build with the benchmarks; configuring
# is enough, since the headers it copies into the build are copied then.
mkdir -p build
cmake --preset lint >build/lint.configure.log 2>&1 || {
  cat build/lint.configure.log >&2
  exit 1
}
# CMake writes each source's absolute path on a line of its own.
mapfile -t sources < <(sed -n "s|^  \"file\": \"$PWD/\(.*\)\",\?\$|\1|p" \
  build/lint/compile_commands.json | sort -u)

# One clang-tidy per source, side by side; each one's findings go to a file
# of their own, printed whole and in order once all have run.
logs=build/lint/tidy
rm -rf "$logs"
mkdir -p "$logs"
echo "clang-tidy: ${#sources[@]} sources, $jobs at a time"
# With every warning an error, clang-tidy fails a source with any finding.
printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -I{} sh -c '
  log="$2/$(echo "$1" | sed "s|/|__|g").log"
  clang-tidy-14 -p build/lint --quiet --warnings-as-errors="*" "$1" >"$log" 2>&1 ||
    echo "clang-tidy-14 failed on $1 (exit status $?)" >>"$log"' sh {} "$logs" || true
failed=0
for file in "${sources[@]}"; do
  log=$logs/$(echo "$file" | sed 's|/|__|g').log
  if grep -q '^clang-tidy-14 failed on ' "$log"; then
    # Less the counts of the warnings it hid (in system headers).
    grep -vE '^[0-9]+ (warning|error)s? (generated|treated as errors)\.$' "$log"
    failed=1
  fi
done
((failed == 0)) || {
  echo "clang-tidy: findings above (fix them, or suppress one with // NOLINT(check): why)" >&2
  exit 1
}
echo "clang-tidy: no findings"

mapfile -t formatted < <(git ls-files '*.cc' '*.h' '*.c')
scripts/format.sh --check "${formatted[@]}"
echo "format: ${#formatted[@]} files, all formatted"
