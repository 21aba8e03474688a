#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh prefix of its own (with a
# home of its own, which Wine's desktop folder stands for). Builds two
# installers from one folder laid out as the zip's: version A, and version B
# with one web file removed and one changed. Then: A installed silently
# (files byte for byte, both shortcuts, the Uninstall entry, the installer's
# icon and manifest); the program started through the shortcut's target and
# working folder serves the site and a second start hands over; while it
# runs, neither the uninstaller nor B's installer removes anything and both
# end with a non-zero status; B installed over A leaves exactly B's files;
# the entry's silent uninstall command leaves nothing of the install and
# nothing else touched; /D installs into a folder of the caller's choice,
# where the next install goes too.
# Usage: installer_test.sh SOURCE_DIR PROGRAM.exe WORK_DIR PORT RECORDER_DIR COMMAND_LINE.exe
set -euo pipefail
set -m  # programs started in the background keep SIGINT
root=$1 program=$2 work=$3 port=$4 recorder=$5 command_line=$6
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/home" "$work/prefix"
cd "$work"
source "$root/tests/support/checks.sh"

# The prefix and its desktop are this test's alone; Wine makes no menu
# entries of the host's.
export WINEPREFIX="$work/prefix" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset LUMVERA_SIGN_CERT LUMVERA_SIGN_PASSWORD LUMVERA_ICON
wineserver -k 2>/dev/null || true
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
wine wineboot --init </dev/null >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; exit 1; }

