#!/usr/bin/env bash
# One-time (and repeatable) set-up of a Debian 12 machine for building and testing:
# cross toolchain, Wine, Xvfb, and the third-party libraries built for i686-w64-mingw32
# from Debian's source packages into a prefix inside the build tree.
# A second run finds every step done and returns within seconds.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build}
deps=${DEPS_DIR:-$build/deps}
prefix=$deps/prefix
src=$deps/src
stamps=$deps/stamps
jobs=$(nproc)
mkdir -p "$prefix/include" "$prefix/lib" "$src" "$stamps"

log() { printf '[setup] %s\n' "$*"; }

# ---------------------------------------------------------------- packages
# xdotool types real keys into the dialogs under Xvfb for the dialog tests.
pkgs=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-tools wine wine32:i386 xvfb xauth
      libboost-dev nasm cmake make googletest dpkg-dev xz-utils ca-certificates clang libclang-rt-14-dev
      g++ pkg-config locales xdotool)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || missing+=("$p")
done
updated=0
apt_update() { [ $updated = 1 ] || { log "apt-get update"; apt-get update -qq; updated=1; }; }
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  updated=0; need_update=1
fi
# Source packages come from the machine's own configured Debian archives (a mirror, a proxy, a
# snapshot): the deb-src entries are derived from the "deb" entries already there.
. "$repo/tools/deb-src.sh"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || { echo "setup: /etc/os-release names no release codename" >&2; exit 1; }
srcfile=/etc/apt/sources.list.d/velk-deb-src.sources
aptfiles=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && [ "$f" != "$srcfile" ] && aptfiles+=("$f")
done
derived=""
[ ${#aptfiles[@]} -gt 0 ] && derived=$(derive_deb_src "$codename" "${aptfiles[@]}")
if [ -z "$derived" ]; then
  echo "setup: no Debian 'deb' entry for $codename is configured in /etc/apt; configure the machine's package sources first" >&2
  exit 1
fi
if [ ! -f "$srcfile" ] || [ "$(cat "$srcfile")" != "$derived" ]; then
  printf '%s\n' "$derived" > "$srcfile"
  need_update=1
fi
if [ ${#missing[@]} -gt 0 ]; then
  apt_update
  log "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The tests run Wine in the zh_CN locale (ANSI code page 936); without that locale generated, Wine
# cannot give files Chinese names.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  log "generating the zh_CN.UTF-8 locale"
  localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

# ---------------------------------------------------------------- sources
fetch() { # fetch <source package> <glob of the orig tarball>
  local pkg=$1 glob=$2
  if ! compgen -G "$src/$glob" >/dev/null; then
    apt_update
    log "apt-get source $pkg"
    # A missing Debian patch tarball makes apt exit non-zero; the orig tarball is all we use.
    (cd "$src" && apt-get source --download-only -qq "$pkg" >/dev/null 2>&1) || true
    compgen -G "$src/$glob" >/dev/null || { echo "setup: could not fetch the source of $pkg" >&2; exit 1; }
  fi
}
unpack() { # unpack <source package> <dir>: Debian's source with its patches, or the orig tarball alone
  local pkg=$1 dir=$2
  [ -d "$src/$dir" ] && return 0
  local dsc debtar orig
  dsc=$(compgen -G "$src/${pkg}_*.dsc" | head -n 1 || true)
  debtar=$(compgen -G "$src/${pkg}_*.debian.tar.*" | head -n 1 || true)
  orig=$(compgen -G "$src/${pkg}_*.orig.tar.*" | grep -v '\.asc$' | head -n 1)
  if [ -n "$dsc" ] && [ -n "$debtar" ]; then
    (cd "$src" && dpkg-source -q -x "$dsc" "$src/$dir.tmp" >/dev/null 2>&1)
    rm -rf "$src/$dir.tmp/debian"
    mv "$src/$dir.tmp" "$src/$dir"
    return 0
  fi
  mkdir -p "$src/$dir.tmp"
  tar -xf "$orig" -C "$src/$dir.tmp"
  # Tarballs hold one top folder; strip it.
  local top; top=$(find "$src/$dir.tmp" -mindepth 1 -maxdepth 1)
  if [ "$(echo "$top" | wc -l)" = 1 ] && [ -d "$top" ]; then mv "$top" "$src/$dir"; rm -rf "$src/$dir.tmp"
  else mv "$src/$dir.tmp" "$src/$dir"; fi
}
fetch tinyxml 'tinyxml_*.orig.tar.gz'
fetch libgsm 'libgsm_*.orig.tar.gz'
fetch bcg729 'bcg729_*.orig.tar.gz'
fetch ffmpeg 'ffmpeg_*.orig.tar.xz'
fetch x264 'x264_*.orig.tar.gz'

CC=i686-w64-mingw32-gcc-posix
CXX=i686-w64-mingw32-g++-posix
AR=i686-w64-mingw32-ar

# Small libraries: compile their sources straight into a static archive.
archive() { # archive <name> <objdir> <compiler> <flags...> -- <files...>
  local name=$1 obj=$2 cc=$3; shift 3
  local flags=(); while [ "$1" != -- ]; do flags+=("$1"); shift; done; shift
  rm -rf "$obj"; mkdir -p "$obj"
  for f in "$@"; do "$cc" -O2 "${flags[@]}" -c "$f" -o "$obj/$(basename "${f%.*}").o" & done
  wait
  rm -f "$prefix/lib/lib$name.a"; $AR rcs "$prefix/lib/lib$name.a" "$obj"/*.o
}

if [ ! -f "$stamps/tinyxml" ]; then
  log "building tinyxml"
  unpack tinyxml tinyxml
  d=$src/tinyxml
  archive tinyxml "$d/obj" "$CXX" -std=c++17 -- "$d/tinyxml.cpp" "$d/tinystr.cpp" "$d/tinyxmlerror.cpp" "$d/tinyxmlparser.cpp"
  cp "$d/tinyxml.h" "$d/tinystr.h" "$prefix/include/"
  touch "$stamps/tinyxml"
fi

if [ ! -f "$stamps/libgsm" ]; then
  log "building libgsm"
  unpack libgsm libgsm
  d=$src/libgsm
  files=()
  for f in add code debug decode long_term lpc preprocess rpe gsm_destroy gsm_decode gsm_encode gsm_explode \
           gsm_implode gsm_create gsm_print gsm_option short_term table; do files+=("$d/src/$f.c"); done
  archive gsm "$d/obj" "$CC" -DSASR -DNeedFunctionPrototypes=1 "-I$d/inc" -- "${files[@]}"
  mkdir -p "$prefix/include/gsm"; cp "$d/inc/gsm.h" "$prefix/include/gsm/"
  touch "$stamps/libgsm"
fi

if [ ! -f "$stamps/bcg729" ]; then
  log "building bcg729"
  unpack bcg729 bcg729
  d=$src/bcg729
  archive bcg729 "$d/obj" "$CC" "-I$d/include" "-I$d/src" -DBCG729_STATIC -- "$d"/src/*.c
  cp -r "$d/include/bcg729" "$prefix/include/"
  touch "$stamps/bcg729"
fi

if [ ! -f "$stamps/ffmpeg" ]; then
  log "building ffmpeg (H.264 decoder and parser, swscale)"
  unpack ffmpeg ffmpeg
  rm -rf "$src/ffmpeg-build"; mkdir -p "$src/ffmpeg-build"
  (cd "$src/ffmpeg-build" && "$src/ffmpeg/configure" --prefix="$prefix" --enable-cross-compile --target-os=mingw32 \
      --arch=x86 --cross-prefix=i686-w64-mingw32- --cc="$CC" --cxx="$CXX" \
      --disable-everything --disable-programs --disable-doc --disable-network --disable-autodetect \
      --enable-decoder=h264 --enable-parser=h264 --enable-swscale --enable-static --disable-shared \
      --enable-x86asm --x86asmexe=nasm --enable-pthreads --disable-w32threads >configure.log 2>&1 \
    && make -j"$jobs" >make.log 2>&1 && make install >install.log 2>&1) \
    || { echo "setup: ffmpeg build failed, see $src/ffmpeg-build/*.log" >&2; exit 1; }
  touch "$stamps/ffmpeg"
fi

if [ ! -f "$stamps/x264" ]; then
  log "building x264"
  unpack x264 x264
  (cd "$src/x264" && ./configure --prefix="$prefix" --host=i686-w64-mingw32 --cross-prefix=i686-w64-mingw32- \
      --enable-static --disable-cli --enable-pic >configure.log 2>&1 \
    && make -j"$jobs" >make.log 2>&1 && make install >install.log 2>&1) \
    || { echo "setup: x264 build failed, see $src/x264/*.log" >&2; exit 1; }
  touch "$stamps/x264"
fi

# Boost is used header-only: a folder holding only a link to Debian's boost headers.
mkdir -p "$deps/boost-include"
[ -L "$deps/boost-include/boost" ] || ln -sfn /usr/include/boost "$deps/boost-include/boost"

log "done ($prefix)"
