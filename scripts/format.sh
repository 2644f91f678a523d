#!/usr/bin/env bash
# Formats the tree's C and C++ sources with clang-format 14 and the style in
# .clang-format, in place. With --check it changes nothing: it names every
# place that is not formatted and fails if there is one.
# Usage: scripts/format.sh [--check] [FILE...]   (default: every tracked source)
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi
scripts/setup-deps.sh format
if (($#)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cc' '*.h' '*.c')
fi
if ((check)); then
  clang-format-14 --dry-run --Werror "${files[@]}"
else
  clang-format-14 -i "${files[@]}"
fi
