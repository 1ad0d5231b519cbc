# A run killed at a known moment, then the same command again: a download
# cut short never stands under the archive's name (no run takes it for a
# tampered archive, no peer is served it) and the next run replaces it; a
# killed sync's temporary file is removed by the next sync.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_mirror.sh"

cache=/var/cache/vorlets
state=/opt/vorlets/vorlets
mirror_start m
base=http://127.0.0.1:$m_port
make_package pkg-1 pkg 200000
index_create "$state/index.db"
index_add "$state/index.db" pkg-1 "$base/gate/pkg-1.tar.xz" 1 "$(sha "$www/pkg-1.tar.xz")"

half_written() { [[ $(stat -c %s "$cache/.pkg-1.tar.xz.download" 2>/dev/null || echo 0) -ge 100000 ]]; }

# Killed halfway through the download: the half lies under a hidden name.
"$VORLETS" install pkg-1 >"$t/out" 2>"$t/err" </dev/null &
pid=$!
until_true "half the archive" half_written
[[ ! -e $cache/pkg-1.tar.xz ]] || fail "a partial archive under its own name"
kill -9 "$pid"
wait "$pid" || true
expect_bytes <(ls -A "$cache") $'.pkg-1.tar.xz.download\n'

# The next run downloads again, replacing the leftover: one run suffices.
touch "$www/pkg-1.tar.xz.open"
run install pkg-1
expect_status 0
expect_bytes "$t/err" ''
grep -q 'tampered' "$t/out" && fail "taken for tampering: $(cat "$t/out")"
grep -q 'Package pkg-1 fully installed' "$t/out" || fail "not installed: $(cat "$t/out")"
expect_bytes <(ls -A "$cache") $'pkg-1.tar.xz\n'
cmp -s "$cache/pkg-1.tar.xz" "$www/pkg-1.tar.xz" || fail "cached archive differs"

# A failed download leaves neither name behind.
make_package gone-1 gone 200000
index_add "$state/index.db" gone-1 "$base/short/gone-1.tar.xz" 1 "$(sha "$www/gone-1.tar.xz")"
run install gone-1
expect_status 1
expect_bytes <(ls -A "$cache") $'pkg-1.tar.xz\n'

# A sync killed while the body arrives leaves its temporary file; the next
# sync removes it (and those of other killed syncs), the index is whole.
mkdir -p "$www/mirror"
cp "$state/index.db" "$t/before.db"
head -c 300000 /dev/urandom >"$www/mirror/index.db"
printf x >"$state/index.db.sync-999999-0"
"$VORLETS" sync "$base/gate/mirror/index.db" >"$t/out" 2>"$t/err" </dev/null &
pid=$!
leftover() { compgen -G "$state/index.db.sync-$pid-0" >/dev/null; }
until_true "the sync's temporary file" leftover
kill -9 "$pid"
wait "$pid" || true
cmp -s "$state/index.db" "$t/before.db" || fail "index changed by the killed sync"
touch "$www/mirror/index.db.open"
run sync "$base/gate/mirror/index.db"
expect_status 0
expect_bytes "$t/out" "Starting to sync with $base/gate/mirror/index.db
Sucessifully sync!
"
cmp -s "$state/index.db" "$www/mirror/index.db" || fail "index not synced"
expect_bytes <(ls -A "$state") $'index.db\ninstalled.db\n'
