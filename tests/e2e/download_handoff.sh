# The hand-off after a validated download: the installer with the index
# serial, or, for the upgrade target while `upgrade` runs, the upgrader with
# the command argument and Serialpass. A dependency met during an upgrade
# goes to the installer with its own serial.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_mirror.sh"

idx=/opt/vorlets/vorlets/index.db
reg=/opt/vorlets/vorlets/installed.db

make_package pkg-1 pkg
make_package pkg-2 pkg
make_package dep-1 dep
index_create "$idx"
index_add "$idx" pkg-1 unused 7 "$(sha "$www/pkg-1.tar.xz")"
index_add "$idx" pkg-2 unused 8 "$(sha "$www/pkg-2.tar.xz")"
index_add "$idx" dep-1 unused 5 "$(sha "$www/dep-1.tar.xz")"
mirror_start m
base=http://127.0.0.1:$m_port

serial_of() { sqlite3 "$reg" "SELECT serial FROM packages WHERE realname = '$1'"; }

# A plain install: the installer, with the serial of the index.
drive get "$base/files/pkg-1.tar.xz" pkg-1
expect_status 0
expect_result ok
[[ $(serial_of pkg-1) == 7 ]] || fail "pkg-1 serial [$(serial_of pkg-1)]"
[[ -f /opt/vorlets/pkg-1/payload.bin ]] || fail "pkg-1 not unpacked"

# A dependency fetched during an upgrade: the installer, its own serial.
drive get "$base/files/dep-1.tar.xz" dep-1 upgrade pkg-1 pkg-2 99
expect_result ok
[[ $(serial_of dep-1) == 5 ]] || fail "dep-1 serial [$(serial_of dep-1)]"

# The upgrade target: the upgrader over the installed pkg-1, with Serialpass.
drive get "$base/files/pkg-2.tar.xz" pkg-2 upgrade pkg-1 pkg-2 99
expect_result ok
[[ $(serial_of pkg-2) == 99 ]] || fail "pkg-2 serial [$(serial_of pkg-2)]"
[[ -z $(serial_of pkg-1) ]] || fail "pkg-1 row kept"
[[ -f /opt/vorlets/pkg-2/payload.bin && ! -e /opt/vorlets/pkg-1 ]] || fail "directory not renamed"
