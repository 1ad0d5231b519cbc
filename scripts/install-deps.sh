#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests, the demonstration
# and the benchmarks need.
set -euo pipefail
pkgs=(
  build-essential cmake pkg-config clang-format git
  clang-19 clang-tidy-19
  libsqlite3-dev sqlite3
  googletest libgtest-dev libgmock-dev
  liblzma-dev xz-utils
  libarchive-dev
  libcurl4-openssl-dev
  libssl-dev openssl
  nlohmann-json3-dev
  iproute2 util-linux procps time bc
  nginx-light
  python3 curl ca-certificates
  libarchive-tools wrk e2fsprogs binutils
  libclang-rt-19-dev
  man-db groff-base
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # The demonstration starts nginx itself, inside the sandbox, on loopback.
  # On a machine run by systemd the package would also leave the system's
  # nginx running on port 80: stop and disable it when it came from here.
  if [[ " ${missing[*]} " == *" nginx-light "* && -d /run/systemd/system ]]; then
    systemctl disable --now nginx.service >/dev/null 2>&1 || true
  fi
fi
