#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Quick when all is present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config          # the build
  libboost-json1.81-dev                     # the JSON layer
  libcurl4-openssl-dev libssl-dev zlib1g-dev libfmt-dev
  libcli11-dev                              # the command line of every program
  libjpeg62-turbo-dev libpng-dev            # screenshots and their thumbnails
  libgtest-dev googletest                   # unit and integration tests
  clang-format                              # the formatting check
  clang-16 libclang-rt-16-dev               # libFuzzer targets (clang 14 lacks std::expected)
  curl openssl aria2                        # baselines for the benchmarks (djpeg comes with libjpeg-turbo-progs)
  nginx                                     # the real web server of the HTTPS and mirror tests (started by them, never as a service)
  libgtk-3-dev libwebkit2gtk-4.1-dev xdg-utils  # the window and the desktop's URL opener
  xvfb x11-utils imagemagick iproute2 libx11-dev libxtst-dev  # window tests: display, xwininfo/xprop, screenshots, ss, clicks
  openbox                                   # window tests: a desktop's window manager, for moving windows
  librsvg2-bin libjpeg-turbo-progs webp     # the page's pictures, drawn from their sources; djpeg and cjpeg
  chromium                                  # the page's browser tests
  desktop-file-utils                        # desktop-file-validate for the installer's shortcuts
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev  # the Windows build
  dpkg-dev nasm                             # its libraries, built from Debian's sources (scripts/win-deps.sh)
  icoutils                                  # the program icon of ZarvekLauncher.exe
  osslsigncode                              # Authenticode signing of the release executable
  wine wine64                               # its tests, run under Wine
)
# Node and npm for the page's font package and its tests; a machine may carry a Node build whose own
# npm stands in for Debian's package.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

# The page's npm packages, exactly as the lock file pins them; again only when the lock file changed.
page_packages() {
  local stamp=frontend/node_modules/.package-lock.json
  if [ ! -f "$stamp" ] || [ frontend/package-lock.json -nt "$stamp" ]; then
    (cd frontend && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  page_packages
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
# RUNLEVEL=1: a package's service (nginx's) is not started by its installation; the tests start their own.
$sudo env DEBIAN_FRONTEND=noninteractive RUNLEVEL=1 apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
page_packages
