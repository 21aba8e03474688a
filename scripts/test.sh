#!/usr/bin/env bash
# Installs what is missing, builds every configuration once and runs every
# test: the native suite (unit, in-process server, black-box, browser and,
# through Wine, the Windows .exe), the sanitizer builds and a short fuzzing
# pass. Ends with CTest's summary of the native suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
"$root/scripts/install-deps.sh" test

# The Windows product, cross-built first so the native suite can run it,
# and once more with both vendor settings on. Settings of the caller's own
# do not reach the default build.
env -u LUMVERA_CROSS_ORIGIN_ISOLATED -u LUMVERA_REVALIDATE "$root/scripts/build-windows.sh"
windows_exe="$root/build-win/lumvera.exe"
LUMVERA_CROSS_ORIGIN_ISOLATED=ON LUMVERA_REVALIDATE=ON "$root/scripts/build-windows.sh" "$root/build-win-vendor"
windows_vendor_exe="$root/build-win-vendor/lumvera.exe"

JOBS=$jobs "$root/scripts/sanitize.sh"
"$root/scripts/fuzz.sh" 5

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DLUMVERA_WINDOWS_EXE="$windows_exe" -DLUMVERA_WINDOWS_VENDOR_EXE="$windows_vendor_exe" >/dev/null
cmake --build "$root/build" -j "$jobs"
cd "$root/build"
ctest --output-on-failure -j "$jobs"
