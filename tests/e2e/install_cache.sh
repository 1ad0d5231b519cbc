# Cache hits: intact, tampered, and an empty mirrors text.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"

make_pkg hello-1.0 1.0 hello 7
make_pkg other-1 1 other 1
make_index http://127.0.0.1:8321
cache_all

# Intact: no LAN query and no download (nothing listens on 8321).
run install hello-1.0
expect_status 0
expect_match "$t/out" "Checking if the package exists\n$(inst_bar Installing)$(re_escape $'\nMaking post install configuration...\npostinstall hello-1.0\nPackage hello-1.0 fully installed\n')"
expect_bytes "$t/err" ''

# Tampered: the message, the file removed, nothing else this run.
printf 'junk' >>/var/cache/vorlets/other-1.tar.xz
run install other-1
expect_status 1
expect_bytes "$t/out" $'Checking if the package exists\ntampered package, removing it...\nplease run the command again\n'
[[ ! -e /var/cache/vorlets/other-1.tar.xz ]] || fail "tampered archive kept"
[[ $(installed_names | paste -sd' ' -) == "hello-1.0" ]] || fail "tampered archive installed"
# Its decoding started while it was hashed: nothing of it was unpacked.
[[ ! -e /opt/vorlets/other ]] || fail "tampered archive unpacked"

# The next run downloads it.
start_mirror 8321
run install other-1
expect_status 0
[[ $(installs_in "$t/out") == "other-1" ]] || fail "other-1 not installed after the download"

# An empty mirrors text names "." : the cache directory itself, which can't
# be hashed. Nothing more happens.
make_pkg empty-1 1 empty 1
make_index http://127.0.0.1:8321
sql_index "UPDATE packages SET mirrors = '' WHERE realname = 'empty-1'"
run install empty-1
expect_status 1
expect_bytes "$t/out" $'Checking if the package exists\nerror doing sha256sum\n'
[[ -d /var/cache/vorlets ]] || fail "cache directory removed"
