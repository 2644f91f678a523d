#!/usr/bin/env bash
# Installs the Debian 12 packages that a leg needs, and only those.
# Usage: scripts/setup-deps.sh [GROUP...]   (default: base)
#   base         building, the demo, and the plain, asan and tsan legs
#   fuzz         clang 14 and its libFuzzer runtime (scripts/fuzz.sh)
#   windows      the x64 suite with mingw-w64, under Wine
#   windows-x86  the same for 32-bit Windows, under 32-bit Wine
#   msvc-x64     the Microsoft ABI build with clang and lld-link, under Wine
#   msvc-x86     the same for 32-bit Windows, under 32-bit Wine
#   linux        base, fuzz and lint: every leg of scripts/test.sh --linux
#   all          every group: every leg of scripts/test.sh
#   format       clang-format 14 alone, for scripts/format.sh
#   lint         clang-tidy 14 and clang-format 14 (scripts/lint.sh)
# The 32-bit legs' Wine is unpacked into build/wine32, not installed
# (scripts/setup-wine32.sh says why).
set -euo pipefail

base=(build-essential cmake pkg-config
      googletest libgtest-dev libbenchmark-dev
      libjpeg62-turbo-dev libjpeg-turbo-progs libpng-dev liblcms2-dev
      libqpdf-dev qpdf poppler-utils netpbm openssl libimage-exiftool-perl
      acl e2fsprogs mount)
fuzz=(clang-14 libclang-rt-14-dev)
# mingw-w64's compilers (and with them its Win32 headers and libraries).
mingw_x64=(g++-mingw-w64-x86-64-posix)
mingw_x86=(g++-mingw-w64-i686-posix)
# clang, lld-link and llvm-dlltool for the Microsoft ABI, which compiles
# with mingw-w64's headers and libstdc++'s header-only parts.
msvc=(clang-14 lld-14 llvm-14)
# Wine's loader and server; the 32-bit legs add the 32-bit C library their
# unpacked Wine runs on.
wine=(wine64 wine)
wine32=(libc6-i386)
lint=(clang-tidy-14 clang-format-14)

wanted=()
wine32_wanted=0
groups=("$@")
((${#groups[@]})) || groups=(base)
for group in "${groups[@]}"; do
  case $group in
    base) wanted+=("${base[@]}") ;;
    fuzz) wanted+=("${fuzz[@]}") ;;
    windows) wanted+=("${mingw_x64[@]}" "${wine[@]}") ;;
    windows-x86) wanted+=("${mingw_x86[@]}" "${wine[@]}" "${wine32[@]}"); wine32_wanted=1 ;;
    msvc-x64) wanted+=("${msvc[@]}" "${mingw_x64[@]}" "${wine[@]}") ;;
    msvc-x86) wanted+=("${msvc[@]}" "${mingw_x86[@]}" "${wine[@]}" "${wine32[@]}"); wine32_wanted=1 ;;
    linux) wanted+=("${base[@]}" "${fuzz[@]}" "${lint[@]}") ;;
    all)
      wanted+=("${base[@]}" "${fuzz[@]}" "${lint[@]}" "${mingw_x64[@]}" "${mingw_x86[@]}"
               "${msvc[@]}" "${wine[@]}" "${wine32[@]}")
      wine32_wanted=1 ;;
    format) wanted+=(clang-format-14) ;;
    lint) wanted+=("${lint[@]}") ;;
    *)
      echo "usage: scripts/setup-deps.sh [base|fuzz|windows|windows-x86|msvc-x64|msvc-x86|linux|all|format|lint]..." >&2
      exit 2 ;;
  esac
done

missing=()
for pkg in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if ((wine32_wanted)); then "$(dirname "$0")/setup-wine32.sh"; fi
