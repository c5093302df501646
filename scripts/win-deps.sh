#!/usr/bin/env bash
# Builds the libraries of the Windows build from Debian's source packages with mingw-w64: OpenSSL's
# libcrypto, libcurl with Schannel (HTTP and HTTPS only), fmt, GoogleTest, libjpeg-turbo and libpng, all
# static. zlib comes from Debian's mingw package; Boost.JSON and CLI11 are used header-only from Debian's
# Linux packages (both are plain C++ with no system code of their own).
#
# The result goes into a prefix named by a stamp of this script and the source versions, outside the
# source tree: a machine builds it once and reuses it until the stamp changes. The toolchain file finds it
# through the link "win-deps" beside it (or ZARVEK_WIN_DEPS). Prints the prefix on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."

# The source versions. Debian keeps only the newest version of a package in a suite, so a pinned version
# that the archive no longer serves falls back to the one the archive has now (the stamp then changes).
declare -A pinned=(
  [openssl]=3.0.22-1~deb12u2
  [curl]=7.88.1-10+deb12u15
  [fmtlib]=9.1.0+ds1-2
  [googletest]=1.12.1-0.2
  [libjpeg-turbo]=1:2.1.5-2
  [libpng1.6]=1.6.39-2+deb12u6
)
order=(fmtlib googletest libpng1.6 libjpeg-turbo curl openssl)

root="${ZARVEK_WIN_DEPS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/zarvek}"
mkdir -p "$root"

# Source lines for apt-get source, once per machine.
sources_list=/etc/apt/sources.list.d/zarvek-src.sources
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
if ! grep -rqs '^Types: *deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  $sudo tee "$sources_list" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $sudo apt-get update -qq
fi

served_versions() {
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p'
}
declare -A version
for p in "${order[@]}"; do
  served="$(served_versions "$p")"
  if [ -z "$served" ]; then
    $sudo apt-get update -qq
    served="$(served_versions "$p")"
  fi
  if grep -qxF "${pinned[$p]}" <<<"$served"; then
    version[$p]="${pinned[$p]}"
  else
    version[$p]="$(sort -V <<<"$served" | tail -n1)"
    echo "win-deps: $p ${pinned[$p]} is no longer served, using ${version[$p]}" >&2
  fi
done

stamp="$( (cat "$0"; for p in "${order[@]}"; do echo "$p=${version[$p]}"; done) | sha256sum | cut -c1-12)"
prefix="$root/win-deps-$stamp"
if [ -f "$prefix/.complete" ]; then
  ln -sfn "win-deps-$stamp" "$root/win-deps"
  echo "$prefix"
  exit 0
fi

jobs="$(nproc)"
work="$(mktemp -d "$root/build-XXXXXX")"
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix/include"
log="$work/log"
echo "win-deps: building into $prefix (log in the build folder while it runs)" >&2

host=x86_64-w64-mingw32
export CC="$host-gcc-posix" CXX="$host-g++-posix" AR="$host-ar" RANLIB="$host-ranlib" RC="$host-windres"

unpack() {  # unpack PACKAGE -> prints the source folder
  local p="$1"
  (cd "$work" && apt-get source -qq --download-only "$p=${version[$p]}" >>"$log" 2>&1 &&
    dpkg-source -x --skip-debianization "$(ls "${p}"_*.dsc | head -n1)" "src-$p" >>"$log" 2>&1)
  echo "$work/src-$p"
}

cmake_build() {  # cmake_build SOURCE ARGS...
  local src="$1"
  shift
  cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw64-deps.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >>"$log" 2>&1
  cmake --build "$src/_build" -j "$jobs" >>"$log" 2>&1
  cmake --install "$src/_build" >>"$log" 2>&1
}

step() {
  echo "win-deps: $1" >&2
}

fail() {
  tail -n 40 "$log" >&2
  echo "win-deps: failed while building $1" >&2
  exit 1
}

zlib=/usr/$host/lib/libz.a
zlib_args=(-DZLIB_INCLUDE_DIR=/usr/$host/include -DZLIB_LIBRARY="$zlib")

step "fmt ${version[fmtlib]}"
src="$(unpack fmtlib)" || fail fmt
cmake_build "$src" -DFMT_TEST=OFF -DFMT_DOC=OFF || fail fmt

step "googletest ${version[googletest]}"
src="$(unpack googletest)" || fail googletest
cmake_build "$src" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON || fail googletest

step "libpng ${version[libpng1.6]}"
src="$(unpack libpng1.6)" || fail libpng
cmake_build "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF "${zlib_args[@]}" ||
  fail libpng

step "libjpeg-turbo ${version[libjpeg-turbo]}"
src="$(unpack libjpeg-turbo)" || fail libjpeg-turbo
simd=OFF
if command -v nasm >/dev/null 2>&1; then
  simd=ON
fi
cmake_build "$src" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=$simd \
  -DCMAKE_ASM_NASM_COMPILER=nasm || fail libjpeg-turbo

step "curl ${version[curl]} (Schannel)"
src="$(unpack curl)" || fail curl
cmake_build "$src" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DHTTP_ONLY=ON \
  -DBUILD_CURL_EXE=OFF -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
  -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_MANUAL=OFF "${zlib_args[@]}" || fail curl

step "openssl ${version[openssl]} (libcrypto)"
src="$(unpack openssl)" || fail openssl
(cd "$src" &&
  ./Configure mingw64 no-shared no-module no-tests no-dso no-engine no-comp no-legacy \
    --prefix="$prefix" --libdir=lib >>"$log" 2>&1 &&
  make -j "$jobs" build_libs >>"$log" 2>&1 && make install_dev >>"$log" 2>&1) || fail openssl

# GCC 12's C++ library for mingw defines std::type_info::operator== out of line in tinfo.o while C++23 code
# also gets it inline, and the two clash at link time. A copy of the library with that one definition
# weakened lies in the prefix, which the toolchain file puts first on the linker's path.
step "libstdc++ with the inline type_info comparison"
"$host-objcopy" --weaken-symbol=_ZNKSt9type_infoeqERKS_ "$("$CXX" -print-file-name=libstdc++.a)" \
  "$prefix/lib/libstdc++.a" || fail libstdc++

# Header-only libraries of Debian's Linux packages: plain C++, the same on every system.
ln -sfn /usr/include/boost "$prefix/include/boost"
ln -sfn /usr/include/CLI "$prefix/include/CLI"

for p in "${order[@]}"; do echo "$p=${version[$p]}"; done >"$prefix/.complete"
ln -sfn "win-deps-$stamp" "$root/win-deps"
# Prefixes of older stamps are left over from earlier versions of this script.
for old in "$root"/win-deps-*; do
  [ "$old" = "$prefix" ] || rm -rf "$old"
done
echo "$prefix"
