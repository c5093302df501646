#!/usr/bin/env bash
# CI's check of the release command: a release executable signed with a throwaway certificate made here,
# its signature verified, its block set, its size within the budget and its imports only system DLLs.
set -euo pipefail
cd "$(dirname "$0")/.."

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
head -c 24 /dev/urandom | base64 >"$work/password"
openssl req -x509 -newkey rsa:3072 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=ZARVEK PROJECT test signing" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/cert.pfx" \
  -passout "file:$work/password"
key=$(head -c 32 /dev/urandom | base64)
scripts/release-windows.sh --version 9.8.7 --pubkey "$key" --config-url https://example.invalid/launcher/config.json \
  --cert "$work/cert.pfx" --cert-password-file "$work/password" --verify-ca "$work/cert.pem" --out "$work/out" |
  tee "$work/report.txt"

exe="$work/out/ZarvekLauncher.exe"
grep -q '"version":"9.8.7"' "$work/report.txt" || { echo "check-release: the block lacks the version" >&2; exit 1; }
grep -q '"setup":true' "$work/report.txt" || { echo "check-release: the installer flag is not set" >&2; exit 1; }
# The budget of the one file players download.
budget=$((12 * 1000 * 1000))
size=$(stat -c %s "$exe")
if [ "$size" -ge "$budget" ]; then
  echo "check-release: $size bytes, over the budget of $budget" >&2
  exit 1
fi
mkdir -p "$work/imports" && cp "$exe" "$work/imports/"
scripts/check-imports.sh "$work/imports"
echo "check-release: signed, verified, $size bytes"
