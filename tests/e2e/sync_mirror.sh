# `sync` against the test mirror on loopback: the index replaced whole on
# success, left byte for byte as it was on every failure, no temporary file.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_mirror.sh"

state=/opt/vorlets/vorlets
idx=$state/index.db
index_create "$www/index.db"
index_add "$www/index.db" a-1 http://example.invalid/a-1.tar.xz 1 "$(printf '%064d' 0)"
small=$www/small.db
index_create "$small"

mirror_start m
base=http://127.0.0.1:$m_port

only_index_left() {
  local left
  left=$(ls -A "$state")
  [[ $left == index.db ]] || fail "state directory holds [$left]"
}

# No /opt/vorlets yet: both directories are made, mode 0755, then the file
# (0666 before the umask).
rmdir /opt/vorlets 2>/dev/null || true
[[ ! -e /opt/vorlets ]] || rm -rf /opt/vorlets
umask 022
run sync "$base/files/index.db"
expect_status 0
expect_bytes "$t/out" "Starting to sync with $base/files/index.db
Sucessifully sync!
"
cmp -s "$idx" "$www/index.db" || fail "index differs from the served file"
[[ $(stat -c %a /opt/vorlets) == 755 && $(stat -c %a $state) == 755 ]] ||
  fail "directory modes $(stat -c %a /opt/vorlets) $(stat -c %a $state)"
[[ $(stat -c %a $idx) == 644 ]] || fail "index mode $(stat -c %a $idx)"
only_index_left

# A smaller index over a larger one leaves no trailing bytes.
run sync "$base/files/small.db"
expect_bytes "$t/out" "Starting to sync with $base/files/small.db
Sucessifully sync!
"
cmp -s "$idx" "$small" || fail "smaller index not taken whole"

# Without a declared length, with gzip coding, through a redirect chain.
for path in chunked/index.db gzip/index.db redirect/3/files/index.db; do
  cp "$small" "$idx"
  run sync "$base/$path"
  expect_status 0
  expect_bytes "$t/out" "Starting to sync with $base/$path
Sucessifully sync!
"
  cmp -s "$idx" "$www/index.db" || fail "$path: index differs"
  only_index_left
done
grep -q '^GET /gzip/index.db' "$t/m.log" || fail "gzip request not seen"

# Failures: the old index stays byte for byte, and nothing else is left.
cp "$www/index.db" "$t/before.db"
check_failed() {  # check_failed URL MESSAGE
  run sync "$1"
  expect_status 1
  expect_bytes "$t/out" "Starting to sync with $1
failed to sync with $1 : $2 "
  cmp -s "$idx" "$t/before.db" || fail "$1: previous index changed"
  only_index_left
}
check_failed "$base/status/404/index.db" "failed to download, status code not 200OK"
check_failed "$base/status/204/index.db" "failed to download, status code not 200OK"
size=$(stat -c %s "$www/index.db")
check_failed "$base/short/index.db" "transfer closed with $((size - size / 2)) bytes remaining to read"
check_failed "$base/redirect/10/files/index.db" \
  "Get \"$base/redirect/10/files/index.db\": Maximum (10) redirects followed"
check_failed "$base/redirect-ftp/x" \
  "Get \"$base/redirect-ftp/x\": Protocol \"ftp\" not supported or disabled in libcurl"
check_failed "ftp://127.0.0.1/index.db" "Get \"ftp://127.0.0.1/index.db\": unsupported protocol scheme \"ftp\""
check_failed "127.0.0.1/index.db" "Get \"127.0.0.1/index.db\": unsupported protocol scheme \"\""
check_failed "" "Get \"\": unsupported protocol scheme \"\""

# Nothing listening on the port.
run sync "http://127.0.0.1:1/index.db"
expect_status 1
[[ $(cat "$t/out") == "Starting to sync with http://127.0.0.1:1/index.db
failed to sync with http://127.0.0.1:1/index.db : Get \"http://127.0.0.1:1/index.db\": Failed to connect to 127.0.0.1 port 1 after "*" ms: Couldn't connect to server " ]] ||
  fail "refused connection: $(cat "$t/out")"
[[ $(tail -c 1 "$t/out") == " " ]] || fail "no trailing space"
cmp -s "$idx" "$t/before.db" || fail "previous index changed"
only_index_left

# Without an argument: the default index URL, two spaces after the colon.
run sync
expect_status 1
expect_bytes "$t/out" "Starting to sync with https://mirror.vorlets.invalid/mirror/index.db
failed to sync with https://mirror.vorlets.invalid/mirror/index.db :  Get \"https://mirror.vorlets.invalid/mirror/index.db\": Could not resolve host: mirror.vorlets.invalid
"
cmp -s "$idx" "$t/before.db" || fail "previous index changed"

# 200 with an empty body: an index of length 0.
run sync "$base/empty/index.db"
expect_bytes "$t/out" "Starting to sync with $base/empty/index.db
Sucessifully sync!
"
[[ -f $idx && ! -s $idx ]] || fail "expected an empty index"

# 200 with an HTML page: taken as it is, and reported as not a database by
# the first query.
run sync "$base/html/index.db"
expect_bytes "$t/out" "Starting to sync with $base/html/index.db
Sucessifully sync!
"
grep -q '<html>' "$idx" || fail "HTML page not stored"
mkdir -p /var/cache/vorlets
: >/var/cache/vorlets/f
drive validate f a-1
expect_status 2
grep -q '^panic: file is not a database (26)$' "$t/err" || fail "not-a-database: $(cat "$t/err")"

# A state directory that is a file: the open fails, nothing else changes.
rm -rf "$state"
printf 'x' >"$state"
run sync "$base/files/index.db"
expect_bytes "$t/out" "Starting to sync with $base/files/index.db
failed to sync with $base/files/index.db : open $idx: not a directory "
[[ $(cat "$state") == x ]] || fail "state file changed"
