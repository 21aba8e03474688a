#!/usr/bin/env bash
# The release as a vendor makes it and an end user gets it. In two scratch
# copies of this tree, in different folders and with different TZ, umask
# and locale, runs the README's own command, `bash scripts/package.sh`, and
# checks that both packings are byte-identical. Then packs a web folder
# with Chinese names, dot-files and links (under LANG=C), checks the zip's
# UTF-8 names and what both archives hold, unpacks each into a folder with
# a non-ASCII name and fetches a Chinese-named file from its program (the
# .exe under Wine, in WINEPREFIX), and installs the installer silently in
# a fresh prefix of its own: it puts every file of the zip in place. Last,
# links out of the site are refused and a signed packing checks the
# signatures of the program, the installer and the uninstaller it writes.
# Usage: package_test.sh WORK_DIR VERSION RECORDER_DIR
set -euo pipefail
set -m  # programs started in the background keep SIGINT
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$1 version=$2 recorder=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
source "$root/tests/support/checks.sh"
name="lumvera-$version"
zip_name="$name-windows-x64.zip" setup_name="$name-windows-x64-setup.exe" tar_name="$name-linux-x64.tar.gz"

source "$root/tests/support/scratch_copy.sh"

# Release settings of the caller's own do not reach the packings.
unset LUMVERA_PORT SOURCE_DATE_EPOCH LUMVERA_SIGN_CERT LUMVERA_SIGN_PASSWORD LUMVERA_SIGN_CA LUMVERA_SIGN_TIMESTAMP_URL \
  LUMVERA_SUPPORT LUMVERA_ICON LUMVERA_CROSS_ORIGIN_ISOLATED LUMVERA_REVALIDATE
package() {  # copy log [arguments...]
  local copy=$1 log=$2
  shift 2
  (cd "$copy" && bash scripts/package.sh "$@") >"$log" 2>&1
}

first="$work/一/lumvera"
second="$work/second checkout/source"
(umask 022 && scratch_copy "$first")
(cd "$first" && export TZ=UTC LANG=C LC_ALL=C && umask 022 && bash scripts/package.sh) >"$work/first.log" 2>&1 ||
  { cat "$work/first.log"; exit 1; }
# Another minute, place, zone, mask and language.
(umask 077 && scratch_copy "$second")
(cd "$second" && unset LC_ALL && export TZ=Asia/Shanghai LANG=C.UTF-8 && umask 077 && bash scripts/package.sh) >"$work/second.log" 2>&1 ||
  { cat "$work/second.log"; exit 1; }

for file in "dist/$zip_name" "dist/$setup_name" "dist/$tar_name" dist/SHA256SUMS \
            build-package/windows/lumvera.exe build-package/linux/lumvera; do
  one=$(sha256sum <"$first/$file") other=$(sha256sum <"$second/$file")
  check "two packings give the same $file (${one%% *})" test "$one" == "$other"
done
check "SHA256SUMS lists the zip, the installer and the tarball and matches them" \
  bash -c "cd '$first/dist' && [[ \$(wc -l <SHA256SUMS) == 3 ]] && sha256sum --quiet -c SHA256SUMS"
check "dist/ is ignored by git" git -C "$first" check-ignore -q dist/SHA256SUMS

# A vendor's packing with both settings on, once in each copy, each the way
# the vendor table allows (flags in one, the environment in the other):
# the same bytes again, and programs that name their settings.
(cd "$first" && export TZ=UTC LANG=C LC_ALL=C && bash scripts/package.sh --out dist-vendor --cross-origin-isolated \
  --revalidate) >"$work/first-vendor.log" 2>&1 || { cat "$work/first-vendor.log"; exit 1; }
(cd "$second" && export TZ=Asia/Shanghai LANG=C.UTF-8 LUMVERA_CROSS_ORIGIN_ISOLATED=ON LUMVERA_REVALIDATE=on &&
  umask 077 && bash scripts/package.sh --out dist-vendor) >"$work/second-vendor.log" 2>&1 ||
  { cat "$work/second-vendor.log"; exit 1; }
for file in "dist-vendor/$zip_name" "dist-vendor/$setup_name" "dist-vendor/$tar_name" dist-vendor/SHA256SUMS \
            build-package-isolated-revalidating/windows/lumvera.exe build-package-isolated-revalidating/linux/lumvera; do
  one=$(sha256sum <"$first/$file") other=$(sha256sum <"$second/$file")
  check "two packings with both settings on give the same $file (${one%% *})" test "$one" == "$other"
done
vendor_settings="port 18767, cross-origin isolated, revalidating"
check "the vendor's Linux program names both settings" \
  test "$("$first/build-package-isolated-revalidating/linux/lumvera" --version | sed -n 2p)" == "$vendor_settings"
