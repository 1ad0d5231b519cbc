# A download takes the archive's name only once its digest matched: a
# tampered archive is reported as before ("tampered package, removing
# it...") but never appears under its own name in the package cache, not
# even for a moment (the cache directory is watched with inotify), while an
# intact one does, once, whole.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_mirror.sh"

cache=/var/cache/vorlets
idx=/opt/vorlets/vorlets/index.db
mirror_start m
base=http://127.0.0.1:$m_port
make_package bad-1 bad 200000
make_package good-1 good 200000
index_create "$idx"
index_add "$idx" bad-1 "$base/files/bad-1.tar.xz" 1 "$(sha "$www/good-1.tar.xz")"
index_add "$idx" good-1 "$base/files/good-1.tar.xz" 1 "$(sha "$www/good-1.tar.xz")"
mkdir -p "$cache"

# watch: the names created in or moved into the cache until $t/stop exists,
# one per line, in $t/events.
watch() {
  rm -f "$t/stop" "$t/events" "$t/watching"
  /usr/bin/python3 - "$cache" "$t" <<'PY' &
import ctypes, os, select, struct, sys
cache, t = sys.argv[1], sys.argv[2]
libc = ctypes.CDLL(None, use_errno=True)
IN_CREATE, IN_MOVED_TO = 0x100, 0x80
fd = libc.inotify_init1(os.O_NONBLOCK)
if fd < 0 or libc.inotify_add_watch(fd, cache.encode(), IN_CREATE | IN_MOVED_TO) < 0:
    sys.exit("inotify: %s" % os.strerror(ctypes.get_errno()))
open(os.path.join(t, "watching"), "w").close()
names = []
while not os.path.exists(os.path.join(t, "stop")):
    select.select([fd], [], [], 0.05)
    try:
        data = os.read(fd, 65536)
    except BlockingIOError:
        continue
    pos = 0
    while pos < len(data):
        wd, mask, cookie, size = struct.unpack_from("iIII", data, pos)
        names.append(data[pos + 16 : pos + 16 + size].rstrip(b"\0").decode())
        pos += 16 + size
open(os.path.join(t, "events"), "w").write("".join(n + "\n" for n in names))
PY
  watcher=$!
  until_true "the watcher" test -e "$t/watching"
}
stop_watch() {
  touch "$t/stop"
  wait "$watcher" || fail "watcher failed"
}

watch
run install bad-1
stop_watch
expect_status 1
tr '\r' '\n' <"$t/out" | grep -qx 'tampered package, removing it\.\.\.' || fail "not reported: $(cat "$t/out")"
grep -qx 'please run the command again' "$t/out" || fail "not reported: $(cat "$t/out")"
expect_bytes "$t/events" '.bad-1.tar.xz.download
'
expect_bytes <(ls -A "$cache") ''

watch
run install good-1
stop_watch
expect_status 0
expect_bytes "$t/events" '.good-1.tar.xz.download
good-1.tar.xz
'
cmp -s "$cache/good-1.tar.xz" "$www/good-1.tar.xz" || fail "cached good-1 differs"
