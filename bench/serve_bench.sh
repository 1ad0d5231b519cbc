#!/usr/bin/env bash
# Throughput of httpsocket against nginx for one large archive over
# loopback, in MiB/s: one client (curl, median of 7 rounds) and 50 concurrent
# clients (wrk, 10 s, median of ROUNDS rounds); the rounds are interleaved,
# the first server alternating from round to round. The servers run on one
# half of the CPUs and the load generator on the other (taskset), where there
# are at least two. Also httpsocket's peak resident memory after a small and
# after the large file. Installs nginx and wrk with apt-get when missing,
# then runs everything inside the sandbox (nginx included, on 127.0.0.1 only).
#
#   bash bench/serve_bench.sh [BUILD_DIR] [SIZE_MB] [ROUNDS]     (as root)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
size_mb=${2:-500}
rounds=${3:-5}

if [[ ${VORLETS_SANDBOX_STAGE:-} != ready ]]; then
  missing=()
  command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx)
  command -v wrk >/dev/null || missing+=(wrk)
  if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  exec "$src/tests/sandbox/run" bash "$src/bench/serve_bench.sh" "$build" "$size_mb" "$rounds"
fi

# Servers on the lower half of the CPUs, the load generator on the upper.
cpus=$(nproc)
if ((cpus >= 2)); then
  half=$((cpus / 2))
  server_cpus=0-$((half - 1))
  client_cpus=$half-$((cpus - 1))
  workers=$half
  on_servers=(taskset -c "$server_cpus")
  on_clients=(taskset -c "$client_cpus")
else
  workers=1
  on_servers=()
  on_clients=()
fi

port=$(sed -n 's/.*kHttpServePort = \([0-9]*\);.*/\1/p' "$build/layers/base_config/base/build_config.h")
nginx_port=8080
work=/tmp/serve-bench
mkdir -p "$work" /opt/vorlets/vorlets /var/cache/vorlets
chmod 755 /var/cache/vorlets
head -c $((size_mb * 1024 * 1024)) /dev/urandom >/var/cache/vorlets/big.tar.xz
head -c $((5 * 1024 * 1024)) /dev/urandom >/var/cache/vorlets/small.tar.xz
chmod 644 /var/cache/vorlets/*.tar.xz

"${on_servers[@]}" "$build/httpsocket" 2>"$work/httpsocket.err" &
for _ in $(seq 100); do [[ -e /opt/vorlets/vorlets/http.pid ]] && break; sleep 0.05; done
http_pid=$(cat /opt/vorlets/vorlets/http.pid)

cat >"$work/nginx.conf" <<CONF
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root /var/cache/vorlets;
  }
}
CONF
"${on_servers[@]}" /usr/sbin/nginx -e "$work/nginx-error.log" -c "$work/nginx.conf"
sleep 0.5

hwm() { awk '/VmHWM/ {print $2 " kB"}' "/proc/$http_pid/status"; }

# Warm the page cache and note the memory after small files only.
for _ in 1 2 3; do curl -s -o /dev/null "http://127.0.0.1:$port/small.tar.xz"; done
rss_small=$(hwm)
curl -s -o /dev/null "http://127.0.0.1:$port/big.tar.xz"
curl -s -o /dev/null "http://127.0.0.1:$nginx_port/big.tar.xz"

speed() {  # one fetch with curl, MiB/s
  "${on_clients[@]}" curl -s -o /dev/null -w '%{speed_download}' "$1" |
    awk '{printf "%.0f\n", $1 / 1048576}'
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
concurrent() {  # wrk, 50 connections, MiB/s (wrk's units are binary)
  "${on_clients[@]}" wrk -t4 -c50 -d10s --timeout 120s "$1" >"$work/wrk.out" 2>&1
  grep -E 'Socket errors|Non-2xx' "$work/wrk.out" | sed "s|^|$1: |" >&2 || true
  awk '/^Transfer\/sec/ {v = $2; u = substr(v, length(v) - 1); n = v + 0;
       if (u == "GB") n *= 1024; else if (u == "KB") n /= 1024; printf "%.0f\n", n}' "$work/wrk.out"
}
h_url=http://127.0.0.1:$port/big.tar.xz
n_url=http://127.0.0.1:$nginx_port/big.tar.xz

# One client: 7 rounds, the first server alternating.
: >"$work/h1"
: >"$work/n1"
for r in 1 2 3 4 5 6 7; do
  if ((r % 2)); then
    speed "$h_url" >>"$work/h1"; speed "$n_url" >>"$work/n1"
  else
    speed "$n_url" >>"$work/n1"; speed "$h_url" >>"$work/h1"
  fi
done
rss_single=$(hwm)
# 50 clients: ROUNDS rounds, the first server alternating.
: >"$work/h50"
: >"$work/n50"
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then
    concurrent "$h_url" >>"$work/h50"; concurrent "$n_url" >>"$work/n50"
  else
    concurrent "$n_url" >>"$work/n50"; concurrent "$h_url" >>"$work/h50"
  fi
done
rss_big=$(hwm)
h1=$(median <"$work/h1")
n1=$(median <"$work/n1")
h50=$(median <"$work/h50")
n50=$(median <"$work/n50")
range() { sort -n "$1" | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%s-%s", lo, hi}'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "file: ${size_mb} MiB over loopback, $cpus CPUs (servers on ${server_cpus:-all}, clients on ${client_cpus:-all})"
printf '%-24s %22s %22s %6s\n' "median MiB/s (min-max)" httpsocket nginx ratio
printf '%-24s %8s (%11s) %8s (%11s) %6s\n' "1 client (curl, 7)" "$h1" "$(range "$work/h1")" "$n1" "$(range "$work/n1")" "$(ratio "$h1" "$n1")"
printf '%-24s %8s (%11s) %8s (%11s) %6s\n' "50 clients (wrk, $rounds)" "$h50" "$(range "$work/h50")" "$n50" "$(range "$work/n50")" "$(ratio "$h50" "$n50")"
echo "httpsocket peak RSS: $rss_small after 5 MiB fetches, $rss_single after single ${size_mb} MiB fetches, $rss_big after 50 clients"

kill -TERM "$http_pid"
kill -QUIT "$(cat "$work/nginx.pid")"
wait
