#!/usr/bin/env bash
# Signs a Windows program in place (scripts/sign-windows.sh) and checks the
# signature with osslsigncode; a signature that does not verify is an error.
# LUMVERA_SIGN_CA names the certificates to check against when they are not
# the system's.
# Usage: scripts/sign-and-check.sh program.exe
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:?usage: sign-and-check.sh program.exe}
"$root/scripts/sign-windows.sh" "$program"
verify=(osslsigncode verify -in "$program")
[[ -n ${LUMVERA_SIGN_CA:-} ]] && verify+=(-CAfile "$LUMVERA_SIGN_CA")
if ! report=$("${verify[@]}" 2>&1) || ! grep -q "Signature verification: ok" <<<"$report"; then
  printf '%s\n' "$report" >&2
  echo "the signature of $(basename "$program") does not verify" >&2
  exit 1
fi
echo "signed $(basename "$program"); osslsigncode verify: ok" >&2
