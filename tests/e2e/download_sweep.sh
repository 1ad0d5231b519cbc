# The hidden file of a download whose run was killed (.NAME.download) goes
# at the start of the next run that takes the state lock, whatever package
# that run is about: one a process still holds locked stays, and so does
# what is not a download's hidden file.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_mirror.sh"

cache=/var/cache/vorlets
state=/opt/vorlets/vorlets
mirror_start m
base=http://127.0.0.1:$m_port
make_package pkg-1 pkg 200000
make_package other-1 other 1000
index_create "$state/index.db"
index_add "$state/index.db" pkg-1 "$base/gate/pkg-1.tar.xz" 1 "$(sha "$www/pkg-1.tar.xz")"
index_add "$state/index.db" other-1 "$base/other-1.tar.xz" 1 "$(sha "$www/other-1.tar.xz")"
mkdir -p "$cache"
cp "$www/other-1.tar.xz" "$cache/"

half_written() { [[ $(stat -c %s "$cache/.pkg-1.tar.xz.download" 2>/dev/null || echo 0) -ge 100000 ]]; }
"$VORLETS" install pkg-1 >"$t/out" 2>"$t/err" </dev/null &
pid=$!
until_true "half the archive" half_written
kill -9 "$pid"
wait "$pid" || true

# Beside it: the hidden file of a download that is still going on (its
# writer holds the lock), one a reader holds a shared lock on, the sharing
# service's own kind, a link and a directory under a download's name, and
# files of other names.
printf 'live' >"$cache/.live.tar.xz.download"
printf 'read' >"$cache/.read.tar.xz.download"
# hold <flock option> <file>: a process that holds the lock until killed.
hold() { (exec 9<"$2" && flock "$1" 9 && exec sleep 600) & }
hold -x "$cache/.live.tar.xz.download"
writer=$!
hold -s "$cache/.read.tar.xz.download"
reader=$!
locked() {
  ! flock -n -x "$cache/.live.tar.xz.download" true && ! flock -n -x "$cache/.read.tar.xz.download" true
}
until_true "the two locks" locked
printf 'fetch' >"$cache/.svc.tar.xz.fetch"
printf 'target' >"$t/target"
ln -s "$t/target" "$cache/.link.tar.xz.download"
mkdir "$cache/.dir.tar.xz.download"
printf 'x' >"$cache/.download"
printf 'x' >"$cache/notes.download"
ls -A "$cache" | sort >"$t/listing"
expect_bytes "$t/listing" '.dir.tar.xz.download
.download
.link.tar.xz.download
.live.tar.xz.download
.pkg-1.tar.xz.download
.read.tar.xz.download
.svc.tar.xz.fetch
notes.download
other-1.tar.xz
'

# The next run, for another package: only the killed run's file is gone.
run install other-1
grep -q 'Package other-1 fully installed' "$t/out" || fail "other-1 not installed: $(cat "$t/out" "$t/err")"
expect_bytes "$t/err" ''
ls -A "$cache" | sort >"$t/listing"
expect_bytes "$t/listing" '.dir.tar.xz.download
.download
.link.tar.xz.download
.live.tar.xz.download
.read.tar.xz.download
.svc.tar.xz.fetch
notes.download
other-1.tar.xz
'
[[ $(cat "$cache/.live.tar.xz.download" "$cache/.read.tar.xz.download" "$t/target") == livereadtarget ]] ||
  fail "a kept file changed"

# Once their holders are gone, any run that takes the lock removes them (a
# removal answered no, here).
kill "$writer" "$reader"
wait "$writer" "$reader" 2>/dev/null || true
run_in $'n\n' remove other-1
expect_bytes "$t/out" 'Sure you will remove other-1 ? y/n '
ls -A "$cache" | sort >"$t/listing"
expect_bytes "$t/listing" '.dir.tar.xz.download
.download
.link.tar.xz.download
.svc.tar.xz.fetch
notes.download
other-1.tar.xz
'
[[ -e $t/target ]] || fail "the link's target removed"
