# install against a missing, empty, corrupted or incomplete package index.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"

stamp='\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} '

# No state directory, no index file, an empty one left by an older run: the
# hint, status 1, and nothing made (the first-run cases are in first_run.sh).
run install hello
expect_status 1
expect_bytes "$t/out" $'cant find index.db, please use sync first\n'
expect_bytes "$t/err" ''
[[ ! -e /opt/vorlets/vorlets ]] || fail "install made the state directory"
mkdir -p /opt/vorlets/vorlets
: >/opt/vorlets/vorlets/index.db
run install hello
expect_status 1
expect_bytes "$t/out" $'cant find index.db, please use sync first\n'
[[ -f /opt/vorlets/vorlets/index.db && ! -s /opt/vorlets/vorlets/index.db ]] || fail "expected the empty index.db unchanged"

# An HTML page instead of a database.
printf '<html><body>404 Not Found</body></html>\n' >/opt/vorlets/vorlets/index.db
run install hello
expect_status 1
expect_bytes "$t/out" $'index.db corrupted\n'
expect_bytes "$t/err" ''

# No candidate.
make_pkg hello-1.0 1.0 hello 1
make_pkg hello-2.0 2.0 hello 2
make_index http://127.0.0.1:9 -- hello-1.0=hello hello-2.0=hello
run install nothing
expect_status 1
expect_bytes "$t/out" $'can\'t find any results for nothing\n'

# A candidate whose description is NULL: fatal exit before the list.
sql_index "UPDATE packages SET description = NULL WHERE realname = 'hello-2.0'"
run_in $'0\n' install hello
expect_status 1
expect_bytes "$t/out" ''
expect_match "$t/err" "${stamp}sql: Scan error on column index 2, name \"description\": converting NULL to string is unsupported\n"

# A realname in the index whose mirrors is NULL: QueryInstall aborts.
sql_index "UPDATE packages SET mirrors = NULL WHERE realname = 'hello-1.0'"
run install hello-1.0
expect_status 2
expect_match "$t/out" ''
expect_match "$t/err" "${stamp}sql: Scan error on column index 0, name \"mirrors\": converting NULL to string is unsupported\npanic: .+"
