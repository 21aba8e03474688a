#!/usr/bin/env bash
# Signs a copy of the Windows program with a throwaway self-signed
# certificate made here, checks the signature with osslsigncode, and starts
# the signed copy under Wine: it must show its banner, answer the marker
# path and end with status 0 on Ctrl+C.
# Usage: signing_test.sh source_dir program.exe work_dir port
set -euo pipefail
source_dir=$1 program=$2 work=$3 port=$4

rm -rf "$work"
mkdir -p "$work/app/web"
cd "$work"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Lumvera test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout key.pem -out cert.pem 2>/dev/null
openssl pkcs12 -export -inkey key.pem -in cert.pem -passout pass:throwaway -out signer.p12
cp "$program" app/lumvera.exe
echo '<!doctype html><title>signed</title>' > app/web/index.html

LUMVERA_SIGN_CERT=signer.p12 LUMVERA_SIGN_PASSWORD=throwaway "$source_dir/scripts/sign-windows.sh" app/lumvera.exe
# A self-signed root chains to nothing the system trusts; the certificate
# itself stands in as the trusted root.
osslsigncode verify -in app/lumvera.exe -CAfile cert.pem | tee verify.txt
grep -q "Signature verification: ok" verify.txt
if cmp -s "$program" app/lumvera.exe; then
  echo "the signed program is the unsigned one" >&2
  exit 1
fi

(cd app && exec wine lumvera.exe >"$work/stdout.txt" 2>"$work/stderr.txt") &
wine_pid=$!
trap 'kill -9 $wine_pid 2>/dev/null || true' EXIT
for _ in $(seq 120); do
  grep -q "127.0.0.1:$port" "$work/stdout.txt" 2>/dev/null && break
  sleep 0.5
done
grep -q "127.0.0.1:$port" "$work/stdout.txt" || { cat "$work/stdout.txt" "$work/stderr.txt" >&2; exit 1; }
sleep 0.5  # the stop queue is registered right after the banner
marker=$(curl -s --max-time 10 "http://127.0.0.1:$port/__lumvera")
[[ $marker == lumvera-running ]] || { echo "marker: $marker" >&2; exit 1; }
kill -INT $wine_pid
status=0
wait $wine_pid || status=$?
trap - EXIT
[[ $status == 0 ]] || { echo "exit status $status" >&2; exit 1; }
echo "signed program started, served and stopped"
