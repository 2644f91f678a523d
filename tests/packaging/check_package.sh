#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a host sees, with
# no LD_LIBRARY_PATH: the exported symbols and the soname; run paths that
# find the libraries from where they lie and none into the build tree; a
# CMake host through find_package; the README's host through pkg-config;
# and the tool, from its prefix and from a prefix moved elsewhere.
set -euo pipefail
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
unset LD_LIBRARY_PATH

cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$(find "$prefix" -name 'libvavedad.so.*.*' | head -1)
soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
[[ "$soname" == libvavedad.so.1 ]] || { echo "unexpected soname $soname"; exit 1; }

# Only CFileExporter's members are exported.
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | c++filt | grep -v '^_init$\|^_fini$' || true)
unexpected=$(grep -v '^CFileExporter::' <<<"$exported" || true)
if [[ -n "$unexpected" ]]; then echo "unexpected exports:"; echo "$unexpected"; exit 1; fi
for member in 'CFileExporter::CFileExporter()' 'CFileExporter::~CFileExporter()' \
    'CFileExporter::operator=(CFileExporter const&)' 'CFileExporter::AddPDF(char\*, char\*)' \
    'CFileExporter::SaveBMP(char\*, int, int, void\*, int, int)' \
    'CFileExporter::EncodeJPEG_Main(char\*, char\*, int, int, int, int)' \
    'CFileExporter::Nearest(void\*, int, int)'; do
  grep -q "^$member\$" <<<"$exported" || { echo "missing export $member"; exit 1; }
done

# Every installed library and program finds what it needs through $ORIGIN,
# and nothing of the build tree.
while IFS= read -r file; do
  runpath=$(objdump -p "$file" | awk '/RUNPATH|RPATH/ {print $2}')
  if [[ -z $runpath || ":$runpath" =~ :[^$] || ":$runpath" =~ :\$[^O] ]]; then
    echo "$file: run path '$runpath', not one relative to \$ORIGIN"
    exit 1
  fi
done < <(find "$prefix" -type f \( -name '*.so.*' -o -path '*/bin/*' \))
[[ -x $prefix/bin/vavedad ]] || { echo "no bin/vavedad installed"; exit 1; }

cmake -S "$source/tests/packaging/consumer" -B "$scratch/consumer" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/consumer" "$scratch/cmake.bmp"

# The README's host is examples/host.cc, word for word; built with
# pkg-config's flags alone, it exports a BMP and a JPEG and merges a PDF.
awk '/^```cpp$/ {inside = 1; next} /^```$/ {if (inside) exit} inside' "$source/README.md" \
  >"$scratch/readme-host.cc"
diff -u "$source/examples/host.cc" "$scratch/readme-host.cc" ||
  { echo "the README's host is not examples/host.cc"; exit 1; }
pcdir=$(dirname "$(find "$prefix" -name vavedad.pc | head -1)")
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs vavedad)
c++ -std=c++17 "$source/examples/host.cc" $flags -o "$scratch/pc-host"
mkdir "$scratch/run"
cp "$source/examples/source.pdf" "$scratch/run/extra.pdf"
cp "$source/examples/target.pdf" "$scratch/run/doc.pdf"
(cd "$scratch/run" && "$scratch/pc-host") || { echo "the pkg-config host failed"; exit 1; }
[[ $(qpdf --show-npages "$scratch/run/doc.pdf") == 5 ]] || { echo "doc.pdf not merged"; exit 1; }
[[ -s $scratch/run/out.bmp && -s $scratch/run/out.jpg ]] || { echo "no out.bmp or out.jpg"; exit 1; }

# The tool from its prefix, then each subcommand from the prefix moved: its
# libraries come with it.
"$prefix/bin/vavedad" --help >/dev/null
mv "$prefix" "$scratch/moved"
tool=$scratch/moved/bin/vavedad
"$tool" bmp "$scratch/run/out.bmp" "$scratch/moved.bmp" --dpi 96 |
  grep -q 'written, 320x240, 24-bit, 3779 px/m' || { echo "the moved tool's bmp failed"; exit 1; }
"$tool" jpeg "$scratch/moved.bmp" "$scratch/moved.jpg" | grep -q ': 0 RIDARIV_OK' ||
  { echo "the moved tool's jpeg failed"; exit 1; }
"$tool" merge "$source/examples/source.pdf" "$scratch/run/doc.pdf" | grep -q ': 0 VAVEDAD_ADDPDF_OK' ||
  { echo "the moved tool's merge failed"; exit 1; }
echo "package ok"
