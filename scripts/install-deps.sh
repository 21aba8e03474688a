#!/usr/bin/env bash
# Installs whatever the build, the tests and the demo need and is missing.
# Usage: scripts/install-deps.sh [run|test|package]
set -euo pipefail
mode=${1:-test}
packages=(cmake ninja-build g++ libasio-dev zlib1g-dev libgtest-dev curl)
if [[ $mode == test || $mode == package ]]; then
  # The release archives are written by Python's zipfile and tarfile;
  # osslsigncode signs the .exe and checks the signature; NSIS builds the
  # Windows installer.
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev python3 osslsigncode nsis)
fi
if [[ $mode == test ]]; then
  # The fuzz build calls clang by its plain name, which only the clang
  # package provides; on Debian 12 that is clang-14, whose libFuzzer
  # runtime libclang-rt-14-dev holds.
  packages+=(libbenchmark-dev wine wine64 chromium clang clang-14 libclang-rt-14-dev nodejs unzip git openssl strace)
  # The screenshots of the installer's pages: a virtual display, keys
  # pressed in it, its pictures, and a font with Chinese characters.
  packages+=(xvfb xdotool imagemagick fonts-wqy-microhei)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
# npm comes with some Node.js builds and separately with others.
if [[ $mode == test ]] && ! command -v npm >/dev/null; then missing+=(npm); fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