windows_path() { local path=$1; echo "Z:${path//\//\\}"; }
unix_path() {  # a C: path of the prefix
  local path=${1#[Cc]:\\}
  echo "$WINEPREFIX/drive_c/${path//\\//}"
}
local_app_data=$(wine cmd /c echo %LOCALAPPDATA% </dev/null | tr -d '\r')
folder_windows="$local_app_data\\Programs\\Lumvera 3D"
folder=$(unix_path "$folder_windows")
start_menu="$(unix_path "$(wine cmd /c echo %APPDATA% </dev/null | tr -d '\r')")/Microsoft/Windows/Start Menu/Programs/Lumvera 3D.lnk"
desktop="$HOME/Lumvera 3D.lnk"  # Wine's desktop folder is the home when it has no Desktop
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumvera 3D'
publisher='测试 Vendor & Co. $1'

# Version A as the zip lays it out, with the demo; B drops one web file
# and changes one.
make_folder() {  # folder
  mkdir -p "$1"
  cp -R "$root/web" "$1/web"
  mkdir -p "$1/web/js" "$1/web/模型" "$1/web/empty"
  cp "$program" "$1/lumvera.exe"
  echo 'export const version = "A";' >"$1/web/js/app.mjs"
  echo 'only in A' >"$1/web/js/old.mjs"
  head -c 70000 /dev/urandom >"$1/web/模型/客厅 \$1.glb"
  printf 'README\r\n' >"$1/README.txt"
  printf 'NOTICES\r\n' >"$1/NOTICES.txt"
}
make_folder "$work/A"
cp -R "$work/A" "$work/B"
rm "$work/B/web/js/old.mjs"
echo 'export const version = "B";' >"$work/B/web/js/app.mjs"
bash "$root/scripts/build-installer.sh" "$work/A" "$work/setup-A.exe" 1.0.0 "$port" "$publisher"
bash "$root/scripts/build-installer.sh" "$work/B" "$work/setup-B.exe" 1.0.1 "$port" "$publisher"

check "the installer's icon is the program's" python3 "$here/check_icon.py" "$work/setup-A.exe" \
  "$root/src/platform/windows/lumvera.ico"
check "the installer's manifest asks for no elevation" \
  bash -c "grep -aq 'requestedExecutionLevel level=\"asInvoker\"' '$work/setup-A.exe' &&
           ! grep -aqE 'requireAdministrator|highestAvailable' '$work/setup-A.exe'"

value() {  # the entry's value NAME; numbers in decimal
  # Exported as UTF-16, since reg query's output is in the console's code page.
  rm -f "$work/entry.reg"
  wine reg export "$key" "$(windows_path "$work/entry.reg")" </dev/null >/dev/null 2>&1 || return 0
  python3 - "$work/entry.reg" "$1" <<'EOF'
import re, sys
text = open(sys.argv[1], encoding="utf-16").read()
for line in text.splitlines():
    match = re.fullmatch(r'"((?:[^"\\]|\\.)*)"=(?:"((?:[^"\\]|\\.)*)"|dword:([0-9a-f]{8}))', line)
    if match and re.sub(r"\\(.)", r"\1", match[1]) == sys.argv[2]:
        print(re.sub(r"\\(.)", r"\1", match[2]) if match[2] is not None else int(match[3], 16))
EOF
}
shortcut_is() {  # .lnk: points at the installed program, its folder and icon
  local fields
  fields=$(python3 "$here/read_shortcut.py" "$1") || return 1
  [[ $fields == "target=$folder_windows\\lumvera.exe
folder=$folder_windows
arguments=
icon=$folder_windows\\lumvera.exe,0" ]] || { echo "$fields"; return 1; }
}
entry_holds() {  # version
  local name expected actual held=0
  while IFS='|' read -r name expected; do
    actual=$(value "$name")
    [[ $actual == "$expected" ]] || { echo "# $name: $actual (expected $expected)"; held=1; }
  done <<EOF
DisplayName|Lumvera 3D
DisplayVersion|$1
Publisher|$publisher
DisplayIcon|$folder_windows\lumvera.exe,0
InstallLocation|$folder_windows
UninstallString|"$folder_windows\uninstall.exe"
QuietUninstallString|"$folder_windows\uninstall.exe" /S _?=$folder_windows
NoModify|1
NoRepair|1
EOF
  # In KiB, at least what the files take.
  local bytes
  bytes=$(find "$folder" -type f -printf '%s\n' | awk '{ total += $1 } END { print total }')
  (($(value EstimatedSize) >= bytes / 1024)) || { echo "# EstimatedSize: $(value EstimatedSize)"; held=1; }
  return $held
}
both_shortcuts() { shortcut_is "$start_menu" && shortcut_is "$desktop"; }
# The entry's silent uninstall command, run exactly as it is written.
quiet_uninstall() {
  wine "$command_line" "$(value QuietUninstallString)" </dev/null >"$work/uninstall.log" 2>&1
}
# The uninstaller removes its own file a moment after it ends.
wait_gone() {  # path
  for _ in $(seq 600); do
    [[ -e $1 ]] || return 0
    sleep 0.1
  done
  return 1
}

status=0
wine "$work/setup-A.exe" /S </dev/null || status=$?
check "silent install: status 0" test "$status" = 0
check "the folder holds every file of A, byte for byte" holds_exactly "$folder" "$work/A" uninstall.exe
check "the Start menu shortcut points at the program, its folder and its icon" shortcut_is "$start_menu"
check "the desktop shortcut points at the program, its folder and its icon" shortcut_is "$desktop"
check "the Uninstall entry holds name, version, publisher, icon, folder, size and both commands" entry_holds 1.0.0

# Started the way the shortcut starts it; the recorder stands in for
# rundll32.exe, so no browser starts.
target=$(unix_path "$(python3 "$here/read_shortcut.py" "$start_menu" | sed -n 's/^target=//p')")
working=$(unix_path "$(python3 "$here/read_shortcut.py" "$start_menu" | sed -n 's/^folder=//p')")
export WINEPATH LUMVERA_RECORD_FILE
WINEPATH=$(windows_path "$recorder") LUMVERA_RECORD_FILE=$(windows_path "$work/browser.txt")
(cd "$working" && exec wine "$target" </dev/null >"$work/first.out" 2>"$work/first.err") &
pid=$!
served=no
for _ in $(seq 600); do
  if [[ $(curl -s --max-time 2 "http://127.0.0.1:$port/__lumvera") == lumvera-running ]]; then served=yes; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
check "the installed program serves the marker" test "$served" = yes
check "the installed program serves the demo at /" \
  bash -c "curl -sS --max-time 5 -D '$work/root.head' -o '$work/root.html' 'http://127.0.0.1:$port/' &&
           cmp '$work/root.html' '$work/A/web/index.html' || { cat '$work/root.head'; false; }"
status=0
(cd "$working" && wine "$target" </dev/null >"$work/second.out" 2>&1) || status=$?
check "a second start hands over and ends with status 0" \
  bash -c "[[ $status == 0 ]] && grep -q '已经在后台运行中' '$work/second.out'"

status=0
quiet_uninstall || status=$?
check "uninstalling while the program runs refuses with a non-zero status" test "$status" != 0
check "... and removes nothing" holds_exactly "$folder" "$work/A" uninstall.exe
check "... and keeps the entry and the shortcuts" \
  bash -c "[[ -n '$(value DisplayName)' && -f '$start_menu' && -f '$desktop' ]]"
status=0
wine "$work/setup-B.exe" /S </dev/null || status=$?
check "upgrading while the program runs refuses with a non-zero status" test "$status" != 0
check "... and leaves A in place" holds_exactly "$folder" "$work/A" uninstall.exe

kill -INT "$pid"
status=0
wait "$pid" || status=$?
check "the program stops on Ctrl+C" test "$status" = 0

status=0
wine "$work/setup-B.exe" /S </dev/null || status=$?
check "silent upgrade to B: status 0" test "$status" = 0
check "the folder holds exactly B's files" holds_exactly "$folder" "$work/B" uninstall.exe
check "the entry says B" entry_holds 1.0.1
check "the shortcuts still point at the program" both_shortcuts

# What the user put in the folder, and what lies beside it, stays.
echo mine >"$folder/web/mine.txt"
mkdir -p "$folder/../Other"
echo other >"$folder/../Other/keep.txt"
status=0
quiet_uninstall || status=$?
check "silent uninstall: status 0" test "$status" = 0
wait_gone "$folder/uninstall.exe" || true
check "uninstall leaves only the file the user added, and the folders that hold it" \
  bash -c "[[ \$(cd '$folder' && find . | LC_ALL=C sort | tr '\n' ' ') == '. ./web ./web/mine.txt ' ]]"
check "... no shortcut and no entry" \
  bash -c "[[ ! -e '$start_menu' && ! -e '$desktop' ]] && ! wine reg query '$key' </dev/null >/dev/null 2>&1"
check "... and nothing beside the install" test -f "$folder/../Other/keep.txt"
rm -rf "$folder"

# /D: a folder of the administrator's choice, with a space in its name;
# uninstalled, nothing of it stays.
chosen='C:\Lumvera apps\Lumvera 3D'
status=0
wine "$command_line" "$(windows_path "$work/setup-B.exe") /S /D=$chosen" </dev/null || status=$?
check "/S /D=folder installs there: status 0" \
  bash -c "[[ $status == 0 ]] && [[ '$(value InstallLocation)' == '$chosen' ]]"
check "... every file of B" holds_exactly "$(unix_path "$chosen")" "$work/B" uninstall.exe
# Installed again without /D: into the install's own folder, and a desktop
# shortcut the user deleted stays deleted.
rm "$desktop"
status=0
wine "$work/setup-A.exe" /S </dev/null || status=$?
check "installing over it without /D keeps its folder" \
  bash -c "[[ $status == 0 ]] && [[ '$(value InstallLocation)' == '$chosen' && ! -e '$folder' ]]"
check "... holds A's files there" holds_exactly "$(unix_path "$chosen")" "$work/A" uninstall.exe
check "... and makes no desktop shortcut the user had deleted" \
  bash -c "[[ ! -e '$desktop' && -f '$start_menu' ]]"
status=0
quiet_uninstall || status=$?
wait_gone "$(unix_path "$chosen")" || true
check "its silent uninstall leaves no file or folder of it" \
  bash -c "[[ $status == 0 && ! -e '$(unix_path "$chosen")' ]] && ! wine reg query '$key' </dev/null >/dev/null 2>&1"

exit $((failures ? 1 : 0))
