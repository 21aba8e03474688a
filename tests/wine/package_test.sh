#!/usr/bin/env bash
# Makes both release archives with scripts/package.sh, unpacks each into a
# folder with a non-ASCII name and starts its program from there (the
# Windows one under Wine, in WINEPREFIX), fetches a file of the packed web
# folder and stops the program with Ctrl+C.
# Usage: package_test.sh WORK_DIR PORT VERSION RECORDER_DIR
set -euo pipefail
set -m  # programs started in the background keep SIGINT
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$1 port=$2 version=$3 recorder=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() { echo "not ok - $*"; failures=$((failures + 1)); }

if ! LUMVERA_PORT=$port bash "$root/scripts/package.sh" --out "$work/dist" >"$work/package.log" 2>&1; then
  cat "$work/package.log"
  exit 1
fi

# Starts a program, waits for it to serve, compares a fetched file with the
# packed one, stops it and checks its status and farewell.
serve_and_fetch() {  # label folder command...
  local label=$1 folder=$2
  shift 2
  local log="$work/$label" fetched="$work/$label.fetched"
  "$@" </dev/null >"$log.stdout" 2>"$log.stderr" &
  local pid=$! served=no before=$failures
  for _ in $(seq 600); do
    if curl -sf --max-time 2 -o "$fetched" "http://127.0.0.1:$port/js/main.mjs"; then served=yes; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ $served == yes ]] && cmp -s "$fetched" "$folder/web/js/main.mjs"; then
    echo "ok - $label serves the packed web folder"
  else
    fail "$label serves the packed web folder (served: $served)"
  fi
  kill -INT "$pid" 2>/dev/null || true
  local status=0
  wait "$pid" || status=$?
  if [[ $status -eq 0 ]] && grep -q "正在退出Lumvera 3D..." "$log.stdout"; then
    echo "ok - $label stops on Ctrl+C"
  else
    fail "$label stops on Ctrl+C (status $status)"
  fi
  if ((failures > before)); then
    echo "# $label output:"; cat "$log.stdout"
    echo "# $label errors:"; head -c 4000 "$log.stderr"
  fi
}

check_contents() {  # label folder program
  local missing=()
  for file in "$3" web/index.html README.txt NOTICES.txt; do
    [[ -e $2/$file ]] || missing+=("$file")
  done
  for text in "Boost Software License" "Jean-loup Gailly and Mark Adler" "Bitstream Vera"; do
    grep -q "$text" "$2/NOTICES.txt" || missing+=("notice: $text")
  done
  grep -q "http://127.0.0.1:$port/" "$2/README.txt" || missing+=("README address")
  if ((${#missing[@]})); then fail "$1 holds ${missing[*]}"; else echo "ok - $1 holds the program, web, README and notices"; fi
}

name="lumvera-$version"
windows="$work/软件包 windows"
mkdir -p "$windows"
unzip -q "$work/dist/$name-windows-x64.zip" -d "$windows"
windows_folder="$windows/$name-windows-x64"
check_contents zip "$windows_folder" lumvera.exe
if strings -el "$windows_folder/lumvera.exe" | grep -qx "$version"; then
  echo "ok - the .exe carries version $version"
else
  fail "the .exe carries version $version"
fi
windows_path() { local path=$1; echo "Z:${path//\//\\}"; }
# The recorder stands in for rundll32.exe, so no browser starts.
serve_and_fetch windows "$windows_folder" env WINEDEBUG=-all,err+all WINEPATH="$(windows_path "$recorder")" \
  LUMVERA_RECORD_FILE="$(windows_path "$work/browser.txt")" wine "$windows_folder/lumvera.exe"

linux="$work/软件包 linux"
mkdir -p "$linux"
tar -xzf "$work/dist/$name-linux-x64.tar.gz" -C "$linux"
linux_folder="$linux/$name-linux-x64"
check_contents tarball "$linux_folder" lumvera
# No browser on the path.
serve_and_fetch linux "$linux_folder" env PATH="$work/no-programs" "$linux_folder/lumvera"

exit $((failures ? 1 : 0))
