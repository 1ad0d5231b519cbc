# Freshness of a signed index: vorlets-repo stamps every change with a
# generation (and, with sign --valid-for, an expiry); sync with a trusted key
# refuses an older index, the same generation with other bytes, an expired
# index and one without the stamp, keeping the previous index byte for
# byte. check --key reports what such a client would refuse.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"
: "${VORLETS_REPO:?path of vorlets-repo}"
keys=/opt/vorlets/vorlets/keys
idx=/opt/vorlets/vorlets/index.db
mirror=$pool/mirror/index.db
iso() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%SZ; }
stamp() { sqlite3 "$1" "SELECT generated, quote(valid_until) FROM repository"; }
generated() { sqlite3 "$1" "SELECT generated FROM repository"; }
repo() {
  status=0
  "$VORLETS_REPO" "$@" >"$t/out" 2>"$t/err" </dev/null || status=$?
}

make_pkg hello-1.0 1.0 hello 1
make_pkg hello-2.0 2.0 hello 2
mkdir -p "$pool/mirror"
cd "$t"
"$VORLETS_REPO" keygen repo

# --- add and remove stamp the index: one row, the time of the change, each
# generation above the one before even within a second, no expiry.
before=$(date +%s)
"$VORLETS_REPO" add --mirror http://127.0.0.1:8371 "$mirror" "$pool/hello-1.0.tar.xz"
after=$(date +%s)
[[ $(sqlite3 "$mirror" "SELECT count(*) FROM repository") == 1 ]] || fail "repository rows"
[[ $(stamp "$mirror") == *"|NULL" ]] || fail "valid_until of a new index: $(stamp "$mirror")"
g=$(generated "$mirror")
((g >= before && g <= after)) || fail "generated $g not within $before..$after"
prev=$g
for step in add add remove add; do
  if [[ $step == add ]]; then
    "$VORLETS_REPO" add --mirror http://127.0.0.1:8371 "$mirror" "$pool/hello-1.0.tar.xz"
  else
    "$VORLETS_REPO" add --mirror http://127.0.0.1:8371 "$mirror" "$pool/hello-2.0.tar.xz"
    prev=$(generated "$mirror")
    "$VORLETS_REPO" remove "$mirror" hello-2.0
  fi
  g=$(generated "$mirror")
  ((g > prev)) || fail "$step: generated $g not above $prev"
  prev=$g
done
# The client's reading of the packages table is unchanged.
[[ $(sqlite3 "$mirror" "SELECT realname FROM packages") == hello-1.0 ]] || fail "rows"

# --- sign --valid-for: an expiry DURATION from now and a new generation;
# sign without it keeps both (and the index's bytes).
g=$(generated "$mirror")
before=$(date +%s)
repo sign --key repo.key --valid-for 7d "$mirror"
after=$(date +%s)
expect_status 0
v=$(sqlite3 "$mirror" "SELECT valid_until FROM repository")
((v >= before + 604800 && v <= after + 604800)) || fail "valid_until $v for 7d"
(($(generated "$mirror") > g)) || fail "--valid-for kept the generation"
openssl pkeyutl -verify -pubin -inkey repo.pub -rawin -in "$mirror" -sigfile "$mirror.sig" >/dev/null ||
  fail "signature of the stamped index"
cp "$mirror" "$t/signed.db"
repo sign --key repo.key "$mirror"
expect_status 0
cmp -s "$mirror" "$t/signed.db" || fail "sign without --valid-for changed the index"
before=$(date +%s)
repo sign --key repo.key --valid-for 12h "$mirror"
after=$(date +%s)
v=$(sqlite3 "$mirror" "SELECT valid_until FROM repository")
((v >= before + 43200 && v <= after + 43200)) || fail "valid_until $v for 12h"
while IFS='|' read -r value; do
  repo sign --key repo.key --valid-for "$value" "$mirror"
  expect_status 2
  expect_bytes "$t/err" "vorlets-repo sign: --valid-for takes a duration such as 7d or 12h, not \"$value\" (see vorlets-repo sign --help)
"
done <<'CASES'
7
7x
0d
-1d
d
1.5h
CASES
# The add after it keeps the expiry.
v=$(sqlite3 "$mirror" "SELECT valid_until FROM repository")
"$VORLETS_REPO" add --mirror http://127.0.0.1:8371 "$mirror" "$pool/hello-2.0.tar.xz"
[[ $(sqlite3 "$mirror" "SELECT valid_until FROM repository") == "$v" ]] || fail "add dropped the expiry"

# --- check --key: what a client trusting the key would refuse.
"$VORLETS_REPO" sign --key repo.key --valid-for 7d "$mirror"
"$VORLETS_REPO" keygen other
check_case() {  # check_case <what> <expected status> <expected output>
  repo check --key repo.pub "$mirror"
  [[ $status -eq $2 ]] || fail "check --key, $1: status $status ($(cat "$t/err"))"
  expect_bytes "$t/out" "$3"
  expect_bytes "$t/err" ''
}
check_case "fresh" 0 ''
"$VORLETS_REPO" add --mirror http://127.0.0.1:8371 "$mirror" "$pool/hello-1.0.tar.xz"
check_case "stale" 1 "$mirror.sig: does not verify $mirror under repo.pub (stale, or made with another key)
"
"$VORLETS_REPO" sign --key other.key "$mirror"
check_case "another key" 1 "$mirror.sig: does not verify $mirror under repo.pub (stale, or made with another key)
"
rm "$mirror.sig"
check_case "missing" 1 "$mirror.sig: missing: the index is not signed
"
"$VORLETS_REPO" sign --key repo.key --valid-for 23h "$mirror"
v=$(sqlite3 "$mirror" "SELECT valid_until FROM repository")
check_case "within a day" 1 "$mirror: expires at $(iso "$v"), within a day
"
sqlite3 "$mirror" "UPDATE repository SET valid_until = 1000000000"
"$VORLETS_REPO" sign --key repo.key "$mirror"
check_case "expired" 1 "$mirror: expired at 2001-09-09T01:46:40Z
"
"$VORLETS_REPO" sign --key repo.key --valid-for 2d "$mirror"
check_case "two days" 0 ''
repo check --key "$t/nothing.pub" "$mirror"
expect_status 1
expect_bytes "$t/err" "vorlets-repo: open $t/nothing.pub: no such file or directory
"

