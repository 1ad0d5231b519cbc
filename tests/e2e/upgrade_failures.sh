# Upgrade: every failure of the upgrader and what each leaves behind.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/install_lib.bash"

# mkbuild <out> <name> [postinstall body] [extra entries]
mkbuild() {
  local body=${3:-echo post \$0}
  mkpkg "$1" <<EOF_JSON
[{"name": "manifest.json", "data": "{\"name\":\"$2\",\"version\":\"v-$2\",\"family\":\"app\"}"},
 {"name": "postinstall.sh", "data": "#!/bin/sh\n$body\n"}, {"name": "new-$2", "data": "n"}${4:-}]
EOF_JSON
}
mkbuild "$t/app-1.tar.xz" app-1
mkbuild "$t/app-2.tar.xz" app-2

# No state directory: the registry handle can't be made, a fatal exit.
drive upgrade "$t/app-2.tar.xz" app-1 2
expect_status 1
expect_bytes "$t/out" ''
expect_log "$t/err" "unable to open database file (14)"

# No table yet: the existence test fails and is returned.
mkdir -p /opt/vorlets/vorlets
drive upgrade "$t/app-2.tar.xz" app-1 2
expect_status 3
expect_bytes "$t/out" ''
expect_bytes "$t/err" $'returned: SQL logic error: no such table: packages (1)\n'

drive install "$t/app-1.tar.xz" 1
expect_status 0
echo old >/opt/vorlets/app-1/old-file
old_row=$(row app-1)

# Not installed: nothing read (the archive does not even exist) or printed.
drive upgrade "$t/missing.tar.xz" nope-1 2
expect_status 3
expect_bytes "$t/out" ''
expect_bytes "$t/err" $'returned: this package isn\'t installed\n'

# The new manifest can't be read: an abort, nothing extracted.
mkpkg "$t/nomanifest.tar.xz" <<<'[{"name": "stray", "data": "x"}]'
drive upgrade "$t/nomanifest.tar.xz" app-1 2
expect_status 2
expect_bytes "$t/out" ''
[[ $(head -1 "$t/err" | cut -d' ' -f3-) == "can't find manifest.json" ]] || fail "err: $(cat "$t/err")"
grep -qx "panic: can't find manifest.json" "$t/err" || fail "no panic report"
[[ ! -e /opt/vorlets/app-1/stray ]] || fail "extracted after a failed manifest read"

# An unusable new name is refused before anything is printed or extracted.
mkpkg "$t/bad.tar.xz" <<<'[{"name": "manifest.json", "data": "{\"name\":\"../etc\"}"}, {"name": "x", "data": "x"}]'
drive upgrade "$t/bad.tar.xz" app-1 2
expect_status 3
expect_bytes "$t/out" ''
expect_bytes "$t/err" $'returned: invalid package name "../etc"\n'
[[ ! -e /opt/vorlets/app-1/x ]] || fail "extracted after refusing the name"

# An archive whose xz structure is not complete is refused before the old
# build is touched: the install directory stays byte for byte, with its
# modes and times, and so does the registry.
head -c 300000 /dev/urandom >"$t/random"
mkbuild "$t/big.tar.xz" app-3 '' ', {"name": "random", "file": "'"$t/random"'"}'
mkbuild "$t/same.tar.xz" app-1 '' ', {"name": "old-file", "data": "overwritten"}, {"name": "random", "file": "'"$t/random"'"}'
snapshot() { (cd /opt/vorlets && find app-1 -printf '%p %y %m %s %T@\n' | sort && find app-1 -type f -exec sha256sum {} + | sort); }
snapshot >"$t/before"
reg_before=$(sqlite3 "$REG" .dump)
size=$(stat -c %s "$t/big.tar.xz")
no_footer="no stream footer at its end (cut short, or bytes after the stream)"
while IFS='|' read -r what make reason; do
  eval "$make"
  eval "reason=\"$reason\""
  drive upgrade "$t/cut.tar.xz" app-1 2
  expect_status 3
  expect_bytes "$t/out" ''
  expect_bytes "$t/err" "returned: $t/cut.tar.xz: not a complete xz stream: ${reason/NO_FOOTER/$no_footer}"$'\n'
  snapshot | cmp -s - "$t/before" || fail "$what: the old install changed"
  [[ $(sqlite3 "$REG" .dump) == "$reg_before" ]] || fail "$what: registry changed"
  [[ ! -e /opt/vorlets/app-3 ]] || fail "$what: app-3 created"
done <<'CASES'
cut short|head -c 150000 "$t/big.tar.xz" >"$t/cut.tar.xz"|NO_FOOTER
same name, cut short|head -c 150000 "$t/same.tar.xz" >"$t/cut.tar.xz"|NO_FOOTER
last byte missing|head -c $((size - 1)) "$t/big.tar.xz" >"$t/cut.tar.xz"|NO_FOOTER
bytes appended|{ cat "$t/big.tar.xz"; printf 'x'; } >"$t/cut.tar.xz"|NO_FOOTER
index damaged|python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[-14] ^= 0xff; open(sys.argv[2], "wb").write(b)' "$t/big.tar.xz" "$t/cut.tar.xz"|the stream index is damaged
CASES

# An extraction failure in a whole stream (a damaged block) is returned
# after the Unpacking line.
python3 "$MKPKG" "$t/blocks.tar.xz" --block-size 100000 <<EOF_JSON
[{"name": "manifest.json", "data": "{\"name\":\"app-3\",\"family\":\"app\"}"}, {"name": "random", "file": "$t/random"}]
EOF_JSON
python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[50000] ^= 0x55; open(sys.argv[2], "wb").write(b)' "$t/blocks.tar.xz" "$t/cut.tar.xz"
drive upgrade "$t/cut.tar.xz" app-1 2
expect_status 3
expect_bytes "$t/out" "Unpacking (app-1) above (app-3)
$BAR_UPGRADE"
expect_bytes "$t/err" $'returned: xz: compressed data is corrupt\n'
[[ $(row app-1) == "$old_row" && ! -e /opt/vorlets/app-3 ]] || fail "state changed"
rm -f /opt/vorlets/app-1/random

