# vorlets-query's maintenance answers on a machine that vorlets set up:
# upgradable, rdepends, orphans, verify, history and cache, as text and as
# JSON, with their exit statuses; and the history lines that vorlets writes.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"
. "$(dirname "$0")/lib_query.sh"
# expect_query <status> <expected stdout> <args...>
expect_query() {
  local want=$1 bytes=$2
  shift 2
  query "$@"
  [[ $status -eq $want ]] || fail "vorlets-query $*: status $status, expected $want ($(cat "$t/err"))"
  cmp -s "$t/out" <(printf '%s' "$bytes") || fail "vorlets-query $*: got [$(cat "$t/out")], expected [$bytes]"
}

make_pkg tool-1 1 tool 1
make_pkg greet-1 1 greet 1
make_pkg words-1 1 words 1
for s in 1 2 3; do make_pkg hello-$s $s hello $s greet-1 words-1; done
make_pkg app-1 1 app 1 hello-1
python3 "$SRC_DIR/tests/e2e/mkpkg.py" "$pool/bad-1.tar.xz" <<'EOF_JSON'
[{"name": "manifest.json", "data": "{\"name\":\"bad-1\",\"version\":\"1\",\"family\":\"bad\",\"serial\":1}"},
 {"name": "postinstall.sh", "mode": 493, "data": "#!/bin/sh\nexit 3\n"},
 {"name": "remove.sh", "mode": 493, "data": "#!/bin/sh\n"}]
EOF_JSON
make_index http://127.0.0.1:9/pool --
chmod 755 /opt/vorlets /opt/vorlets/vorlets
chmod 644 /opt/vorlets/vorlets/index.db

# Nothing installed, nothing logged, no cache yet.
expect_query 1 '' upgradable
expect_query 1 $'[]\n' --json upgradable
expect_query 1 '' orphans
expect_query 1 '' rdepends greet-1
expect_query 1 '' history
expect_query 1 $'[]\n' history --json
expect_query 1 '' cache
expect_query 0 '' verify

cache_all
run install tool-1
expect_status 0
history_is $'install\ttool-1\tinstalled'
[[ $(stat -c %a "$log") == 644 ]] || fail "log mode $(stat -c %a "$log")"
# A family with one build: nothing to upgrade.
expect_query 1 '' upgradable

# A package with a dependency that has two: the one asked for is installed,
# the others as dependencies.
run install app-1
expect_status 0
[[ $(installs_in "$t/out") == "greet-1 words-1 hello-1 app-1" ]] || fail "installed: $(installs_in "$t/out")"
history_is $'install\ttool-1\tinstalled' $'install\tgreet-1\tinstalled as a dependency' \
  $'install\twords-1\tinstalled as a dependency' $'install\thello-1\tinstalled as a dependency' \
  $'install\tapp-1\tinstalled'
chmod 644 /opt/vorlets/vorlets/installed.db

# upgradable: one, out of a family of three builds.
expect_query 0 $'hello-1\t1\thello-3\t3\n' upgradable
expect_query 0 $'hello-1\n' upgradable --realnames
expect_query 0 $'[\n  "hello-1"\n]\n' --json upgradable --realnames
expect_query 0 '[
  {
    "realname": "hello-1",
    "version": "1",
    "serial": 1,
    "new_realname": "hello-3",
    "new_version": "3",
    "new_serial": 3
  }
]
' upgradable --json
expect_query 2 '' orphans --realnames
expect_query 2 '' upgradable extra

# rdepends: direct and through the chain.
expect_query 0 $'hello-1\n' rdepends greet-1
expect_query 0 $'hello-1\napp-1\n' rdepends --recursive greet-1
expect_query 0 $'app-1\n' rdepends hello-1
expect_query 1 '' rdepends app-1
expect_query 1 $'[]\n' rdepends --json --recursive app-1
expect_query 1 '' rdepends no-such-1
query --json rdepends greet-1
expect_status 0
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert [r["realname"] for r in d] == ["hello-1"] and d[0]["dependencies"] == ["greet-1", "words-1"], d' "$t/out"
expect_query 2 '' rdepends
# Everything is asked for or needed.
expect_query 1 '' orphans

