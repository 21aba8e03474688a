#!/usr/bin/env bash
# Installs what is missing, builds the launcher and runs it on the demo web
# root web/ of this repository. Stop it with Ctrl+C.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" run
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMVERA_TESTS=OFF >/dev/null
cmake --build "$root/build-release" --target lumvera
cd "$root"   # the relative "web" folder is the demo
exec "$root/build-release/lumvera"
