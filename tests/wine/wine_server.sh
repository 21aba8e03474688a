#!/usr/bin/env bash
# Starts (start) or ends (stop) the one wineserver that the whole Wine suite
# shares. Debian's wineserver wrapper starts every server with "-p0", so a
# server that a test's start brings up shuts down the moment that program
# ends; the next test's start then meets a server in the middle of its
# shutdown, which it does not always survive. A persistent server, up before
# the first start and down after the last, leaves no such moment.
# Usage: wine_server.sh start|stop PREFIX WINE WINESERVER
set -euo pipefail
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
wine=$3
wineserver=$4

stop() {
  "$wineserver" -k 2>/dev/null || true  # fails when none runs
  "$wineserver" -w
}

case $action in
  start)
    mkdir -p "$WINEPREFIX"
    stop  # one left behind by an interrupted run has the wrong lifetime
    # The server detaches once it listens; it must not hold CTest's pipes.
    "$wineserver" -p </dev/null >/dev/null 2>&1
    # The first start in a fresh prefix builds it; it takes a while. The
    # programs it leaves running with the server must not hold CTest's pipes
    # either.
    log="$WINEPREFIX/wineboot.log"
    if ! "$wine" wineboot --init </dev/null >"$log" 2>&1; then
      cat "$log" >&2
      exit 1
    fi
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop PREFIX WINE WINESERVER" >&2; exit 2 ;;
esac
