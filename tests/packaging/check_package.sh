#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a host sees, with
# no LD_LIBRARY_PATH: the exported symbols and the soname; run paths that
# find the libraries from where they lie and none into the build tree; a
# CMake host through find_package and one through pkg-config; and the tool,
# from its prefix and from a prefix moved elsewhere.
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

pcdir=$(dirname "$(find "$prefix" -name vavedad.pc | head -1)")
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs vavedad)
c++ -std=c++17 "$source/tests/packaging/consumer/consumer.cc" $flags -o "$scratch/pc-consumer"
"$scratch/pc-consumer" "$scratch/pkgconfig.bmp"

# The tool from its prefix, then from the prefix moved: its libraries come
# with it.
"$prefix/bin/vavedad" --help >/dev/null
mv "$prefix" "$scratch/moved"
"$scratch/moved/bin/vavedad" bmp "$scratch/pkgconfig.bmp" "$scratch/moved.bmp" --dpi 96 |
  grep -q 'written, 4x2, 24-bit, 3779 px/m' || { echo "the moved tool failed"; exit 1; }
echo "package ok"
