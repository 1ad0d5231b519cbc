# Mirror lists: failing then succeeding mirrors, a tampered cached entry, a
# dead last mirror, and a list separated only by tabs.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"

make_pkg hello-1.0 1.0 hello 7
make_pkg dead-1 1 dead 1
make_pkg tabs-1 1 tabs 1
mkdir -p "$t/empty"
start_mirror 8331 "$t/empty"   # answers 404
start_mirror 8332
# 8333: nothing listens.
make_index http://127.0.0.1:8331/a http://127.0.0.1:8333/b http://127.0.0.1:8332
sql_index "UPDATE packages SET mirrors = 'http://127.0.0.1:8331/hello-1.0.tar.xz http://127.0.0.1:8333/hello-1.0.tar.xz http://127.0.0.1:8332/hello-1.0.tar.xz' WHERE realname = 'hello-1.0'"
sql_index "UPDATE packages SET mirrors = 'http://127.0.0.1:8331/dead-1.tar.xz http://127.0.0.1:8333/dead-1.tar.xz' WHERE realname = 'dead-1'"
sql_index "UPDATE packages SET mirrors = 'http://127.0.0.1:8332/tabs-1.tar.xz'||char(9)||'http://127.0.0.1:8332/tabs-1.tar.xz' WHERE realname = 'tabs-1'"

check() { printf '%s' "Checking for $1Checking for package in LAN\nDownloading from $(re_escape "$2")\n"; }

# 404, then no response (not the last mirror), then success.
run install hello-1.0
expect_status 0
expect_match "$t/out" "A mirror list was found\n$(check hello-1.0.tar.xz http://127.0.0.1:8331/hello-1.0.tar.xz)$(check hello-1.0.tar.xz http://127.0.0.1:8333/hello-1.0.tar.xz)$(check hello-1.0.tar.xz http://127.0.0.1:8332/hello-1.0.tar.xz)$(dl_bar 127.0.0.1:8332)$(inst_bar Installing)\nMaking post install configuration...\npostinstall hello-1.0\nPackage hello-1.0 fully installed\n"
expect_match "$t/err" "$(log_re 'failed to download, status code not 200OK')\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Get \"http://127\.0\.0\.1:8333/hello-1\.0\.tar\.xz\": [^\n]+\n"

# A tampered cached copy is removed and the next entry is tried.
rm -rf /opt/vorlets/hello-1.0
sqlite3 /opt/vorlets/vorlets/installed.db "DELETE FROM packages"
printf 'junk' >>/var/cache/vorlets/hello-1.0.tar.xz
run install hello-1.0
expect_status 0
expect_match "$t/out" "A mirror list was found\nChecking for hello-1\.0\.tar\.xztampered package, removing it\.\.\.\nplease run the command again\n$(check hello-1.0.tar.xz http://127.0.0.1:8333/hello-1.0.tar.xz)$(check hello-1.0.tar.xz http://127.0.0.1:8332/hello-1.0.tar.xz).*Package hello-1\.0 fully installed\n"

# The last mirror gives no response: the abort.
run install dead-1
expect_status 2
expect_match "$t/err" "$(log_re 'failed to download, status code not 200OK')$(log_re 'error doing get request, do you really have an internet connection?')panic: error doing get request, do you really have an internet connection\?\n\n.+"

# Only tabs between the URLs: one URL, which can't be parsed: the abort.
run install tabs-1
expect_status 2
expect_bytes "$t/out" ''
expect_match "$t/err" "$(log_re 'error doing get request, do you really have an internet connection?')panic: .+"