# A fresh install verifies clean, as text and as JSON.
expect_query 0 '' verify
expect_query 0 $'[]\n' verify --json
expect_query 0 '' verify hello-1
query verify no-such-1
expect_status 2
expect_bytes "$t/err" $'vorlets-query: no-such-1 is not installed\n'

# Removing app-1 leaves hello-1 (installed only for it) an orphan; its own
# dependencies are still needed by it.
run_in $'y\n' remove app-1
expect_status 0
expect_query 0 $'hello-1\n' orphans
# An upgrade keeps what the old build was installed as.
run upgrade hello-1
expect_status 0
expect_query 0 $'hello-3\n' orphans
expect_query 0 '' verify hello-3
expect_query 1 '' upgradable
# Removing the package with two dependencies leaves both orphans.
run_in $'y\n' remove hello-3
expect_status 0
expect_query 0 $'greet-1\nwords-1\n' orphans
query --json orphans
expect_status 0
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert [r["realname"] for r in d] == ["greet-1", "words-1"], d' "$t/out"

# A failure is logged with its reason; the output of the run is unchanged
# by the history (its bytes are those of any install).
run install bad-1
expect_status 1
expect_match "$t/err" "$(log_re 'exit status 3')$(log_re 'error exec postinstall script exit status 3')"
history_is $'install\ttool-1\tinstalled' $'install\tgreet-1\tinstalled as a dependency' \
  $'install\twords-1\tinstalled as a dependency' $'install\thello-1\tinstalled as a dependency' \
  $'install\tapp-1\tinstalled' $'remove\tapp-1\tremoved' $'upgrade\thello-3\tupgraded from hello-1' \
  $'remove\thello-3\tremoved' $'install\tbad-1\tfailed: error exec postinstall script exit status 3'

# history: the log as written, whole or from a date or a time on.
query history
expect_status 0
cmp -s "$t/out" "$log" || fail "history differs from the log"
expect_query 1 '' history --since 2999-01-01
expect_query 1 $'[]\n' history --since=2999-01-01T00:00:00+02:00 --json
query history --since 2000-01-01
expect_status 0
cmp -s "$t/out" "$log" || fail "history --since 2000-01-01 differs from the log"
last=$(tail -n 1 "$log" | cut -f1)
query history --since "$last"
expect_status 0
[[ $(tail -n 1 "$log") == "$(tail -n 1 "$t/out")" ]] || fail "history --since $last lacks the last line"
expect_query 1 '' history --since "${last%Z}+00:00" --since 2999-01-01
query history --since yesterday
expect_status 2
expect_bytes "$t/err" $'vorlets-query: invalid date yesterday (YYYY-MM-DD or an ISO 8601 time)\n'
for bad in 2026-02-29 2026-04-31 2026-13-01 2026-12-20T24:00; do
  expect_query 2 '' history --since "$bad"
done
expect_query 1 '' history --since 2028-02-29
expect_query 2 '' history --since
expect_query 2 '' installed --since 2000-01-01
query --json history --since 2000-01-01
expect_status 0
python3 - "$t/out" <<'PY' || fail "history --json"
import json, re, sys
d = json.load(open(sys.argv[1]))
assert len(d) == 9, d
assert list(d[8]) == ["time", "command", "realname", "result"], d[8]
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", d[8]["time"]), d[8]
assert (d[8]["command"], d[8]["realname"], d[8]["result"]) == ("install", "bad-1", "failed: error exec postinstall script exit status 3"), d[8]
assert (d[6]["command"], d[6]["result"]) == ("upgrade", "upgraded from hello-1"), d[6]
PY

