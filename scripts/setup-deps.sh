#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only when something is missing.
set -euo pipefail

pkgs=(cmake ninja-build g++ python3 googletest libpng-dev pkg-config
      g++-mingw-w64-i686-posix libz-mingw-w64-dev zlib1g-dev
      wine wine32:i386 xvfb locales x11-apps imagemagick clang libclang-rt-14-dev
      fonts-ipafont-gothic osslsigncode openssl xdelta3)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
