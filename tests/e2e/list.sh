# The `list` command over the installed registry.
. "$(dirname "$0")/lib.sh"

# No state directory: nothing printed, nothing created.
run list
expect_status 0
expect_bytes "$t/out" ''
[[ ! -e /opt/vorlets/vorlets/installed.db ]] || fail "registry created without state dir"

# State directory present: empty installed.db left behind.
mkdir -p /opt/vorlets/vorlets
run list extra words
expect_status 0
expect_bytes "$t/out" ''
[[ -f /opt/vorlets/vorlets/installed.db && ! -s /opt/vorlets/vorlets/installed.db ]] ||
  fail "expected an empty installed.db"

db=/opt/vorlets/vorlets/installed.db
sqlite3 "$db" "CREATE TABLE IF NOT EXISTS packages (realname TEXT NOT NULL UNIQUE PRIMARY KEY, version TEXT NOT NULL, dependencies TEXT, name TEXT, family TEXT NOT NULL, serial INTEGER)"
run list
expect_bytes "$t/out" $'Installed packages:\n'

sqlite3 "$db" "INSERT INTO packages (realname, version, family, serial) VALUES ('a-1', '1.0', 'a', 1)"
sqlite3 "$db" "INSERT INTO packages (realname, version, family, serial) VALUES ('b-2', '2.0', 'b', 2)"
run list
expect_status 0
expect_bytes "$t/out" $'Installed packages:\na-1\t1.0\nb-2\t2.0\n'

# An ordinary user may list a registry it can read but not write.
chmod 644 "$db"
chmod 755 /opt/vorlets /opt/vorlets/vorlets
run_user list
expect_status 0
expect_bytes "$t/out" $'Installed packages:\na-1\t1.0\nb-2\t2.0\n'

# Not an SQLite database: nothing printed.
printf '<html>not a database</html>' > "$db"
run list
expect_status 1
expect_bytes "$t/out" ''
