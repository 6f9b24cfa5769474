#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, when they are missing.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git ca-certificates python3 brotli openssl
  nlohmann-json3-dev libbrotli-dev libsodium-dev libcurl4-openssl-dev libidn2-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libnotify-dev
  libpulse-dev libx11-dev libxtst-dev libgtest-dev libgmock-dev googletest
  xvfb xauth xdotool openbox trayer dbus dbus-x11 at-spi2-core python3-gi gir1.2-glib-2.0 python3-dbus
  pulseaudio pulseaudio-utils minisign
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools wine wine64
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
