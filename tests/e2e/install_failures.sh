# Install: every failure of the installer and what each leaves behind.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/install_lib.bash"

mkdir -p /opt/vorlets/vorlets
FEED=$SRC_DIR/tests/e2e/fifo_feeder.py
m() { printf '{"name":"%s","version":"1","family":"f"}' "$1" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))'; }
only_state_dir() { [[ $(ls /opt/vorlets) == vorlets ]] || fail "created: $(ls /opt/vorlets)"; }
no_rows() { [[ ! -s $REG ]] || [[ -z $(sqlite3 "$REG" "SELECT name FROM sqlite_master WHERE name='packages'") ]] || [[ -z $(rows) ]] || fail "rows: $(rows)"; }
POST_OK='{"name": "postinstall.sh", "data": "#!/bin/sh\nexit 0\n"}'

# The manifest can't be read: an abort, nothing printed or extracted.
printf 'this is not xz' >"$t/plain"
mkpkg "$t/nomanifest.tar.xz" <<<'[{"name": "readme", "data": "x"}, {"name": "amanifest.json", "data": "{}"}]'
mkpkg "$t/badjson.tar.xz" <<<'[{"name": "manifest.json", "data": "{\"name\":\"x\",\"serial\":-1}"}]'
for c in "plain|xz: file format not recognized" \
         "nomanifest.tar.xz|can't find manifest.json" \
         "badjson.tar.xz|manifest.json: \"serial\" takes an integer from 0 to 18446744073709551615, not -1" \
         "missing.tar.xz|open $t/missing.tar.xz: no such file or directory"; do
  drive install "$t/${c%%|*}" 1
  expect_status 2
  expect_bytes "$t/out" ''
  msg=${c#*|}
  head -1 "$t/err" >"$t/err1"
  expect_log "$t/err1" "$msg"
  [[ $(sed -n 2,4p "$t/err") == "panic: $msg"$'\n\n'"call stack:" ]] || fail "panic report: $(cat "$t/err")"
  only_state_dir
done

# Names that are no single path component are refused before anything is
# created or extracted.
for name in '' . .. a/b ../x; do
  mkpkg "$t/bad.tar.xz" <<<"[{\"name\": \"manifest.json\", \"data\": $(m "$name")}, $POST_OK]"
  drive install "$t/bad.tar.xz" 1
  expect_status 3
  expect_bytes "$t/out" ''
  expect_bytes "$t/err" "returned: invalid package name \"$name\""$'\n'
  only_state_dir
done

# The archive can't be opened a second time (its name is gone after the
# manifest was read).
mkpkg "$t/ok.tar.xz" <<<"[{\"name\": \"manifest.json\", \"data\": $(m gone-1)}, $POST_OK]"
mkfifo "$t/fifo"
python3 "$FEED" "$t/fifo" "$t/ok.tar.xz" &
drive install "$t/fifo" 1
wait $!
expect_status 3
expect_bytes "$t/out" ''
expect_bytes "$t/err" "returned: open $t/fifo: no such file or directory"$'\n'
only_state_dir

# The decompressor can't start: the second opening of the pipe finds its
# data consumed by the first.
status=0
{ cat "$t/ok.tar.xz"; sleep 1; } | "$DRIVER" install /dev/stdin 1 >"$t/out" 2>"$t/err" || status=$?
expect_status 3
expect_bytes "$t/out" ''
expect_bytes "$t/err" $'returned: xz: file format not recognized\n'
only_state_dir

# An archive whose xz structure is not complete (cut short, bytes after the
# stream, a damaged index) is refused before anything is created.
head -c 300000 /dev/urandom >"$t/random"
mkpkg "$t/full.tar.xz" <<<"[{\"name\": \"manifest.json\", \"data\": $(m cut-1)}, {\"name\": \"first\", \"data\": \"1\"}, {\"name\": \"random\", \"file\": \"$t/random\"}]"
size=$(stat -c %s "$t/full.tar.xz")
no_footer="no stream footer at its end (cut short, or bytes after the stream)"
while IFS='|' read -r what make reason; do
  eval "$make"
  eval "reason=\"$reason\""
  drive install "$t/cut.tar.xz" 1
  expect_status 3
  expect_bytes "$t/out" ''
  expect_bytes "$t/err" "returned: $t/cut.tar.xz: not a complete xz stream: ${reason/NO_FOOTER/$no_footer}"$'\n'
  only_state_dir
done <<'CASES'
cut short|head -c 200000 "$t/full.tar.xz" >"$t/cut.tar.xz"|NO_FOOTER
last byte missing|head -c $((size - 1)) "$t/full.tar.xz" >"$t/cut.tar.xz"|NO_FOOTER
bytes appended|{ cat "$t/full.tar.xz"; printf 'more'; } >"$t/cut.tar.xz"|NO_FOOTER
stream appended|{ cat "$t/full.tar.xz" "$t/full.tar.xz"; } >"$t/cut.tar.xz"|the stream index accounts for $size bytes, the file holds $((2 * size))
index damaged|python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[-14] ^= 0xff; open(sys.argv[2], "wb").write(b)' "$t/full.tar.xz" "$t/cut.tar.xz"|the stream index is damaged
CASES

# A decompression error in the loop (a damaged block in a whole stream):
# what was extracted stays, no row.
# Blocks of 100000 bytes: the first one's check fails as the second begins.
mkpkg "$t/blocks.tar.xz" --block-size 100000 <<<"[{\"name\": \"manifest.json\", \"data\": $(m cut-1)}, {\"name\": \"first\", \"data\": \"1\"}, {\"name\": \"random\", \"file\": \"$t/random\"}]"
python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[50000] ^= 0x55; open(sys.argv[2], "wb").write(b)' "$t/blocks.tar.xz" "$t/cut.tar.xz"
drive install "$t/cut.tar.xz" 1
expect_status 3
expect_bytes "$t/out" "$BAR_INSTALL"
expect_bytes "$t/err" $'returned: xz: compressed data is corrupt\n'
expect_bytes /opt/vorlets/cut-1/first 1
[[ ! -e /opt/vorlets/cut-1/manifest.json.new && $(cat /opt/vorlets/cut-1/manifest.json) == '{"name":"cut-1","version":"1","family":"f"}' ]] ||
  fail "manifest rewritten after a failed extraction"
no_rows

# Creating D, a directory or a regular file fails.
printf 'file' >/opt/vorlets/isfile-1
mkpkg "$t/p.tar.xz" <<<"[{\"name\": \"manifest.json\", \"data\": $(m isfile-1)}]"
drive install "$t/p.tar.xz" 1
expect_status 3
expect_bytes "$t/err" $'returned: mkdir /opt/vorlets/isfile-1: not a directory\n'
rm /opt/vorlets/isfile-1

mkpkg "$t/p.tar.xz" <<<"[{\"name\": \"manifest.json\", \"data\": $(m dirfail-1)}, {\"name\": \"a\", \"data\": \"x\"}, {\"name\": \"a/\", \"type\": \"5\"}]"
drive install "$t/p.tar.xz" 1
expect_status 3
expect_bytes "$t/err" $'returned: mkdir /opt/vorlets/dirfail-1/a: not a directory\n'

mkpkg "$t/p.tar.xz" <<<"[{\"name\": \"manifest.json\", \"data\": $(m filefail-1)}, {\"name\": \"a/\", \"type\": \"5\"}, {\"name\": \"a\", \"data\": \"x\"}]"
drive install "$t/p.tar.xz" 1
expect_status 3
expect_bytes "$t/err" $'returned: open /opt/vorlets/filefail-1/a: is a directory\n'

# Copying fails: D is a full file system.
mkdir /opt/vorlets/full-1
mount -t tmpfs -o size=16k tmpfs /opt/vorlets/full-1
mkpkg "$t/p.tar.xz" <<<"[{\"name\": \"manifest.json\", \"data\": $(m full-1)}, {\"name\": \"random\", \"file\": \"$t/random\"}]"
drive install "$t/p.tar.xz" 1
expect_status 3
expect_bytes "$t/err" $'returned: write /opt/vorlets/full-1/random: no space left on device\n'
umount /opt/vorlets/full-1
no_rows

# The script fails: a log line, the returned error, the files and the
# rewritten manifest stay, no row.
for c in "missing||fork/exec /opt/vorlets/missing/postinstall.sh: no such file or directory" \
         "exit3|#!/bin/sh\necho out; echo err >&2; exit 3\n|exit status 3" \
         "killed|#!/bin/sh\nkill -9 \$\$\n|signal: killed" \
         "noshebang|echo hi\n|fork/exec /opt/vorlets/noshebang/postinstall.sh: exec format error"; do
  IFS='|' read -r name body msg <<<"$c"
  entries="{\"name\": \"manifest.json\", \"data\": $(m "$name")}, {\"name\": \"file\", \"data\": \"f\"}"
  [[ -n $body ]] && entries+=", {\"name\": \"postinstall.sh\", \"data\": \"$body\"}"
  mkpkg "$t/p.tar.xz" <<<"[$entries]"
  drive install "$t/p.tar.xz" 5
  expect_status 3
  out="$BAR_INSTALL"$'\nMaking post install configuration...\n'
  [[ $name == exit3 ]] && out+=$'out\n'
  expect_bytes "$t/out" "$out"
  [[ $name == exit3 ]] && sed -i '1{/^err$/d}' "$t/err"
  [[ $(tail -1 "$t/err") == "returned: error exec postinstall script $msg" ]] || fail "err: $(cat "$t/err")"
  sed -i '$d' "$t/err"
  expect_log "$t/err" "$msg"
  expect_bytes "/opt/vorlets/$name/file" f
  expect_bytes "/opt/vorlets/$name/manifest.json" "{\"name\":\"$name\",\"version\":\"1\",\"description\":\"\",\"dependencies\":null,\"author\":\"\",\"family\":\"f\",\"serial\":5}"
  no_rows
done

# Every entry ignored: D never created; the manifest and mode steps fail
# silently and the script step fails.
mkpkg "$t/p.tar.xz" <<<"[{\"name\": \"../manifest.json\", \"data\": $(m allgone-1)}, {\"name\": \"x/../../../y\", \"type\": \"5\"}]"
drive install "$t/p.tar.xz" 1
expect_status 3
expect_bytes "$t/out" $'Ignored : ../manifest.json\nIgnored : ../../y\n'"$BAR_INSTALL"$'\nMaking post install configuration...\n'
[[ $(tail -1 "$t/err") == "returned: error exec postinstall script fork/exec /opt/vorlets/allgone-1/postinstall.sh: no such file or directory" ]] ||
  fail "err: $(cat "$t/err")"
[[ ! -e /opt/vorlets/allgone-1 ]] || fail "allgone-1 should not exist"
no_rows

# The registry insert fails: a fatal exit after the script has run, naming
# the registry; the package is not reported installed.
sqlite3 "$REG" "CREATE TABLE IF NOT EXISTS packages (realname TEXT NOT NULL UNIQUE PRIMARY KEY, version TEXT NOT NULL, dependencies TEXT, name TEXT, family TEXT NOT NULL, serial INTEGER)"
sqlite3 "$REG" "INSERT INTO packages (realname, version, family, serial) VALUES ('dup-1', '0.9', 'f', 1)"
mkpkg "$t/p.tar.xz" <<<"[{\"name\": \"manifest.json\", \"data\": $(m dup-1)}, $POST_OK]"
drive install "$t/p.tar.xz" 2
expect_status 1
expect_bytes "$t/out" "$BAR_INSTALL"$'\nMaking post install configuration...\n'
expect_log "$t/err" "$REG: constraint failed: UNIQUE constraint failed: packages.realname (1555)"
[[ $(row dup-1) == "dup-1|0.9|NULL|NULL|f|1" ]] || fail "row: $(row dup-1)"
