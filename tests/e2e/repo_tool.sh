# vorlets-repo end to end: pack, add, check and remove, then a mirror on
# loopback serving what they made, synced and installed from.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"
: "${VORLETS_REPO:?path of vorlets-repo}"
: "${VORLETS_REPO_SMALL_BLOCKS:?test build of vorlets-repo}" "${PACK_BLOCK_SIZE:?its block size}"
sha() { sha256sum "$1" | cut -d" " -f1; }
repo() {
  status=0
  "$VORLETS_REPO" "$@" >"$t/out" 2>"$t/err" </dev/null || status=$?
}

# tree <dir> <realname> <family> <serial> [dependency...]
tree() {
  local d=$1 realname=$2 family=$3 serial=$4 deps="" x
  shift 4
  rm -rf "$d"
  mkdir -p "$d/bin" "$d/share/doc"
  if (($#)); then
    deps=',"dependencies":['
    for x in "$@"; do deps+="\"$x\","; done
    deps="${deps%,}]"
  fi
  printf '{"name":"%s","version":"%s","description":"the %s package","family":"%s","serial":%s%s}' \
    "$realname" "${realname##*-}" "$realname" "$family" "$serial" "$deps" >"$d/manifest.json"
  printf '#!/bin/sh\necho "postinstall %s"\n' "$realname" >"$d/postinstall.sh"
  printf '#!/bin/sh\necho "remove %s"\n' "$realname" >"$d/remove.sh"
  chmod 755 "$d/postinstall.sh" "$d/remove.sh"
  printf '#!/bin/sh\necho "hello from %s"\n' "$realname" >"$d/bin/$family"
  chmod 755 "$d/bin/$family"
  printf 'docs\n' >"$d/share/doc/README"
}

# --- pack: the path and SHA-256, the same bytes for the same tree.
cd "$t"
tree "$t/hello" hello-1.0 hello 7 lib-1.0
repo pack hello
expect_status 0
expect_bytes "$t/out" "hello-1.0.tar.xz $(sha "$t/hello-1.0.tar.xz")
"
expect_bytes "$t/err" ''
first=$(sha "$t/hello-1.0.tar.xz")
touch -d '2001-02-03 04:05' "$t/hello/bin/hello" "$t/hello/share" "$t/hello/manifest.json"
repo pack -o "$pool/hello-1.0.tar.xz" "$t/hello/"
expect_status 0
[[ $(sha "$pool/hello-1.0.tar.xz") == "$first" ]] || fail "a different mtime on disk changed the archive"
[[ $(tar -tvf "$pool/hello-1.0.tar.xz" | awk '{print $1, $2, $4, $5, $6}' | paste -sd';' -) == \
  "-rw-r--r-- 0/0 1970-01-01 00:00 manifest.json;-rwxr-xr-x 0/0 1970-01-01 00:00 postinstall.sh;-rwxr-xr-x 0/0 1970-01-01 00:00 remove.sh;drwxr-xr-x 0/0 1970-01-01 00:00 bin/;-rwxr-xr-x 0/0 1970-01-01 00:00 bin/hello;drwxr-xr-x 0/0 1970-01-01 00:00 share/;drwxr-xr-x 0/0 1970-01-01 00:00 share/doc/;-rw-r--r-- 0/0 1970-01-01 00:00 share/doc/README" ]] ||
  fail "entries: $(tar -tvf "$pool/hello-1.0.tar.xz")"
SOURCE_DATE_EPOCH=86400 "$VORLETS_REPO" pack -o "$t/dated.tar.xz" hello >/dev/null
[[ $(tar -tvf "$t/dated.tar.xz" --utc --full-time | awk 'NR==1{print $4, $5}') == "1970-01-02 00:00:00" ]] ||
  fail "SOURCE_DATE_EPOCH not used"
tree "$t/lib" lib-1.0 lib 1
"$VORLETS_REPO" pack -o "$pool/lib-1.0.tar.xz" "$t/lib" >/dev/null

# --- pack refusals: status 1, one line naming the file, nothing written.
refuse() {  # refuse <what> <message> : packs $t/bad, expects the refusal
  rm -f "$t/bad.tar.xz"
  repo pack -o "$t/bad.tar.xz" "$t/bad"
  [[ $status -eq 1 ]] || fail "$1: status $status"
  expect_bytes "$t/out" ''
  expect_bytes "$t/err" "vorlets-repo: $2
"
  [[ ! -e $t/bad.tar.xz ]] || fail "$1: archive written"
  [[ -z $(ls "$t" | grep 'bad\.tar\.xz\.') ]] || fail "$1: temporary file left"
}
while IFS='|' read -r what break message; do
  tree "$t/bad" bad-1 bad 1
  (cd "$t/bad" && eval "$break")
  refuse "$what" "$t/bad/$message"
done <<'CASES'
no manifest|rm manifest.json|manifest.json: missing
manifest a directory|rm manifest.json; mkdir manifest.json|manifest.json: not a regular file
manifest not JSON|printf 'x=1' >manifest.json|manifest.json: invalid character 'x' at offset 0
manifest cut short|printf '{"name":"x"' >manifest.json|manifest.json: unexpected end of input
serial not a number|printf '{"name":"x","serial":"1"}' >manifest.json|manifest.json: "serial" takes a number, not string
name with a slash|printf '{"name":"a/b"}' >manifest.json|manifest.json: invalid package name "a/b"
name ..|printf '{"name":".."}' >manifest.json|manifest.json: invalid package name ".."
no name|printf '{}' >manifest.json|manifest.json: invalid package name ""
no postinstall.sh|rm postinstall.sh|postinstall.sh: missing
no remove.sh|rm remove.sh|remove.sh: missing
postinstall.sh not executable|chmod 644 postinstall.sh|postinstall.sh: not executable
remove.sh without #!|printf 'echo x\n' >remove.sh|remove.sh: does not start with #!
remove.sh a directory|rm remove.sh; mkdir remove.sh|remove.sh: not a regular file
script a symbolic link|rm remove.sh; ln -s postinstall.sh remove.sh|remove.sh: a symbolic link; only regular files and directories can be packed
symbolic link|ln -s README share/doc/link|share/doc/link: a symbolic link; only regular files and directories can be packed
FIFO|mkfifo bin/fifo|bin/fifo: a FIFO; only regular files and directories can be packed
device|mknod share/null c 1 3|share/null: a character device; only regular files and directories can be packed
socket|python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind("sock")'|sock: a socket; only regular files and directories can be packed
CASES
repo pack "$t/nowhere"
[[ $status -eq 1 ]] || fail "missing DIR: status $status"
expect_bytes "$t/err" "vorlets-repo: open $t/nowhere: no such file or directory
"

# --- usage: --help, --version, status 2 for usage errors.
for cmd in pack add remove check keygen sign; do
  repo "$cmd" --help
  expect_status 0
  grep -q "^usage: vorlets-repo $cmd " "$t/out" || fail "$cmd --help: $(cat "$t/out")"
done
repo --help
expect_status 0
repo --version
expect_status 0
grep -Eq '^vorlets-repo [0-9]+\.[0-9]+\.[0-9]+$' "$t/out" || fail "version: $(cat "$t/out")"
while IFS='|' read -r args message; do
  eval "repo $args"
  [[ $status -eq 2 ]] || fail "$args: status $status"
  expect_bytes "$t/err" "$message
"
done <<'CASES'
frob|vorlets-repo: unknown command "frob" (see vorlets-repo --help)
pack|vorlets-repo pack: missing DIR (see vorlets-repo pack --help)
pack a b|vorlets-repo pack: one DIR only (see vorlets-repo pack --help)
pack -x d|vorlets-repo pack: unknown option -x (see vorlets-repo pack --help)
pack d -o|vorlets-repo pack: --output needs a value (see vorlets-repo pack --help)
add i.db|vorlets-repo add: needs INDEX.db and at least one ARCHIVE (see vorlets-repo add --help)
add i.db a.tar.xz|vorlets-repo add: needs --mirror URL (see vorlets-repo add --help)
add --mirror m --name a --name b i.db a.tar.xz|vorlets-repo add: --name given twice (see vorlets-repo add --help)
remove i.db|vorlets-repo remove: needs INDEX.db and at least one REALNAME (see vorlets-repo remove --help)
check|vorlets-repo check: missing INDEX.db (see vorlets-repo check --help)
keygen|vorlets-repo keygen: missing NAME (see vorlets-repo keygen --help)
sign i.db|vorlets-repo sign: needs --key NAME.key (see vorlets-repo sign --help)
CASES
repo
expect_status 2
grep -q '^usage: vorlets-repo COMMAND' "$t/err" || fail "no usage text without a command"

# --- a multi-block package, packed by the test build whose blocks are of
# PACK_BLOCK_SIZE bytes (the shipped tool's 20 MiB would need tens of MB):
# some four blocks of numbers (seven bytes a line at most).
tree "$t/big" big-1.0 big 1
seq 1 $((PACK_BLOCK_SIZE * 4 / 7)) >"$t/big/share/numbers"
"$VORLETS_REPO_SMALL_BLOCKS" pack -o "$pool/big-1.0.tar.xz" "$t/big" >/dev/null
blocks=$(xz --robot -l "$pool/big-1.0.tar.xz" | awk -F'\t' '$1=="totals"{print $3}')
((blocks >= 2)) || fail "big package in $blocks block(s)"

# --- add: an index of three rows, served with the archives.
mkdir -p "$pool/mirror"
idx=$pool/mirror/index.db
repo add --mirror http://127.0.0.1:8351/ "$idx" "$pool/hello-1.0.tar.xz" "$pool/lib-1.0.tar.xz"
expect_status 0
expect_bytes "$t/out" ''
repo add --mirror http://127.0.0.1:8351 --name large "$idx" "$pool/big-1.0.tar.xz"
expect_status 0
[[ $(sqlite3 "$idx" "SELECT realname, name, version, description, quote(dependencies), mirrors, serial, hash = '$first', family FROM packages ORDER BY realname" | paste -sd';' -) == \
  "big-1.0|large|1.0|the big-1.0 package|NULL|http://127.0.0.1:8351/big-1.0.tar.xz|1|0|big;hello-1.0|hello|1.0|the hello-1.0 package|'lib-1.0'|http://127.0.0.1:8351/hello-1.0.tar.xz|7|1|hello;lib-1.0|lib|1.0|the lib-1.0 package|NULL|http://127.0.0.1:8351/lib-1.0.tar.xz|1|0|lib" ]] ||
  fail "index rows: $(sqlite3 "$idx" 'SELECT * FROM packages')"
repo check --pool "$pool" "$idx"
expect_status 0
expect_bytes "$t/out" ''

# --- sync and install from what the tool made.
start_mirror 8351
run sync http://127.0.0.1:8351/mirror/index.db
expect_status 0
expect_bytes "$t/out" $'Starting to sync with http://127.0.0.1:8351/mirror/index.db\nSucessifully sync!\n'
run install hello
expect_status 0
[[ $(installs_in "$t/out") == "lib-1.0 hello-1.0" ]] || fail "install: $(cat "$t/out")"
[[ $(/opt/vorlets/hello-1.0/bin/hello) == "hello from hello-1.0" ]] || fail "installed program"
run install big-1.0
expect_status 0
[[ $(installs_in "$t/out") == "big-1.0" ]] || fail "multi-block install: $(cat "$t/out")"
cmp -s /opt/vorlets/big-1.0/share/numbers "$t/big/share/numbers" || fail "multi-block payload differs"

# --- add replaces a row and keeps the others; remove drops rows.
before=$(sqlite3 "$idx" "SELECT * FROM packages WHERE realname <> 'hello-1.0' ORDER BY realname")
tree "$t/hello" hello-1.0 hello 8 lib-1.0
"$VORLETS_REPO" pack -o "$pool/hello-1.0.tar.xz" "$t/hello" >/dev/null
repo add --mirror http://127.0.0.1:8351 --mirror http://127.0.0.1:8352/b/ "$idx" "$pool/hello-1.0.tar.xz"
expect_status 0
[[ $(sqlite3 "$idx" "SELECT serial, mirrors FROM packages WHERE realname = 'hello-1.0'") == \
  "8|http://127.0.0.1:8351/hello-1.0.tar.xz http://127.0.0.1:8352/b/hello-1.0.tar.xz" ]] || fail "row not replaced"
[[ $(sqlite3 "$idx" "SELECT * FROM packages WHERE realname <> 'hello-1.0' ORDER BY realname") == "$before" ]] ||
  fail "other rows changed"
cp "$idx" "$t/kept.db"
repo remove "$idx" big-1.0 nope-1
expect_status 1
expect_bytes "$t/err" "vorlets-repo: \"nope-1\": not in $idx
"
cmp -s "$idx" "$t/kept.db" || fail "failed remove changed the index"
repo remove "$idx" big-1.0
expect_status 0
[[ $(sqlite3 "$idx" "SELECT realname FROM packages ORDER BY realname" | paste -sd' ' -) == "hello-1.0 lib-1.0" ]] ||
  fail "remove"
[[ $(ls "$pool/mirror") == index.db ]] || fail "left beside the index: $(ls "$pool/mirror")"

# --- check: the problems on standard output, status 1.
repo remove "$idx" lib-1.0
sqlite3 "$idx" "INSERT INTO packages VALUES ('x-1', 'x', '1', 'd', 'x-1', 'http://m/x-1.tar.xz', 8, 'ABC', 'hello')"
good=$(sqlite3 "$idx" "SELECT hash FROM packages WHERE realname = 'hello-1.0'")
printf 'junk' >>"$pool/hello-1.0.tar.xz"
repo check --pool "$pool" "$idx"
expect_status 1
expect_bytes "$t/out" "hello-1.0: archive $pool/hello-1.0.tar.xz has SHA-256 $(sha "$pool/hello-1.0.tar.xz"), the index says $good
x-1: hash \"ABC\" is not 64 lowercase hexadecimal characters
x-1: archive $pool/x-1.tar.xz: no such file or directory
hello-1.0: dependency lib-1.0 is not in the index
hello-1.0, x-1: family hello has serial 8 more than once
dependency cycle: x-1 -> x-1
"
expect_bytes "$t/err" ''
