#!/usr/bin/env bash
# A cold install of a whole dependency closure against the tools a user
# would pick instead.
#
#   tests/sandbox/run bash "$PWD/bench/closure.sh" [--packages N] [--rounds R] [--build DIR]
#
# A generated repository of N packages (default 150; bench/closure_gen.py: a
# dependency DAG of at least 8 levels with fan-in and fan-out, 100-300 files
# of 1-64 KiB each, postinstall scripts that make symbolic links), packed
# with vorlets-repo and served by nginx on loopback. Each of R rounds
# (default 3; the order of the three rotated from round to round) times
#   (a) `vorlets install TOP` with nothing installed and nothing cached,
#   (b) the same with every archive in the package cache,
#   (c) serial `curl -o` of the same archives from the same nginx, then
#       `tar -xJf` of each into its own directory and its postinstall.sh,
#       timed in two parts: the downloads; the unpacking and the scripts.
# The time vorlets waits for LAN answers in (a) is read from its own output:
# from each "Asking in LAN for the package" line to the next byte it writes.
# Prints a table of medians (min-max) and the ratios vorlets / peer; the last
# line holds the medians:
#   archives=N cold_s=C warm_s=W curl_tar_s=P curl_tar_unpack_s=U lan_wait_s=L
# Without --build it uses the checkout's build/, or builds one under /tmp
# when that is missing.
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  echo "usage: closure.sh [--packages N] [--rounds R] [--build DIR]" >&2
  exit 2
}
packages=150 rounds=3 build=''
while (($#)); do
  [[ $# -ge 2 ]] || usage
  case $1 in
    --packages) packages=$2 ;;
    --rounds) rounds=$2 ;;
    --build) build=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[[ $packages =~ ^[0-9]+$ ]] && ((packages >= 2)) || usage
[[ $rounds =~ ^[0-9]+$ ]] && ((rounds >= 1)) || usage
if [[ ${VORLETS_SANDBOX_STAGE:-} != ready ]]; then
  echo "closure: run it inside the sandbox: tests/sandbox/run bash \"\$PWD/bench/closure.sh\" ..." >&2
  exit 2
fi
built() { [[ -x $1/vorlets && -x $1/vorlets-repo ]]; }
if [[ -z $build ]]; then
  build=$src/build
  if ! built "$build"; then
    build=/tmp/closure-build
    echo "closure: building $build" >&2
    cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j6 --target vorlets vorlets-repo >/dev/null
  fi
fi
build=$(cd "$build" && pwd)
built "$build" || {
  echo "closure: $build is not a build tree with vorlets and vorlets-repo" >&2
  exit 1
}
for tool in /usr/sbin/nginx curl tar xz python3; do
  command -v "$tool" >/dev/null || {
    echo "closure: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  }
done
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

vorlets=$build/vorlets
w=/tmp/closure-bench
rm -rf "$w"
mkdir -p "$w/www/pool" "$w/nginx"
port=8390
top=closure-top-1.0

# The repository: generated trees, one archive each (packed in parallel),
# the index.
python3 "$src/bench/closure_gen.py" "$w/src" "$packages" 2>"$w/gen.log"
mapfile -t order <"$w/src/order"
printf '%s\n' "${order[@]}" |
  xargs -P "$(nproc)" -I{} "$build/vorlets-repo" pack -o "$w/www/pool/{}.tar.xz" "$w/src/{}" >/dev/null
"$build/vorlets-repo" add --mirror "http://127.0.0.1:$port/pool" "$w/index.db" "$w/www/pool/"*.tar.xz >/dev/null
chmod -R a+rX "$w/www"
files=$(find "$w/src" -mindepth 2 \( -type f -o -type l \) | wc -l)
src_mb=$(du -sm "$w/src" | cut -f1)
pool_mb=$(du -sm "$w/www/pool" | cut -f1)

cat >"$w/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $w/nginx/nginx.pid;
error_log $w/nginx/error.log;
events { worker_connections 1024; }
http {
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $w/nginx/body;
  proxy_temp_path $w/nginx/proxy;
  fastcgi_temp_path $w/nginx/fastcgi;
  uwsgi_temp_path $w/nginx/uwsgi;
  scgi_temp_path $w/nginx/scgi;
  server { listen 127.0.0.1:$port; root $w/www; }
}
CONF
/usr/sbin/nginx -e "$w/nginx/error.log" -p "$w/nginx" -c "$w/nginx/nginx.conf"
trap 'kill "$(cat "$w/nginx/nginx.pid")" 2>/dev/null || true' EXIT
for ((i = 0; i < 100; i++)); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/pool/$top.tar.xz" && break
  sleep 0.05
done

fresh_state() {  # nothing installed; the index in place
  rm -rf /opt/vorlets
  mkdir -p /opt/vorlets/vorlets
  cp "$w/index.db" /opt/vorlets/vorlets/index.db
}
check_installed() {
  local n
  n=$(sqlite3 /opt/vorlets/vorlets/installed.db "SELECT count(*) FROM packages")
  ((n == ${#order[@]})) || { echo "closure: $1 installed $n of ${#order[@]} packages" >&2; exit 1; }
  [[ -L /opt/vorlets/${order[0]}/lib/lib${order[0]%-1.0}.so ]] || { echo "closure: $1: no symbolic link from the postinstall" >&2; exit 1; }
}
run_cold() {
  fresh_state
  rm -rf /var/cache/vorlets
  python3 "$src/bench/timed_run.py" "$w/cold.out" "$vorlets" install "$top" >"$w/t" 2>"$w/cold.err"
  check_installed cold
  read -r cold lan <"$w/t"
  echo "cold $cold" >>"$w/times"
  echo "lan $lan" >>"$w/times"
}
run_warm() {
  fresh_state
  mkdir -p /var/cache/vorlets
  cp -n "$w/www/pool/"*.tar.xz /var/cache/vorlets/
  python3 "$src/bench/timed_run.py" "$w/warm.out" "$vorlets" install "$top" >"$w/t" 2>"$w/warm.err"
  check_installed warm
  echo "warm $(cut -d' ' -f1 "$w/t")" >>"$w/times"
}
run_peer() {
  rm -rf "$w/peer"
  mkdir -p "$w/peer/dl" "$w/peer/root"
  local s m e r
  s=$EPOCHREALTIME
  for r in "${order[@]}"; do
    curl -sSf -o "$w/peer/dl/$r.tar.xz" "http://127.0.0.1:$port/pool/$r.tar.xz"
  done
  m=$EPOCHREALTIME
  for r in "${order[@]}"; do
    mkdir "$w/peer/root/$r"
    tar -xJf "$w/peer/dl/$r.tar.xz" -C "$w/peer/root/$r"
    sh "$w/peer/root/$r/postinstall.sh"
  done
  e=$EPOCHREALTIME
  echo "curl $(awk -v a="$s" -v b="$m" 'BEGIN {printf "%.3f", b - a}')" >>"$w/times"
  echo "unpack $(awk -v a="$m" -v b="$e" 'BEGIN {printf "%.3f", b - a}')" >>"$w/times"
  echo "peer $(awk -v a="$s" -v b="$e" 'BEGIN {printf "%.3f", b - a}')" >>"$w/times"
}

: >"$w/times"
parts=(run_cold run_warm run_peer)
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < 3; k++)); do
    "${parts[$(((r + k) % 3))]}"
  done
done

python3 - "$w/times" "${#order[@]}" "$files" "$src_mb" "$pool_mb" "$rounds" "$(tail -1 "$w/gen.log")" <<'PY'
import statistics, sys
path, archives, files, src_mb, pool_mb, rounds, gen = sys.argv[1:]
t = {}
for line in open(path):
    k, v = line.split()
    t.setdefault(k, []).append(float(v))
med = {k: statistics.median(v) for k, v in t.items()}
print("closure: %s archives (%s), %s files, %s MB unpacked, %s MB of archives; %s rounds, interleaved"
      % (archives, gen.replace("closure_gen: ", ""), files, src_mb, pool_mb, rounds))
rows = [("vorlets install, cold cache", "cold"), ("vorlets install, warm cache", "warm"),
        ("curl -o, serial (downloads)", "curl"), ("tar -xJf + postinstall", "unpack"),
        ("curl -o + tar -xJf + postinstall", "peer"), ("vorlets LAN waiting, cold", "lan")]
print("%-34s %9s %17s" % ("", "median_s", "min-max_s"))
for label, k in rows:
    print("%-34s %9.2f %8.2f-%-8.2f" % (label, med[k], min(t[k]), max(t[k])))
print("ratio cold / (curl + tar + postinstall):  %.2f" % (med["cold"] / med["peer"]))
print("ratio warm / (tar + postinstall):         %.2f" % (med["warm"] / med["unpack"]))
print("archives=%s cold_s=%.2f warm_s=%.2f curl_tar_s=%.2f curl_tar_unpack_s=%.2f lan_wait_s=%.2f"
      % (archives, med["cold"], med["warm"], med["peer"], med["unpack"], med["lan"]))
PY
