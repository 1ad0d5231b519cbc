# Freshness fails closed: with a trusted key, a signed index whose
# repository table can't be read (two rows, valid_until as text or real, a
# column missing, no row) is refused, on a first sync as after a good index,
# and so is one generated more than a day ahead of the clock; check --key
# reports each. An index from the future that an earlier version took
# freezes every later one out: the refusal says so, and removing index.db
# before the next sync recovers.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"
keys=/opt/vorlets/vorlets/keys
idx=/opt/vorlets/vorlets/index.db
mirror=$pool/mirror/index.db
iso() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%SZ; }
repo() {
  status=0
  "$VORLETS_REPO" "$@" >"$t/out" 2>"$t/err" </dev/null || status=$?
}

make_pkg hello-1.0 1.0 hello 1
mkdir -p "$pool/mirror" "$keys"
cd "$t"
"$VORLETS_REPO" keygen repo
cp repo.pub "$keys/"
"$VORLETS_REPO" add --mirror http://127.0.0.1:8373 "$t/good.db" "$pool/hello-1.0.tar.xz"
good_g=$(sqlite3 "$t/good.db" "SELECT generated FROM repository")
start_mirror 8373
url=http://127.0.0.1:8373/mirror/index.db
# publish <db>: puts <db> on the mirror, signed.
publish() {
  cp "$1" "$mirror"
  "$VORLETS_REPO" sign --key repo.key "$mirror"
}
refused() {  # refused <what> <reason after "index freshness: ">
  local before=absent
  [[ -e $idx ]] && before=$(sha256sum <"$idx")
  run sync "$url"
  expect_bytes "$t/out" "Starting to sync with $url
failed to sync with $url : index freshness: $2 "
  local after=absent
  [[ -e $idx ]] && after=$(sha256sum <"$idx")
  [[ $after == "$before" ]] || fail "$1: the index changed"
  [[ $(ls -A /opt/vorlets/vorlets | paste -sd' ' -) == "$3" ]] || fail "$1: left $(ls -A /opt/vorlets/vorlets)"
}

unreadable="the repository table holds no readable generation"
no_column="the repository table can't be read: SQL logic error: no such column: valid_until (1)"
while IFS='|' read -r what sql reason; do
  cp "$t/good.db" "$t/bad.db"
  sqlite3 "$t/bad.db" "$sql"
  publish "$t/bad.db"
  eval "reason=\"$reason\""
  # check --key says what the client refuses.
  repo check --key repo.pub "$mirror"
  [[ $status -eq 1 ]] || fail "check --key, $what: status $status"
  expect_bytes "$t/out" "$mirror: records no generation ($reason)
"
  expect_bytes "$t/err" ''
  # A first sync, and a sync after a good index.
  rm -f "$idx"
  refused "$what, first sync" "the downloaded index records no generation ($reason)" keys
  cp "$t/good.db" "$idx"
  refused "$what" "the downloaded index records no generation ($reason), the current one was generated at $(iso "$good_g")" "index.db keys"
done <<'CASES'
two rows|INSERT INTO repository SELECT generated + 1, valid_until FROM repository|$unreadable
valid_until as text|UPDATE repository SET valid_until = 'never'|$unreadable
valid_until as real|UPDATE repository SET valid_until = 4102444800.5|$unreadable
a column missing|DROP TABLE repository; CREATE TABLE repository (generated INTEGER NOT NULL); INSERT INTO repository VALUES (strftime('%s', 'now'))|$no_column
no row|DELETE FROM repository|$unreadable
CASES

# Generated in the year 2100: check --key reports it, sync refuses it.
cp "$t/good.db" "$t/future.db"
sqlite3 "$t/future.db" "UPDATE repository SET generated = 4102444800"
publish "$t/future.db"
repo check --key repo.pub "$mirror"
[[ $status -eq 1 ]] || fail "check --key, future: status $status"
expect_bytes "$t/out" "$mirror: generated at 2100-01-01T00:00:00Z, more than a day ahead of this machine's clock
"
rm -f "$idx"
refused "future, first sync" "the downloaded index was generated at 2100-01-01T00:00:00Z, more than a day ahead of this machine's clock" keys
cp "$t/good.db" "$idx"
refused "future" "the downloaded index was generated at 2100-01-01T00:00:00Z, more than a day ahead of this machine's clock" "index.db keys"
# Within a day of the clock is clock skew, and accepted.
cp "$t/good.db" "$t/soon.db"
sqlite3 "$t/soon.db" "UPDATE repository SET generated = strftime('%s', 'now') + 23 * 3600"
publish "$t/soon.db"
repo check --key repo.pub "$mirror"
expect_status 0
expect_bytes "$t/out" ''
run sync "$url"
expect_bytes "$t/out" "Starting to sync with $url
Sucessifully sync!
"
cmp -s "$idx" "$mirror" || fail "index generated within a day not synced"

# A frozen index: the one from the future in place, as an earlier version
# took it. Every later index is a rollback, and the refusal says what to do;
# done, the next sync takes the publisher's index.
cp "$t/future.db" "$idx"
publish "$t/good.db"
refused "frozen" "the downloaded index was generated at $(iso "$good_g"), before the current one (generated at 2100-01-01T00:00:00Z): a rollback; the current index claims a time more than a day ahead of this machine's clock: if the clock is right, remove $idx and sync again" "index.db keys"
rm "$idx"
run sync "$url"
expect_bytes "$t/out" "Starting to sync with $url
Sucessifully sync!
"
cmp -s "$idx" "$mirror" || fail "recovery: index not synced"