check "the vendor's Windows program names both settings" test "$(WINEDEBUG=-all wine \
  "$first/build-package-isolated-revalidating/windows/lumvera.exe" --version 2>/dev/null | tr -d '\r' | sed -n 2p)" \
  == "$vendor_settings"
check "the vendor's programs differ from the default ones" \
  bash -c "! cmp -s '$first/dist-vendor/$tar_name' '$first/dist/$tar_name'"
check "a setting that is neither on nor off stops the packing" \
  bash -c "cd '$first' && ! LUMVERA_REVALIDATE=maybe bash scripts/package.sh --out dist-refused 2>/dev/null && [[ ! -e dist-refused ]]"
check "packing without a certificate says the program is unsigned" \
  grep -q "the Windows program is unsigned.*SmartScreen" "$work/first.log"

# What every end user's README answers, in both languages, and what only
# one system's does; the port is the default one.
readme_common=("Lumvera 3D $version" "404 page not found" "http://127.0.0.1:18767/"
  "默认浏览器已自动打开。" "When no browser window opens" "没有打开浏览器时"
  "正被 " "is in use by " "获取帮助" "Getting help")
readme_windows=("Windows 10 (64-bit) or later" "Windows 10（64 位）或更高版本" "lumvera.exe --version"
  "Windows protected your PC" "Windows 已保护你的电脑" '"More info"' '"Run anyway"' "“更多信息”" "“仍要运行”"
  "netstat -ano | findstr :18767" "netsh interface ipv4 show excludedportrange protocol=tcp"
  "net stop winnat" "net start winnat"
  "lumvera-$version-windows-x64-setup.exe /S" "%LOCALAPPDATA%\\Programs\\Lumvera 3D" "升级" "Upgrading" "卸载" "Uninstalling")
