# upgrade: the selection, a new name, the same name, a dependency pulled in
# on the way, and the fatal exits of the selection.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"

make_pkg app-1 1.0 app 1
make_pkg app-2 2.0 app 2
make_pkg same 1.0 same 1
make_pkg lone-1 1.0 lone 1
make_pkg neg-0 0 neg 0
make_pkg low-5 5.0 low 5
make_index http://127.0.0.1:9
cache_all
for p in app-1 same lone-1 neg-0 low-5; do
  run install $p
  expect_status 0
done

# A new build with another name: only the new directory, the old files kept,
# the registry swapped.
printf 'local data\n' >/opt/vorlets/app-1/data.txt
run upgrade app-1
expect_status 0
expect_match "$t/out" "founded upgrade\nChecking if the package exists\nUnpacking \(app-1\) above \(app-2\)\n$(inst_bar Upgrading)Making post install configuration\.\.\.\npostinstall app-2\nPackage app-2 fully installed you maybe run: \"source ~/\.bashrc \"\n"
expect_bytes "$t/err" ''
[[ ! -e /opt/vorlets/app-1 && -f /opt/vorlets/app-2/data.txt && -f /opt/vorlets/app-2/bin/app-1 && -f /opt/vorlets/app-2/bin/app-2 ]] ||
  fail "upgraded directory wrong"
[[ $(sqlite3 /opt/vorlets/vorlets/installed.db "SELECT realname, version, serial FROM packages WHERE family = 'app'") == "app-2|2.0|2" ]] ||
  fail "registry not swapped"

run upgrade app-2
expect_status 0
expect_bytes "$t/out" $'app-2 is up to date!\n'

# The same name: the index's newest build of family "same" is realname
# same-b, whose archive calls itself "same"; it also pulls in a dependency,
# which goes to the installer.
make_pkg helper-1 1.0 helper 4
make_pkg same 2.0 same 9 helper-1
mv "$pool/same.tar.xz" "$pool/same-b.tar.xz"
make_index http://127.0.0.1:9
sql_index "UPDATE packages SET realname = 'same-b' WHERE realname = 'same'"
rm -f /var/cache/vorlets/*.tar.xz
cache_all
run upgrade same
expect_status 0
[[ $(installs_in "$t/out") == "helper-1 same" ]] || fail "same: $(installs_in "$t/out")"
grep -aq 'Unpacking (same) above (same)' "$t/out" || fail "helper went to the upgrader?"
grep -ac 'Unpacking' "$t/out" | grep -qx 1 || fail "more than one upgrade"
[[ $(sqlite3 /opt/vorlets/vorlets/installed.db "SELECT realname, version, serial FROM packages WHERE family IN ('same', 'helper') ORDER BY realname") == $'helper-1|1.0|4\nsame|2.0|9' ]] ||
  fail "registry after same-name upgrade"
[[ -d /opt/vorlets/same ]] || fail "same directory gone"

# An index whose newest build has a lower serial than the installed one
# still counts as an upgrade.
make_pkg low-1 1.0 low 1
make_index http://127.0.0.1:9
sql_index "DELETE FROM packages WHERE realname = 'low-5'"
cp "$pool/low-1.tar.xz" /var/cache/vorlets/
run upgrade low-5
expect_status 0
grep -aq '^founded upgrade$' "$t/out" || fail "no upgrade to a lower serial"

# The fatal exits of the selection.
run upgrade nobody-1
expect_status 1
expect_bytes "$t/out" ''
expect_log "$t/err" 'line 239sql: no rows in result set'

sql_index "DELETE FROM packages WHERE family = 'lone'"
run upgrade lone-1
expect_status 1
expect_log "$t/err" 'line 245sql: no rows in result set'

sql_index "UPDATE packages SET serial = -1, realname = 'neg-x' WHERE family = 'neg'"
run upgrade neg-0
expect_status 1
expect_bytes "$t/out" ''
expect_log "$t/err" 'line 255sql: Scan error on column index 0, name "serial": converting "-1" to a uint64: invalid syntax'
