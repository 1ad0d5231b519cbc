#!/usr/bin/env bash
# A fleet on one LAN installing one package: how much the mirror is spared by
# the LAN sharing, against a caching proxy and against no sharing at all.
#
#   tests/sandbox/run bash "$PWD/bench/fleet.sh" --machines N --package-mb M \
#       [--mode lan|proxy|mirror] [--stagger S] [--tamper K] [--wan-mbit R] \
#       [--kill-fetcher] [--closure K --dep-mb LIST] [--lan-mbit N] [--build DIR]
#
# N machines (1..240), each a network namespace with its own mount namespace
# (own /opt and /var/cache), on one bridge with addresses 198.51.100.11 on;
# a mirror machine (nginx, 198.51.100.2) serves the archives; in proxy mode
# an nginx proxy_cache machine (198.51.100.3, proxy_cache_lock on) stands in
# front of it and the machines' index points at it. In lan mode every machine
# runs `vorlets serve init` first, so what it caches it shares; in proxy and
# mirror mode nobody shares. The fleet installs fleet-pkg-1.0 (M MB of
# incompressible files, packed in xz blocks) with its dependency fleet-dep-1.0,
# in waves: machine 1 first, then the others S seconds apart (default 3; 0 is
# a burst). The default is the easy case: machine 1 has its archive before
# the next one asks. A stagger under about 2.1 s (or a first download slower
# than the stagger) is where sharing used to lose: nobody held the archive
# yet, so every machine went to the mirror; the services now elect one of
# them to fetch it for all and serve it as it arrives. --tamper K corrupts
# machine K's cached archive right after its install (same size, 4 KiB
# overwritten), so that it serves wrong bytes. --wan-mbit R limits what the
# mirror sends to R Mbit/s in all (a token bucket on its link), as a site's
# uplink to a distant mirror would. --kill-fetcher (lan mode) kills both
# services of the first machine that fetches the package for the LAN once
# it holds half of it, so that its requesters see a source fail midway.
# --closure K gives the package K dependencies instead of one small one,
# fleet-dep1-1.0 .. fleet-depK-1.0, of the sizes in MB of --dep-mb LIST
# (comma separated, taken in turn: "1,2,3,4,5" with K=15 gives 3 of each),
# so that a run asks for K+1 archives at once. --lan-mbit N limits what each
# machine (and the proxy) sends on its LAN link to N Mbit/s (tc tbf), so
# that the fan-out of one serving machine shows.
#
# Every machine is then checked: every package installed, its files equal
# to the packed trees, the cached archives equal to the mirror's (except on a
# tampered machine). Prints one table (a row per machine: what it served,
# how long its install took and, as xfer_s, that time less the 2 s
# discovery window it waited once (a run asks for all its archives in one
# window), where its package came from, how many archives its service
# fetched for the LAN, how many datagrams its system dropped for a full
# receive buffer), a line per archive saying how many times the mirror sent
# it and which services fetched it, and the last line
#   mode=M machines=N mirror_bytes=B peer_bytes=P proxy_bytes=X total_s=T p50_s=A p95_s=B
# after a line "copies: C closures from the mirror ...", the mirror's bytes
# over the bytes of one closure (the package and its dependencies).
# Bytes served: the mirror's and proxy's from their access logs (response
# bodies); the peers' from /proc/PID/io of each machine's httpsocket (wchar:
# the bodies, sent with sendfile; the response heads go out with send,
# which wchar does not count). Exit status 0 when every machine installed
# both packages intact, 1 otherwise.
#
# Without --build it uses the checkout's build/; when that is missing it is
# built first (in the checkout when started outside the sandbox, which then
# re-enters it; under /tmp when started inside, where the checkout is
# read-only).
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  echo "usage: fleet.sh --machines N --package-mb M [--mode lan|proxy|mirror] [--stagger S] [--tamper K] [--wan-mbit R] [--kill-fetcher] [--closure K --dep-mb LIST] [--lan-mbit N] [--build DIR]" >&2
  exit 2
}
machines='' package_mb='' mode=lan stagger=3 tamper=0 wan=0 build='' kill_fetcher=0 closure=0 dep_mb='' lan=0
while (($#)); do
  if [[ $1 == --kill-fetcher ]]; then
    kill_fetcher=1
    shift
    continue
  fi
  [[ $# -ge 2 ]] || usage
  case $1 in
    --machines) machines=$2 ;;
    --package-mb) package_mb=$2 ;;
    --mode) mode=$2 ;;
    --stagger) stagger=$2 ;;
    --tamper) tamper=$2 ;;
    --wan-mbit) wan=$2 ;;
    --closure) closure=$2 ;;
    --dep-mb) dep_mb=$2 ;;
    --lan-mbit) lan=$2 ;;
    --build) build=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[[ $machines =~ ^[0-9]+$ ]] && ((machines >= 1 && machines <= 240)) || usage
