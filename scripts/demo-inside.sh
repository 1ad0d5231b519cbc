#!/usr/bin/env bash
# The demonstration, run inside the sandbox by scripts/demo.sh: a mirror on
# loopback serves an index and three packages; vorlets syncs the index,
# installs a package by name with its dependency, lists, upgrades and
# removes.
set -euo pipefail
build=$1
src=$(cd "$(dirname "$0")/.." && pwd)
vorlets=$build/vorlets
work=/tmp/demo
mirror=$work/mirror
mkdir -p "$mirror/mirror" "$mirror/pool"

# make_pkg <realname> <version> <serial> [dependency]
make_pkg() {
  local d=$work/src/$1 deps=""
  mkdir -p "$d/bin"
  [[ -n ${4:-} ]] && deps=",\"dependencies\":[\"$4\"]"
  printf '{"name":"%s","version":"%s","description":"demo package %s","author":"demo","family":"%s","serial":%s%s}' \
    "$1" "$2" "$1" "${1%%-*}" "$3" "$deps" >"$d/manifest.json"
  printf '#!/bin/sh\necho "  (postinstall of %s ran)"\n' "$1" >"$d/postinstall.sh"
  printf '#!/bin/sh\necho "  (remove.sh of %s ran)"\n' "$1" >"$d/remove.sh"
  chmod 755 "$d/postinstall.sh" "$d/remove.sh"
  printf '#!/bin/sh\necho "hello from %s"\n' "$1" >"$d/bin/${1%%-*}"
  chmod 755 "$d/bin/${1%%-*}"
  head -c 3000000 /dev/urandom >"$d/blob.bin"
  tar -C "$d" -cJf "$mirror/pool/$1.tar.xz" manifest.json postinstall.sh remove.sh bin blob.bin
}
make_pkg libgreet-1.0 1.0 1
make_pkg hello-1.0 1.0 1 libgreet-1.0
make_pkg hello-2.0 2.0 2 libgreet-1.0
python3 "$src/tools/make_index.py" --out "$mirror/mirror/index.db" \
  --mirror http://127.0.0.1:8080/pool "$mirror/pool"/*.tar.xz
python3 -m http.server --bind 127.0.0.1 --directory "$mirror" 8080 >/dev/null 2>&1 &
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break; sleep 0.05; done

step() { printf '\n\033[1m$ %s\033[0m\n' "$*"; }
step vorlets sync http://127.0.0.1:8080/mirror/index.db
"$vorlets" sync http://127.0.0.1:8080/mirror/index.db
step vorlets install hello "  (answer: 0)"
echo 0 | "$vorlets" install hello
step vorlets list
"$vorlets" list
step /opt/vorlets/hello-1.0/bin/hello
/opt/vorlets/hello-1.0/bin/hello
step vorlets upgrade hello-1.0
"$vorlets" upgrade hello-1.0
step vorlets list
"$vorlets" list
step vorlets remove hello-2.0 "  (answer: y)"
echo y | "$vorlets" remove hello-2.0
step vorlets list
"$vorlets" list
