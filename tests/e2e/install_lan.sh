# LAN peers before mirrors: a dead peer, then a working one; a dead peer
# before a working mirror; the same in the mirror-list path.
. "$(dirname "$0")/lib_lan.sh"
. "$(dirname "$0")/lib_pkg.sh"

make_pkg hello-1.0 1.0 hello 7
make_pkg list-1 1.0 list 1
make_pkg solo-1 1.0 solo 1

lan_bridge br0
lan_host client
lan_link client 198.51.100.1/24 br0
lan_host dead
lan_link dead 198.51.100.2/24 br0
lan_host good
lan_link good 198.51.100.3/24 br0
lan_install_service good
on_host good cp "$pool/hello-1.0.tar.xz" "$pool/list-1.tar.xz" /var/cache/vorlets/
on_host good bash -c '/opt/vorlets/vorlets/httpsocket >/dev/null 2>&1 &'

port=$lan_http_port
# answer <file> [good]: the dead peer answers the next query at once with a
# port where nothing listens; with "good", the good peer answers half a
# second later with the file server's port, so that the order is fixed.
answer() {
  lan_fake_responder dead "$t/dead.log" 0 "H:$1:9"
  [[ -z ${2:-} ]] || lan_fake_responder good "$t/good.log" 0.5 "H:$1:$port"
}

# The client's index: hello-1.0 and solo-1 from one mirror URL, list-1 from a
# mirror list; the mirror runs inside the client on loopback.
make_index http://127.0.0.1:8341
sql_index "UPDATE packages SET mirrors = 'http://127.0.0.1:8349/list-1.tar.xz http://127.0.0.1:8341/list-1.tar.xz' WHERE realname = 'list-1'"
cp /opt/vorlets/vorlets/index.db "$t/index.db"
on_host client bash -c 'mkdir -p /opt/vorlets/vorlets && cp "$1" /opt/vorlets/vorlets/index.db' x "$t/index.db"
on_host client bash -c 'cd "$1" && python3 -m http.server --bind 127.0.0.1 8341 >/dev/null 2>&1 &' x "$pool"
on_host client bash -c 'for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/8341) 2>/dev/null && exit 0; sleep 0.05; done; exit 1' ||
  fail "client mirror did not start"

crun() {
  status=0
  on_host client "$VORLETS" "$@" >"$t/out" 2>"$t/err" </dev/null || status=$?
}
tail_re() {  # the installer's lines for <realname>
  re_escape $'\nMaking post install configuration...\n'"postinstall $1"$'\n'"Package $1 fully installed"$'\n'
}

# Single URL: the dead peer fails, the good peer serves; the mirror is not asked.
answer hello-1.0.tar.xz good
crun install hello-1.0
expect_status 0
expect_match "$t/out" "Checking if the package exists\nAsking in LAN for the package\n198\.51\.100\.2:1333 have the package\n198\.51\.100\.3:1333 have the package\nDownloading from 198\.51\.100\.2\nDownload failed!\nDownloading from 198\.51\.100\.3\n$(dl_bar "198.51.100.3:$port")$(inst_bar Installing)$(tail_re hello-1.0)"
expect_match "$t/err" '\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Get "http://198\.51\.100\.2:9/hello-1\.0\.tar\.xz": [^\n]+\n'

# A dead peer before a working mirror: the package comes from the mirror.
# A port no URL can hold is a failed peer too, not the end of the run.
lan_wait_responder dead
lan_wait_responder good
lan_fake_responder dead "$t/dead.log" 0 "H:solo-1.tar.xz:9" 0 "H:solo-1.tar.xz:70000"
crun install solo-1
expect_status 0
expect_match "$t/out" "Checking if the package exists\nAsking in LAN for the package\n198\.51\.100\.2:1333 have the package\n198\.51\.100\.2:1333 have the package\nDownloading from 198\.51\.100\.2\nDownload failed!\nDownloading from 198\.51\.100\.2\nDownload failed!\n$(dl_bar 127.0.0.1:8341)$(inst_bar Installing)$(tail_re solo-1)"
expect_match "$t/err" '\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Get "http://198\.51\.100\.2:9/solo-1\.tar\.xz": [^\n]+\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} invalid port 70000 announced by 198\.51\.100\.2\n'

# Mirror list: the dead peer gives "Failed!", the good one serves.
lan_wait_responder dead
answer list-1.tar.xz good
crun install list-1
expect_status 0
expect_match "$t/out" "A mirror list was found\nChecking for list-1\.tar\.xzChecking for package in LAN\n198\.51\.100\.2:1333 have the package\n198\.51\.100\.3:1333 have the package\nDownloading from 198\.51\.100\.2\nFailed!\nDownloading from 198\.51\.100\.3\n$(dl_bar "198.51.100.3:$port")$(inst_bar Installing)$(tail_re list-1)"
expect_bytes "$t/err" ''
lan_wait_responder dead
[[ $(cat "$t/dead.log") == Q:list-1.tar.xz ]] || fail "queries seen by the dead peer: $(cat "$t/dead.log")"
