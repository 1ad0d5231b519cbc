# The state directory's name is no package name: a package called
# `vorlets` would have its install directory on /opt/vorlets/vorlets itself.
# install, upgrade and remove leave the state directory byte for byte
# (remove drops only a row left by such a package), and vorlets-repo pack,
# add and check refuse the name.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"
state=/opt/vorlets/vorlets
mkpkg() { python3 "$SRC_DIR/tests/e2e/mkpkg.py" "$@"; }
sha() { sha256sum "$1" | cut -d' ' -f1; }
# The hostile package: its manifest says `vorlets`; its scripts leave marks
# (a removal script that would wipe what lies beside it).
hostile() {  # hostile <out archive> [family] [serial]
  mkpkg "$1" <<EOF_JSON
[{"name": "manifest.json", "data": "{\"name\":\"vorlets\",\"version\":\"1\",\"family\":\"${2:-vorlets}\",\"serial\":${3:-1}}"},
 {"name": "postinstall.sh", "mode": 493, "data": "#!/bin/sh\necho ran >/tmp/hostile-postinstall\n"},
 {"name": "remove.sh", "mode": 493, "data": "#!/bin/sh\necho ran >/tmp/hostile-remove\nrm -rf /opt/vorlets/vorlets/*\n"},
 {"name": "index.db", "data": "not an index"}]
EOF_JSON
}
# Every path below the state directory with its type, mode, size and, for a
# file, its SHA-256; then the package root's entries and the cache's.
snapshot() {
  (cd "$state" && find . -printf '%p %y %m %s\n' | sort &&
    find . -type f -print0 | sort -z | xargs -0 sha256sum)
  ls -A /opt/vorlets
  ls -A /var/cache/vorlets
}
unchanged() {  # unchanged <what>
  snapshot >"$t/after"
  cmp -s "$t/before" "$t/after" || fail "$1: changed: $(diff "$t/before" "$t/after")"
  [[ ! -e /tmp/hostile-postinstall && ! -e /tmp/hostile-remove ]] || fail "$1: a hostile script ran"
}

# --- The fixtures: an index with good packages and with rows for the
# hostile archive (added under a decoy name, then renamed, since the
# repository tool refuses the name itself); one installed package; keys.
make_pkg keep-1 1.0 keep 1
make_pkg app-1 1.0 app 1
make_pkg app-2 2.0 app 2
make_pkg top-1 1.0 top 1 vorlets
make_pkg decoy-1 1.0 decoy 1
make_pkg evil-1 1.0 evil 1
make_pkg vfam-2 2.0 vfam 2
make_index http://127.0.0.1:9
sql_index "UPDATE packages SET realname = 'vorlets', name = 'vorlets', mirrors = 'http://127.0.0.1:9/vorlets.tar.xz' WHERE realname = 'decoy-1'"
rm "$pool/decoy-1.tar.xz"
hostile "$pool/vorlets.tar.xz"
hostile "$pool/evil-1.tar.xz" evil 1
hostile "$pool/app-2.tar.xz" app 2
for f in vorlets evil-1 app-2; do
  sql_index "UPDATE packages SET hash = '$(sha "$pool/$f.tar.xz")' WHERE realname = '$f'"
done
cache_all
run install keep-1
run install app-1
[[ $(installed_names | paste -sd' ' -) == "keep-1 app-1" ]] || fail "fixture installs: $(cat "$t/out" "$t/err")"
cd "$t"
"$VORLETS_REPO" keygen repo
mkdir -p "$state/keys"
cp repo.pub "$state/keys/"
snapshot >"$t/before"

# --- install and upgrade: refused, nothing created, no script run.
refused() {  # refused <what> <stdout> <log message> <vorlets args...>
  local what=$1 out=$2 msg=$3
  shift 3
  run "$@"
  expect_bytes "$t/out" "$out"
  expect_log "$t/err" "$msg"
  unchanged "$what"
}
reserved='reserved package name "vorlets": it names the state directory'
# An index row named vorlets: refused before its archive is looked for.
refused "install of the row vorlets" "" "$reserved" install vorlets
# A row whose archive's manifest says vorlets: the installer refuses it.
refused "install of an archive named vorlets" $'Checking if the package exists\n' "$reserved" install evil-1
# A dependency named vorlets: the run ends there.
refused "a dependency named vorlets" "" "$reserved" install top-1
# An upgrade to a build whose manifest says vorlets: the old install stays.
cp -a /opt/vorlets/app-1 "$t/app-1.before"
refused "an upgrade to the name vorlets" $'founded upgrade\nChecking if the package exists\n' "$reserved" upgrade app-1
diff -r /opt/vorlets/app-1 "$t/app-1.before" >/dev/null || fail "upgrade changed app-1"