# The new name's directory exists already (even empty) and the registry
# holds that name, or the new name is taken by a file: the rename is
# refused, the new files stay in the old directory, no script runs, the
# registry is untouched.
mkdir /opt/vorlets/app-2
sqlite3 "$REG" "INSERT INTO packages VALUES ('app-2', 'v', NULL, NULL, 'other', 1)"
drive upgrade "$t/app-2.tar.xz" app-1 2
expect_status 3
expect_bytes "$t/out" "Unpacking (app-1) above (app-2)
$BAR_UPGRADE"
expect_bytes "$t/err" $'returned: rename /opt/vorlets/app-1 /opt/vorlets/app-2: file exists\n'
expect_bytes /opt/vorlets/app-1/new-app-2 n
[[ -z $(ls -A /opt/vorlets/app-2) ]] || fail "app-2 was written"
[[ $(row app-1) == "$old_row" ]] || fail "registry changed"
sqlite3 "$REG" "DELETE FROM packages WHERE realname = 'app-2'"
rmdir /opt/vorlets/app-2
printf 'a file\n' >/opt/vorlets/app-2
drive upgrade "$t/app-2.tar.xz" app-1 2
expect_status 3
expect_bytes "$t/err" $'returned: rename /opt/vorlets/app-1 /opt/vorlets/app-2: file exists\n'
expect_bytes /opt/vorlets/app-2 $'a file\n'
[[ $(row app-1) == "$old_row" && -z $(row app-2) ]] || fail "registry changed"
rm /opt/vorlets/app-2

# The script fails: returned without a log line; the new files are in N,
# the registry still holds the old row.
mkbuild "$t/fail.tar.xz" app-4 'exit 3'
drive upgrade "$t/fail.tar.xz" app-1 2
expect_status 3
expect_bytes "$t/out" "Unpacking (app-1) above (app-4)
${BAR_UPGRADE}Making post install configuration...
"
expect_bytes "$t/err" $'returned: error exec postinstall script exit status 3\n'
[[ -e /opt/vorlets/app-4/old-file && ! -e /opt/vorlets/app-1 ]] || fail "files not in N"
[[ $(rows) == "app-1 " ]] || fail "rows: $(rows)"
mv /opt/vorlets/app-4 /opt/vorlets/app-1

# Deleting the old row fails: returned, the old row stays.
sqlite3 "$REG" "CREATE TRIGGER nodelete BEFORE DELETE ON packages BEGIN SELECT RAISE(ABORT, 'no delete'); END"
drive upgrade "$t/app-1.tar.xz" app-1 5
expect_status 3
expect_bytes "$t/err" $'returned: constraint failed: no delete (1811)\n'
[[ $(row app-1) == "$old_row" ]] || fail "row: $(row app-1)"
sqlite3 "$REG" "DROP TRIGGER nodelete"

# Inserting the new row fails: returned, and the old row is still there
# (the delete and the insert are one transaction); the success line is not
# printed, since the registry doesn't hold the new build.
sqlite3 "$REG" "CREATE TRIGGER noinsert BEFORE INSERT ON packages BEGIN SELECT RAISE(ABORT, 'no insert'); END"
drive upgrade "$t/app-2.tar.xz" app-1 6
expect_status 3
expect_bytes "$t/out" "Unpacking (app-1) above (app-2)
${BAR_UPGRADE}Making post install configuration...
post /opt/vorlets/app-2/postinstall.sh
"
expect_bytes "$t/err" $'returned: constraint failed: no insert (1811)\n'
[[ $(rows) == "app-1 " && $(row app-1) == "$old_row" ]] || fail "rows: $(rows)"
sqlite3 "$REG" "DROP TRIGGER noinsert"

# That left what an upgrade cut short between the renaming and the row swap
# leaves: the registry holds app-1 while only app-2 exists. Running the
# upgrade again repairs it: the leftover goes back under the old name, is
# unpacked over and renamed; the old build's files are kept.
echo stale >/opt/vorlets/app-2/from-app-2
drive upgrade "$t/app-2.tar.xz" app-1 7
expect_status 0
expect_bytes "$t/out" "Unpacking (app-1) above (app-2)
${BAR_UPGRADE}Making post install configuration...
post /opt/vorlets/app-2/postinstall.sh
Package app-2 fully installed you maybe run: \"source ~/.bashrc \"
"
expect_bytes "$t/err" ''
[[ $(rows) == "app-2 " && ! -e /opt/vorlets/app-1 ]] || fail "rows: $(rows)"
expect_bytes /opt/vorlets/app-2/old-file $'old\n'
expect_bytes /opt/vorlets/app-2/from-app-2 $'stale\n'

# A leftover under the new name beside a standing old directory (no row for
# it) is removed before the renaming.
mkbuild "$t/app-5.tar.xz" app-5
mkdir -p /opt/vorlets/app-5/junk
echo junk >/opt/vorlets/app-5/junk/file
drive upgrade "$t/app-5.tar.xz" app-2 8
expect_status 0
expect_bytes "$t/err" ''
[[ $(rows) == "app-5 " && ! -e /opt/vorlets/app-2 && ! -e /opt/vorlets/app-5/junk ]] ||
  fail "leftover kept: $(rows) $(ls /opt/vorlets/app-5)"
expect_bytes /opt/vorlets/app-5/old-file $'old\n'
