#!/usr/bin/env bash
# The demonstration, run inside the sandbox by scripts/demo.sh (and by the
# test tests/e2e/demo.sh):
#
#   machine "one" (the sandbox itself: loopback, and 198.51.100.1 on a
#   bridge) builds a small repository whose index it signs for a week,
#   serves it with nginx on loopback, trusts its key and runs vorlets:
#   sync, install by name with the dependency chain, list, what is
#   upgradable and the upgrade, verify finding a changed file, remove, the
#   history, and a refusal with its exit status; then it shares its package
#   cache (serve init);
#   machine "two" (a network namespace on the bridge, 198.51.100.2, with its
#   own /opt and /var/cache) syncs the index, and with nginx stopped
#   installs a package that only machine one's cache still holds;
#   machines "three", "four" and "five" (198.51.100.3 to .5), running the
#   sharing service too, install a package nobody holds at the same moment:
#   the services elect one of them to fetch it, and the mirror sends it once.
#
# Everything below the "[one] $" and "[two] $" lines is the real output of
# the command shown. Ends with status 0 only when every step did what it
# should.
#
#   bash scripts/demo-inside.sh BUILD_DIR          (inside tests/sandbox/run)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
export VORLETS=$build/vorlets BUILD_DIR=$build SRC_DIR=$src
vorlets=$VORLETS
# The sandbox's LAN hosts (lan_bridge, lan_host, on_host); refuses to run
# outside the sandbox.
. "$src/tests/e2e/lib_lan.sh"

work=$(mktemp -d /tmp/vorlets-demo.XXXXXX)
chmod 755 "$work"
repo=$work/repo
mkdir -p "$repo/mirror" "$repo/pool"
nginx_dir=$work/nginx
mkdir -p "$nginx_dir"
# nginx listens on loopback, where machine one syncs from, and on machine
# one's bridge address, which the index's mirror URLs name so that both
# machines reach the same mirror.
local_mirror=http://127.0.0.1:8080
mirror=http://198.51.100.1:8080

if [[ -t 1 ]]; then bold=$'\033[1m' plain=$'\033[0m'; else bold="" plain=""; fi
# step HOST TEXT...: the prompt line of the next command.
step() {
  local host=$1
  shift
  printf '\n%s[%s] $ %s%s\n' "$bold" "$host" "$*" "$plain"
}
say() { printf '\n%s# %s%s\n' "$bold" "$*" "$plain"; }
die() {
  echo "demo: $*" >&2
  exit 1
}

nginx_stop() {
  [[ -s $nginx_dir/nginx.pid ]] || return 0
  /usr/sbin/nginx -p "$nginx_dir" -c "$nginx_dir/nginx.conf" -e "$nginx_dir/error.log" -s quit
  for _ in $(seq 100); do
    [[ -e $nginx_dir/nginx.pid ]] || return 0
    sleep 0.05
  done
  die "nginx did not stop"
}
demo_cleanup() {
  nginx_stop 2>/dev/null || true
  if [[ -s /opt/vorlets/vorlets/http.pid || -s /opt/vorlets/vorlets/udp.pid ]]; then
    "$vorlets" serve stop >/dev/null 2>&1 || true
  fi
  lan_cleanup
}
trap demo_cleanup EXIT

# --- The repository ------------------------------------------------------
# A package directory: manifest.json, the two scripts, and its files.
# pkg_dir REALNAME VERSION FAMILY SERIAL DESCRIPTION [DEPENDENCY]
pkg_dir() {
  local d=$work/src/$1 deps=""
  mkdir -p "$d"
  [[ -n ${6:-} ]] && deps=",\"dependencies\":[\"$6\"]"
  printf '{"name":"%s","version":"%s","description":"%s","author":"the vorlets developers","family":"%s","serial":%s%s}\n' \
    "$1" "$2" "$5" "$3" "$4" "$deps" >"$d/manifest.json"
  printf '#!/bin/sh\necho "%s: set up in /opt/vorlets/%s"\n' "$1" "$1" >"$d/postinstall.sh"
  printf '#!/bin/sh\necho "%s: cleaned up"\n' "$1" >"$d/remove.sh"
  chmod 755 "$d/postinstall.sh" "$d/remove.sh"
  # Some weight, so that the progress bars have something to show.
  mkdir -p "$d/share"
  head -c 2000000 /dev/urandom >"$d/share/data.bin"
}
pkg_dir libwords-1.0 1.0 libwords 1 "words for greetings"
mkdir -p "$work/src/libwords-1.0/share/words"
echo Hello >"$work/src/libwords-1.0/share/words/greeting"
pkg_dir libgreet-1.0 1.0 libgreet 1 "greets whom it is asked to" libwords-1.0
mkdir -p "$work/src/libgreet-1.0/lib"
cat >"$work/src/libgreet-1.0/lib/greet.sh" <<'EOF'
greet() { echo "$(cat /opt/vorlets/libwords-1.0/share/words/greeting), $1!"; }
EOF
pkg_dir banner-1.0 1.0 banner 1 "prints a banner"
mkdir -p "$work/src/banner-1.0/bin"
printf '#!/bin/sh\necho "*** vorlets ***"\n' >"$work/src/banner-1.0/bin/banner"
chmod 755 "$work/src/banner-1.0/bin/banner"
for v in 1.0 2.0; do
  pkg_dir hello-$v $v hello ${v%.0} "says hello ($v)" libgreet-1.0
  mkdir -p "$work/src/hello-$v/bin"
  printf '#!/bin/sh\n. /opt/vorlets/libgreet-1.0/lib/greet.sh\ngreet "world from hello %s"\n' "$v" \
    >"$work/src/hello-$v/bin/hello"
  chmod 755 "$work/src/hello-$v/bin/hello"