# --- A registry row named vorlets, as a run of an earlier version left it
# (the package's scripts in the state directory): an upgrade never unpacks
# over it; remove, answered y, drops the row and nothing else.
sqlite3 "$state/installed.db" "INSERT INTO packages (realname, version, family, serial) VALUES ('vorlets', '1', 'vfam', 1)"
printf '#!/bin/sh\necho ran >/tmp/hostile-remove\nrm -rf /opt/vorlets/vorlets/*\n' >"$state/remove.sh"
chmod 755 "$state/remove.sh"
snapshot >"$t/before"
refused "an upgrade of the row vorlets" $'founded upgrade\nChecking if the package exists\n' "$reserved" upgrade vorlets
[[ ! -e /opt/vorlets/vfam-2 ]] || fail "upgrade of vorlets made vfam-2"
sqlite3 "$state/installed.db" .dump >"$t/registry.before"
run_in $'y\n' remove vorlets
expect_bytes "$t/out" "Sure you will remove vorlets ? y/n $reserved: removed vorlets from the registry only
"
expect_bytes "$t/err" ''
[[ $(installed_names | paste -sd' ' -) == "keep-1 app-1" ]] || fail "rows after remove: $(installed_names)"
# Byte for byte but the registry, which lost that one row.
grep -v 'installed.db' "$t/before" >"$t/before.other"
snapshot | grep -v 'installed.db' >"$t/after.other"
cmp -s "$t/before.other" "$t/after.other" || fail "remove vorlets changed the state: $(diff "$t/before.other" "$t/after.other")"
[[ ! -e /tmp/hostile-remove ]] || fail "remove vorlets ran the script"
sqlite3 "$state/installed.db" .dump >"$t/registry.after"
changes=$(diff "$t/registry.before" "$t/registry.after" | grep '^[<>]' || true)
[[ $changes == "< INSERT INTO packages VALUES('vorlets','1',NULL,NULL,'vfam',1);" ]] ||
  fail "registry: $changes"
# An install directory that is the state directory under another name (a
# link put in its place) is never removed, nor its script run.
rm -rf /opt/vorlets/app-1
ln -s vorlets /opt/vorlets/app-1
snapshot >"$t/before"
run_in $'y\n' remove app-1
expect_bytes "$t/out" 'Sure you will remove app-1 ? y/n '
expect_log "$t/err" "/opt/vorlets/app-1 is the state directory: nothing removed"
unchanged "remove of a link to the state directory"
[[ -L /opt/vorlets/app-1 && -n $(installed_names | grep -x app-1) ]] || fail "app-1 removed"
rm /opt/vorlets/app-1
# The other packages are still removable as ever.
run_in $'y\n' remove keep-1
expect_bytes "$t/out" $'Sure you will remove keep-1 ? y/n remove keep-1\nSucessifully removed\n'
[[ -d $state/keys && -e $state/index.db ]] || fail "state after removing keep-1"

# --- vorlets-repo: pack, add and check refuse the name.
repo() {
  status=0
  "$VORLETS_REPO" "$@" >"$t/out" 2>"$t/err" </dev/null || status=$?
}
mkdir -p "$t/tree/bin"
printf '{"name":"vorlets","version":"1","family":"v","serial":1}' >"$t/tree/manifest.json"
printf '#!/bin/sh\n' >"$t/tree/postinstall.sh"
printf '#!/bin/sh\n' >"$t/tree/remove.sh"
chmod 755 "$t/tree/postinstall.sh" "$t/tree/remove.sh"
repo pack -o "$t/packed.tar.xz" "$t/tree"
[[ $status -eq 1 ]] || fail "pack: status $status"
expect_bytes "$t/out" ''
expect_bytes "$t/err" "vorlets-repo: $t/tree/manifest.json: $reserved
"
[[ ! -e $t/packed.tar.xz ]] || fail "pack wrote the archive"
# A name longer than a directory entry holds is refused alike.
long=$(printf 'a%.0s' {1..256})
printf '{"name":"%s","version":"1","family":"v","serial":1}' "$long" >"$t/tree/manifest.json"
repo pack -o "$t/packed.tar.xz" "$t/tree"
[[ $status -eq 1 ]] || fail "pack of a long name: status $status"
expect_bytes "$t/err" "vorlets-repo: $t/tree/manifest.json: invalid package name \"$long\"
"

mkdir -p "$t/mirror"
repo add --mirror http://m "$t/mirror/new.db" "$pool/vorlets.tar.xz"
[[ $status -eq 1 ]] || fail "add to a new index: status $status"
expect_bytes "$t/err" "vorlets-repo: $pool/vorlets.tar.xz: $reserved
"
[[ ! -e $t/mirror/new.db ]] || fail "add wrote a new index"
make_pkg ok-1 1.0 ok 1
"$VORLETS_REPO" add --mirror http://m "$t/mirror/index.db" "$pool/ok-1.tar.xz"
cp "$t/mirror/index.db" "$t/kept.db"
repo add --mirror http://m "$t/mirror/index.db" "$pool/ok-1.tar.xz" "$pool/evil-1.tar.xz"
[[ $status -eq 1 ]] || fail "add: status $status"
expect_bytes "$t/out" ''
expect_bytes "$t/err" "vorlets-repo: $pool/evil-1.tar.xz: $reserved
"
cmp -s "$t/mirror/index.db" "$t/kept.db" || fail "a refused add changed the index"

# check: a row named vorlets, and with --pool a row whose archive says so.
repo check "$state/index.db"
[[ $status -eq 1 ]] || fail "check: status $status"
expect_bytes "$t/out" "vorlets: $reserved
"
repo check --pool "$pool" "$state/index.db"
[[ $status -eq 1 ]] || fail "check --pool: status $status"
expect_bytes "$t/out" "app-2: archive $pool/app-2.tar.xz: $reserved
evil-1: archive $pool/evil-1.tar.xz: $reserved
vorlets: $reserved
vorlets: archive $pool/vorlets.tar.xz: $reserved
"
