#!/usr/bin/env bash
# Builds the Windows installer (packaging/installer.nsi, with Debian's NSIS)
# from a folder as the zip holds it: lumvera.exe beside its web folder and
# the end users' texts. The installer installs that folder's files and the
# uninstaller it carries removes exactly those.
# Usage: scripts/build-installer.sh FOLDER SETUP.EXE VERSION PORT PUBLISHER
# LUMVERA_ICON, when set, is the installer's and uninstaller's icon
# (otherwise src/platform/windows/lumvera.ico): give the program's own.
# With LUMVERA_SIGN_CERT (and LUMVERA_SIGN_PASSWORD, LUMVERA_SIGN_CA,
# LUMVERA_SIGN_TIMESTAMP_URL as for scripts/sign-and-check.sh) the
# installer and its uninstaller are both signed and their signatures
# checked; a signature that does not check out stops the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if (($# != 5)); then
  echo "usage: $0 FOLDER SETUP.EXE VERSION PORT PUBLISHER" >&2
  exit 2
fi
folder=$1 setup=$2 version=$3 port=$4 publisher=$5
icon=$(realpath -e "${LUMVERA_ICON:-$root/src/platform/windows/lumvera.ico}")
mkdir -p "$(dirname "$setup")"
setup=$(cd "$(dirname "$setup")" && pwd)/$(basename "$setup")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# makensis runs the signing step on the uninstaller it carries and on the
# installer.
finalize=()
[[ -n ${LUMVERA_SIGN_CERT:-} ]] && finalize=("bash '$root/scripts/sign-and-check.sh' '%1'")
python3 "$root/scripts/installer_files.py" "$folder" "$work/settings.nsh" "$version" "$port" \
  "$publisher" "$icon" "$setup.partial" "${finalize[@]}"
rm -f "$setup" "$setup.partial"
# The same bytes wherever and whenever it is built: no locale, zone or
# time of the machine reaches makensis.
LC_ALL=C.UTF-8 TZ=UTC makensis -V2 -WX -INPUTCHARSET UTF8 -NOCD "-DSETTINGS=$work/settings.nsh" \
  "$root/packaging/installer.nsi" >"$work/makensis.log" 2>&1 || {
  cat "$work/makensis.log" >&2
  echo "installer: makensis failed" >&2
  exit 1
}
# What the signing step said, which makensis keeps in its log.
grep -h "osslsigncode verify: ok" "$work/makensis.log" >&2 || true
chmod 0644 "$setup.partial"
mv -f "$setup.partial" "$setup"
