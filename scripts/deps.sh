#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages, once: every
# entry point calls this, and it does nothing when everything is already there.
set -euo pipefail

packages=(cmake g++ googletest libbenchmark-dev g++-mingw-w64-i686 g++-mingw-w64-x86-64
  wine wine64 wine32:i386 gnuplot-nox zip unzip python3
  python3-pandas
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pip python3-setuptools
  python3-pytest python3-sklearn python3-dask python3-distributed)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
