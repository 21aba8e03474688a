#!/usr/bin/env bash
# Installs what is missing, builds every configuration once and runs every
# test: the native suite (unit, in-process server, black-box, browser and,
# through Wine, the Windows .exe), the sanitizer builds and a short fuzzing
# pass. Ends with CTest's summary of the native suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
"$root/scripts/install-deps.sh" test

# The Windows product, cross-built first so the native suite can run it.
windows_exe=""
if [[ -x "$root/scripts/build-windows.sh" ]]; then
  "$root/scripts/build-windows.sh"
  windows_exe="$root/build-win/lumvera.exe"
fi

if [[ -x "$root/scripts/sanitize.sh" ]]; then JOBS=$jobs "$root/scripts/sanitize.sh"; fi
if [[ -x "$root/scripts/fuzz.sh" ]]; then "$root/scripts/fuzz.sh" 5; fi

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DLUMVERA_WINDOWS_EXE="$windows_exe" >/dev/null
cmake --build "$root/build" -j "$jobs"
cd "$root/build"
ctest --output-on-failure -j "$jobs"
