# What a datagram can make the sharing services fetch: files fetched for
# the LAN are held to a quota in the cache (the least recently used one
# goes first, never one that is open), each service fetches at most its
# hourly budget and does not stand for a file once the budget is spent (so
# another one wins), a fetch that failed is not made again until the index
# changes (by any service), and a stream of spoofed queries for 40 listed
# files costs the mirror no more than the services' budgets.
. "$(dirname "$0")/lib_lan.sh"
. "$(dirname "$0")/lib_mirror.sh"

svc=/opt/vorlets/vorlets
cache=/var/cache/vorlets
mirror_ip=198.51.100.2
lan_bridge br0
lan_host mirror "$mirror_ip/24"
machines=(m1 m2 m3)
for i in 1 2 3; do lan_host "m$i" "198.51.100.1$i/24"; done
# s only sends queries, from a port of its own, and never reads an answer.
lan_host s 198.51.100.40/24

lan_mirror mirror "$mirror_ip"

index_create "$t/services.db"
add() {  # add REALNAME SIZE [HASH]: an archive of the mirror in the index
  make_package "$1" "${1%-*}" "$2"
  index_add "$t/services.db" "$1" "$base/files/$1.tar.xz" 1 "${3:-$(sha "$www/$1.tar.xz")}"
}
for q in q1 q2 q3 q4; do add "$q-1" 400000; done
add f1-1 400000
add bad-1 100000 "$(printf '%064d' 0)"
for ((i = 1; i <= 40; i++)); do add "spoof$i-1" 300000; done

conf() {  # conf TEXT: every service's service.conf
  local m
  for m in "${machines[@]}"; do
    on_host "$m" bash -c 'printf "%s\n" "$1" >/opt/vorlets/vorlets/service.conf' x "$1"
  done
}
for m in "${machines[@]}"; do
  lan_install_service "$m"
  on_host "$m" cp "$t/services.db" "$svc/index.db"
done
conf "fetch-cache-mb = 1"
for m in "${machines[@]}"; do
  on_host "$m" "$VORLETS" serve init >"$t/$m.svc" 2>&1 </dev/null
done
for m in "${machines[@]}"; do
  wait_for_file "$m" "$svc/udp.pid"
  wait_for_file "$m" "$svc/http.pid"
done

# ask FILE...: one query per file from s, as a client's run sends them.
ask() {
  on_host s /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.bind(("198.51.100.40", 40000))
for name in sys.argv[1:]:
    s.sendto(b"Q:" + name.encode(), ("198.51.100.255", 1333))
' "$@"
}
ended() { grep -Eq "(fetched $2 for the LAN|fetch of $2 failed)" "$t/$1.svc"; }
fetchers() {  # fetchers FILE: the machines whose service fetched FILE
  local m
  for m in "${machines[@]}"; do
    grep -q "udpsocket: fetching $1 for the LAN" "$t/$m.svc" && printf '%s ' "$m"
  done
  return 0
}
# fetch FILE: asks for FILE and waits until m1 has fetched it.
fetch() {
  ask "$1"
  until_true "m1 fetching $1" ended m1 "$1"
  grep -q "fetched $1 for the LAN" "$t/m1.svc" || fail "m1: $(cat "$t/m1.svc")"
}
lan_files() { on_host "$1" bash -c 'cd /var/cache/vorlets && ls' | tr '\n' ' '; }

