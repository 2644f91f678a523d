#!/usr/bin/env bash
# Installs the Debian 12 packages that building, the demo and the tests need.
# Usage: scripts/setup-deps.sh [base|all]   (all adds the Windows and fuzzing legs)
set -euo pipefail

base=(build-essential cmake pkg-config
      googletest libgtest-dev libbenchmark-dev
      libjpeg62-turbo-dev libjpeg-turbo-progs libpng-dev liblcms2-dev
      libqpdf-dev qpdf poppler-utils netpbm)
extra=(g++-mingw-w64-x86-64-posix wine64 wine clang-14 libclang-rt-14-dev)

wanted=("${base[@]}")
if [[ "${1:-base}" == all ]]; then wanted+=("${extra[@]}"); fi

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
