#!/usr/bin/env bash
# Download+validate of a ~500 MB archive from a static server on loopback:
# GetPackageByMirror against `curl -o` followed by `sha256sum` of the same
# file, in one run. Prints each round and the ratio of the best times.
#
#   tests/sandbox/run bash bench/download_bench.sh build [size_mb] [rounds]
set -euo pipefail
if [[ ${VORLETS_SANDBOX_STAGE:-} != ready ]] || ! mountpoint -q /opt; then
  echo "download_bench: run it inside tests/sandbox/run" >&2
  exit 1
fi
build=$(realpath "${1:?build directory}")
size_mb=${2:-500}
rounds=${3:-3}
src=$(realpath "$(dirname "$0")/..")
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

w=/tmp/bench-download
rm -rf "$w"
mkdir -p "$w/www" /opt/vorlets/vorlets
# Incompressible content: the page cache and the hash see real work.
head -c $((size_mb * 1000 * 1000)) /dev/urandom >"$w/www/bench-1.tar.xz"
hash=$(sha256sum "$w/www/bench-1.tar.xz" | cut -d' ' -f1)
sqlite3 /opt/vorlets/vorlets/index.db \
  "CREATE TABLE packages (realname TEXT PRIMARY KEY, name, version, description, dependencies, mirrors, serial INTEGER, hash, family);
   INSERT INTO packages VALUES ('bench-1', 'bench', '1', 'd', NULL, 'x', 1, '$hash', 'bench')"

python3 "$src/tests/tools/test_mirror.py" --root "$w/www" --port-file "$w/port" \
  --log /dev/null &
for _ in $(seq 100); do [[ -s $w/port ]] && break; sleep 0.05; done
url=http://127.0.0.1:$(cat "$w/port")/files/bench-1.tar.xz

now() { date +%s.%N; }
best_ours=999999
best_tools=999999
for r in $(seq "$rounds"); do
  rm -f /var/cache/vorlets/bench-1.tar.xz "$w/curl.out"
  start=$(now)
  "$build/download_bench" "$url" bench-1 >/dev/null 2>"$w/ours.err"
  ours=$(echo "$(now) - $start" | bc)
  outcome=$(tail -n 1 "$w/ours.err" | cut -d' ' -f2-)
  rm -f /var/cache/vorlets/bench-1.tar.xz

  start=$(now)
  curl -s -o "$w/curl.out" "$url"
  got=$(sha256sum "$w/curl.out" | cut -d' ' -f1)
  tools=$(echo "$(now) - $start" | bc)
  [[ $got == "$hash" ]] || { echo "curl download differs" >&2; exit 1; }
  rm -f "$w/curl.out"

  printf 'round %d: GetPackageByMirror %.3f s (%s), curl -o + sha256sum %.3f s\n' \
    "$r" "$ours" "$outcome" "$tools"
  best_ours=$(echo "if ($ours < $best_ours) $ours else $best_ours" | bc)
  best_tools=$(echo "if ($tools < $best_tools) $tools else $best_tools" | bc)
done
printf 'archive %d MB; best: GetPackageByMirror %.3f s, curl + sha256sum %.3f s; ratio %.3f (target <= 1.0)\n' \
  "$size_mb" "$best_ours" "$best_tools" "$(echo "scale=4; $best_ours / $best_tools" | bc)"