readme_linux=("./lumvera --version" "ss -ltnp" "tar -xzf $tar_name")
check_contents() {  # label folder program own-texts other-texts
  local missing=() text
  for file in "$3" web/index.html README.txt NOTICES.txt; do
    [[ -e $2/$file ]] || missing+=("$file")
  done
  for text in "Boost Software License" "Jean-loup Gailly and Mark Adler" "Bitstream Vera"; do
    grep -q "$text" "$2/NOTICES.txt" || missing+=("notice: $text")
  done
  local -n own=$4 other=$5
  for text in "${readme_common[@]}" "${own[@]}"; do
    grep -qF "$text" "$2/README.txt" || missing+=("README: $text")
  done
  for text in "${other[@]}"; do
    grep -qF "$text" "$2/README.txt" && missing+=("README of the other system: $text")
  done
  if ((${#missing[@]})); then fail "$1 holds ${missing[*]}"; else echo "ok - $1 holds the program, web, its system's README and notices"; fi
}
# Where to get help: the vendor's line, or whoever supplied the program.
check_help() {  # label folder expected unexpected
  if grep -qF "$3" "$2/README.txt" && ! grep -qF "$4" "$2/README.txt" && ! grep -qE "@(VERSION|SUPPORT)@|\[(no )?support\]" "$2/README.txt"; then
    echo "ok - $1 README: $3"
  else
    fail "$1 README: $3"; grep -A3 "获取帮助\|Getting help" "$2/README.txt"
  fi
}
mkdir "$work/demo"
LC_ALL=C.UTF-8 unzip -q "$first/dist/$zip_name" -d "$work/demo"
tar -xzf "$first/dist/$tar_name" -C "$work/demo"
check_contents zip "$work/demo/$name-windows-x64" lumvera.exe readme_windows readme_linux
check_contents tarball "$work/demo/$name-linux-x64" lumvera readme_linux readme_windows
for system in windows linux; do
  check_help "$system, no support line" "$work/demo/$name-$system-x64" "Contact whoever supplied this program" "Contact: "
done
check "the .exe carries version $version" \
  bash -c "strings -el '$work/demo/$name-windows-x64/lumvera.exe' | grep -qx '$version'"

# A vendor's site: Chinese names, a link to a file and one to a folder
# inside it, and dot-files that are not part of it.
site="$work/站点"
mkdir -p "$site/js" "$site/模型" "$site/.git"
echo '<!doctype html><title>站点</title>' >"$site/index.html"
echo 'export const ready = true;' >"$site/js/main.mjs"
head -c 70000 /dev/urandom >"$site/模型/客厅 1.glb"
ln -s "模型/客厅 1.glb" "$site/链接.glb"
ln -s 模型 "$site/图库"
echo SECRET=1 >"$site/.env"
echo '[core]' >"$site/.git/config"
echo x >"$site/模型/.DS_Store"
# The vendor's support line, with characters a text substitution could take
# for its own.
support='技术支持 400-800-1234 / help@vendor.example & \1 @PORT@'
LANG=C LC_ALL=C package "$second" "$work/site.log" --web "$site" --support "$support" || { cat "$work/site.log"; exit 1; }

# The web entries of each archive, their flags and what they hold.
python3 - "$second/dist/$zip_name" "$second/dist/$tar_name" >"$work/entries.txt" 2>&1 <<'EOF' || fail "archive entries: $(cat "$work/entries.txt")"
import hashlib, sys, tarfile, zipfile
expected = ["web/", "web/index.html", "web/js/", "web/js/main.mjs", "web/图库/", "web/图库/客厅 1.glb",
            "web/模型/", "web/模型/客厅 1.glb", "web/链接.glb"]
problems = []
def web_part(name):  # the name below the archive's top folder
    return name.split("/", 1)[1] if "/" in name else ""
with zipfile.ZipFile(sys.argv[1]) as zipped:
    zip_web = {}
    for info in zipped.infolist():
        if not info.filename.isascii() and not info.flag_bits & 0x800:
            problems.append(f"zip entry {info.filename} lacks the UTF-8 flag")
        if web_part(info.filename).startswith("web/"):
            zip_web[web_part(info.filename)] = hashlib.sha256(zipped.read(info)).hexdigest()
with tarfile.open(sys.argv[2], encoding="utf-8") as tar:
    tar_web = {}
    for member in tar.getmembers():
        name = web_part(member.name) + ("/" if member.isdir() else "")
        if name.startswith("web/"):
            if not (member.isdir() or member.isfile()):
                problems.append(f"tar entry {name} is neither file nor folder")
            tar_web[name] = "" if member.isdir() else hashlib.sha256(tar.extractfile(member).read()).hexdigest()
for label, entries in (("zip", zip_web), ("tarball", tar_web)):
    if sorted(entries) != sorted(expected):
        problems.append(f"{label} web entries: {sorted(entries)}")
if zip_web.keys() == tar_web.keys() and any(zip_web[k] != tar_web[k] for k in zip_web if not k.endswith("/")):
    problems.append("the zip and the tarball hold different files")
glb = zip_web.get("web/模型/客厅 1.glb")
if not glb or zip_web.get("web/链接.glb") != glb or zip_web.get("web/图库/客厅 1.glb") != glb:
    problems.append("a link is not packed as the file it points to")
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
EOF
if [[ ! -s $work/entries.txt ]]; then
  echo "ok - the zip names Chinese entries in UTF-8, and both archives hold the site without dot-files, links as files"
fi

glb_url="/%E6%A8%A1%E5%9E%8B/%E5%AE%A2%E5%8E%85%201.glb"
# Starts a program, waits for it to serve, compares fetched files with the
# packed ones, stops it and checks its status and farewell.
serve_and_fetch() {  # label folder command...
  local label=$1 folder=$2
  shift 2
  local log="$work/$label" port
  port=$(grep -om1 '127\.0\.0\.1:[0-9]*' "$folder/README.txt" | cut -d: -f2)
  if curl -s --max-time 2 -o /dev/null "http://127.0.0.1:$port/__lumvera"; then
    fail "$label: something else already serves port $port"
    return
  fi
  "$@" </dev/null >"$log.stdout" 2>"$log.stderr" &
  local pid=$! served=no before=$failures
  for _ in $(seq 600); do
    if curl -sf --max-time 2 -o "$log.mjs" "http://127.0.0.1:$port/js/main.mjs"; then served=yes; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ $served == yes ]] && cmp -s "$log.mjs" "$folder/web/js/main.mjs" &&
     curl -sf --max-time 5 -o "$log.glb" "http://127.0.0.1:$port$glb_url" && cmp -s "$log.glb" "$site/模型/客厅 1.glb"; then
    echo "ok - $label serves the packed web folder, Chinese names included"
  else
    fail "$label serves the packed web folder, Chinese names included (served: $served)"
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

windows="$work/软件包 windows"
mkdir -p "$windows"
LC_ALL=C.UTF-8 unzip -q "$second/dist/$zip_name" -d "$windows"
windows_folder="$windows/$name-windows-x64"
check_help "windows, --support" "$windows_folder" "Contact: $support" "whoever supplied"
windows_path() { local path=$1; echo "Z:${path//\//\\}"; }
# The recorder stands in for rundll32.exe, so no browser starts.
serve_and_fetch windows "$windows_folder" env WINEDEBUG=-all,err+all WINEPATH="$(windows_path "$recorder")" \
  LUMVERA_RECORD_FILE="$(windows_path "$work/browser.txt")" wine "$windows_folder/lumvera.exe"

# The installer, silently, in a prefix and home of its own (Wine's desktop
# folder stands for the home), puts the zip's folder in place, byte for
# byte; it adds only its uninstaller.
setup_prefix() {  # command... in the installers' own prefix
  env WINEPREFIX="$work/setup-prefix" HOME="$work/setup-home" XDG_CONFIG_HOME="$work/setup-home/.config" \
    XDG_DATA_HOME="$work/setup-home/.local/share" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" "$@"
}
mkdir -p "$work/setup-prefix" "$work/setup-home"
setup_prefix wineserver -p </dev/null >/dev/null 2>&1
trap 'setup_prefix wineserver -k 2>/dev/null || true' EXIT
setup_prefix wine wineboot --init </dev/null >"$work/setup-wineboot.log" 2>&1
local_app_data=$(setup_prefix wine cmd /c echo %LOCALAPPDATA% </dev/null | tr -d '\r')
installed="$work/setup-prefix/drive_c/${local_app_data#[Cc]:\\}"
installed="${installed//\\//}/Programs/Lumvera 3D"
status=0
setup_prefix wine "$second/dist/$setup_name" /S </dev/null || status=$?
check "the installer installs silently: status 0" test "$status" = 0
check "the installed folder holds every file of the zip, byte for byte, and the uninstaller" \
  holds_exactly "$installed" "$windows_folder" uninstall.exe

linux="$work/软件包 linux"
mkdir -p "$linux"
tar -xzf "$second/dist/$tar_name" -C "$linux"
linux_folder="$linux/$name-linux-x64"
check_help "linux, --support" "$linux_folder" "请联系：$support" "whoever supplied"
# No browser on the path.
serve_and_fetch linux "$linux_folder" env PATH="$work/no-programs" "$linux_folder/lumvera"

# A link out of the site is refused, by name, before anything is built.
ln -s "$work/first.log" "$site/js/日志.txt"
if package "$second" "$work/outside.log" --web "$site"; then
  fail "a link out of the site is refused"
else
  check "a link out of the site is refused" grep -q "js/日志.txt is a link to .*outside" "$work/outside.log"
fi
rm "$site/js/日志.txt"

# Signing: a throwaway certificate, checked against itself; against another
# certificate the check fails and so does the packing.
for signer in signer other; do
  openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Lumvera test $signer" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/$signer.key" -out "$work/$signer.pem" 2>/dev/null
done
openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -passout pass:throwaway -out "$work/signer.p12"
export LUMVERA_SIGN_CERT="$work/signer.p12" LUMVERA_SIGN_PASSWORD=throwaway
if LUMVERA_SUPPORT="support@vendor.example" LUMVERA_SIGN_CA="$work/signer.pem" package "$second" "$work/signed.log"; then
  mkdir "$work/signed"
  unzip -q "$second/dist/$zip_name" "$name-windows-x64/lumvera.exe" "$name-windows-x64/README.txt" -d "$work/signed"
  check_help "windows, LUMVERA_SUPPORT" "$work/signed/$name-windows-x64" "Contact: support@vendor.example" "whoever supplied"
  check "a signed packing checks the signature and packs the signed program" \
    bash -c "grep -q 'osslsigncode verify: ok' '$work/signed.log' && ! grep -q unsigned '$work/signed.log' &&
             osslsigncode verify -in '$work/signed/$name-windows-x64/lumvera.exe' -CAfile '$work/signer.pem' >/dev/null"
  # Three signatures checked while packing: the program's, the installer's
  # and that of the uninstaller it carries.
  check "a signed packing signs and checks the installer and its uninstaller" \
    bash -c "[[ \$(grep -c 'osslsigncode verify: ok' '$work/signed.log') == 3 ]] &&
             osslsigncode verify -in '$second/dist/$setup_name' -CAfile '$work/signer.pem' >/dev/null"
  status=0
  setup_prefix wine "$second/dist/$setup_name" /S </dev/null || status=$?
  check "the signed installer writes a signed uninstaller and the signed program" \
    bash -c "[[ $status == 0 ]] && osslsigncode verify -in '$installed/uninstall.exe' -CAfile '$work/signer.pem' >/dev/null &&
             cmp -s '$installed/lumvera.exe' '$work/signed/$name-windows-x64/lumvera.exe'"
else
  fail "a signed packing succeeds: $(tail -20 "$work/signed.log")"
fi
if LUMVERA_SIGN_CA="$work/other.pem" package "$second" "$work/mistrusted.log"; then
  fail "a signature that does not verify stops the packing"
else
  check "a signature that does not verify stops the packing" \
    bash -c "grep -q 'Signature verification: failed' '$work/mistrusted.log' && grep -q 'does not verify' '$work/mistrusted.log' &&
             [[ ! -e '$second/dist/$zip_name' && ! -e '$second/dist/$setup_name' ]]"
fi

exit $((failures ? 1 : 0))
