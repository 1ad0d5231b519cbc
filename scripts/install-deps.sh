#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the benchmarks need.
set -euo pipefail
pkgs=(
  build-essential cmake pkg-config clang-format git
  libsqlite3-dev sqlite3
  googletest libgtest-dev libgmock-dev
  liblzma-dev xz-utils
  libarchive-dev
  libcurl4-openssl-dev
  libssl-dev openssl
  libmicrohttpd-dev
  iproute2 util-linux procps time bc
  nginx-light
  python3 curl ca-certificates
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
