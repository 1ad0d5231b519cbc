# A transfer during which no byte arrives for the low-speed window (its
# speed under 1 KiB/s for that long) fails: a copy failure for an archive (no
# partial file kept), a failed sync for the index (the previous one kept).
# Both run at the same time. The program's window is 60 s; the builds run
# here (the program's and fetch_driver's test builds) have a window of
# $LOW_SPEED_SECONDS.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_mirror.sh"
: "${VORLETS_SHORT_WINDOW:?test build of vorlets}" "${LOW_SPEED_SECONDS:?its window}"
VORLETS=$VORLETS_SHORT_WINDOW

cache=/var/cache/vorlets
idx=/opt/vorlets/vorlets/index.db
head -c 100000 /dev/urandom >"$www/pkg-1.tar.xz"
index_create "$idx"
index_add "$idx" pkg-1 unused 7 "$(sha "$www/pkg-1.tar.xz")"
cp "$idx" "$www/index.db"
cp "$idx" "$t/before.db"
mirror_start m
base=http://127.0.0.1:$m_port

start=$(date +%s)
"$fetch_driver" get "$base/stall/pkg-1.tar.xz" pkg-1 >"$t/dl.out" 2>"$t/dl.err" &
dl=$!
run sync "$base/stall/index.db"
wait "$dl"
elapsed=$(($(date +%s) - start))
# The speed counts the bytes of the last 5 seconds, so it falls under the
# limit some 5 s after the stall began; the window starts then.
((elapsed >= LOW_SPEED_SECONDS - 1 && elapsed <= LOW_SPEED_SECONDS + 15)) ||
  fail "stalled transfers ended after ${elapsed}s"

stalled="Operation too slow. Less than 1024 bytes/sec transferred the last $LOW_SPEED_SECONDS seconds"
expect_bytes "$t/out" "Starting to sync with $base/stall/index.db
failed to sync with $base/stall/index.db : $stalled "
cmp -s "$idx" "$t/before.db" || fail "previous index changed"
[[ $(ls -A /opt/vorlets/vorlets) == index.db ]] || fail "temporary file left"

[[ $(tail -n 1 "$t/dl.err") == "result: error: $stalled" ]] || fail "download: $(cat "$t/dl.err")"
[[ ! -e $cache/pkg-1.tar.xz ]] || fail "partial archive kept"
