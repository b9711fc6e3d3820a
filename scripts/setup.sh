#!/usr/bin/env bash
# Installs everything the builds and tests need on a Debian 12 machine (run
# as root): the apt packages, then from Debian's source packages into reused
# prefixes outside the repository the Linux build of libcurl (static, HTTP
# only, OpenSSL) and, unless --linux-only is given, the Windows builds of
# libcurl (Schannel), expat and GoogleTest. Safe to run again: finished parts
# are skipped.
set -euo pipefail

DEPS_ROOT="${QPD_DEPS_ROOT:-$HOME/.cache/quorbell-deps}"
PACKAGES=(build-essential cmake ninja-build ccache pkg-config python3 openssl ca-certificates
  libssl-dev libboost1.81-dev libcurl4-openssl-dev libexpat1-dev libgtest-dev libgmock-dev googletest
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 dpkg-dev
  clang-14 libclang-rt-14-dev)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Source packages need a deb-src entry.
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  cat > /etc/apt/sources.list.d/quorbell-deb-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  apt-get update -q
fi

TOOLCHAIN="$(cd "$(dirname "$0")/.." && pwd)/cmake/mingw-w64-x86_64.cmake"
curl_ver=$(dpkg-query -W -f='${Version}' libcurl4-openssl-dev)
expat_ver=$(dpkg-query -W -f='${Version}' libexpat1-dev)
gtest_ver=$(dpkg-query -W -f='${Version}' googletest)
PREFIX="$DEPS_ROOT/mingw-curl${curl_ver}-expat${expat_ver}-gtest${gtest_ver}"
PREFIX="${PREFIX//[:~+]/_}"
mkdir -p "$PREFIX" "$DEPS_ROOT/src"

fetch_source() {  # package -> prints the unpacked source directory
  local pkg=$1 dir
  dir=$(find "$DEPS_ROOT/src/$pkg" -maxdepth 1 -mindepth 1 -type d -name "$pkg-*" 2>/dev/null | head -n1)
  if [[ -z "$dir" ]]; then
    mkdir -p "$DEPS_ROOT/src/$pkg"
    (cd "$DEPS_ROOT/src/$pkg" && apt-get source -q "$pkg" >/dev/null 2>&1)
    dir=$(find "$DEPS_ROOT/src/$pkg" -maxdepth 1 -mindepth 1 -type d -name "$pkg-*" | head -n1)
  fi
  echo "$dir"
}

LINUX_PREFIX="${DEPS_ROOT}/linux-curl${curl_ver//[:~+]/_}"
if [[ ! -f "$LINUX_PREFIX/lib/libcurl.a" ]]; then
  echo "setup: building libcurl (OpenSSL) for Linux"
  src=$(fetch_source curl)
  cmake -S "$src" -B "$DEPS_ROOT/build-curl-linux" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$LINUX_PREFIX" -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_OPENSSL=ON \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_GSSAPI=OFF -DENABLE_MANUAL=OFF \
    -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt -DCURL_CA_PATH=/etc/ssl/certs >/dev/null
  cmake --build "$DEPS_ROOT/build-curl-linux" >/dev/null
  cmake --install "$DEPS_ROOT/build-curl-linux" >/dev/null
fi
echo "$LINUX_PREFIX" > "$DEPS_ROOT/current-linux"

# The demo and the benchmarks need only the Linux build.
[[ "${1:-}" == "--linux-only" ]] && exit 0

if [[ ! -f "$PREFIX/lib/libexpat.a" ]]; then
  echo "setup: building expat for Windows"
  src=$(fetch_source expat)
  cmake -S "$src/expat" -B "$DEPS_ROOT/build-expat" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DEXPAT_SHARED_LIBS=OFF \
    -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
    -DEXPAT_BUILD_FUZZERS=OFF -DEXPAT_DTD=OFF -DCMAKE_C_FLAGS=-DXML_DTD=1 >/dev/null
  cmake --build "$DEPS_ROOT/build-expat" >/dev/null
  cmake --install "$DEPS_ROOT/build-expat" >/dev/null
  # The library may carry a suffix (libexpatMD.a); give it its plain name.
  for f in "$PREFIX"/lib/libexpat*.a; do [[ "$f" == "$PREFIX/lib/libexpat.a" ]] || cp "$f" "$PREFIX/lib/libexpat.a"; done
fi

if [[ ! -f "$PREFIX/lib/libcurl.a" ]]; then
  echo "setup: building libcurl (Schannel) for Windows"
  src=$(fetch_source curl)
  cmake -S "$src" -B "$DEPS_ROOT/build-curl" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF -DENABLE_MANUAL=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none >/dev/null
  cmake --build "$DEPS_ROOT/build-curl" >/dev/null
  cmake --install "$DEPS_ROOT/build-curl" >/dev/null
fi

if [[ ! -f "$PREFIX/lib/libgtest.a" ]]; then
  echo "setup: building GoogleTest for Windows"
  cmake -S /usr/src/googletest -B "$DEPS_ROOT/build-gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$DEPS_ROOT/build-gtest" >/dev/null
  cmake --install "$DEPS_ROOT/build-gtest" >/dev/null
fi

echo "$PREFIX" > "$DEPS_ROOT/current"
echo "setup: Windows dependencies in $PREFIX"
