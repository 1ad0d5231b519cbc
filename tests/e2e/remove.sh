# The `remove` command: the question and its answers, the script, the
# directory and the row, and every failure.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/install_lib.bash"

# No state directory, and a registry without its table: nothing is
# installed, and no registry is made by asking.
run remove pkg-1
expect_status 1
expect_bytes "$t/out" ''
expect_log "$t/err" "this package isn't installed"
mkdir -p /opt/vorlets/vorlets
run remove pkg-1
expect_status 1
expect_bytes "$t/out" ''
expect_log "$t/err" "this package isn't installed"
[[ ! -e /opt/vorlets/vorlets/installed.db ]] || fail "remove made installed.db"

# mkinst <name> [remove.sh body | "-" for none]
mkinst() {
  local entries="{\"name\": \"manifest.json\", \"data\": \"{\\\"name\\\":\\\"$1\\\",\\\"version\\\":\\\"1\\\",\\\"family\\\":\\\"f\\\"}\"},
    {\"name\": \"postinstall.sh\", \"data\": \"#!/bin/sh\\n\"}, {\"name\": \"sub/file\", \"data\": \"x\"}"
  local body=${2:-echo removing \$0}
  [[ $body != - ]] && entries+=", {\"name\": \"remove.sh\", \"data\": \"#!/bin/sh\\n$body\\n\"}"
  mkpkg "$t/$1.tar.xz" <<<"[$entries]"
  drive install "$t/$1.tar.xz" 1
  expect_status 0
}

# Not in the registry: no prompt.
mkinst keep-1
run remove pkg-1
expect_status 1
expect_bytes "$t/out" ''
expect_log "$t/err" "this package isn't installed"

# Answers that remove and answers that cancel. The prompt has no newline;
# only the first word of the line is read.
for answer in $'y\n' $' y\n' $'Y\n' $'\ty rest of line\n' $'y\r\n' 'y'; do
  mkinst pkg-1
  run_in "$answer" remove pkg-1
  expect_status 0
  expect_bytes "$t/out" $'Sure you will remove pkg-1 ? y/n removing /opt/vorlets/pkg-1/remove.sh\nSucessifully removed\n'
  expect_bytes "$t/err" ''
  [[ ! -e /opt/vorlets/pkg-1 && -z $(row pkg-1) ]] || fail "pkg-1 not removed for answer [$answer]"
done
mkinst pkg-1
for answer in $'yes\n' $'n\n' $'\n' $'  \n' $'\r\n' '' $'N\n' $'\ny\n' $'yy\n'; do
  run_in "$answer" remove pkg-1
  expect_status 1
  expect_bytes "$t/out" 'Sure you will remove pkg-1 ? y/n '
  expect_log "$t/err" "operation cancelled"
  [[ -e /opt/vorlets/pkg-1/sub/file && -n $(row pkg-1) ]] || fail "pkg-1 changed for answer [$answer]"
done

# Only one word is read: the rest of standard input is left to others.
status=0
{ printf 'y\n'; echo after; } | { "$VORLETS" remove pkg-1 >"$t/out" 2>"$t/err"; cat >"$t/rest"; } || status=$?
expect_status 0
expect_bytes "$t/rest" $'after\n'

# No remove.sh: the failure to start it is returned and nothing changes.
mkinst noscript-1 -
run_in $'y\n' remove noscript-1
expect_status 1
expect_bytes "$t/out" 'Sure you will remove noscript-1 ? y/n '
expect_log "$t/err" "fork/exec /opt/vorlets/noscript-1/remove.sh: no such file or directory"
[[ -e /opt/vorlets/noscript-1/sub/file && -n $(row noscript-1) ]] || fail "noscript-1 changed"

# A failing remove.sh: nothing removed.
mkinst fails-1 'exit 4'
run_in $'y\n' remove fails-1
expect_status 1
expect_log "$t/err" "exit status 4"
[[ -e /opt/vorlets/fails-1/sub/file && -n $(row fails-1) ]] || fail "fails-1 changed"

# The install directory is gone: after the question, only the row goes,
# nothing is run, one line says so; then the package installs again.
mkinst gone-1 'echo ran >/tmp/gone-1-ran'
rm -rf /opt/vorlets/gone-1
run_in $'n\n' remove gone-1
expect_status 1
expect_log "$t/err" "operation cancelled"
[[ -n $(row gone-1) ]] || fail "gone-1 row removed without a yes"
run_in $'y\n' remove gone-1
expect_status 0
expect_bytes "$t/out" $'Sure you will remove gone-1 ? y/n No install directory /opt/vorlets/gone-1: removed gone-1 from the registry only\n'
expect_bytes "$t/err" ''
[[ -z $(row gone-1) && ! -e /tmp/gone-1-ran && ! -e /opt/vorlets/gone-1 ]] || fail "gone-1: row $(row gone-1)"
drive install "$t/gone-1.tar.xz" 1
expect_status 0
[[ -n $(row gone-1) && -e /opt/vorlets/gone-1/sub/file ]] || fail "gone-1 not installed again"
# An empty directory (its remove.sh gone) still fails as a missing script.
mkinst empty-1
rm -rf /opt/vorlets/empty-1/*
run_in $'y\n' remove empty-1
expect_status 1
expect_log "$t/err" "fork/exec /opt/vorlets/empty-1/remove.sh: no such file or directory"
[[ -n $(row empty-1) ]] || fail "empty-1 row removed"
sqlite3 "$REG" "DELETE FROM packages WHERE realname = 'empty-1'"
rmdir /opt/vorlets/empty-1

# The directory can't be removed (a mount point inside): the script has run,
# the row stays.
mkinst busy-1
mount -t tmpfs tmpfs /opt/vorlets/busy-1/sub
run_in $'y\n' remove busy-1
expect_status 1
expect_bytes "$t/out" $'Sure you will remove busy-1 ? y/n removing /opt/vorlets/busy-1/remove.sh\n'
expect_log "$t/err" "remove /opt/vorlets/busy-1: device or resource busy"
[[ -n $(row busy-1) ]] || fail "busy-1 row removed"
# The script and the manifest go last, so the removal can be run again.
[[ -x /opt/vorlets/busy-1/remove.sh && -e /opt/vorlets/busy-1/manifest.json ]] ||
  fail "busy-1 lost its script: $(ls /opt/vorlets/busy-1)"
umount /opt/vorlets/busy-1/sub
run_in $'y\n' remove busy-1
expect_status 0
expect_bytes "$t/out" $'Sure you will remove busy-1 ? y/n removing /opt/vorlets/busy-1/remove.sh\nSucessifully removed\n'
[[ ! -e /opt/vorlets/busy-1 && -z $(row busy-1) ]] || fail "busy-1 not removed"
mkinst busy-1

# The row can't be deleted: the files are gone, the row stays.
mkinst norow-1
sqlite3 "$REG" "CREATE TRIGGER nodelete BEFORE DELETE ON packages BEGIN SELECT RAISE(ABORT, 'no delete'); END"
run_in $'y\n' remove norow-1
expect_status 1
expect_log "$t/err" "constraint failed: no delete (1811)"
[[ ! -e /opt/vorlets/norow-1 && -n $(row norow-1) ]] || fail "norow-1 state"
sqlite3 "$REG" "DROP TRIGGER nodelete"

# Others that depend on a package don't stop its removal; the rest stays.
run_in $'Y\n' remove keep-1
expect_status 0
run list
expect_bytes "$t/out" $'Installed packages:\nnoscript-1\t1\nfails-1\t1\ngone-1\t1\nbusy-1\t1\nnorow-1\t1\n'
