#!/usr/bin/env bash
# Screenshots of the Windows installer's pages under Wine, on a virtual X
# display, in Simplified Chinese and in English (the system's language
# chooses): welcome, folder, components, finish; then the uninstaller's
# confirmation and what it says while the program runs. Each page is taken
# once it has stopped changing, and must differ from the page before it:
# the default button (Enter) moves on to the next. The pictures stay in
# WORK_DIR/<language>-<n>-<page>.png, to be looked at.
# Usage: installer_pages.sh SOURCE_DIR PROGRAM.exe WORK_DIR PORT
set -euo pipefail
set -m
root=$1 program=$2 work=$3 port=$4
rm -rf "$work"
mkdir -p "$work/home" "$work/prefix" "$work/app/web"
cd "$work"
source "$root/tests/support/checks.sh"
export WINEPREFIX="$work/prefix" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset LUMVERA_SIGN_CERT LUMVERA_SIGN_PASSWORD LUMVERA_ICON

cp "$program" "$work/app/lumvera.exe"
echo '<!doctype html><title>pages</title>' >"$work/app/web/index.html"
bash "$root/scripts/build-installer.sh" "$work/app" "$work/setup.exe" 1.0.0 "$port" Lumvera

# A display of its own: Xvfb names the first free one.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp </dev/null >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
cleanup() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 300); do
  [[ -s $work/display ]] && break
  sleep 0.1
done
export DISPLAY=":$(cat "$work/display")"
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot --init </dev/null >"$work/wineboot.log" 2>&1

# Takes the screen once two pictures in a row are the same and differ from
# the last page taken and from the empty screen; fails after a generous
# deadline.
import -window root "$work/blank.png"
blank=$(md5sum <"$work/blank.png")
last=""
shoot() {  # file
  local previous="" current
  for _ in $(seq 600); do
    import -window root "$work/shot.png" 2>/dev/null || { sleep 0.1; continue; }
    current=$(md5sum <"$work/shot.png")
    if [[ $current == "$previous" && $current != "$last" && $current != "$blank" ]]; then
      mv "$work/shot.png" "$1"
      last=$current
      return 0
    fi
    previous=$current
    sleep 0.1
  done
  return 1
}
# Enter, to the installer's or uninstaller's window (the one window named
# after the product), given the focus first.
press_enter() {
  local window
  window=$(timeout 60 xdotool search --sync --onlyvisible --name "Lumvera 3D" | head -1) || return 1
  xdotool windowfocus --sync "$window" key Return
}

for language in zh_CN en_US; do
  # Wine takes the system's language from these.
  language_of() { env LANG="$language.UTF-8" LC_ALL="$language.UTF-8" "$@"; }
  language_of wine "$work/setup.exe" </dev/null >/dev/null 2>&1 &
  n=0
  for page in welcome folder components finish; do
    n=$((n + 1))
    if [[ $page != welcome ]]; then
      press_enter || { fail "$language: no installer window for the $page page"; break; }
    fi
    check "$language installer page $n: $page" shoot "$work/$language-$n-$page.png"
  done
  # The finish page would start the program; the prefix's programs end here.
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p </dev/null >/dev/null 2>&1
  local_app_data=$(wine cmd /c echo %LOCALAPPDATA% </dev/null | tr -d '\r')
  folder="$WINEPREFIX/drive_c/${local_app_data#[Cc]:\\}"
  folder="${folder//\\//}/Programs/Lumvera 3D"
  # The uninstaller while the program serves.
  (cd "$folder" && exec wine lumvera.exe </dev/null >"$work/program.out" 2>&1) &
  for _ in $(seq 600); do
    [[ $(curl -s --max-time 2 "http://127.0.0.1:$port/__lumvera") == lumvera-running ]] && break
    sleep 0.1
  done
  language_of wine "$folder/uninstall.exe" </dev/null >/dev/null 2>&1 &
  n=$((n + 1))
  check "$language uninstaller page $n: confirm" shoot "$work/$language-$n-uninstall.png"
  n=$((n + 1))
  press_enter &&
    check "$language uninstaller page $n: the program is running" shoot "$work/$language-$n-running.png"
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p </dev/null >/dev/null 2>&1
done
exit $((failures ? 1 : 0))
