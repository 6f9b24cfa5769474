#!/usr/bin/env bash
# Runs the Windows update tests under Wine against a local HTTPS server of their own, with releases
# signed by the real minisign tool: run.sh <wine loader> <test program> <test installer> <server script>
set -euo pipefail
wine=$1 tests=$2 installer=$3 server=$4
dir=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir -p "$dir/www"
# Wine matches a host against the DNS names of the certificate only, also for an address.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:127.0.0.1 \
  -keyout "$dir/key.pem" -out "$dir/cert.pem" >/dev/null 2>&1
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:127.0.0.1 \
  -keyout "$dir/other-key.pem" -out "$dir/other-cert.pem" >/dev/null 2>&1
python3 "$server" "$dir/www" "$dir/cert.pem" "$dir/key.pem" "$dir/port" &
pid=$!
minisign -G -W -f -p "$dir/key.pub" -s "$dir/key.sec" >/dev/null
base64 -w0 "$dir/key.pub" >"$dir/pubkey"
cp "$installer" "$dir/installer.exe"
printf '\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1 an MSI-shaped package' >"$dir/installer.msi"
printf 'MZ but not a program' >"$dir/broken.exe"
# sign <file> <trusted comment> <output>
sign() {
  minisign -S -s "$dir/key.sec" -m "$dir/$1" -x "$dir/tmp.sig" -t "$2" >/dev/null
  base64 -w0 "$dir/tmp.sig" >"$dir/$3"
}
sign installer.exe $'timestamp:1\tversion:0.8.0' exe.sig
sign installer.msi 'version:0.8.0' msi.sig
sign broken.exe 'version:0.8.0' broken.sig
for _ in $(seq 400); do [ -f "$dir/port" ] && break; sleep 0.05; done
[ -f "$dir/port" ] || { echo "the HTTPS server did not start" >&2; exit 1; }
status=0
ORVANE_UPDATE_TEST_DIR="Z:${dir//\//\\}" "$wine" "$tests" || status=$?
exit "$status"
