#!/usr/bin/env bash
# A 32-bit Wine for the 32-bit Windows legs (presets windows-x86 and
# msvc-x86), unpacked into build/wine32 (or $VAVEDAD_WINE32_ROOT) rather
# than installed. Called by scripts/setup-deps.sh for those legs, after wine64.
#
# Why not installed: Debian installs wine32 only as wine32:i386, after
# `dpkg --add-architecture i386`, and then apt upgrades every amd64 package
# that an i386 one must match in version, the C library among them (about 90
# on a fresh Debian 12 image), under everything else on the machine. The two
# packages of 32-bit Wine, of exactly the installed wine64's version, run
# from any folder instead: on the 32-bit C library that libc6-i386 brings,
# and with the system's wineserver, which serves 32-bit programs as well
# (the version must match, or the two do not speak the same protocol).
# Nothing outside the build tree changes: apt reads the i386 package lists
# into a folder of its own here.
set -euo pipefail
cd "$(dirname "$0")/.."

dest=${VAVEDAD_WINE32_ROOT:-build/wine32}
version=$(dpkg-query -W -f='${Version}' wine64)
if [[ -x $dest/usr/lib/wine/wine && $(cat "$dest/.version" 2>/dev/null) == "$version" ]]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/debs"
apt=(-qq -o APT::Architecture=i386 -o APT::Architectures::=i386
     -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache"
     -o Dir::State::status=/dev/null -o Debug::NoLocking=1)
# As root, apt downloads as its own user, who may not write here.
[[ $(id -u) -eq 0 ]] && apt+=(-o APT::Sandbox::User=root)

echo "setup-wine32.sh: fetching wine32:i386 and libwine:i386 $version into $dest"
apt-get "${apt[@]}" update
(cd "$work/debs" && apt-get "${apt[@]}" download "wine32:i386=$version" "libwine:i386=$version") || {
  echo "setup-wine32.sh: the archive has no i386 Wine $version (the installed wine64's);" \
       "upgrade wine64, wine and libwine to the archive's version and run again" >&2
  exit 1
}

rm -rf "$dest.new"
mkdir -p "$dest.new"
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$dest.new"; done
# libwine's install script copies mingw-w64's zlib into Wine's DLL folder;
# user32.dll will not load without it.
cp /usr/i686-w64-mingw32/lib/zlib1.dll "$dest.new/usr/lib/i386-linux-gnu/wine/i386-windows/"
rm -rf "$dest.new/usr/share/doc"
echo "$version" >"$dest.new/.version"
rm -rf "$dest"
mv "$dest.new" "$dest"
