# Control characters from a hostile index, registry or file name never reach
# the terminal: vorlets-query's text answers and messages and vorlets-repo's
# messages show each of their bytes as \xHH; tab and newline, which the
# formats use, pass; JSON answers are as they were.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"
: "${VORLETS_QUERY:?path of the vorlets-query binary}"
state=/opt/vorlets/vorlets
query() {
  status=0
  "$VORLETS_QUERY" "$@" >"$t/out" 2>"$t/err" </dev/null || status=$?
}
repo() {
  status=0
  "$VORLETS_REPO" "$@" >"$t/out" 2>"$t/err" </dev/null || status=$?
}

# An index whose realname, version and description hold ESC sequences, a
# CR, a BEL, DEL, the C1 CSI (U+009B) in UTF-8 and as a raw byte; and UTF-8
# text that stays.
evil_name=$'evil\e]0;owned\a-1'
evil_desc=$'caf\xc3\xa9 \e[2J\rgone\x7f \xc2\x9b31m \x9b1m\tend'
esc_name='evil\x1b]0;owned\x07-1'
esc_desc=$'caf\xc3\xa9 \\x1b[2J\\x0dgone\\x7f \\xc2\\x9b31m \\x9b1m\tend'
mkdir -p "$state"
python3 - "$state/index.db" "$evil_name" "$evil_desc" <<'PY'
import sqlite3, sys
name, desc = (a.encode("utf-8", "surrogateescape") for a in sys.argv[2:4])
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE packages (realname TEXT, name TEXT, version TEXT, description TEXT, dependencies TEXT, mirrors TEXT, serial INTEGER, hash TEXT, family TEXT)")
db.execute("INSERT INTO packages VALUES (CAST(? AS TEXT), 'evil', CAST(? AS TEXT), CAST(? AS TEXT), NULL, 'http://m/evil.tar.xz', 1, 'x', 'evil')",
           (name, b"1\x1b[8m", desc))
db.commit()
PY
python3 - "$state/installed.db" "$evil_name" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE packages (realname TEXT NOT NULL UNIQUE PRIMARY KEY, version TEXT NOT NULL, dependencies TEXT, name TEXT, family TEXT NOT NULL, serial INTEGER)")
db.execute("INSERT INTO packages VALUES (CAST(? AS TEXT), ?, NULL, NULL, 'evil', 1)",
           (sys.argv[2].encode("utf-8", "surrogateescape"), "1\r2"))
db.commit()
PY
mkdir -p "/opt/vorlets/$evil_name/bin"
: >"/opt/vorlets/$evil_name/bin/$(printf 'x\e[31m')"

# Text answers, one subcommand after another.
answer() {  # answer <expected output> <args...>
  local expected=$1
  shift
  query "$@"
  expect_status 0
  expect_bytes "$t/out" "$expected"
  expect_bytes "$t/err" ''
}
tab=$'\t'
answer "$esc_name${tab}1\x1b[8m$tab$esc_desc
" search evil
answer "realname: $esc_name
name: evil
version: 1\x1b[8m
description: $esc_desc
dependencies:
mirrors: http://m/evil.tar.xz
serial: 1
hash: x
family: evil
installed: yes
" info evil
answer "$esc_name${tab}1\x0d2
" installed
answer "$esc_name
" owns "/opt/vorlets/$evil_name/bin"
query files "$evil_name"
expect_status 0
expect_bytes "$t/out" "/opt/vorlets/$esc_name/bin
/opt/vorlets/$esc_name/bin/x\\x1b[31m
"
# Subcommands added later go through the same stream: a cached archive
# whose file name holds an ESC sequence.
mkdir -p /var/cache/vorlets
printf 'x' >/var/cache/vorlets/$'evil\e[1m.tar.xz'
query cache
grep -qF '/var/cache/vorlets/evil\x1b[1m.tar.xz' "$t/out" || fail "cache: $(od -c "$t/out" | head)"
! grep -q $'\e' "$t/out" || fail "ESC in the cache answer"
# Messages too.
query search $'\e[1m'
expect_status 1
query info $'x\e[1m' extra
expect_status 2
head -1 "$t/err" >"$t/err1"
grep -q '^usage: vorlets-query ' "$t/err" || fail "no usage line: $(cat "$t/err")"
! grep -q $'\e' "$t/err" || fail "ESC in the usage error"
query $'\e[1mfrob'
expect_status 2
head -1 "$t/err" >"$t/err1"
expect_bytes "$t/err1" 'vorlets-query: unknown command \x1b[1mfrob
'

# JSON: the document as before, its own escapes (\u001b) and raw UTF-8.
query --json installed
expect_status 0
expect_bytes "$t/out" '[
  {
    "realname": "evil\u001b]0;owned\u0007-1",
    "version": "1\r2",
    "dependencies": [],
    "name": null,
    "family": "evil",
    "serial": 1
  }
]
'
query --json search evil
expect_status 0
! grep -qF '\x' "$t/out" || fail "escapes in JSON: $(cat "$t/out")"
grep -qF '"realname": "evil\u001b]0;owned\u0007-1"' "$t/out" || fail "JSON search: $(cat "$t/out")"
grep -qF $'\xc2\x9b' "$t/out" || fail "JSON search lost U+009B: $(cat "$t/out")"

# vorlets-repo: a row of the index and an archive path with control bytes.
cp "$state/index.db" "$t/evil.db"
repo check "$t/evil.db"
expect_status 1
expect_bytes "$t/out" "$esc_name: hash \"x\" is not 64 lowercase hexadecimal characters
"
printf 'not xz' >"$t/$(printf 'a\e[2Jb').tar.xz"
repo add --mirror http://m "$t/new.db" "$t/"$'a\e[2Jb'.tar.xz
expect_status 1
expect_bytes "$t/err" "vorlets-repo: $t/a\\x1b[2Jb.tar.xz: xz: file format not recognized
"
repo $'fr\robnicate'
expect_status 2
expect_bytes "$t/err" 'vorlets-repo: unknown command "fr\x0dobnicate" (see vorlets-repo --help)
'
# Its own output stays as it is.
make_pkg plain-1 1 plain 1
repo add --mirror http://m "$t/plain.db" "$pool/plain-1.tar.xz"
expect_status 0
repo check "$t/plain.db"
expect_status 0
expect_bytes "$t/out" ''
