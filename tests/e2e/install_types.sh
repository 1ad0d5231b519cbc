# Install: each entry's type flag decides what extraction does with it.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/install_lib.bash"

mkdir -p /opt/vorlets/vorlets
D=/opt/vorlets/types-1
long=$(printf 'l%.0s' {1..150})
# The flags are read past pax extended headers and GNU long-name entries.
for format in gnu pax ustar; do
rm -rf "$D" "$REG"
lname=$long
[[ $format == ustar ]] && lname=short
mkpkg "$t/types.tar.xz" --format $format <<EOF_JSON
[
 {"name": "$lname/seven", "type": "7", "data": "seven"},
 {"name": "$lname/file", "data": "long"},
 {"name": "manifest.json", "data": "{\\"name\\":\\"types-1\\"}"},
 {"name": "postinstall.sh", "data": "#!/bin/sh\\n"},
 {"name": "zero", "type": "0", "data": "0"},
 {"name": "oldstyle", "type": "\\u0000", "data": "nul"},
 {"name": "olddir/", "type": "\\u0000", "mode": 448},
 {"name": "zerodir/", "type": "0"},
 {"name": "dir", "type": "5", "mode": 448},
 {"name": "contiguous", "type": "7", "data": "seven"},
 {"name": "unknown", "type": "Z", "data": "zed"},
 {"name": "hard", "type": "1", "link": "zero"},
 {"name": "sym", "type": "2", "link": "zero"},
 {"name": "chr", "type": "3"},
 {"name": "fifo", "type": "6"},
 {"name": "after", "data": "still read"}
]
EOF_JSON
umask 022
drive install "$t/types.tar.xz" 1
expect_status 0
expect_bytes "$D/zero" 0
expect_bytes "$D/oldstyle" nul
[[ -d $D/olddir ]] || fail "old-style directory not created"
expect_mode "$D/olddir" 700
[[ -f $D/zerodir ]] || fail "a \"0\" entry named zerodir/ is a regular file"
[[ -d $D/dir ]] || fail "directory not created"
expect_mode "$D/dir" 700
for skipped in contiguous unknown hard sym chr fifo; do
  [[ ! -e $D/$skipped && ! -L $D/$skipped ]] || fail "$skipped was extracted"
done
expect_bytes "$D/after" 'still read'
expect_bytes "$D/$lname/file" long
[[ ! -e $D/$lname/seven ]] || fail "contiguous file under a long name extracted"
done

# Names keep their bytes: UTF-8 from a pax header, and raw bytes that are
# not UTF-8.
rm -rf /opt/vorlets/u-1
mkpkg "$t/u.tar.xz" --format pax <<<'[{"name": "manifest.json", "data": "{\"name\":\"u-1\"}"}, {"name": "postinstall.sh", "data": "#!/bin/sh\n"}, {"name": "caf\u00e9/\u00fcber", "data": "x"}, {"name": "raw\udcff", "data": "y"}]'
LANG=C drive install "$t/u.tar.xz" 1
expect_status 0
expect_bytes /opt/vorlets/u-1/$'caf\xc3\xa9/\xc3\xbcber' x
expect_bytes /opt/vorlets/u-1/$'raw\xff' y