# verify: a changed file, a changed mode, a missing file, a missing cached
# archive; the other packages still compare.
echo changed >/opt/vorlets/greet-1/bin/greet-1
chmod 755 /opt/vorlets/words-1/bin/words-1
rm /opt/vorlets/tool-1/bin/tool-1
expect_query 1 'missing /opt/vorlets/tool-1/bin/tool-1
changed /opt/vorlets/greet-1/bin/greet-1
mode /opt/vorlets/words-1/bin/words-1
' verify
expect_query 1 $'mode /opt/vorlets/words-1/bin/words-1\n' verify words-1
query verify --json words-1
expect_status 1
expect_bytes "$t/out" '[
  {
    "realname": "words-1",
    "path": "/opt/vorlets/words-1/bin/words-1",
    "problem": "mode",
    "expected_mode": "0644",
    "mode": "0755"
  }
]
'
rm /var/cache/vorlets/tool-1.tar.xz
expect_query 1 $'no cached archive /opt/vorlets/tool-1\n' verify tool-1
# A cached archive that isn't the index's is no archive to compare with.
cp "$pool/hello-2.tar.xz" /var/cache/vorlets/tool-1.tar.xz
expect_query 1 $'no cached archive /opt/vorlets/tool-1\n' verify tool-1
rm /var/cache/vorlets/tool-1.tar.xz
# The manifest as the installer rewrote it counts as intact (the fresh
# installs above); one changed since does not.
printf '{}' >/opt/vorlets/words-1/manifest.json
chmod 644 /opt/vorlets/words-1/bin/words-1
expect_query 1 $'changed /opt/vorlets/words-1/manifest.json\n' verify words-1

# cache: every file of the package cache with its size and status.
echo junk >/var/cache/vorlets/junk.bin
size() { stat -c %s "/var/cache/vorlets/$1"; }
expected=""
for f in app-1 bad-1 greet-1 hello-1 hello-2 hello-3; do
  case $f in
    greet-1) st=installed ;;
    *) st=indexed ;;
  esac
  expected+="/var/cache/vorlets/$f.tar.xz	$(size "$f.tar.xz")	$st
"
done
expected+="/var/cache/vorlets/junk.bin	$(size junk.bin)	unknown
"
for f in words-1; do
  expected+="/var/cache/vorlets/$f.tar.xz	$(size "$f.tar.xz")	installed
"
done
expect_query 0 "$expected" cache
query --json cache
expect_status 0
python3 - "$t/out" <<'PY' || fail "cache --json"
import json, sys
d = json.load(open(sys.argv[1]))
by = {e["path"].rsplit("/", 1)[1]: e for e in d}
assert list(by["greet-1.tar.xz"]) == ["path", "size", "status", "realname"], by
assert (by["greet-1.tar.xz"]["status"], by["greet-1.tar.xz"]["realname"]) == ("installed", "greet-1"), by
assert (by["hello-2.tar.xz"]["status"], by["hello-2.tar.xz"]["realname"]) == ("indexed", "hello-2"), by
assert (by["junk.bin"]["status"], by["junk.bin"]["realname"], by["junk.bin"]["size"]) == ("unknown", None, 5), by
PY

# A history that can't be written never fails a command nor shows.
rm -f "$log"
mkdir "$log"
run install tool-1
expect_status 0
expect_bytes "$t/err" ''
[[ -d $log ]] || fail "the log directory was replaced"

# verify follows no symbolic link inside an install directory (what a link
# leads to is not the package's file), and the archive's names never lead it
# out of the install directory; the install directory itself may be a link.
python3 "$SRC_DIR/tests/e2e/mkpkg.py" "$pool/links-1.tar.xz" <<'EOF_JSON'
[{"name": "manifest.json", "data": "{\"name\":\"links-1\",\"version\":\"1\",\"family\":\"links\",\"serial\":1}"},
 {"name": "postinstall.sh", "mode": 493, "data": "#!/bin/sh\n"},
 {"name": "remove.sh", "mode": 493, "data": "#!/bin/sh\n"},
 {"name": "lib/data", "data": "data\n"},
 {"name": "../outside", "data": "outside\n"},
 {"name": "/rooted", "data": "rooted\n"}]
