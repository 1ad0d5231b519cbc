# Lines that can be trusted: a field out of the index or the registry that
# holds control bytes (ESC, CR, tab, newline) is shown as \xHH, so it can't
# forge a line or reach the terminal; the history records every install or
# upgrade that ended without its archive; the upgrader's success line comes
# only once the registry holds the new row.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"

unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
port=8342
base=http://127.0.0.1:$port
state=/opt/vorlets/vorlets

make_pkg ok-1 1.0 ok 1
make_pkg ok-2 2.0 ok 2
make_pkg gone-1 1.0 gone 1
make_pkg tamp-1 1.0 tamp 1
make_pkg multi-1 1.0 multi 1
make_pkg multi-2 2.0 multi 2
make_index "$base" -- multi-1=multi multi-2=multi
sql_index "UPDATE packages SET hash = (SELECT hash FROM packages WHERE realname = 'ok-1') WHERE realname = 'tamp-1'"
rm "$pool/gone-1.tar.xz"
start_mirror "$port"

# The choice: fields with ESC, CR, tab and newline. The realname itself is
# shown escaped but chosen as it is.
sql_index "UPDATE packages SET version = '2.0'||char(9)||'x', description = 'evil'||char(10)||'[2] forged : 9.9'||char(13)||char(27)||'[2J' WHERE realname = 'multi-2'"
sql_index "UPDATE packages SET realname = 'multi-1'||char(27)||'[31m', description = 'tab'||char(9)||'end' WHERE realname = 'multi-1'"
run_in $'5\n' install multi
expect_status 1
expect_bytes "$t/out" 'Found 2 versions of multi
 Select 1
[0] multi-1\x1b[31m : 1.0
 tab\x09end
[1] multi-2 : 2.0\x09x
 evil\x0a[2] forged : 9.9\x0d\x1b[2J
invalid option
'
sql_index "DELETE FROM packages WHERE name = 'multi' AND realname <> 'multi-2'"
sql_index "UPDATE packages SET realname = 'multi-2'||char(27)||'[1m' WHERE realname = 'multi-2'"
run install multi
expect_status 0
head -n 2 "$t/out" >"$t/head"
expect_bytes "$t/head" 'Founded 1 package for multi 
Downloading multi-2\x1b[1m 
'

# The list: the registry's fields escaped, the separating tab the list's own.
sqlite3 "$state/installed.db" "UPDATE packages SET version = '2.0'||char(10)||'ok-9'||char(9)||'9.0'||char(13)||char(27)||']0;title'||char(7) WHERE realname = 'multi-2'"
sqlite3 "$state/installed.db" "INSERT INTO packages (realname, version, family, serial) VALUES ('a'||char(9)||'b'||char(10)||'c', '1', 'f', 1)"
run list
expect_status 0
expect_bytes "$t/out" 'Installed packages:
multi-2	2.0\x0aok-9\x099.0\x0d\x1b]0;title\x07
a\x09b\x0ac	1
'
sqlite3 "$state/installed.db" "DELETE FROM packages WHERE realname <> 'multi-2'"
rm -f "$log"

# The history of installs that ended without their archive: no source had
# it, the download didn't match the index (the run's status says so too).
run install gone-1
expect_status 1
run install tamp-1
expect_status 1
grep -qx 'tampered package, removing it...' "$t/out" || fail "tamper not reported: $(cat "$t/out")"
history_is $'install\tgone-1\tfailed: failed to download, status code not 200OK' \
  $'install\ttamp-1\tfailed: the package isn\'t safe, alredy removed'

# An upgrade whose row write fails: no success line, the failure in the
# history, status 1; the old row stays.
run install ok-1
expect_status 0
sqlite3 "$state/installed.db" "CREATE TRIGGER noinsert BEFORE INSERT ON packages BEGIN SELECT RAISE(ABORT, 'no insert'); END"
rm -f "$log"
run upgrade ok-1
expect_status 1
grep -q 'fully installed' "$t/out" && fail "success line of an upgrade that isn't registered: $(cat "$t/out")"
tail -c 40 "$t/out" | grep -q 'postinstall ok-2' || fail "script output missing: $(cat "$t/out")"
expect_log "$t/err" 'constraint failed: no insert (1811)'
history_is $'upgrade\tok-2\tfailed: constraint failed: no insert (1811)'
[[ $(sqlite3 "$state/installed.db" "SELECT realname FROM packages ORDER BY rowid" | paste -sd' ' -) == "multi-2 ok-1" ]] ||
  fail "registry: $(sqlite3 "$state/installed.db" "SELECT realname FROM packages")"
