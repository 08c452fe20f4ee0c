#!/usr/bin/env bash
# Builds the static liblz4 and zlib that --compress links, for a cross
# compiler that Debian gives no such libraries for: MinGW-w64
# (x86_64-w64-mingw32) and the Linux cross compilers (aarch64-linux-gnu,
# s390x-linux-gnu, i686-linux-gnu, ...), from Debian's source packages
# (apt-get source lz4 zlib). MinGW's zlib is Debian's libz-mingw-w64-dev.
# Each goes to ROOT/TRIPLET/lib and ROOT/TRIPLET/include, where the
# toolchain files in cmake/toolchains/ look; a library already there is kept.
#
#   sudo cmake/build-compressors.sh [--root=DIR] TRIPLET...    (ROOT: /usr)
#
# Needs the cross compilers, make and dpkg-dev, and a deb-src line for
# bookworm in apt's sources, which it adds (and runs apt-get update) when
# run as root.
set -euo pipefail

root=/usr
triplets=()
for arg in "$@"; do
  case $arg in
    --root=*) root=${arg#--root=} ;;
    -*) echo "build-compressors.sh: unknown option '$arg'" >&2; exit 2 ;;
    *) triplets+=("$arg") ;;
  esac
done
if ((${#triplets[@]} == 0)); then
  echo "usage: build-compressors.sh [--root=DIR] TRIPLET... (x86_64-w64-mingw32, aarch64-linux-gnu, ...)" >&2
  exit 2
fi

fail() {
  echo "build-compressors.sh: $*" >&2
  exit 1
}

# What each triplet lacks, and its C compiler (MinGW's POSIX-thread one,
# which the toolchain file uses).
lz4_for=()
zlib_for=()
for triplet in "${triplets[@]}"; do
  compiler=$triplet-gcc
  [[ $triplet == *mingw32 ]] && compiler=$triplet-gcc-posix
  if ! command -v "$compiler" >/dev/null; then
    package=gcc-$triplet
    [[ $triplet == x86_64-w64-mingw32 ]] && package=gcc-mingw-w64-x86-64-posix
    fail "no $compiler for $triplet (Debian: $package)"
  fi
  [ -f "$root/$triplet/lib/liblz4.a" ] || lz4_for+=("$triplet")
  if [ ! -f "$root/$triplet/lib/libz.a" ]; then
    if [[ $triplet == x86_64-w64-mingw32 && $root == /usr ]]; then
      ((EUID == 0)) || fail "no zlib for $triplet: apt-get install libz-mingw-w64-dev"
      DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libz-mingw-w64-dev
    else
      zlib_for+=("$triplet")
    fi
  fi
done
if ((${#lz4_for[@]} + ${#zlib_for[@]} == 0)); then
  exit 0
fi
command -v dpkg-source >/dev/null || fail "no dpkg-source (Debian: dpkg-dev)"
command -v make >/dev/null || fail "no make (Debian: make)"

if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list.d/ /etc/apt/sources.list; then
  ((EUID == 0)) || fail "apt-get source needs a deb-src line in apt's sources; run as root to add one"
  cat >/etc/apt/sources.list.d/kestrabyne-src.sources <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt-get update
fi

sources=$(mktemp -d)
trap 'rm -rf "$sources"' EXIT
(cd "$sources" && apt-get source --download-only lz4 zlib >download.log 2>&1) ||
  fail "apt-get source lz4 zlib failed: $(tail -n 1 "$sources/download.log")"
(cd "$sources" && dpkg-source -x --no-check lz4_*.dsc lz4 >/dev/null && dpkg-source -x --no-check zlib_*.dsc zlib >/dev/null)

for triplet in "${lz4_for[@]}"; do
  compiler=$triplet-gcc
  [[ $triplet == *mingw32 ]] && compiler=$triplet-gcc-posix
  rm -rf "$sources/build" && cp -r "$sources/lz4" "$sources/build"
  make -C "$sources/build/lib" liblz4.a CC="$compiler" AR="$triplet-ar" CFLAGS=-O2 >/dev/null
  install -D -m 644 "$sources/build/lib/liblz4.a" "$root/$triplet/lib/liblz4.a"
  install -D -m 644 -t "$root/$triplet/include" "$sources/build/lib/lz4.h" "$sources/build/lib/lz4hc.h"
  echo "build-compressors.sh: $root/$triplet/lib/liblz4.a"
done
for triplet in "${zlib_for[@]}"; do
  compiler=$triplet-gcc
  [[ $triplet == *mingw32 ]] && compiler=$triplet-gcc-posix
  rm -rf "$sources/build" && cp -r "$sources/zlib" "$sources/build"
  (cd "$sources/build" && CHOST=$triplet CC=$compiler ./configure --static >/dev/null && make libz.a >/dev/null)
  install -D -m 644 "$sources/build/libz.a" "$root/$triplet/lib/libz.a"
  install -D -m 644 -t "$root/$triplet/include" "$sources/build/zlib.h" "$sources/build/zconf.h"
  echo "build-compressors.sh: $root/$triplet/lib/libz.a"
done
