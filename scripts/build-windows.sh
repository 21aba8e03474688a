#!/usr/bin/env bash
# Cross-builds the Windows console program with mingw-w64 into build-win/
# (or the folder given as the first argument) and prints the .exe path.
# Needs Debian's g++-mingw-w64-x86-64-posix, libz-mingw-w64-dev, libasio-dev,
# cmake and ninja-build.
# With LUMVERA_SIGN_CERT (a PKCS#12 file) and LUMVERA_SIGN_PASSWORD in the
# environment, and LUMVERA_SIGN_TIMESTAMP_URL if a timestamp server is to
# be used, the .exe is signed with Authenticode (scripts/sign-windows.sh,
# which needs osslsigncode); without a certificate it stays unsigned.
# LUMVERA_ICON, when set, names a vendor's own .ico for the program;
# otherwise it carries the committed src/platform/windows/lumvera.ico.
# LUMVERA_CROSS_ORIGIN_ISOLATED=ON and LUMVERA_REVALIDATE=ON switch on the
# vendor's settings of those names (README, vendor settings).
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$source_dir/build-win}"
# Given at every build, so the icon of an earlier one never lingers in the
# build's cache.
icon=${LUMVERA_ICON:+$(realpath -e "$LUMVERA_ICON")}

# The signing password reaches the signing step alone, never the
# environment of the compilers.
build=(env -u LUMVERA_SIGN_PASSWORD)
"${build[@]}" cmake -S "$source_dir" -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DLUMVERA_ICON="$icon" \
  -DLUMVERA_CROSS_ORIGIN_ISOLATED="${LUMVERA_CROSS_ORIGIN_ISOLATED:-OFF}" \
  -DLUMVERA_REVALIDATE="${LUMVERA_REVALIDATE:-OFF}" \
  -DLUMVERA_TESTS=OFF >&2
"${build[@]}" cmake --build "$build_dir" -j 2 >&2

if [[ -n ${LUMVERA_SIGN_CERT:-} ]]; then
  "$source_dir/scripts/sign-windows.sh" "$build_dir/lumvera.exe"
fi

echo "$build_dir/lumvera.exe"
