# The sharing service of a small LAN holding a burst: an archive on its way
# into one machine's cache is served to a peer while it grows, and a file
# that several machines ask for at once is fetched from the mirror by one
# service only (the lowest address), which serves it as it arrives. A file
# the services' index doesn't list is never fetched; fetching can be
# switched off in service.conf; a fetcher that dies mid-transfer costs its
# requesters one failed source.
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
: >"$t/mirror.log"
on_host mirror /usr/bin/python3 "$SRC_DIR/tests/tools/test_mirror.py" --bind "$mirror_ip" \
  --root "$www" --port-file "$t/mirror.port" --log "$t/mirror.log" 2>"$t/mirror.err" &
until_true "the mirror" test -s "$t/mirror.port"
base=http://$mirror_ip:$(cat "$t/mirror.port")
# requests FILE: how many times the mirror was asked for FILE.
requests() { grep -c "/$1 HTTP" "$t/mirror.log" || true; }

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