[[ $package_mb =~ ^[0-9]+$ ]] && ((package_mb >= 1)) || usage
[[ $mode == lan || $mode == proxy || $mode == mirror ]] || usage
[[ $stagger =~ ^[0-9]+(\.[0-9]+)?$ ]] || usage
[[ $tamper =~ ^[0-9]+$ ]] && ((tamper <= machines)) || usage
[[ $wan =~ ^[0-9]+$ ]] || usage
[[ $lan =~ ^[0-9]+$ ]] || usage
[[ $closure =~ ^[0-9]+$ ]] && ((closure <= 200)) || usage
if ((closure > 0)); then
  [[ $dep_mb =~ ^[0-9]+(,[0-9]+)*$ ]] || usage
else
  [[ -z $dep_mb ]] || usage
fi
((kill_fetcher == 0)) || [[ $mode == lan ]] || usage

built() { [[ -x $1/vorlets && -x $1/udpsocket && -x $1/httpsocket && -x $1/vorlets-repo && -f $1/layers/base_config/base/build_config.h ]]; }
make_build() {
  cmake -S "$src" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$1" -j6 --target vorlets udpsocket httpsocket vorlets-repo >/dev/null
}
if [[ -z $build ]]; then
  build=$src/build
  if ! built "$build"; then
    if [[ ${VORLETS_SANDBOX_STAGE:-} == ready ]]; then build=/tmp/fleet-build; fi
    echo "fleet: building $build" >&2
    make_build "$build"
  fi
fi
build=$(cd "$build" && pwd)
built "$build" || {
  echo "fleet: $build is not a build tree with vorlets, udpsocket, httpsocket and vorlets-repo" >&2
  exit 1
}
if [[ ${VORLETS_SANDBOX_STAGE:-} != ready ]]; then
  kill_arg=()
  ((kill_fetcher)) && kill_arg=(--kill-fetcher)
  closure_arg=()
  ((closure > 0)) && closure_arg=(--closure "$closure" --dep-mb "$dep_mb")
  exec "$src/tests/sandbox/run" bash "$src/bench/fleet.sh" --machines "$machines" \
    --package-mb "$package_mb" --mode "$mode" --stagger "$stagger" --tamper "$tamper" --wan-mbit "$wan" \
    --lan-mbit "$lan" "${kill_arg[@]}" "${closure_arg[@]}" --build "$build"
fi
[[ -x /usr/sbin/nginx ]] || {
  echo "fleet: nginx is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
}

export VORLETS=$build/vorlets BUILD_DIR=$build SRC_DIR=$src
. "$src/tests/e2e/lib_lan.sh"
mirror_ip=198.51.100.2
proxy_ip=198.51.100.3
addr() { echo "198.51.100.$((10 + $1))"; }
pkg=fleet-pkg-1.0
# The dependencies, and each one's size in bytes.
deps=() dep_sizes=()
if ((closure == 0)); then
  deps=(fleet-dep-1.0)
  dep_sizes=(65536)
