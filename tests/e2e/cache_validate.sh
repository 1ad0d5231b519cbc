# CheckDownloaded and Validate on the package cache: intact, tampered,
# unreadable and missing archives, and look-ups that fail.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_mirror.sh"

cache=/var/cache/vorlets
idx=/opt/vorlets/vorlets/index.db
index_create "$idx"
mkdir -p "$cache"
head -c 300000 /dev/urandom >"$t/good"
cp "$t/good" "$cache/good.tar.xz"
index_add "$idx" good-1 http://h/good.tar.xz 1 "$(sha "$t/good")"
index_add "$idx" upper-1 http://h/upper.tar.xz 1 "$(sha "$t/good" | tr a-f A-F)"
index_add "$idx" spaced-1 http://h/s.tar.xz 1 " $(sha "$t/good")"
empty_sha=$(sha /dev/null)
index_add "$idx" empty-1 http://h/empty.tar.xz 1 "$empty_sha"

# CheckDownloaded: false only for a path that doesn't exist.
mkdir "$cache/adir"
printf 'f' >"$cache/afile"
for c in "missing false" "good.tar.xz true" "adir true" "afile/below true" "missing/below false"; do
  set -- $c
  drive check "$1"
  expect_bytes "$t/out" "$2
"
done

# Intact: no output, no error.
drive validate good.tar.xz good-1
expect_status 0
expect_bytes "$t/out" ''
expect_result ok
cmp -s "$t/good" "$cache/good.tar.xz" || fail "intact archive changed"

# An empty file is hashed like any other.
: >"$cache/empty.tar.xz"
drive validate empty.tar.xz empty-1
expect_result ok

# Tampered, an uppercase digest, a digest with a space: two lines, file gone.
for name in good-1 upper-1 spaced-1; do
  cp "$t/good" "$cache/x.tar.xz"
  [[ $name == good-1 ]] && printf 'X' >>"$cache/x.tar.xz"
  drive validate x.tar.xz "$name"
  expect_status 0
  expect_bytes "$t/out" $'tampered package, removing it...\nplease run the command again\n'
  expect_result "error: the package isn't safe, alredy removed"
  [[ ! -e $cache/x.tar.xz ]] || fail "$name: tampered archive kept"
done

# A directory under the file name: reading fails, the directory stays.
drive validate adir good-1
expect_status 0
expect_bytes "$t/out" $'error doing sha256sum\n'
expect_result "error: read $cache/adir: is a directory"
[[ -d $cache/adir ]] || fail "directory removed"

# A file that can't be opened: fatal exit.
drive validate missing good-1
expect_status 1
expect_bytes "$t/out" ''
expect_log "$t/err" "error reading new file"

# A realname the index lacks: an abort after hashing; the file stays.
drive validate good.tar.xz nobody-1
expect_status 2
expect_bytes "$t/out" ''
head -n 1 "$t/err" | grep -Eq '^[0-9/]{10} [0-9:]{8} sql: no rows in result set$' ||
  fail "abort log: $(cat "$t/err")"
grep -q '^panic: sql: no rows in result set$' "$t/err" || fail "no panic line"
[[ -f $cache/good.tar.xz ]] || fail "archive removed on a failed look-up"

# An unreadable file is reported before the index is asked.
drive validate adir nobody-1
expect_status 0
expect_bytes "$t/out" $'error doing sha256sum\n'
