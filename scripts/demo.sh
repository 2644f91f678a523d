#!/usr/bin/env bash
# The demo: sets up, builds the command-line tool vavedad, and runs each of
# the library's operations with it, printing each command before it runs:
#   vavedad bmp    a test pattern (or the 24-bit BMP given) fitted into a box
#                  and stamped with a resolution (SaveBMP)
#   vavedad jpeg   that BMP converted to a JPEG (EncodeJPEG_Main)
#   vavedad merge  examples/source.pdf merged into examples/target.pdf
#                  (AddPDF), the merged page order read back with poppler
# Output goes to ./demo-out; the build to build/demo (VAVEDAD_DEMO_BUILD
# names another), so that build/default keeps its tests. Exits 0 only when
# every step made what it should.
# Usage: scripts/demo.sh [SOURCE.bmp] [--box WxH] [--dpi N]
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/demo.sh [SOURCE.bmp] [--box WxH] [--dpi N]"; }
source_bmp="" box=800x800 dpi=300
while (($#)); do
  case $1 in
    --box | --dpi)
      (($# > 1)) || { usage >&2; exit 2; }
      if [[ $1 == --box ]]; then box=$2; else dpi=$2; fi
      shift 2 ;;
    -h | --help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *)
      [[ -z $source_bmp ]] || { usage >&2; exit 2; }
      source_bmp=$1
      shift ;;
  esac
done

scripts/setup-deps.sh base
build="${VAVEDAD_DEMO_BUILD:-build/demo}"
cmake --preset default -B "$build" -DVAVEDAD_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vavedad_tool
tool=$build/tools/vavedad/vavedad
out=demo-out
mkdir -p "$out"

if [[ -z $source_bmp ]]; then
  # A 1200 x 800 test pattern: red grows to the right, green downwards, blue
  # along the diagonal.
  source_bmp=$out/pattern.bmp
  rgb3toppm <(pgmramp -lr 1200 800) <(pgmramp -tb 1200 800) <(pgmramp -diag 1200 800) |
    ppmtobmp -bpp=24 >"$source_bmp" 2>/dev/null
fi

# Runs the tool as a user would, showing the command.
vavedad() {
  echo "\$ vavedad $*"
  "$tool" "$@"
}

# The tag printed on each page of a PDF (S1, S2, ... T1, ...), in page order.
page_tags() {
  local pages page
  pages=$(pdfinfo "$1" | awk '/^Pages:/ {print $2}')
  for ((page = 1; page <= pages; page++)); do
    pdftotext -f "$page" -l "$page" "$1" - | head -1
  done | paste -sd' '
}

ok=1
# The JPEG is made of the BMP just written, not of one an earlier run left.
if vavedad bmp "$source_bmp" "$out/image.bmp" --box "$box" --dpi "$dpi"; then
  vavedad jpeg "$out/image.bmp" "$out/image.jpg" --quality 90 || ok=0
else
  ok=0
fi

cp examples/source.pdf examples/target.pdf "$out/"
echo "  source.pdf: $(page_tags "$out/source.pdf"); target.pdf: $(page_tags "$out/target.pdf")"
vavedad merge "$out/source.pdf" "$out/target.pdf" || ok=0
merged=$(page_tags "$out/target.pdf")
leftovers=$(find "$out" -maxdepth 1 -name 'vak*' -printf '%f ')
cmp -s examples/source.pdf "$out/source.pdf" && source_kept=unchanged || source_kept=CHANGED
echo "  target.pdf now: $merged; source.pdf $source_kept; ${leftovers:-no vak* file left}"
[[ $merged == "S1 S2 S3 T1 T2" && $source_kept == unchanged && -z $leftovers ]] || ok=0

((ok)) && echo "demo: every step made what it should, in $out/" && exit 0
echo "demo: a step failed" >&2
exit 1
