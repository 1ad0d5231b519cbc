# The sharing service of a small LAN holding a burst: an archive on its way
# into one machine's cache is served to a peer while it grows, and a file
# that several machines ask for at once is fetched from the mirror by one
# service only (the lowest address), which serves it as it arrives. A file
# the services' index doesn't list is never fetched; fetching can be
# switched off in service.conf; a fetcher that dies mid-transfer costs its
# requesters one failed source. A run's whole road (a package and its
# dependencies, asked for at once) is claimed by one service, queued in the
# order of the queries and fetched two at a time, each queued file announced
# before its bytes start; a client with no peers at all waits one window.
. "$(dirname "$0")/lib_lan.sh"
. "$(dirname "$0")/lib_mirror.sh"

svc=/opt/vorlets/vorlets
cache=/var/cache/vorlets
mirror_ip=198.51.100.2
lan_bridge br0
lan_host mirror "$mirror_ip/24"
# m1..m5 run the sharing service; c is a machine without one.
machines=(m1 m2 m3 m4 m5)
for i in 1 2 3 4 5; do lan_host "m$i" "198.51.100.1$i/24"; done
lan_host c 198.51.100.30/24

# The mirror: the test mirror on the mirror machine, a log line per request.
lan_mirror mirror "$mirror_ip"

# Archives: grow-1 and kill-1 behind the mirror's gate (half the body, the
# rest once $www/NAME.open exists), burst-1 at 2 MB/s, stray-1 straight.
make_package grow-1 grow 2000000
make_package kill-1 kill 2000000
make_package burst-1 burst 2000000
make_package stray-1 stray 20000
index_create "$t/full.db"
index_add "$t/full.db" grow-1 "$base/gate/grow-1.tar.xz" 1 "$(sha "$www/grow-1.tar.xz")"
index_add "$t/full.db" kill-1 "$base/gate/kill-1.tar.xz" 1 "$(sha "$www/kill-1.tar.xz")"
index_add "$t/full.db" burst-1 "$base/trickle/2000000/burst-1.tar.xz" 1 "$(sha "$www/burst-1.tar.xz")"
cp "$t/full.db" "$t/services.db"
index_add "$t/full.db" stray-1 "$base/files/stray-1.tar.xz" 1 "$(sha "$www/stray-1.tar.xz")"

for m in "${machines[@]}"; do
  lan_install_service "$m"
  on_host "$m" cp "$t/services.db" "$svc/index.db"
  on_host "$m" bash -c 'printf "# for the test\nfetch-for-lan = no\n" >/opt/vorlets/vorlets/service.conf'
  on_host "$m" "$VORLETS" serve init >"$t/$m.svc" 2>&1 </dev/null
done
on_host c bash -c 'mkdir -p /opt/vorlets/vorlets && cp "$1" /opt/vorlets/vorlets/index.db' x "$t/full.db"
for m in "${machines[@]}"; do
  wait_for_file "$m" "$svc/udp.pid"
  wait_for_file "$m" "$svc/http.pid"
done

# install HOST REALNAME: in the background; $t/HOST.out, .err, .status.
declare -A jobs
install() {
  rm -f "$t/$1.status"
  on_host "$1" bash -c '"$1" install "$2" >"$3.out" 2>"$3.err" </dev/null; echo $? >"$3.status"' \
    x "$VORLETS" "$2" "$t/$1" &
  jobs[$1]=$!
}
# installed HOST REALNAME: the run ended with status 0, the package is in
# the registry and its cached archive is the mirror's.
installed() {
  wait "${jobs[$1]}" || true
  [[ $(cat "$t/$1.status" 2>/dev/null) == 0 ]] || fail "$1: install $2: $(text "$1"; cat "$t/$1.err")"
  [[ $(on_host "$1" sqlite3 "$svc/installed.db" "SELECT realname FROM packages WHERE realname = '$2'") == "$2" ]] ||
    fail "$1: $2 not in the registry"
  on_host "$1" cmp -s "$cache/$2.tar.xz" "$www/$2.tar.xz" || fail "$1: cached $2.tar.xz differs"
}
# text HOST: what HOST's run printed, progress bars left out.
text() { tr '\r' '\n' <"$t/$1.out" | grep -av '^\[' | grep -av '^ *$' || true; }
size_at_least() { [[ $(on_host "$1" stat -c %s "$2" 2>/dev/null || echo 0) -ge $3 ]]; }
fetchers() {  # fetchers FILE: the machines whose service fetched FILE
  local m
  for m in "${machines[@]}"; do
    grep -q "udpsocket: fetching $1 for the LAN" "$t/$m.svc" && printf '%s ' "$m"
  done
  return 0
}
grow_size=$(stat -c %s "$www/grow-1.tar.xz")
half=$((grow_size / 2))

