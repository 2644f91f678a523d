#!/usr/bin/env bash
# Installs the Debian 12 packages that building, the demo and the tests need.
# Usage: scripts/setup-deps.sh [base|all|format]   (all adds the Windows and
# fuzzing legs, and a 32-bit Wine in build/wine32: scripts/setup-wine32.sh;
# format is clang-format alone, for scripts/format.sh)
set -euo pipefail

base=(build-essential cmake pkg-config
      googletest libgtest-dev libbenchmark-dev
      libjpeg62-turbo-dev libjpeg-turbo-progs libpng-dev liblcms2-dev
      libqpdf-dev qpdf poppler-utils netpbm libimage-exiftool-perl)
# mingw-w64 for x64 and x86; clang, lld-link and llvm-dlltool for the
# MSVC-ABI builds; Wine, and the 32-bit C library 32-bit Wine runs on.
extra=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 wine libc6-i386
       clang-14 libclang-rt-14-dev lld-14 llvm-14)

# scripts/format.sh's formatter.
format=(clang-format-14)

case ${1:-base} in
  base) wanted=("${base[@]}") ;;
  all) wanted=("${base[@]}" "${extra[@]}") ;;
  format) wanted=("${format[@]}") ;;
  *) echo "usage: scripts/setup-deps.sh [base|all|format]" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [[ "${1:-base}" == all ]]; then "$(dirname "$0")/setup-wine32.sh"; fi
