#!/usr/bin/env bash
# Builds the release programs and packs what a vendor hands to end users:
#   dist/lumvera-<version>-windows-x64.zip
#   dist/lumvera-<version>-windows-x64-setup.exe
#   dist/lumvera-<version>-linux-x64.tar.gz
#   dist/SHA256SUMS
# each archive holding one folder with the program, a web folder (the demo,
# or the one --web names, without its dot-files), README.txt for end users
# of its system (packaging/README-windows.txt, packaging/README-linux.txt)
# and NOTICES.txt. One commit gives byte-identical archives and programs,
# wherever and whenever it is packed: every time in them is the last
# commit's (SOURCE_DATE_EPOCH, when set, stands in for it). The installer
# (packaging/installer.nsi, see scripts/build-installer.sh) installs the
# zip's folder, file for file.
# Usage: scripts/package.sh [--web DIR] [--out DIR] [--support TEXT]
#          [--port PORT] [--icon FILE] [--cross-origin-isolated] [--revalidate]
#          [--publisher TEXT]
# The vendor's settings, each a flag or the environment variable named as
# the CMake option (the README's vendor section has the table):
# --support (LUMVERA_SUPPORT) is the vendor's support line, one line that
# the READMEs give as where to get help; without one they send users to
# whoever supplied the program. --publisher (LUMVERA_PUBLISHER) is the
# publisher that the installer's entry in the system's list of programs
# names; without one, the maker that the program's version resource names.
# --port (LUMVERA_PORT) is the port the
# programs are built with (a release keeps the default). --icon
# (LUMVERA_ICON) is the vendor's own .ico for the Windows program and its
# installer (otherwise src/platform/windows/lumvera.ico). --cross-origin-isolated
# (LUMVERA_CROSS_ORIGIN_ISOLATED=ON) and --revalidate (LUMVERA_REVALIDATE=ON)
# switch those settings on. With LUMVERA_SIGN_CERT the .exe, the installer
# and the uninstaller it carries are signed (see scripts/sign-windows.sh)
# and each signature checked; LUMVERA_SIGN_CA names the certificates to
# check them against when they are not the system's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
web="$root/web"
out="$root/dist"
support=${LUMVERA_SUPPORT:-}
publisher=${LUMVERA_PUBLISHER:-}
usage="usage: $0 [--web DIR] [--out DIR] [--support TEXT] [--port PORT] [--icon FILE] [--cross-origin-isolated] [--revalidate] [--publisher TEXT]"
# A setting given in the environment reads as CMake reads a switch.
switch() {  # variable
  case ${!1:-OFF} in
    ON | on | On | 1 | YES | yes | TRUE | true) echo ON ;;
    OFF | off | Off | 0 | NO | no | FALSE | false) echo OFF ;;
    *) echo "package: $1 is ${!1}, not ON or OFF" >&2; return 1 ;;
  esac
}
isolated=$(switch LUMVERA_CROSS_ORIGIN_ISOLATED)
revalidate=$(switch LUMVERA_REVALIDATE)
while (($#)); do
  case $1 in
    --web) web=$(cd "${2:?--web needs a folder}" && pwd); shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --support) support=${2?--support needs a text}; shift 2 ;;
    --port) LUMVERA_PORT=${2:?--port needs a number}; shift 2 ;;
    --icon) LUMVERA_ICON=${2:?--icon needs a file}; shift 2 ;;
    --cross-origin-isolated) isolated=ON; shift ;;
    --revalidate) revalidate=ON; shift ;;
    --publisher) publisher=${2:?--publisher needs a text}; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
if [[ -n ${LUMVERA_PORT:-} ]] && ! [[ $LUMVERA_PORT =~ ^[1-9][0-9]{0,4}$ && $LUMVERA_PORT -le 65535 ]]; then
  echo "package: the port $LUMVERA_PORT is not a TCP port (1 to 65535)" >&2
  exit 1
fi
# The Windows build script reads the settings from its environment.
export LUMVERA_CROSS_ORIGIN_ISOLATED=$isolated LUMVERA_REVALIDATE=$revalidate
[[ -n ${LUMVERA_ICON:-} ]] && export LUMVERA_ICON
mkdir -p "$out"
out=$(cd "$out" && pwd)
if [[ -n ${LUMVERA_ICON:-} && ! -f $LUMVERA_ICON ]]; then
  echo "package: LUMVERA_ICON: $LUMVERA_ICON is not a file" >&2
  exit 1
fi

# Nothing of the packing machine's settings may reach the archives.
export LC_ALL=C.UTF-8 TZ=UTC
umask 022
# The signing password goes to the signing step alone, never into the
# environment of the build and its compilers.
sign_password=${LUMVERA_SIGN_PASSWORD-}
sign_password_set=${LUMVERA_SIGN_PASSWORD+set}
unset LUMVERA_SIGN_PASSWORD
sign_cert=${LUMVERA_SIGN_CERT:-}
unset LUMVERA_SIGN_CERT

"$root/scripts/install-deps.sh" package
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  if ! SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) || [[ -z $SOURCE_DATE_EPOCH ]]; then
    echo "package: $root is not a git checkout; set SOURCE_DATE_EPOCH to the release's time" >&2
    exit 1
  fi
fi
export SOURCE_DATE_EPOCH

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# The site first, so a link out of it stops the packing before any build.
python3 "$root/scripts/archive.py" site "$web" "$stage/web"
[[ -f $stage/web/index.html ]] || echo "note: $web has no index.html" >&2

options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMVERA_TESTS=OFF
  -DLUMVERA_CROSS_ORIGIN_ISOLATED=$isolated -DLUMVERA_REVALIDATE=$revalidate)
