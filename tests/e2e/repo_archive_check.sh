# vorlets-repo and damaged archives: add decodes each archive whole and
# refuses one a client could not unpack, naming it and writing nothing;
# check --pool reports such an archive even when its SHA-256 is the one the
# index records. And copies of the index left by a killed add are removed
# by the next run.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"
: "${VORLETS_REPO:?path of vorlets-repo}"
repo() {
  status=0
  "$VORLETS_REPO" "$@" >"$t/out" 2>"$t/err" </dev/null || status=$?
}
sha() { sha256sum "$1" | cut -d" " -f1; }
flip() {  # flip <in> <offset> <out>: <in> with the byte at <offset> changed
  python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[int(sys.argv[2])] ^= 0x55; open(sys.argv[3], "wb").write(b)' "$@"
}

make_pkg ok-1 1 ok 1
head -c 300000 /dev/urandom >"$t/random"
python3 "$SRC_DIR/tests/e2e/mkpkg.py" "$t/whole.tar.xz" --block-size 100000 <<EOF_JSON
[{"name": "manifest.json", "data": "{\"name\":\"p-1\",\"family\":\"p\",\"serial\":1}"},
 {"name": "postinstall.sh", "mode": 493, "data": "#!/bin/sh\n"},
 {"name": "remove.sh", "mode": 493, "data": "#!/bin/sh\n"},
 {"name": "random", "file": "$t/random"}]
EOF_JSON
python3 "$SRC_DIR/tests/e2e/mkpkg.py" "$t/nomanifest.tar.xz" <<<'[{"name": "a", "data": "b"}]'
size=$(stat -c %s "$t/whole.tar.xz")
no_footer="not a complete xz stream: no stream footer at its end (cut short, or bytes after the stream)"
mkdir -p "$pool/mirror"
idx=$pool/mirror/index.db
"$VORLETS_REPO" add --mirror http://m "$idx" "$pool/ok-1.tar.xz"
cp "$idx" "$t/kept.db"

# make|problem after "ARCHIVE: " (ARCHIVE is $pool/p-1.tar.xz)
cases='cut short|head -c 150000 "$t/whole.tar.xz" >"$pool/p-1.tar.xz"|NO_FOOTER
last byte missing|head -c $((size - 1)) "$t/whole.tar.xz" >"$pool/p-1.tar.xz"|NO_FOOTER
bytes appended|{ cat "$t/whole.tar.xz"; printf x; } >"$pool/p-1.tar.xz"|NO_FOOTER
two streams|cat "$t/whole.tar.xz" "$t/whole.tar.xz" >"$pool/p-1.tar.xz"|not a complete xz stream: the stream index accounts for $size bytes, the file holds $((2 * size))
damaged block|flip "$t/whole.tar.xz" 50000 "$pool/p-1.tar.xz"|xz: compressed data is corrupt
damaged last block|flip "$t/whole.tar.xz" $((size - 200)) "$pool/p-1.tar.xz"|xz: compressed data is corrupt
damaged index|flip "$t/whole.tar.xz" $((size - 14)) "$pool/p-1.tar.xz"|not a complete xz stream: the stream index is damaged
no manifest|cp "$t/nomanifest.tar.xz" "$pool/p-1.tar.xz"|can'"'"'t find manifest.json
not xz|printf "plain text" >"$pool/p-1.tar.xz"|xz: file format not recognized'

# --- add: refused, naming the archive; the index stays as it was, nothing
# is left beside it; a good archive given with it is not added either.
while IFS='|' read -r what make problem; do
  eval "$make"
  eval "problem=\"$problem\""
  repo add --mirror http://m "$idx" "$pool/ok-1.tar.xz" "$pool/p-1.tar.xz"
  [[ $status -eq 1 ]] || fail "add, $what: status $status"
  expect_bytes "$t/out" ''
  expect_bytes "$t/err" "vorlets-repo: $pool/p-1.tar.xz: ${problem/NO_FOOTER/$no_footer}
"
  cmp -s "$idx" "$t/kept.db" || fail "add, $what: index changed"
  [[ $(ls "$pool/mirror") == index.db ]] || fail "add, $what: left $(ls "$pool/mirror")"
  repo add --mirror http://m "$pool/mirror/new.db" "$pool/p-1.tar.xz"
  [[ $status -eq 1 && ! -e $pool/mirror/new.db ]] || fail "add, $what: new index written"
done <<<"$cases"
cp "$t/whole.tar.xz" "$pool/p-1.tar.xz"
repo add --mirror http://m "$idx" "$pool/p-1.tar.xz"
expect_status 0
cp "$idx" "$t/kept.db"

# --- check --pool: the same archives, with the SHA-256 the index records.
while IFS='|' read -r what make problem; do
  eval "$make"
  eval "problem=\"$problem\""
  sqlite3 "$idx" "UPDATE packages SET hash = '$(sha "$pool/p-1.tar.xz")' WHERE realname = 'p-1'"
  repo check --pool "$pool" "$idx"
  [[ $status -eq 1 ]] || fail "check, $what: status $status"
  expect_bytes "$t/out" "p-1: archive $pool/p-1.tar.xz: ${problem/NO_FOOTER/$no_footer}
"
  expect_bytes "$t/err" ''
done <<<"$cases"
cp "$t/whole.tar.xz" "$pool/p-1.tar.xz"
sqlite3 "$idx" "UPDATE packages SET hash = '$(sha "$pool/p-1.tar.xz")' WHERE realname = 'p-1'"
repo check --pool "$pool" "$idx"
expect_status 0
expect_bytes "$t/out" ''

# --- a killed add leaves its copy of the index; the next run removes the
# copies of dead processes and keeps that of a live one.
cp "$idx" "$t/kept.db"
rm "$pool/mirror/index.db"
mkfifo "$pool/mirror/index.db"
# add copies the index under the lock: reading the FIFO blocks it there,
# with its copy made.
"$VORLETS_REPO" add --mirror http://m "$pool/mirror/index.db" "$pool/ok-1.tar.xz" 2>/dev/null &
killed=$!
until_true "the copy of the index" compgen -G "$pool/mirror/index.db.tmp-$killed-*"
kill -9 "$killed"
wait "$killed" || true
[[ -e $pool/mirror/index.db.tmp-$killed-0 ]] || fail "no copy left by the killed add"
rm "$pool/mirror/index.db"
cp "$t/kept.db" "$pool/mirror/index.db"
sleep 1000 &
alive=$!
: >"$pool/mirror/index.db.tmp-$alive-0"
: >"$pool/mirror/other.db.tmp-1-0"
: >"$pool/mirror/index.db.tmp-x-0"
repo add --mirror http://m "$pool/mirror/index.db" "$pool/ok-1.tar.xz"
expect_status 0
kill "$alive"
expect_bytes <(ls "$pool/mirror") "index.db
index.db.tmp-$alive-0
index.db.tmp-x-0
other.db.tmp-1-0
"
[[ $(sqlite3 "$pool/mirror/index.db" "SELECT realname FROM packages ORDER BY realname" | paste -sd' ' -) == "ok-1 p-1" ]] ||
  fail "index after the sweep"