EOF_JSON
make_index http://127.0.0.1:9/pool --
chmod 644 /opt/vorlets/vorlets/index.db
cache_all
run install links-1
expect_status 0
[[ -f /opt/vorlets/links-1/rooted && ! -e /opt/vorlets/outside ]] || fail "links-1 unpacked elsewhere"
echo other >/opt/vorlets/outside
expect_query 0 '' verify links-1
mkdir -p /tmp/elsewhere
mv /opt/vorlets/links-1/lib /tmp/elsewhere/lib
ln -s /tmp/elsewhere/lib /opt/vorlets/links-1/lib
expect_query 1 $'changed /opt/vorlets/links-1/lib/data\n' verify links-1
rm /opt/vorlets/links-1/lib
mv /tmp/elsewhere/lib /opt/vorlets/links-1/lib
mv /opt/vorlets/links-1/lib/data /tmp/elsewhere/data
ln -s /tmp/elsewhere/data /opt/vorlets/links-1/lib/data
expect_query 1 $'changed /opt/vorlets/links-1/lib/data\n' verify links-1
rm /opt/vorlets/links-1/lib/data
mv /tmp/elsewhere/data /opt/vorlets/links-1/lib/data
expect_query 0 '' verify links-1
mv /opt/vorlets/links-1 /tmp/elsewhere/links-1
ln -s /tmp/elsewhere/links-1 /opt/vorlets/links-1
expect_query 0 '' verify links-1

# A sparse entry: its holes must hold zero bytes, as the installer left them.
tree=/tmp/sparse-tree
mkdir -p "$tree"
printf '{"name":"sparse-1","version":"1","family":"sparse","serial":1}' >"$tree/manifest.json"
printf '#!/bin/sh\n' >"$tree/postinstall.sh"
printf '#!/bin/sh\n' >"$tree/remove.sh"
chmod 755 "$tree/postinstall.sh" "$tree/remove.sh"
printf head | dd of="$tree/big" bs=1 seek=0 conv=notrunc status=none
printf middle | dd of="$tree/big" bs=1 seek=1048576 conv=notrunc status=none
truncate -s 2M "$tree/big"
tar -C "$tree" --sparse --format=posix -cf - manifest.json postinstall.sh remove.sh big |
  xz >"$pool/sparse-1.tar.xz"
tar -tvf "$pool/sparse-1.tar.xz" >/dev/null || fail "sparse archive"
make_index http://127.0.0.1:9/pool --
chmod 644 /opt/vorlets/vorlets/index.db
cache_all
run install sparse-1
expect_status 0
cmp -s "$tree/big" /opt/vorlets/sparse-1/big || fail "sparse-1 unpacked other bytes"
expect_query 0 '' verify sparse-1
for at in 4096 1900000; do
  printf X | dd of=/opt/vorlets/sparse-1/big bs=1 seek=$at conv=notrunc status=none
  expect_query 1 $'changed /opt/vorlets/sparse-1/big\n' verify sparse-1
  cp "$tree/big" /opt/vorlets/sparse-1/big
  expect_query 0 '' verify sparse-1
done

# A dependency names the build installed then; after that build was
# upgraded, its successor is what the dependent needs: not an orphan, and
# listed by rdepends.
rmdir "$log"
make_pkg base-1 1 base 1
make_pkg base-2 2 base 2
make_pkg user-1 1 user 1 base-1
make_index http://127.0.0.1:9/pool --
chmod 644 /opt/vorlets/vorlets/index.db
cache_all
run install user-1
expect_status 0
run upgrade base-1
expect_status 0
history_is $'install\tbase-1\tinstalled as a dependency' $'install\tuser-1\tinstalled' \
  $'upgrade\tbase-2\tupgraded from base-1'
expect_query 1 '' orphans
expect_query 0 $'user-1\n' rdepends base-2
expect_query 0 $'user-1\n' rdepends --recursive base-2
run_in $'y\n' remove user-1
expect_status 0
expect_query 0 $'base-2\n' orphans
expect_query 1 '' rdepends base-2