[[ -n ${LUMVERA_PORT:-} ]] && options+=(-DLUMVERA_PORT="$LUMVERA_PORT")
command -v ccache >/dev/null && options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# A build with other settings keeps its own folders, so a release never
# picks up a test's port or setting from a cache.
suffix=${LUMVERA_PORT:+-$LUMVERA_PORT}
[[ $isolated == ON ]] && suffix+=-isolated
[[ $revalidate == ON ]] && suffix+=-revalidating
builds="$root/build-package$suffix"
cmake -S "$root" -B "$builds/linux" "${options[@]}" >/dev/null
cmake --build "$builds/linux" -j "${JOBS:-2}" --target lumvera
# The cross build goes through the Windows build script, which owns how the
# .exe is made (LUMVERA_ICON included); the cache made here carries the
# port. It builds unsigned: the packed copy is signed below.
cmake -S "$root" -B "$builds/windows" "${options[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
"$root/scripts/build-windows.sh" "$builds/windows" >/dev/null

header="$builds/linux/generated/lumvera_version.h"
version=$(sed -n 's/^#define LUMVERA_VERSION_TEXT "\(.*\)"$/\1/p' "$header")
port=$(sed -n 's/^LUMVERA_PORT:[A-Z]*=//p' "$builds/linux/CMakeCache.txt")
if [[ -z $publisher ]]; then
  publisher=$(sed -n 's/^ *VALUE "CompanyName", "\(.*\)\\0"$/\1/p' "$root/src/platform/windows/lumvera.rc")
fi
# A packing that stops leaves no archives of an earlier one behind.
setup="$out/lumvera-$version-windows-x64-setup.exe"
rm -f "$out/lumvera-$version-windows-x64.zip" "$setup" "$out/lumvera-$version-linux-x64.tar.gz" "$out/SHA256SUMS"

# The notices of what the programs and the demo carry, from Debian's
# copyright files of the packages they are built from.
notices() {  # system: linux or windows
  local copyright=/usr/share/doc
  echo "Third-party software in this package"
  echo "===================================="
  section "Asio (networking, in the program): Boost Software License 1.0" "$copyright/libasio-dev/copyright"
  section "zlib (compression, in the program): zlib licence" "$copyright/zlib1g/copyright"
  if [[ $1 == windows ]]; then
    section "mingw-w64 runtime and winpthreads (in the program)" "$copyright/mingw-w64-x86-64-dev/copyright"
  fi
  if [[ $web == "$root/web" ]]; then
    section "DejaVu Sans (font of the demo, web/fonts): Bitstream Vera licence" "$root/web/fonts/LICENSE.txt"
  fi
}
section() {
  printf '\n\n%s\n%s\n\n' "$1" "$(printf '%*s' ${#1} '' | tr ' ' '-')"
  cat "$2"
}

# Runs a command with the signing certificate and password in its
# environment, never on a command line that any user of the machine can
# read; without a certificate, with neither.
signing() {  # command...
  if [[ -z $sign_cert ]]; then
    "$@"
  elif [[ -n $sign_password_set ]]; then
    LUMVERA_SIGN_CERT=$sign_cert LUMVERA_SIGN_PASSWORD=$sign_password "$@"
  else
    LUMVERA_SIGN_CERT=$sign_cert "$@"
  fi
}

# Signs the packed copy of the .exe and checks the signature; a signature
# that does not check out stops the packing.
sign() {  # program
  if ! signing "$root/scripts/sign-and-check.sh" "$1"; then
    echo "package: the signature of the Windows program does not verify; packing stopped" >&2
    exit 1
  fi
}

pack() {  # system, program, archive kind
  local name="lumvera-$version-$1-x64" folder program
  folder="$stage/$name"
  program=$(basename "$2")
  mkdir -p "$folder"
  cp "$2" "$folder/$program"
  [[ $1 == windows && -n $sign_cert ]] && sign "$folder/$program"
  cp -R "$stage/web" "$folder/web"
  python3 "$root/scripts/archive.py" text "$root/packaging/README-$1.txt" "$folder/README.txt" "$version" "$port" \
    ${support:+"$support"}
  notices "$1" >"$folder/NOTICES.txt"
  if [[ $1 == windows ]]; then
    # Notepad of every Windows version shows these as UTF-8 with line breaks.
    for text in README.txt NOTICES.txt; do
      { printf '\xef\xbb\xbf'; sed 's/$/\r/' "$folder/$text"; } >"$folder/$text.crlf"
      mv "$folder/$text.crlf" "$folder/$text"
    done
  fi
  python3 "$root/scripts/archive.py" pack "$3" "$out/$name.$3" "$folder" "$program" "$SOURCE_DATE_EPOCH"
  echo "$out/$name.$3"
}

if [[ -z $sign_cert ]]; then
  echo "note: the Windows program is unsigned (LUMVERA_SIGN_CERT is not set); SmartScreen will warn end users who download it" >&2
fi
zip=$(pack windows "$builds/windows/lumvera.exe" zip)
# From the very folder the zip was packed from, the signed program included.
if ! signing "$root/scripts/build-installer.sh" "$stage/lumvera-$version-windows-x64" "$setup" \
     "$version" "$port" "$publisher"; then
  echo "package: the installer could not be built; packing stopped" >&2
  rm -f "$zip"
  exit 1
fi
tarball=$(pack linux "$builds/linux/lumvera" tar.gz)
(cd "$out" && sha256sum "$(basename "$zip")" "$(basename "$setup")" "$(basename "$tarball")" >SHA256SUMS.partial &&
  mv SHA256SUMS.partial SHA256SUMS)
printf '%s\n' "$zip" "$setup" "$tarball" "$out/SHA256SUMS"
