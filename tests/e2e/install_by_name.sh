# install by realname and by name, end to end against a mirror on loopback.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"

make_pkg hello-1.0 1.0 hello 7
make_pkg tool-2.0 2.0 tool 3
make_index http://127.0.0.1:8301 -- hello-1.0=hello tool-2.0=tool
# The mirror serves the index at /mirror/index.db; the machine syncs it.
mkdir -p "$pool/mirror"
mv /opt/vorlets/vorlets/index.db "$pool/mirror/index.db"
rm -rf /opt/vorlets
start_mirror 8301
run sync http://127.0.0.1:8301/mirror/index.db
expect_status 0
expect_bytes "$t/out" $'Starting to sync with http://127.0.0.1:8301/mirror/index.db\nSucessifully sync!\n'
cmp -s /opt/vorlets/vorlets/index.db "$pool/mirror/index.db" || fail "index not synced"

road() {  # the output after the front end's own lines, for <realname>
  printf '%s' 'Checking if the package exists\nAsking in LAN for the package\n'
  dl_bar 127.0.0.1:8301
  inst_bar Installing
  printf '%s' "$(re_escape $'\nMaking post install configuration...\n'"postinstall $1"$'\n'"Package $1 fully installed"$'\n')"
}

run install hello-1.0
expect_status 0
expect_match "$t/out" "$(road hello-1.0)"
expect_bytes "$t/err" ''
cmp -s /var/cache/vorlets/hello-1.0.tar.xz "$pool/hello-1.0.tar.xz" || fail "archive not cached"
[[ -f /opt/vorlets/hello-1.0/bin/hello-1.0 ]] || fail "files not unpacked"
printf '{"name":"hello-1.0","version":"1.0","description":"the hello-1.0 package","dependencies":null,"author":"tests","family":"hello","serial":7}' >"$t/manifest"
cmp -s /opt/vorlets/hello-1.0/manifest.json "$t/manifest" || fail "manifest not rewritten"

run install hello-1.0
expect_status 0
expect_bytes "$t/out" $'Alredy installed!\n'

# By name, one candidate: the two lines of the front end, then the road.
run install tool
expect_status 0
expect_match "$t/out" "$(re_escape $'Founded 1 package for tool \nDownloading tool-2.0 \n')$(road tool-2.0)"

run list
expect_bytes "$t/out" $'Installed packages:\nhello-1.0\t1.0\ntool-2.0\t2.0\n'
[[ $(sqlite3 /opt/vorlets/vorlets/installed.db "SELECT serial FROM packages WHERE realname='hello-1.0'") == 7 ]] ||
  fail "serial not taken from the index"
