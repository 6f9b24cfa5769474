#!/usr/bin/env bash
# Cross-builds the libraries the Windows build links (Brotli's decoder, libidn2, libsodium) from Debian's own
# source packages, once, into /opt/orvane-mingw. nlohmann-json is header-only and copied.
set -euo pipefail
prefix=${ORVANE_MINGW_PREFIX:-/opt/orvane-mingw}
if [ -f "$prefix/lib/libbrotlidec.a" ] && [ -f "$prefix/lib/libidn2.a" ] && [ -f "$prefix/lib/libsodium.a" ] &&
  [ -d "$prefix/include/nlohmann" ]; then
  exit 0
fi
here=$(cd "$(dirname "$0")/.." && pwd)
if ! grep -rqs '^Types: deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  cat > /etc/apt/sources.list.d/orvane-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  apt-get update -q
fi
# libsodium's source package carries no generated configure script.
command -v autoreconf >/dev/null && command -v libtoolize >/dev/null ||
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q autoconf automake libtool >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
apt-get source -q --download-only brotli libidn2 libsodium >/dev/null
mkdir -p "$prefix/lib" "$prefix/include"
cp -r /usr/include/nlohmann "$prefix/include/"

tar xf brotli_*.orig.tar.gz
cd brotli-*/
cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_SHARED_LIBS=OFF -DBROTLI_DISABLE_TESTS=ON -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build build -j"$(nproc)" --target brotlidec-static brotlicommon-static >/dev/null
cp build/libbrotlidec-static.a "$prefix/lib/libbrotlidec.a"
cp build/libbrotlicommon-static.a "$prefix/lib/libbrotlicommon.a"
cp -r c/include/brotli "$prefix/include/"
cd "$work"

tar xf libidn2_*.orig.tar.gz
cd libidn2-*/
./configure -q --host=x86_64-w64-mingw32 --prefix="$prefix" --disable-shared --enable-static \
  --disable-doc --disable-nls --without-libiconv-prefix >/dev/null
make -j"$(nproc)" -C gl >/dev/null 2>&1
make -j"$(nproc)" -C unistring >/dev/null 2>&1
make -j"$(nproc)" -C lib >/dev/null 2>&1
cp lib/.libs/libidn2.a "$prefix/lib/"
cp lib/idn2.h "$prefix/include/"
[ -f unistring/.libs/libunistring.a ] && cp unistring/.libs/libunistring.a "$prefix/lib/" || true
cd "$work"

tar xf libsodium_*.orig.tar.gz
cd libsodium-*/
# Debian's patches (security fixes) go in as the package applies them.
tar xf ../libsodium_*.debian.tar.xz
if [ -f debian/patches/series ]; then
  while read -r p; do
    case "$p" in ''|'#'*) continue ;; esac
    patch -s -p1 <"debian/patches/$p"
  done <debian/patches/series
fi
autoreconf -fi >/dev/null 2>&1
./configure -q --host=x86_64-w64-mingw32 --prefix="$prefix" --disable-shared --enable-static --disable-pie >/dev/null
make -j"$(nproc)" -C src/libsodium >/dev/null 2>&1
cp src/libsodium/.libs/libsodium.a "$prefix/lib/"
cp src/libsodium/include/sodium.h "$prefix/include/"
cp -r src/libsodium/include/sodium "$prefix/include/"
