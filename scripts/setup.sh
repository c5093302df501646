#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Quick when all is present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config          # the build
  libboost-json1.81-dev                     # the JSON layer
  libcurl4-openssl-dev libssl-dev zlib1g-dev libfmt-dev
  libcli11-dev                              # the command line of every program
  libgtest-dev googletest                   # unit and integration tests
  clang-format                              # the formatting check
  clang-16 libclang-rt-16-dev               # libFuzzer targets (clang 14 lacks std::expected)
  curl openssl aria2                        # baselines for the benchmarks
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