# Fetching switched off: nobody fetches, m1 downloads from the mirror, and
# m2, asking while m1's download is held at half, is served the half at
# once, then the rest as it lands.
install m1 grow-1
until_true "m1's half of grow-1" size_at_least m1 "$cache/.grow-1.tar.xz.download" "$half"
install m2 grow-1
until_true "m2 streaming from m1" size_at_least m2 "$cache/.grow-1.tar.xz.download" "$half"
on_host m1 test ! -e "$cache/grow-1.tar.xz" || fail "grow-1 under its own name before it is whole"
[[ -z $(on_host m2 ls "$cache") ]] || fail "m2 has more than a partial file: $(on_host m2 ls -A "$cache")"
touch "$www/grow-1.tar.xz.open"
installed m1 grow-1
installed m2 grow-1
text m2 | grep -q '^198\.51\.100\.11:1333 have the package$' || fail "m1 did not announce: $(text m2)"
text m2 | grep -q '^Downloading from 198\.51\.100\.11$' || fail "m2 not served by m1: $(text m2)"
grep -aq 'Download failed' "$t/m2.out" && fail "m2: $(text m2)"
[[ $(requests grow-1.tar.xz) == 1 ]] || fail "mirror asked $(requests grow-1.tar.xz) times for grow-1"
[[ -z $(fetchers grow-1.tar.xz) ]] || fail "fetched although switched off: $(fetchers grow-1.tar.xz)"

# Switched on again (the file is read at each decision): a burst of five
# machines, the mirror sends the archive once, fetched by the lowest
# address only, and every machine installs it.
for m in "${machines[@]}"; do on_host "$m" rm "$svc/service.conf"; done
for m in "${machines[@]}"; do install "$m" burst-1; done
for m in "${machines[@]}"; do installed "$m" burst-1; done
[[ $(requests burst-1.tar.xz) == 1 ]] || fail "mirror asked $(requests burst-1.tar.xz) times for burst-1"
[[ $(fetchers burst-1.tar.xz) == "m1 " ]] || fail "fetched by [$(fetchers burst-1.tar.xz)]"
for m in m2 m3 m4 m5; do
  text "$m" | grep -q '^198\.51\.100\.11:1333 have the package$' || fail "$m: not told by m1: $(text "$m")"
done

# A file that the services' index doesn't list: c asks, nobody answers or
# fetches, c downloads it from the mirror.
install c stray-1
installed c stray-1
text c | grep -q 'have the package' && fail "answered for stray-1: $(text c)"
[[ $(requests stray-1.tar.xz) == 1 ]] || fail "mirror asked $(requests stray-1.tar.xz) times for stray-1"
[[ -z $(fetchers stray-1.tar.xz) ]] || fail "stray-1 fetched by $(fetchers stray-1.tar.xz)"

# The fetcher dies mid-transfer: m1 fetches kill-1 for c and is held at
# half; its services are killed; c's download from m1 fails, and c gets
# the archive from the mirror.
install c kill-1
half=$(($(stat -c %s "$www/kill-1.tar.xz") / 2))
m1_fetching() { size_at_least m1 "$cache/.kill-1.tar.xz.fetch" "$half"; }
for ((i = 0; i < 600; i++)); do m1_fetching && break; sleep 0.1; done
m1_fetching || fail "m1 not fetching kill-1: $(cat "$t"/m?.svc; text c)"
until_true "c streaming from m1" size_at_least c "$cache/.kill-1.tar.xz.download" "$half"
on_host m1 bash -c 'kill -KILL "$(cat /opt/vorlets/vorlets/udp.pid)" "$(cat /opt/vorlets/vorlets/http.pid)"'
mirror_asked_twice() { [[ $(requests kill-1.tar.xz) == 2 ]]; }
until_true "c asking the mirror" mirror_asked_twice
touch "$www/kill-1.tar.xz.open"
installed c kill-1
text c | grep -q '^Downloading from 198\.51\.100\.11$' || fail "c not served by m1: $(text c)"
grep -aq 'Download failed!' "$t/c.out" || fail "no failed source: $(text c)"
[[ $(fetchers kill-1.tar.xz) == "m1 " ]] || fail "kill-1 fetched by [$(fetchers kill-1.tar.xz)]"
on_host m1 test ! -e "$cache/kill-1.tar.xz" || fail "the killed fetch left kill-1.tar.xz"
# The killed fetch's hidden file goes when the service starts again.
on_host m1 test -e "$cache/.kill-1.tar.xz.fetch" || fail "no .kill-1.tar.xz.fetch left by the killed fetch"
on_host m1 "$VORLETS" serve init >>"$t/m1.svc" 2>&1 </dev/null
stale_gone() { on_host m1 test ! -e "$cache/.kill-1.tar.xz.fetch"; }
until_true "the stale fetch removed" stale_gone

