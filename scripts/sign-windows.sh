#!/usr/bin/env bash
# Signs a Windows program in place with Authenticode (SHA-256), through
# Debian's osslsigncode. The certificate and its key come from a PKCS#12 file:
#   LUMVERA_SIGN_CERT           the .p12/.pfx file (required)
#   LUMVERA_SIGN_PASSWORD       its password (required, may be empty)
#   LUMVERA_SIGN_TIMESTAMP_URL  an RFC 3161 timestamp server (optional), so
#                               the signature outlives the certificate
# Usage: scripts/sign-windows.sh program.exe
set -euo pipefail

program=${1:?usage: sign-windows.sh program.exe}
: "${LUMVERA_SIGN_CERT:?LUMVERA_SIGN_CERT names no certificate file}"
if [[ -z ${LUMVERA_SIGN_PASSWORD+set} ]]; then
  echo "LUMVERA_SIGN_PASSWORD is not set" >&2
  exit 2
fi

signed="$program.signing"
rm -f "$signed"
args=(sign -pkcs12 "$LUMVERA_SIGN_CERT" -readpass - -h sha256 -n "Lumvera 3D"
      -in "$program" -out "$signed")
if [[ -n ${LUMVERA_SIGN_TIMESTAMP_URL:-} ]]; then
  args+=(-ts "$LUMVERA_SIGN_TIMESTAMP_URL")
fi
# The password goes through standard input, never the command line.
if ! printf '%s' "$LUMVERA_SIGN_PASSWORD" | osslsigncode "${args[@]}" >&2; then
  rm -f "$signed"
  echo "signing $program failed" >&2
  exit 1
fi
mv -f "$signed" "$program"