else
  IFS=, read -r -a dep_list <<<"$dep_mb"
  for ((k = 1; k <= closure; k++)); do
    deps+=("fleet-dep$k-1.0")
    dep_sizes+=($((dep_list[(k - 1) % ${#dep_list[@]}] * 1024 * 1024)))
  done
fi
dep=${deps[0]}
bridge=fleet0
ip link del "$bridge" 2>/dev/null || true
lan_bridge "$bridge"

# The two packages, packed by the repository tool (xz in blocks of its own
# size, several for a package of tens of MB).
mkdir -p "$t/www/pool"
repo_tool=$build/vorlets-repo
packer=vorlets-repo
pack() {  # pack REALNAME FAMILY DEPS_JSON
  local d=$t/src/$1
  printf '{"name":"%s","version":"1.0","description":"fleet benchmark package","author":"bench","family":"%s","serial":1%s}\n' \
    "$1" "$2" "$3" >"$d/manifest.json"
  printf '#!/bin/sh\nexit 0\n' >"$d/postinstall.sh"
  printf '#!/bin/sh\nexit 0\n' >"$d/remove.sh"
  chmod 755 "$d/postinstall.sh" "$d/remove.sh"
  "$repo_tool" pack -o "$t/www/pool/$1.tar.xz" "$d" >/dev/null
}
payload=$((package_mb * 1024 * 1024))
mkdir -p "$t/src/$pkg/share/data"
for k in 1 2 3 4; do
  head -c $((payload / 4)) /dev/urandom >"$t/src/$pkg/share/data/part$k.bin"
done
printf 'the package of the fleet\n' >"$t/src/$pkg/share/README"
dep_json=''
for ((k = 0; k < ${#deps[@]}; k++)); do
  mkdir -p "$t/src/${deps[k]}/share"
  head -c "${dep_sizes[k]}" /dev/urandom >"$t/src/${deps[k]}/share/dep.bin"
  pack "${deps[k]}" "${deps[k]%-1.0}" ''
  dep_json+="${dep_json:+,}\"${deps[k]}\""
done
pack "$pkg" fleet-pkg ",\"dependencies\":[$dep_json]"
chmod -R a+rX "$t/www"
pkg_size=$(stat -c %s "$t/www/pool/$pkg.tar.xz")
dep_size=0
for d in "${deps[@]}"; do dep_size=$((dep_size + $(stat -c %s "$t/www/pool/$d.tar.xz"))); done
pkg_blocks=$(xz --robot -l "$t/www/pool/$pkg.tar.xz" | awk '$1 == "totals" {print $3}')

# nginx_conf DIR SERVER_BLOCK [HTTP_LINES]: a configuration whose files all
# stay in DIR; the access log records what was sent per request.
nginx_conf() {
  mkdir -p "$1"
  cat >"$1/nginx.conf" <<CONF
worker_processes 4;
pid $1/nginx.pid;
error_log $1/error.log;
events { worker_connections 4096; }
http {
  default_type application/octet-stream;
  log_format fleet '\$remote_addr \$request_uri \$status \$body_bytes_sent \$request_time \$upstream_cache_status';
  access_log $1/access.log fleet;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 30s;
  client_body_temp_path $1/body;
  proxy_temp_path $1/proxy-temp;
  fastcgi_temp_path $1/fastcgi;
  uwsgi_temp_path $1/uwsgi;
  scgi_temp_path $1/scgi;
  ${3:-}
  server {
    $2
  }
}
CONF
}
start_nginx() {  # start_nginx HOST DIR ADDR
  on_host "$1" /usr/sbin/nginx -e "$2/error.log" -p "$2" -c "$2/nginx.conf" ||
    fail "nginx on $1 did not start: $(cat "$2/error.log" 2>/dev/null)"
  local i
  for ((i = 0; i < 100; i++)); do
    on_host "$1" bash -c '(exec 3<>"/dev/tcp/$1/80")' x "$3" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "nginx on $1 does not accept connections"
}

lan_host mirror "$mirror_ip/24" "$bridge"
nginx_conf "$t/mirror" "listen $mirror_ip:80; root $t/www;"
start_nginx mirror "$t/mirror" "$mirror_ip"
if ((wan > 0)); then
  on_host mirror tc qdisc add dev eth0 root tbf rate "${wan}mbit" burst 256kb latency 500ms ||
    fail "can't limit the mirror's link"
fi
base=http://$mirror_ip/pool
if [[ $mode == proxy ]]; then
  lan_host proxy "$proxy_ip/24" "$bridge"
  nginx_conf "$t/proxy" "listen $proxy_ip:80;
    location / {
      proxy_pass http://$mirror_ip;
      proxy_http_version 1.1;
      proxy_set_header Connection \"\";
      proxy_cache fleet;
      proxy_cache_valid 200 1d;
      proxy_cache_lock on;
      proxy_cache_lock_timeout 60s;
      proxy_cache_lock_age 60s;
    }" "proxy_cache_path /var/cache/fleet-proxy levels=1:2 keys_zone=fleet:10m max_size=20g inactive=1d use_temp_path=off;"
  start_nginx proxy "$t/proxy" "$proxy_ip"
  # The proxy is a machine of the LAN too: its link is limited like theirs.
  if ((lan > 0)); then
    on_host proxy tc qdisc add dev eth0 root tbf rate "${lan}mbit" burst 256kb latency 500ms ||
      fail "can't limit the proxy's link"
  fi
  base=http://$proxy_ip/pool
fi
rm -f "$t/index.db"
dep_files=()
for d in "${deps[@]}"; do dep_files+=("$t/www/pool/$d.tar.xz"); done
"$repo_tool" add --mirror "$base" "$t/index.db" "$t/www/pool/$pkg.tar.xz" "${dep_files[@]}" >/dev/null

for ((i = 1; i <= machines; i++)); do
  lan_host "m$i" "$(addr "$i")/24" "$bridge"
  on_host "m$i" bash -c 'mkdir -p /opt/vorlets/vorlets && cp "$1" /opt/vorlets/vorlets/index.db' x "$t/index.db"
  if ((lan > 0)); then
    on_host "m$i" tc qdisc add dev eth0 root tbf rate "${lan}mbit" burst 256kb latency 500ms ||
      fail "can't limit m$i's link"
  fi
  if [[ $mode == lan ]]; then
    lan_install_service "m$i"
    on_host "m$i" "$VORLETS" serve init >"$t/m$i.serve.log" 2>&1 </dev/null
  fi
done
if [[ $mode == lan ]]; then
  for ((i = 1; i <= machines; i++)); do
    wait_for_file "m$i" /opt/vorlets/vorlets/http.pid
    wait_for_file "m$i" /opt/vorlets/vorlets/udp.pid
  done
fi

# One machine's run: the install, timed, bounded to 10 minutes; a tampered
# machine then corrupts its cached archive in place.
job='s=$EPOCHREALTIME
rc=0
timeout 600 "$1" install "$3" >"$2.out" 2>"$2.err" </dev/null || rc=$?
e=$EPOCHREALTIME
if [[ $4 == tamper ]]; then
  f=/var/cache/vorlets/$3.tar.xz
  dd if=/dev/urandom of="$f" bs=4096 seek=$(($(stat -c %s "$f") / 8192)) count=1 conv=notrunc status=none
fi
echo "$s $e $rc" >"$2.time"'
# --kill-fetcher: the first machine whose udpsocket fetches the package is
# cut off (both services, SIGKILL) once half of it has arrived.
killer=
rm -f "$t/killed"
if ((kill_fetcher)); then
  (
    fetch=/var/cache/vorlets/.$pkg.tar.xz.fetch
    for ((k = 0; k < 12000; k++)); do
      for ((i = 1; i <= machines; i++)); do
        grep -q "udpsocket: fetching $pkg.tar.xz " "$t/m$i.serve.log" 2>/dev/null || continue
        for ((w = 0; w < 6000; w++)); do
          got=$(on_host "m$i" stat -c %s "$fetch" 2>/dev/null || echo gone)
          [[ $got == gone || $got -ge $((pkg_size / 2)) ]] && break
          sleep 0.01
        done
        on_host "m$i" bash -c 'kill -KILL "$(cat /opt/vorlets/vorlets/udp.pid)" "$(cat /opt/vorlets/vorlets/http.pid)"' 2>/dev/null || true
        echo "m$i $got" >"$t/killed"
        exit 0
      done
      sleep 0.05
    done
  ) &
  killer=$!
fi
load_start=$(cut -d' ' -f1 /proc/loadavg)
t0=$EPOCHREALTIME
pids=()
for ((i = 1; i <= machines; i++)); do
  delay=$(awk -v t0="$t0" -v now="$EPOCHREALTIME" -v k=$((i - 1)) -v s="$stagger" \
    'BEGIN { d = t0 + k * s - now; printf "%.3f", (d > 0 ? d : 0) }')
  [[ $delay == 0.000 ]] || sleep "$delay"
  mark=-
  ((i == tamper)) && mark=tamper
  on_host "m$i" bash -c "$job" job "$VORLETS" "$t/m$i" "$pkg" "$mark" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done
load_end=$(cut -d' ' -f1 /proc/loadavg)
if [[ -n $killer ]]; then
  kill "$killer" 2>/dev/null || true
  wait "$killer" 2>/dev/null || true
fi

# Checks and the sharing service's figures, per machine.
for ((i = 1; i <= machines; i++)); do
  on_host "m$i" bash -c '
    t=$1 pkg=$2 deps=$3 tampered=$4
    problem() { echo "$1" >"$t.check"; exit 0; }
    awk "/^Udp:/ && ++n == 2 {print \$6}" /proc/net/snmp >"$t.drops"
    [[ -s $t.time ]] || problem "no result"
    [[ $(cut -d" " -f3 "$t.time") == 0 ]] || problem "install exited with status $(cut -d" " -f3 "$t.time")"
    got=$(sqlite3 /opt/vorlets/vorlets/installed.db "SELECT realname FROM packages ORDER BY realname" 2>/dev/null | paste -sd" ")
    want=$(printf "%s\n" $deps "$pkg" | sort | paste -sd" ")
    [[ $got == "$want" ]] || problem "registry holds [$got]"
    for p in "$pkg" $deps; do
      [[ -f /opt/vorlets/$p/manifest.json ]] || problem "no manifest.json in /opt/vorlets/$p"
      diff -r --exclude=manifest.json "$5/src/$p" "/opt/vorlets/$p" >/dev/null 2>&1 || problem "files of $p differ"
      [[ $p == "$pkg" && $tampered == tamper ]] && continue
      cmp -s "$5/www/pool/$p.tar.xz" "/var/cache/vorlets/$p.tar.xz" || problem "cached $p.tar.xz differs"
    done
    echo ok >"$t.check"' check "$t/m$i" "$pkg" "${deps[*]}" "$([[ $i == "$tamper" ]] && echo tamper || echo -)" "$t"
  if [[ $mode == lan ]]; then
    on_host "m$i" bash -c 'p=$(cat /opt/vorlets/vorlets/http.pid) &&
      echo "$(awk "/^wchar/ {print \$2}" /proc/$p/io) $(awk "/^VmHWM/ {print \$2}" /proc/$p/status) $(awk "{print \$14 + \$15}" /proc/$p/stat) $(getconf CLK_TCK)"' \
      >"$t/m$i.svc" 2>/dev/null || echo "- - - -" >"$t/m$i.svc"
  fi
done

status=0
python3 - "$t" "$mode" "$machines" "$stagger" "$tamper" "$pkg" "$dep" "$pkg_size" "$dep_size" \
  "$pkg_blocks" "$packer" "$wan" "$(nproc)" "$load_start" "$load_end" "$mirror_ip" "$proxy_ip" "$kill_fetcher" \
  "${deps[*]}" "$lan" <<'PY' || status=$?
import os, re, sys

(t, mode, n, stagger, tamper, pkg, dep, pkg_size, dep_size, blocks, packer, wan, cpus,
 load_start, load_end, mirror_ip, proxy_ip, kill_fetcher, deps, lan) = sys.argv[1:]
deps = deps.split()
n, tamper, pkg_size, dep_size = int(n), int(tamper), int(pkg_size), int(dep_size)
# The 2 s answer window of one LAN question.
WINDOW_S = 2.0
addr = lambda i: "198.51.100.%d" % (10 + i)


def source(section):
    """The peer address the archive came from, or the index's URL."""
    parts = re.split(r"Downloading from (\S+)\n", section)
    got = "index"
    for peer, text in zip(parts[1::2], parts[2::2]):
        got = "index" if "Download failed!" in text else peer
    return got


def nginx_log(path):
    """Per file: full 200 responses; all body bytes sent."""
    count, sent = {}, 0
    if os.path.exists(path):
        for line in open(path):
            f = line.split()
            if len(f) < 4:
                continue
            name = f[1].rsplit("/", 1)[-1]
            sent += int(f[3])
            if f[2] == "200":
                count[name] = count.get(name, 0) + 1
    return count, sent


mirror_n, mirror_bytes = nginx_log(os.path.join(t, "mirror/access.log"))
proxy_n, proxy_bytes = nginx_log(os.path.join(t, "proxy/access.log"))
index_source = "proxy" if mode == "proxy" else "mirror"
rows, durations, starts, ends, bad = [], [], [], [], []
served_pkg, served_dep = {}, {}
fetched_by = {name: [] for name in [pkg] + deps}
peer_bytes = 0
for i in range(1, n + 1):
    base = os.path.join(t, "m%d" % i)
    out = open(base + ".out", "rb").read().decode("utf-8", "replace") if os.path.exists(base + ".out") else ""
    svc_log = open(base + ".serve.log", "rb").read().decode("utf-8", "replace") if os.path.exists(base + ".serve.log") else ""
    fetches = 0
    for name in [pkg] + deps:
        if "udpsocket: fetching %s.tar.xz " % name in svc_log:
            fetched_by[name].append("m%d" % i)
            fetches += 1
    windows = out.count("Asking in LAN for the package")
    # Each archive's part of the output ends with its package's install.
    at = 0
    froms = {}
    for name in deps + [pkg]:
        cut = out.find("Package %s fully installed" % name, at)
        froms[name] = source(out[at:cut]) if cut >= 0 else "?"
        if cut >= 0:
            at = cut
    pkg_from = froms[pkg]
    served_pkg[pkg_from] = served_pkg.get(pkg_from, 0) + 1
    for name in deps:
        served_dep[froms[name]] = served_dep.get(froms[name], 0) + 1
    check = open(base + ".check").read().strip() if os.path.exists(base + ".check") else "no check"
    if check != "ok":
        bad.append("m%d: %s" % (i, check))
    try:
        s, e, _ = open(base + ".time").read().split()
        s, e = float(s), float(e)
    except (OSError, ValueError):
        s = e = None
    if s is not None:
        starts.append(s)
        ends.append(e)
        durations.append(e - s)
    svc = open(base + ".svc").read().split() if os.path.exists(base + ".svc") else []
    wchar = rss = cpu = None
    if len(svc) == 4 and svc[0] != "-":
        wchar, rss, cpu = int(svc[0]), int(svc[1]), int(svc[2]) / int(svc[3])
        peer_bytes += wchar
    drops = open(base + ".drops").read().strip() if os.path.exists(base + ".drops") else "-"
    rows.append([i, s, e, pkg_from, out.count("Download failed!"), wchar, rss, cpu, check,
                 windows, fetches, drops or "-"])

t0 = min(starts) if starts else 0.0


def pct(values, p):
    """Nearest rank."""
    if not values:
        return 0.0
    v = sorted(values)
    k = max(1, -(-len(v) * p // 100))
    return v[int(k) - 1]


def mb(b):
    return "-" if b is None else "%.1f" % (b / 1048576)


fmt = "%-7s %-14s %8s %9s %-15s %6s %5s %5s %7s %7s %9s %8s %6s %7s  %s"
killed = open(os.path.join(t, "killed")).read().split() if os.path.exists(os.path.join(t, "killed")) else []
print("fleet: mode=%s machines=%d stagger=%ss tamper=%s wan=%s lan=%s package=%s.tar.xz %d B in %s xz blocks by %s, %d dependenc%s %d B; cpus=%s load=%s..%s%s"
      % (mode, n, stagger, ("m%d" % tamper) if tamper else "none", (wan + "Mbit/s") if wan != "0" else "none",
         (lan + "Mbit/s") if lan != "0" else "none",
         pkg, pkg_size, blocks, packer, len(deps), "y" if len(deps) == 1 else "ies", dep_size,
         cpus, load_start, load_end,
         ("; killed fetcher %s at %s B" % (killed[0], killed[1])) if killed else
         ("; no fetcher to kill" if kill_fetcher == "1" else "")))
print(fmt % ("host", "addr", "start_s", "install_s", "pkg_from", "failed", "pkg_n", "dep_n",
             "fetched", "xfer_s", "served_MB", "rss_MB", "cpu_s", "dropped", "check"))
dep_n = lambda counts: sum(counts.get(d + ".tar.xz", 0) for d in deps)
print(fmt % ("mirror", mirror_ip, "-", "-", "-", "-", mirror_n.get(pkg + ".tar.xz", 0),
             dep_n(mirror_n), "-", "-", mb(mirror_bytes), "-", "-", "-", "-"))
if mode == "proxy":
    print(fmt % ("proxy", proxy_ip, "-", "-", "-", "-", proxy_n.get(pkg + ".tar.xz", 0),
                 dep_n(proxy_n), "-", "-", mb(proxy_bytes), "-", "-", "-", "-"))
for i, s, e, frm, failed, wchar, rss, cpu, check, windows, fetches, drops in rows:
    a = addr(i)
    print(fmt % ("m%d" % i, a, "-" if s is None else "%.2f" % (s - t0),
                 "-" if s is None else "%.2f" % (e - s),
                 index_source if frm == "index" else frm, failed,
                 served_pkg.get(a, 0) if mode == "lan" else "-",
                 served_dep.get(a, 0) if mode == "lan" else "-",
                 fetches if mode == "lan" else "-",
                 "-" if s is None else "%.2f" % max(0.0, e - s - WINDOW_S * min(windows, 1)),
                 mb(wchar), "-" if rss is None else "%.1f" % (rss / 1024),
                 "-" if cpu is None else "%.2f" % cpu, drops, check))
for name in deps + [pkg]:
    who = fetched_by[name]
    print("fetched: %s.tar.xz mirror %d by %d service%s%s" % (
        name, mirror_n.get(name + ".tar.xz", 0), len(who), "" if len(who) == 1 else "s",
        (" (" + " ".join(who) + ")") if who else ""))
for b in bad:
    print("fleet: not intact: " + b, file=sys.stderr)
print("copies: %.2f closures from the mirror (%d archives, %d B)"
      % (mirror_bytes / float(pkg_size + dep_size), len(deps) + 1, pkg_size + dep_size))
print("mode=%s machines=%d mirror_bytes=%d peer_bytes=%d proxy_bytes=%d total_s=%.2f p50_s=%.2f p95_s=%.2f"
      % (mode, n, mirror_bytes, peer_bytes, proxy_bytes, (max(ends) - t0) if ends else 0.0,
         pct(durations, 50), pct(durations, 95)))
sys.exit(1 if bad or len(durations) != n else 0)
PY
exit $status
