#!/usr/bin/env bash
# Builds the ZarvekLauncher.exe that players download: optimised and stripped, the installer flag set,
# the project's version, configuration addresses and public key written into its built-in block, and
# signed with Authenticode when a certificate is given (an unsigned program is blocked or warned about by
# SmartScreen and antivirus software; a program that updates itself all the more). Prints the file's size
# and SHA-256 for `zarvek-publish launcher`.
#
#   scripts/release-windows.sh --version 1.2 --pubkey KEY --config-url URL [--config-url URL]...
#       [--cert FILE.pfx --cert-password-file FILE [--timestamp URL] [--verify-ca FILE]] [--out DIR]
#
# Without --version, --pubkey and --config-url the block keeps what the build was configured with. The
# certificate's password is read from a file, never from the command line, where other users could see it.
# The signature is checked against --verify-ca (default: the system's trusted authorities).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

version="" pubkey="" cert="" password_file="" timestamp="" out="build/release-windows"
verify_ca=/etc/ssl/certs/ca-certificates.crt
urls=()
while [ $# -gt 0 ]; do
  case "$1" in
  --version) version="${2:?}"; shift 2 ;;
  --pubkey) pubkey="${2:?}"; shift 2 ;;
  --config-url) urls+=("${2:?}"); shift 2 ;;
  --cert) cert="${2:?}"; shift 2 ;;
  --cert-password-file) password_file="${2:?}"; shift 2 ;;
  --timestamp) timestamp="${2:?}"; shift 2 ;;
  --verify-ca) verify_ca="${2:?}"; shift 2 ;;
  --out) out="${2:?}"; shift 2 ;;
  -h | --help) usage ;;
  *) echo "release-windows: unknown argument $1" >&2; usage ;;
  esac
done
if [ -n "$cert" ] && [ -z "$password_file" ]; then
  echo "release-windows: --cert needs --cert-password-file" >&2
  exit 2
fi

scripts/win-deps.sh >/dev/null
scripts/webview2-sdk.sh >/dev/null
cmake --preset win-release >/dev/null
cmake --build build/win-release -j "$(nproc)" --target ZarvekLauncher
# The block is rewritten by the release tool of this machine.
cmake --preset debug >/dev/null
cmake --build build/debug -j "$(nproc)" --target zarvek-publish
publish=build/debug/tools/publish/zarvek-publish

mkdir -p "$out"
exe="$out/ZarvekLauncher.exe"
cp build/win-release/src/app/ZarvekLauncher.exe "$exe.unsigned"
args=(--exe "$exe.unsigned" --setup)
[ -z "$version" ] || args+=(--version "$version")
[ -z "$pubkey" ] || args+=(--pubkey "$pubkey")
for url in "${urls[@]}"; do
  args+=(--config-url "$url")
done
"$publish" defaults "${args[@]}" >/dev/null

if [ -n "$cert" ]; then
  # The signature covers the finished file: nothing may change it afterwards.
  sign=(osslsigncode sign -pkcs12 "$cert" -readpass "$password_file" -h sha256 -n "ZARVEK PROJECT"
    -in "$exe.unsigned" -out "$exe")
  [ -z "$timestamp" ] || sign+=(-ts "$timestamp")
  rm -f "$exe"
  "${sign[@]}" >/dev/null
  rm -f "$exe.unsigned"
  if ! osslsigncode verify -CAfile "$verify_ca" -in "$exe" >"$out/signature.txt" 2>&1; then
    cat "$out/signature.txt" >&2
    echo "release-windows: the signature does not verify" >&2
    exit 1
  fi
  echo "signature: $(grep -m1 -E '^Signature verification' "$out/signature.txt")"
else
  mv -f "$exe.unsigned" "$exe"
  echo "release-windows: not signed (no --cert): SmartScreen will warn about this file" >&2
fi

"$publish" defaults --exe "$exe" --show
size=$(stat -c %s "$exe")
echo "file:    $exe"
echo "size:    $size bytes ($(awk -v s="$size" 'BEGIN { printf "%.1f MB", s / 1000000 }'))"
echo "sha256:  $(sha256sum "$exe" | cut -d' ' -f1)"
echo "next:    zarvek-publish launcher --key KEY.pem --exe $exe --version V --url ZarvekLauncher.exe --out launcher.json"
