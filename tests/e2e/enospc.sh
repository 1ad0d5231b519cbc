# Full disks: a package cache or a package root with no room left. Each
# failure names the file and the reason; what was there before stays: the
# other cached archives, the registry, the installed packages, the index.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"
. "$(dirname "$0")/lib_mirror.sh"

state=/opt/vorlets/vorlets
cache=/var/cache/vorlets
mirror_start m
base=http://127.0.0.1:$m_port
make_package small-1 small 1000
make_package big-1 big 400000
mkdir -p "$www/mirror"
index_create "$www/mirror/index.db"
for p in small-1 big-1; do
  index_add "$www/mirror/index.db" "$p" "$base/files/$p.tar.xz" 1 "$(sha "$www/$p.tar.xz")"
done
run sync "$base/files/mirror/index.db"
expect_status 0
cp "$state/index.db" "$t/index.db"

# leave_free DIR KIB: fills the file system of DIR up to KIB KiB.
leave_free() {
  dd if=/dev/zero of="$1/filler" bs=64k 2>/dev/null || true
  truncate -s "-$2k" "$1/filler"
}
registry() { sqlite3 "$state/installed.db" "SELECT realname FROM packages ORDER BY rowid" | tr '\n' ' '; }

# The package cache has less room than the archive's declared length: the
# download is refused before anything is created for it, nothing is
# installed, the cached archive of before is intact.
mount -t tmpfs -o size=512k,mode=0755 tmpfs /var/cache
run install small-1
expect_status 0
expect_bytes "$t/err" ''
leave_free /var/cache 100
run install big-1
expect_status 1
expect_match "$t/out" "Checking if the package exists\nAsking in LAN for the package\n$(dl_bar "127.0.0.1:$m_port")"
expect_log "$t/err" "not enough free space in $cache for big-1.tar.xz: $(stat -c %s "$www/big-1.tar.xz") bytes needed, 102400 bytes free"
expect_bytes <(ls -A "$cache") $'small-1.tar.xz\n'
cmp -s "$cache/small-1.tar.xz" "$www/small-1.tar.xz" || fail "cached archive changed"
[[ $(registry) == "small-1 " ]] || fail "registry: $(registry)"
umount /var/cache

# The package root has less room than the unpacked archive: the install is
# refused before anything is unpacked, naming the archive and both sizes;
# the registry and the package installed before are unchanged.
mkdir -p "$cache"
cp "$www/big-1.tar.xz" "$cache/"
cp -a /opt/vorlets "$t/before"
mount -t tmpfs -o size=2m,mode=0755 tmpfs /opt
cp -a "$t/before" /opt/vorlets
leave_free /opt 100
run install big-1
expect_status 1
expect_bytes "$t/out" $'Checking if the package exists\n'
unpacked=$(xz --robot --list "$cache/big-1.tar.xz" | awk '$1 == "totals" {print $5}')
expect_log "$t/err" "not enough free space in /opt/vorlets for $cache/big-1.tar.xz: $((unpacked + 4096)) bytes needed, 102400 bytes free"
[[ ! -e /opt/vorlets/big-1 ]] || fail "an install directory was made"
[[ $(registry) == "small-1 " ]] || fail "registry: $(registry)"
diff -r /opt/vorlets/small-1 "$t/before/small-1" || fail "small-1 changed"

# A sync on the full root: the index stays as it was, no temporary file.
rm -rf /opt/vorlets/big-1 /opt/filler
leave_free /opt 4
run sync "$base/files/mirror/index.db"
expect_status 1
expect_bytes "$t/out" "Starting to sync with $base/files/mirror/index.db
failed to sync with $base/files/mirror/index.db : write $state/index.db: no space left on device "
cmp -s "$state/index.db" "$t/index.db" || fail "index changed"
expect_bytes <(ls -A "$state") $'index.db\ninstalled.db\n'
umount /opt

# The state directory is full while install registers the package: the run
# ends with a fatal exit naming the registry, and the package is not
# reported installed before its row is written (there is none).
mkdir -p "$cache"
cp "$www/small-1.tar.xz" "$cache/"
rm -rf /opt/vorlets
mkdir -p "$state"
cp "$t/index.db" "$state/index.db"
mount -t tmpfs -o size=1m,mode=0755 tmpfs "$state"
cp "$t/index.db" "$state/index.db"
leave_free "$state" 0
run install small-1
expect_status 1
expect_match "$t/out" "Checking if the package exists\n$(inst_bar Installing)\nMaking post install configuration...\n"
expect_log "$t/err" "$state/installed.db: database or disk is full (13)"
! grep -q "fully installed" "$t/out" || fail "reported installed"
[[ -z $(sqlite3 "$state/installed.db" "SELECT name FROM sqlite_master" 2>/dev/null) ]] || fail "registry: $(registry)"
umount "$state"
