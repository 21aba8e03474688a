#!/usr/bin/env bash
# The README's run command and its build-by-hand commands, typed exactly as
# written in a scratch copy of the tree: each must build the launcher and
# serve the demo on the fixed port until Ctrl+C, which ends it with status 0.
# Usage: readme_commands_test.sh WORK_DIR PORT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$1 port=$2
source "$root/tests/support/scratch_copy.sh"
rm -rf "$work"
mkdir -p "$work/bin"
# The browser the launcher opens: nothing, here.
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
copy="$work/clone"
scratch_copy "$copy"
unset LUMVERA_PORT

failures=0
# Runs a command line in the copy, waits for the banner, fetches the demo's
# page and stops it as Ctrl+C would.
serves() {  # description, command line
  local log="$work/$(echo "$1" | tr -c 'a-z0-9\n' '-').log" pid status
  (cd "$copy" && PATH="$work/bin:$PATH" exec setsid bash -c "$2" </dev/null >"$log" 2>&1) &
  pid=$!
  local deadline=$((SECONDS + 900))
  until grep -q "本地网址: http://127.0.0.1:$port/" "$log" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null || ((SECONDS > deadline)); then
      echo "not ok - $1: no banner"; cat "$log"; kill -INT -- "-$pid" 2>/dev/null || true
      failures=$((failures + 1)); return
    fi
    sleep 0.5
  done
  if ! curl -fsS "http://127.0.0.1:$port/" | grep -qi "<html"; then
    echo "not ok - $1: the demo page was not served"; failures=$((failures + 1))
  fi
  kill -INT -- "-$pid"
  status=0
  wait "$pid" || status=$?
  if ((status != 0)); then
    echo "not ok - $1: ended with status $status"; cat "$log"; failures=$((failures + 1)); return
  fi
  echo "ok - $1"
}

serves "bash scripts/run.sh" 'bash scripts/run.sh'
serves "build by hand, then ./build/lumvera" \
  'cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build && exec ./build/lumvera'
((failures == 0))