done

say "A repository: hello (two builds) -> libgreet -> libwords, and banner"
cd "$work"
# The project's repository tool: archives, the index, its check and its
# signature, which both machines trust.
for p in libwords-1.0 libgreet-1.0 hello-1.0 hello-2.0 banner-1.0; do
  step one vorlets-repo pack -o repo/pool/$p.tar.xz src/$p
  "$build/vorlets-repo" pack -o "repo/pool/$p.tar.xz" "src/$p"
done
step one vorlets-repo add --mirror $mirror/pool repo/mirror/index.db repo/pool/*.tar.xz
"$build/vorlets-repo" add --mirror "$mirror/pool" repo/mirror/index.db repo/pool/*.tar.xz
step one vorlets-repo check --pool repo/pool repo/mirror/index.db
"$build/vorlets-repo" check --pool repo/pool repo/mirror/index.db
step one vorlets-repo keygen demo
"$build/vorlets-repo" keygen demo
step one vorlets-repo sign --key demo.key --valid-for 7d repo/mirror/index.db
"$build/vorlets-repo" sign --key demo.key --valid-for 7d repo/mirror/index.db
cd /tmp
chmod -R a+rX "$repo"
step one sqlite3 repo/mirror/index.db "'SELECT realname, name, dependencies, serial FROM packages'"
sqlite3 -separator ' | ' "$repo/mirror/index.db" 'SELECT realname, name, dependencies, serial FROM packages'

# --- The LAN: machine one is this namespace, machine two a namespace on br0.
lan_bridge br0
ip addr add 198.51.100.1/24 dev br0
lan_host two 198.51.100.2/24 br0

# --- nginx serves the repository on loopback (and to machine two). -------
cat >"$nginx_dir/nginx.conf" <<EOF
worker_processes 1;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/error.log;
events { worker_connections 64; }
http {
  default_type application/octet-stream;
  access_log $nginx_dir/access.log;
  client_body_temp_path $nginx_dir/body;
  proxy_temp_path $nginx_dir/proxy;
  fastcgi_temp_path $nginx_dir/fastcgi;
  uwsgi_temp_path $nginx_dir/uwsgi;
  scgi_temp_path $nginx_dir/scgi;
  sendfile on;
  server {
    listen 127.0.0.1:8080;
    listen 198.51.100.1:8080;
    root $repo;
  }
}
EOF
say "nginx serves the repository"
step one nginx -c "$nginx_dir/nginx.conf"
/usr/sbin/nginx -p "$nginx_dir" -c "$nginx_dir/nginx.conf" -e "$nginx_dir/error.log"
for _ in $(seq 100); do
  [[ -s $nginx_dir/nginx.pid ]] && break
  sleep 0.05
done
[[ -s $nginx_dir/nginx.pid ]] || die "nginx did not start: $(cat "$nginx_dir/error.log")"
step one curl -sI $local_mirror/mirror/index.db
curl -sSI "$local_mirror/mirror/index.db" | tr -d '\r' | grep -E '^(HTTP|Server|Content-Length)'

# --- Machine one: the main job. -----------------------------------------
say "Machine one: sync, install by name, list, upgrade, remove"
step one "mkdir -p /opt/vorlets/vorlets/keys && cp demo.pub /opt/vorlets/vorlets/keys/"
mkdir -p /opt/vorlets/vorlets/keys
cp "$work/demo.pub" /opt/vorlets/vorlets/keys/
step one vorlets sync $local_mirror/mirror/index.db
"$vorlets" sync "$local_mirror/mirror/index.db"

# The builds named hello are listed in the index's order; answer with the
# number of hello-1.0.
choice=$(sqlite3 /opt/vorlets/vorlets/index.db "SELECT realname FROM packages WHERE name = 'hello'" |
  grep -nx hello-1.0 | cut -d: -f1)
choice=$((choice - 1))
step one vorlets install hello "   (answering $choice)"
echo "$choice" | "$vorlets" install hello
step one vorlets list
"$vorlets" list
step one /opt/vorlets/hello-1.0/bin/hello
/opt/vorlets/hello-1.0/bin/hello
if [[ -x $build/vorlets-query ]]; then
  step one vorlets-query info hello
  "$build/vorlets-query" info hello
  step one vorlets-query files libgreet-1.0
  "$build/vorlets-query" files libgreet-1.0
fi
if [[ -x $build/vorlets-query ]]; then
  step one vorlets-query upgradable
  "$build/vorlets-query" upgradable
fi
step one vorlets upgrade hello-1.0
"$vorlets" upgrade hello-1.0
step one vorlets list
"$vorlets" list
step one /opt/vorlets/hello-2.0/bin/hello
/opt/vorlets/hello-2.0/bin/hello
if [[ -x $build/vorlets-query ]]; then
  step one "printf x | dd of=/opt/vorlets/libgreet-1.0/share/data.bin conv=notrunc"
  printf x | dd of=/opt/vorlets/libgreet-1.0/share/data.bin conv=notrunc status=none
  step one vorlets-query verify
  status=0
  "$build/vorlets-query" verify || status=$?
  echo "(exit status $status)"
  [[ $status -eq 1 ]] || die "verify did not find the changed file"
fi
step one vorlets remove hello-2.0 "   (answering y)"
echo y | "$vorlets" remove hello-2.0
if [[ -x $build/vorlets-query ]]; then
  step one vorlets-query history
  "$build/vorlets-query" history | cut -f2-
fi
step one vorlets install nosuch
status=0
"$vorlets" install nosuch || status=$?
echo "(exit status $status)"
[[ $status -eq 1 ]] || die "a refusal ended with status $status"
step one vorlets list
"$vorlets" list
step one ls /var/cache/vorlets
ls /var/cache/vorlets

# --- Machine two installs over the LAN. ---------------------------------
say "Machine one shares its cache; machine two installs from it with nginx stopped"
mkdir -p /opt/vorlets/vorlets
install -m 755 "$build/udpsocket" "$build/httpsocket" /opt/vorlets/vorlets/
step one vorlets serve init
# The service's log lines go to a file of their own, shown further down.
"$vorlets" serve init 2>>"$work/one.service.log"
for _ in $(seq 100); do
  [[ -s /opt/vorlets/vorlets/http.pid && -s /opt/vorlets/vorlets/udp.pid ]] && break
  sleep 0.05
done
[[ -s /opt/vorlets/vorlets/http.pid && -s /opt/vorlets/vorlets/udp.pid ]] || die "the sharing service did not start"
step two "mkdir -p /opt/vorlets/vorlets/keys && cp demo.pub /opt/vorlets/vorlets/keys/"
on_host two mkdir -p /opt/vorlets/vorlets/keys
on_host two cp "$work/demo.pub" /opt/vorlets/vorlets/keys/
step two vorlets sync $mirror/mirror/index.db
on_host two "$vorlets" sync "$mirror/mirror/index.db"
step one nginx -s quit
nginx_stop
step two curl -sS $mirror/pool/hello-2.0.tar.xz
on_host two curl -sS -o /dev/null "$mirror/pool/hello-2.0.tar.xz" 2>&1 || true
step two vorlets install hello-2.0
on_host two "$vorlets" install hello-2.0
step two vorlets list
on_host two "$vorlets" list
step two /opt/vorlets/hello-2.0/bin/hello
on_host two /opt/vorlets/hello-2.0/bin/hello

# --- Three machines at the same moment: the mirror sends the archive once.
say "Machines three, four and five install banner at the same moment; the mirror sends it once"
step one nginx -c "$nginx_dir/nginx.conf"
cp "$nginx_dir/access.log" "$nginx_dir/access.before"
: >"$nginx_dir/access.log"
/usr/sbin/nginx -p "$nginx_dir" -c "$nginx_dir/nginx.conf" -e "$nginx_dir/error.log"
for _ in $(seq 100); do
  curl -s -o /dev/null "$local_mirror/mirror/index.db" && break
  sleep 0.05
done
burst=(three four five)
for i in 0 1 2; do
  host=${burst[$i]}
  lan_host "$host" "198.51.100.$((i + 3))/24" br0
  on_host "$host" mkdir -p /opt/vorlets/vorlets/keys
  on_host "$host" cp "$work/demo.pub" /opt/vorlets/vorlets/keys/
  on_host "$host" install -m 755 "$build/udpsocket" "$build/httpsocket" /opt/vorlets/vorlets/
  on_host "$host" "$vorlets" sync "$mirror/mirror/index.db" >/dev/null
  on_host "$host" "$vorlets" serve init 2>>"$work/$host.service.log"
done
for host in "${burst[@]}"; do
  for _ in $(seq 100); do
    on_host "$host" test -s /opt/vorlets/vorlets/http.pid -a -s /opt/vorlets/vorlets/udp.pid && break
    sleep 0.05
  done
done
step "three, four, five" "vorlets sync $mirror/mirror/index.db && vorlets serve init"
declare -A burst_job
for host in "${burst[@]}"; do
  on_host "$host" bash -c '"$1" install banner-1.0 >"$2.out" 2>&1 </dev/null; echo $? >"$2.status"' \
    x "$vorlets" "$work/$host" &
  burst_job[$host]=$!
done
for host in "${burst[@]}"; do wait "${burst_job[$host]}"; done
for host in "${burst[@]}"; do
  step "$host" vorlets install banner-1.0 "   (at the same moment)"
  cat "$work/$host.out"
  [[ $(cat "$work/$host.status") == 0 ]] || die "machine $host: the install failed"
done
step "one, three, four, five" "cat service.log   (the sharing services' logs, times left out)"
for host in one "${burst[@]}"; do
  if [[ -s $work/$host.service.log ]]; then
    cut -d' ' -f3- "$work/$host.service.log" | sed "s/^/$host: /"
  fi
done
step one grep -c "'GET /pool/banner-1.0.tar.xz'" access.log
grep -c 'GET /pool/banner-1.0.tar.xz' "$nginx_dir/access.log" || true
step five /opt/vorlets/banner-1.0/bin/banner
on_host five /opt/vorlets/banner-1.0/bin/banner
for host in "${burst[@]}"; do on_host "$host" "$vorlets" serve stop; done
step one vorlets serve stop
"$vorlets" serve stop

# --- What must hold. -----------------------------------------------------
for _ in $(seq 100); do
  [[ ! -e /opt/vorlets/vorlets/http.pid && ! -e /opt/vorlets/vorlets/udp.pid ]] && break
  sleep 0.05
done
[[ ! -e /opt/vorlets/vorlets/http.pid && ! -e /opt/vorlets/vorlets/udp.pid ]] || die "the sharing service is still running"
expected_one=$'Installed packages:\nlibwords-1.0\t1.0\nlibgreet-1.0\t1.0'
[[ $("$vorlets" list) == "$expected_one" ]] || die "machine one: unexpected registry"
[[ ! -e /opt/vorlets/hello-2.0 && ! -e /opt/vorlets/hello-1.0 ]] || die "machine one: hello left behind"
expected_two=$'Installed packages:\nlibwords-1.0\t1.0\nlibgreet-1.0\t1.0\nhello-2.0\t2.0'
[[ $(on_host two "$vorlets" list) == "$expected_two" ]] || die "machine two: unexpected registry"
[[ $(on_host two /opt/vorlets/hello-2.0/bin/hello) == "Hello, world from hello 2.0!" ]] ||
  die "machine two: hello-2.0 does not run"
for p in libwords-1.0 libgreet-1.0 hello-2.0; do
  cmp -s <(on_host two cat "/var/cache/vorlets/$p.tar.xz") "$repo/pool/$p.tar.xz" ||
    die "machine two: $p.tar.xz is not the repository's archive"
done
[[ $(grep -c '"GET /pool/' "$nginx_dir/access.log") -eq 1 ]] ||
  die "the mirror sent banner more than once: $(cat "$nginx_dir/access.log")"
for host in "${burst[@]}"; do
  [[ $(on_host "$host" /opt/vorlets/banner-1.0/bin/banner) == "*** vorlets ***" ]] ||
    die "machine $host: banner-1.0 does not run"
  cmp -s <(on_host "$host" cat /var/cache/vorlets/banner-1.0.tar.xz) "$repo/pool/banner-1.0.tar.xz" ||
    die "machine $host: banner-1.0.tar.xz is not the repository's archive"
done
grep -q '"GET /pool/hello-2.0.tar.xz' "$nginx_dir/access.before" || die "nginx served no archive"
[[ $(grep -c '"GET /pool/' "$nginx_dir/access.before") -eq 4 ]] &&
  ! grep -q '^198\.51\.100\.2 .*"GET /pool/' "$nginx_dir/access.before" ||
  die "nginx served archives to machine two: $(cat "$nginx_dir/access.before")"
say "Done: machine two got hello-2.0 from machine one's cache, and the mirror sent banner once for three machines."