# --- sync with a trusted key.
start_mirror 8371
url=http://127.0.0.1:8371/mirror/index.db
mkdir -p "$keys"
cp repo.pub "$keys/"
# publish <db>: puts <db> on the mirror, signed.
publish() {
  cp "$1" "$mirror"
  "$VORLETS_REPO" sign --key repo.key "$mirror"
}
accepted() {  # accepted <what>
  run sync "$url"
  expect_status 0
  expect_bytes "$t/out" "Starting to sync with $url
Sucessifully sync!
"
  cmp -s "$idx" "$mirror" || fail "$1: index not synced"
}
refused() {  # refused <what> <reason after "index freshness: ">
  cp "$idx" "$t/current.db"
  run sync "$url"
  expect_status 1
  expect_bytes "$t/out" "Starting to sync with $url
failed to sync with $url : index freshness: $2 "
  cmp -s "$idx" "$t/current.db" || fail "$1: previous index changed"
  [[ $(ls -A /opt/vorlets/vorlets | paste -sd' ' -) == "index.db keys" ]] || fail "$1: left $(ls -A /opt/vorlets/vorlets)"
}

# An index without the stamp (made before it existed) is refused, on a
# first sync too; one that an earlier version took without it gives way to
# the first one with it.
cp "$mirror" "$t/stamped.db"
sqlite3 "$mirror" "DROP TABLE repository"
cp "$mirror" "$t/unstamped.db"
publish "$t/unstamped.db"
run sync "$url"
expect_bytes "$t/out" "Starting to sync with $url
failed to sync with $url : index freshness: the downloaded index records no generation (no repository table) "
[[ ! -e $idx ]] || fail "an index without the stamp taken on a first sync"
cp "$t/unstamped.db" "$idx"
"$VORLETS_REPO" add --mirror http://127.0.0.1:8371 "$t/stamped.db" "$pool/hello-1.0.tar.xz"
"$VORLETS_REPO" sign --key repo.key --valid-for 7d "$t/stamped.db"
cp "$t/stamped.db" "$t/old.db"
publish "$t/stamped.db"
accepted "first index with the stamp"
old_g=$(generated "$t/old.db")

# A newer index; then the older one again (a rollback), the same generation
# with other bytes, an expired one, one without the stamp.
"$VORLETS_REPO" add --mirror http://127.0.0.1:8371 "$t/stamped.db" "$pool/hello-2.0.tar.xz"
publish "$t/stamped.db"
accepted "newer"
new_g=$(generated "$idx")
accepted "the same bytes again"

publish "$t/old.db"
refused "rollback" "the downloaded index was generated at $(iso "$old_g"), before the current one (generated at $(iso "$new_g")): a rollback"

cp "$idx" "$t/same-gen.db"
sqlite3 "$t/same-gen.db" "UPDATE packages SET description = 'other bytes'"
publish "$t/same-gen.db"
refused "equal generation" "the downloaded index has the generation of the current one ($(iso "$new_g")) but other bytes"

cp "$idx" "$t/expired.db"
sqlite3 "$t/expired.db" "UPDATE repository SET generated = generated + 100, valid_until = 1000000000"
publish "$t/expired.db"
refused "expired" "the downloaded index expired at 2001-09-09T01:46:40Z"

cp "$idx" "$t/nostamp.db"
sqlite3 "$t/nostamp.db" "DROP TABLE repository; UPDATE packages SET description = 'x'"
publish "$t/nostamp.db"
refused "missing table" "the downloaded index records no generation (no repository table), the current one was generated at $(iso "$new_g")"

cp "$idx" "$t/broken.db"
sqlite3 "$t/broken.db" "UPDATE repository SET generated = 'soon'"
publish "$t/broken.db"
refused "unreadable stamp" "the downloaded index records no generation (the repository table holds no readable generation), the current one was generated at $(iso "$new_g")"

# An expired index is refused on a first sync too.
rm "$idx"
publish "$t/expired.db"
run sync "$url"
expect_bytes "$t/out" "Starting to sync with $url
failed to sync with $url : index freshness: the downloaded index expired at 2001-09-09T01:46:40Z "
[[ ! -e $idx ]] || fail "expired index taken on a first sync"

# A valid newer index after all the refusals.
publish "$t/stamped.db"
accepted "back to the newest"
"$VORLETS_REPO" add --mirror http://127.0.0.1:8371 "$t/stamped.db" "$pool/hello-1.0.tar.xz"
publish "$t/stamped.db"
accepted "valid newer"

# Without keys nothing is checked: the older index is taken.
rm -rf "$keys"
publish "$t/old.db"
accepted "rollback without keys"