# The quota (1 MiB: two files): q1 and q2 fit; q1 is asked for again, so
# q2 is the least recently used and goes for q3; then q1 is again the
# oldest use, but q3 is held open and q1 goes for q4 instead.
fetch q1-1.tar.xz
fetch q2-1.tar.xz
sleep 0.1
ask q1-1.tar.xz
sleep 0.3
fetch q3-1.tar.xz
[[ $(lan_files m1) == "q1-1.tar.xz q3-1.tar.xz " ]] || fail "after q3, m1 holds [$(lan_files m1)]"
grep -q "removed q2-1.tar.xz, fetched for the LAN, to make room" "$t/m1.svc" || fail "no removal: $(cat "$t/m1.svc")"
on_host m1 bash -c 'exec 3<"$1"; touch "$2"; sleep 30' x "$cache/q3-1.tar.xz" "$t/held" &
holder=$!
until_true "q3 held open" test -e "$t/held"
sleep 0.1
ask q1-1.tar.xz
sleep 0.3
fetch q4-1.tar.xz
[[ $(lan_files m1) == "q3-1.tar.xz q4-1.tar.xz " ]] || fail "after q4, m1 holds [$(lan_files m1)]"
kill "$holder"
wait "$holder" 2>/dev/null || true
for q in q1 q2 q3 q4; do
  [[ $(fetchers "$q-1.tar.xz") == "m1 " ]] || fail "$q fetched by [$(fetchers "$q-1.tar.xz")]"
done

# A service whose hour's budget is spent does not stand: m1 has fetched
# 1.6 MB, over its 1 MiB, so m2 fetches f1.
conf "$(printf 'fetch-cache-mb = 1\nfetch-per-hour-mb = 1')"
ask f1-1.tar.xz
until_true "m2 fetching f1" ended m2 f1-1.tar.xz
[[ $(fetchers f1-1.tar.xz) == "m2 " ]] || fail "f1 fetched by [$(fetchers f1-1.tar.xz)]"
[[ $(requests f1-1.tar.xz) == 1 ]] || fail "mirror asked $(requests f1-1.tar.xz) times for f1"

# A fetch that fails its digest, asked for five times (each time after the
# losers' rest): fetched once, and by no other service either.
conf "fetch-cache-mb = 1"
ask bad-1.tar.xz
until_true "m1 failing bad-1" ended m1 bad-1.tar.xz
for i in 2 3 4 5; do
  sleep 3.5
  ask bad-1.tar.xz
done
sleep 1
[[ $(requests bad-1.tar.xz) == 1 ]] || fail "mirror asked $(requests bad-1.tar.xz) times for bad-1: $(fetchers bad-1.tar.xz)"
for m in "${machines[@]}"; do
  on_host "$m" test ! -e "$cache/bad-1.tar.xz" || fail "$m kept bad-1"
done

# 40 spoofed queries for 40 listed files, one every 0.15 s: each service
# fetches within its hour's budget (3 MiB) and keeps within its quota
# (2 MiB), so the mirror sends at most three budgets, whatever is asked.
conf "$(printf 'fetch-cache-mb = 2\nfetch-per-hour-mb = 3')"
for ((i = 1; i <= 40; i++)); do
  ask "spoof$i-1.tar.xz"
  sleep 0.15
done
sleep 2
budget=$((3 << 20))
quota=$((2 << 20))
total=0
for m in "${machines[@]}"; do
  got=$(sed -n 's/.*udpsocket: fetched .* for the LAN (\([0-9]*\) bytes)$/\1/p' "$t/$m.svc" | awk "{s += \$1} END {print s + 0}")
  [[ ${got:-0} -le $budget ]] || fail "$m fetched $got bytes in the hour"
  held=$(on_host "$m" bash -c 'cd /var/cache/vorlets && cat -- * 2>/dev/null | wc -c')
  [[ $held -le $quota ]] || fail "$m holds $held bytes: $(lan_files "$m")"
done
# A fetch refused for the budget took the response's head only.
cat "$t"/m?.svc | sed -n 's/.*fetch of \(.*\) failed: the hour.s budget .*/\1/p' >"$t/refused"
for f in "$www"/*.tar.xz; do
  n=$(($(requests "$(basename "$f")") - $(grep -cxF "$(basename "$f")" "$t/refused" || true)))
  total=$((total + n * $(stat -c %s "$f")))
done
[[ $total -le $((3 * budget)) ]] || fail "the mirror sent $total bytes"
spoofed=$(for ((i = 1; i <= 40; i++)); do requests "spoof$i-1.tar.xz"; done | awk "{s += \$1} END {print s + 0}")
[[ $spoofed -ge 10 && $spoofed -lt 40 ]] || fail "$spoofed spoofed files fetched"