# dep_package REALNAME SIZE DEPENDENCY...: an archive of SIZE random bytes
# with its dependencies in the manifest, and its row in the services' and
# c's index (the URL given as $url_of[REALNAME]).
declare -A url_of
dep_package() {
  local name=$1 size=$2 d=$t/src-$1
  shift 2
  local deps='' dep
  for dep in "$@"; do deps+="${deps:+,}\"$dep\""; done
  rm -rf "$d"
  mkdir -p "$d"
  printf '{"name":"%s","version":"1.0","description":"d","dependencies":[%s],"author":"a","family":"%s","serial":1}' \
    "$name" "$deps" "${name%-*}" >"$d/manifest.json"
  printf '#!/bin/sh\nexit 0\n' >"$d/postinstall.sh"
  printf '#!/bin/sh\nexit 0\n' >"$d/remove.sh"
  head -c "$size" /dev/urandom >"$d/payload.bin"
  tar -C "$d" -cf - manifest.json postinstall.sh remove.sh payload.bin |
    xz -z -F xz -C crc64 >"$www/$name.tar.xz"
  local db
  for db in "$t/services.db" "$t/full.db"; do
    index_add "$db" "$name" "${url_of[$name]}" 1 "$(sha "$www/$name.tar.xz")"
    (($#)) && sqlite3 "$db" "UPDATE packages SET dependencies = '$*' WHERE realname = '$name'"
  done
  return 0
}
new_index() {  # every machine takes the new index
  local m
  for m in "${machines[@]}"; do on_host "$m" cp "$t/services.db" "$svc/index.db"; done
  on_host c cp "$t/full.db" "$svc/index.db"
}
# installed_all HOST REALNAME...: as installed, for each package.
installed_all() {
  local h=$1 r
  shift
  installed "$h" "$1"
  for r in "${@:2}"; do
    [[ $(on_host "$h" sqlite3 "$svc/installed.db" "SELECT realname FROM packages WHERE realname = '$r'") == "$r" ]] ||
      fail "$h: $r not in the registry"
    on_host "$h" cmp -s "$cache/$r.tar.xz" "$www/$r.tar.xz" || fail "$h: cached $r.tar.xz differs"
  done
}
for m in "${machines[@]}"; do wait_for_file "$m" "$svc/udp.pid"; done

# Five machines install a package with six dependencies at once: every
# archive is fetched for the LAN once, by the lowest address, and the
# mirror sends each once.
deps=(cd1-1 cd2-1 cd3-1 cd4-1 cd5-1 cd6-1)
for r in "${deps[@]}" ctop-1; do url_of[$r]=$base/trickle/1000000/$r.tar.xz; done
for r in "${deps[@]}"; do dep_package "$r" 300000; done
dep_package ctop-1 300000 "${deps[@]}"
new_index
for m in "${machines[@]}"; do install "$m" ctop-1; done
for m in "${machines[@]}"; do installed_all "$m" ctop-1 "${deps[@]}"; done
for r in "${deps[@]}" ctop-1; do
  [[ $(requests "$r.tar.xz") == 1 ]] || fail "mirror asked $(requests "$r.tar.xz") times for $r"
  [[ $(fetchers "$r.tar.xz") == "m1 " ]] || fail "$r fetched by [$(fetchers "$r.tar.xz")]"
done

# Claims queue past two: three files asked for at once, the first two held
# at half by the mirror; the third is announced at once, its hidden file is
# there before the mirror is asked for it, and it follows when one of the
# first two ends.
for r in q1-1 q2-1; do url_of[$r]=$base/gate/$r.tar.xz; done
url_of[q3-1]=$base/files/q3-1.tar.xz
for r in q1-1 q2-1 q3-1; do dep_package "$r" 200000; done
new_index
on_host c /usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.bind(("198.51.100.30", 0))
for name in sys.argv[2:]:
    s.sendto(b"Q:" + name.encode(), ("198.51.100.255", 1333))
s.settimeout(0.2)
end = time.monotonic() + 2
with open(sys.argv[1], "w") as out:
    while time.monotonic() < end:
        try:
            data, addr = s.recvfrom(1500)
        except socket.timeout:
            continue
        out.write("%s %s\n" % (addr[0], data.decode()))
' "$t/answers" q1-1.tar.xz q2-1.tar.xz q3-1.tar.xz
for r in q1-1 q2-1 q3-1; do
  grep -qx "198\.51\.100\.11 H:$r\.tar\.xz:$lan_http_port" "$t/answers" || fail "$r not announced: $(cat "$t/answers")"
done
on_host m1 test -e "$cache/.q3-1.tar.xz.fetch" || fail "no hidden file for the queued q3: $(on_host m1 ls -A "$cache")"
[[ $(requests q3-1.tar.xz) == 0 ]] || fail "q3 fetched before one of the first two ended"
[[ $(on_host m1 stat -c %s "$cache/.q3-1.tar.xz.fetch") == 0 ]] || fail "q3 has bytes already"
touch "$www/q1-1.tar.xz.open"
fetched() { on_host "$1" test -e "$cache/$2"; }
until_true "q3 fetched" fetched m1 q3-1.tar.xz
touch "$www/q2-1.tar.xz.open"
until_true "q2 fetched" fetched m1 q2-1.tar.xz
on_host m1 cmp -s "$cache/q3-1.tar.xz" "$www/q3-1.tar.xz" || fail "m1's q3 differs"

# The fetcher dies during the third archive of the road: every install is
# intact (its requesters take the rest from the mirror, the client skipping
# a failed peer for the rest of its run), and no other service fetches any
# of the later archives again.
kdeps=(kd1-1 kd2-1 kd3-1 kd4-1 kd5-1 kd6-1)
for r in "${kdeps[@]}" ktop-1; do url_of[$r]=$base/trickle/2000000/$r.tar.xz; done
url_of[kd3-1]=$base/gate/kd3-1.tar.xz
for r in "${kdeps[@]}"; do dep_package "$r" 300000; done
dep_package ktop-1 300000 "${kdeps[@]}"
new_index
for m in m2 m3 m4 m5; do install "$m" ktop-1; done
half=$(($(stat -c %s "$www/kd3-1.tar.xz") / 2))
until_true "m1 fetching kd3" size_at_least m1 "$cache/.kd3-1.tar.xz.fetch" "$half"
streaming() { size_at_least m2 "$cache/.kd3-1.tar.xz.download" "$half"; }
until_true "m2 streaming kd3 from m1" streaming
on_host m1 bash -c 'kill -KILL "$(cat /opt/vorlets/vorlets/udp.pid)" "$(cat /opt/vorlets/vorlets/http.pid)"'
touch "$www/kd3-1.tar.xz.open"
for m in m2 m3 m4 m5; do installed_all "$m" ktop-1 "${kdeps[@]}"; done
for r in "${kdeps[@]}" ktop-1; do
  [[ $(fetchers "$r.tar.xz") =~ ^(m1 )?$ ]] || fail "$r fetched by [$(fetchers "$r.tar.xz")]"
  [[ $(requests "$r.tar.xz") -le 5 ]] || fail "mirror asked $(requests "$r.tar.xz") times for $r"
done
on_host m1 "$VORLETS" serve init >>"$t/m1.svc" 2>&1 </dev/null
stale_gone() { [[ -z $(on_host m1 find "$cache" -name '.*.fetch') ]]; }
until_true "the stale fetches removed" stale_gone

# A client with no peers at all (a network of its own): one window, no
# answer, every archive from the mirror, as before.
# Its mirror is on its own loopback.
lan_host alone 198.51.100.60/24 br1
: >"$t/alone-mirror.log"
on_host alone /usr/bin/python3 "$SRC_DIR/tests/tools/test_mirror.py" --bind 127.0.0.1 \
  --root "$www" --port-file "$t/alone.port" --log "$t/alone-mirror.log" 2>"$t/alone-mirror.err" &
until_true "alone's mirror" test -s "$t/alone.port"
index_create "$t/alone.db"
for r in "${deps[@]}" ctop-1; do
  index_add "$t/alone.db" "$r" "http://127.0.0.1:$(cat "$t/alone.port")/files/$r.tar.xz" 1 "$(sha "$www/$r.tar.xz")"
done
sqlite3 "$t/alone.db" "UPDATE packages SET dependencies = '${deps[*]}' WHERE realname = 'ctop-1'"
on_host alone bash -c 'mkdir -p /opt/vorlets/vorlets && cp "$1" /opt/vorlets/vorlets/index.db' x "$t/alone.db"
start=$(date +%s%N)
install alone ctop-1
installed_all alone ctop-1 "${deps[@]}"
took=$((($(date +%s%N) - start) / 1000000))
((took >= 1950 && took < 3500)) || fail "alone took $took ms"
[[ $(grep -c '^Asking in LAN for the package$' <(text alone)) == 7 ]] || fail "alone: $(text alone)"
text alone | grep -q 'have the package' && fail "alone heard an answer: $(text alone)"
[[ $(grep -c ' HTTP' "$t/alone-mirror.log") == 7 ]] || fail "alone's mirror: $(cat "$t/alone-mirror.log")"
