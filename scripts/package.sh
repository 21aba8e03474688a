#!/usr/bin/env bash
# Builds the release programs and packs what a vendor hands to end users:
#   dist/lumvera-<version>-windows-x64.zip
#   dist/lumvera-<version>-linux-x64.tar.gz
# each holding one folder with the program, a web folder (the demo, or the
# one --web names), README.txt for end users and NOTICES.txt.
# Usage: scripts/package.sh [--web DIR] [--out DIR]
# LUMVERA_PORT, when set, is the port the programs are built with (the tests
# use their own; a release keeps the default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
web="$root/web"
out="$root/dist"
while (($#)); do
  case $1 in
    --web) web=$(cd "${2:?--web needs a folder}" && pwd); shift 2 ;;
    --out) out=$(mkdir -p "${2:?--out needs a folder}" && cd "$2" && pwd); shift 2 ;;
    *) echo "usage: $0 [--web DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done
[[ -f $web/index.html ]] || echo "note: $web has no index.html" >&2
"$root/scripts/install-deps.sh" package

options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMVERA_TESTS=OFF)
[[ -n ${LUMVERA_PORT:-} ]] && options+=(-DLUMVERA_PORT="$LUMVERA_PORT")
command -v ccache >/dev/null && options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# A build with another port keeps its own folders, so a release never
# picks up a test's port from a cache.
builds="$root/build-package${LUMVERA_PORT:+-$LUMVERA_PORT}"
cmake -S "$root" -B "$builds/linux" "${options[@]}" >/dev/null
cmake --build "$builds/linux" -j "${JOBS:-2}" --target lumvera
# The cross build goes through the Windows build script, which owns how the
# .exe is made; the cache made here carries the port.
cmake -S "$root" -B "$builds/windows" "${options[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
"$root/scripts/build-windows.sh" "$builds/windows" >/dev/null

header="$builds/linux/generated/lumvera_version.h"
version=$(sed -n 's/^#define LUMVERA_VERSION_TEXT "\(.*\)"$/\1/p' "$header")
port=$(sed -n 's/^LUMVERA_PORT:[A-Z]*=//p' "$builds/linux/CMakeCache.txt")

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# The notices of what the programs and the demo carry, from Debian's
# copyright files of the packages they are built from.
notices() {  # system: linux or windows
  local copyright=/usr/share/doc
  echo "Third-party software in this package"
  echo "===================================="
  section "Asio (networking, in the program): Boost Software License 1.0" "$copyright/libasio-dev/copyright"
  section "zlib (compression, in the program): zlib licence" "$copyright/zlib1g/copyright"
  if [[ $1 == windows ]]; then
    section "mingw-w64 runtime and winpthreads (in the program)" "$copyright/mingw-w64-x86-64-dev/copyright"
  fi
  if [[ $web == "$root/web" ]]; then
    section "DejaVu Sans (font of the demo, web/fonts): Bitstream Vera licence" "$root/web/fonts/LICENSE.txt"
  fi
}
section() {
  printf '\n\n%s\n%s\n\n' "$1" "$(printf '%*s' ${#1} '' | tr ' ' '-')"
  cat "$2"
}

pack() {  # system, program, archive kind
  local name="lumvera-$version-$1-x64" folder
  folder="$stage/$name"
  mkdir -p "$folder"
  cp "$2" "$folder/"
  cp -R "$web" "$folder/web"
  sed -e "s/@VERSION@/$version/g" -e "s/@PORT@/$port/g" "$root/packaging/README.txt" >"$folder/README.txt"
  notices "$1" >"$folder/NOTICES.txt"
  if [[ $1 == windows ]]; then
    # Notepad of every Windows version shows these as UTF-8 with line breaks.
    for text in README.txt NOTICES.txt; do
      { printf '\xef\xbb\xbf'; sed 's/$/\r/' "$folder/$text"; } >"$folder/$text.crlf"
      mv "$folder/$text.crlf" "$folder/$text"
    done
  fi
  rm -f "$out/$name.$3"
  if [[ $3 == zip ]]; then
    (cd "$stage" && zip -qrX "$out/$name.zip" "$name")
  else
    tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$out/$name.tar.gz" "$name"
  fi
  echo "$out/$name.$3"
}

pack windows "$builds/windows/lumvera.exe" zip
pack linux "$builds/linux/lumvera" tar.gz
