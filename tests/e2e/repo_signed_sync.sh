# Signed indexes end to end: vorlets-repo packs, indexes and signs, a mirror
# on loopback serves the result, and sync takes the index only with a
# signature by a trusted key. Without keys sync checks nothing.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"
: "${VORLETS_REPO:?path of vorlets-repo}"
keys=/opt/vorlets/vorlets/keys
idx=/opt/vorlets/vorlets/index.db

src=$t/src/hello
mkdir -p "$src/bin"
printf '{"name":"hello-1.0","version":"1.0","description":"says hello","family":"hello","serial":3}' >"$src/manifest.json"
printf '#!/bin/sh\necho "postinstall hello-1.0"\n' >"$src/postinstall.sh"
printf '#!/bin/sh\nexit 0\n' >"$src/remove.sh"
printf '#!/bin/sh\necho hello\n' >"$src/bin/hello"
chmod 755 "$src/postinstall.sh" "$src/remove.sh" "$src/bin/hello"
"$VORLETS_REPO" pack -o "$pool/hello-1.0.tar.xz" "$src" >/dev/null
mkdir -p "$pool/mirror"
"$VORLETS_REPO" add --mirror http://127.0.0.1:8361 "$pool/mirror/index.db" "$pool/hello-1.0.tar.xz"
cd "$t"
"$VORLETS_REPO" keygen repo
"$VORLETS_REPO" keygen other
[[ $(stat -c %a repo.key) == 600 ]] || fail "private key mode $(stat -c %a repo.key)"
grep -q -- '-----BEGIN PRIVATE KEY-----' repo.key || fail "private key not PKCS#8 PEM"
grep -q -- '-----BEGIN PUBLIC KEY-----' repo.pub || fail "public key not PEM"
openssl pkey -in repo.key -noout -text 2>/dev/null | grep -q '^ED25519 Private-Key' || fail "not an Ed25519 key"
status=0
"$VORLETS_REPO" keygen repo 2>"$t/err" || status=$?
expect_status 1
expect_bytes "$t/err" $'vorlets-repo: repo.key: file exists\n'

"$VORLETS_REPO" sign --key repo.key "$pool/mirror/index.db"
[[ $(stat -c %s "$pool/mirror/index.db.sig") == 64 ]] || fail "signature not 64 bytes"
openssl pkeyutl -verify -pubin -inkey repo.pub -rawin -in "$pool/mirror/index.db" \
  -sigfile "$pool/mirror/index.db.sig" >"$t/openssl" 2>&1 || fail "openssl: $(cat "$t/openssl")"
if openssl pkeyutl -verify -pubin -inkey other.pub -rawin -in "$pool/mirror/index.db" \
  -sigfile "$pool/mirror/index.db.sig" >/dev/null 2>&1; then
  fail "openssl accepts another pair's key"
fi
status=0
"$VORLETS_REPO" sign --key repo.pub "$pool/mirror/index.db" 2>"$t/err" || status=$?
expect_status 1
expect_bytes "$t/err" $'vorlets-repo: repo.pub: not an Ed25519 private key in PEM form\n'

start_mirror 8361
url=http://127.0.0.1:8361/mirror/index.db
ok_out="Starting to sync with $url
Sucessifully sync!
"

# Trusted key: sync, then install from the verified index.
mkdir -p "$keys"
cp repo.pub "$keys/"
run sync "$url"
expect_status 0
expect_bytes "$t/out" "$ok_out"
cmp -s "$idx" "$pool/mirror/index.db" || fail "signed index not synced"
[[ $(ls -A /opt/vorlets/vorlets | paste -sd' ' -) == "index.db keys" ]] || fail "state: $(ls -A /opt/vorlets/vorlets)"
run install hello-1.0
expect_status 0
[[ $(installs_in "$t/out") == hello-1.0 ]] || fail "install: $(cat "$t/out")"

# Refusals: the old index stays byte for byte and nothing is left over.
cp "$idx" "$t/old.db"
refused() {  # refused <what> <reason after "index signature: ">
  run sync "$url"
  expect_status 1
  expect_bytes "$t/out" "Starting to sync with $url
failed to sync with $url : index signature: $2 "
  cmp -s "$idx" "$t/old.db" || fail "$1: previous index changed"
  [[ $(ls -A /opt/vorlets/vorlets | paste -sd' ' -) == "index.db installed.db keys" ]] || fail "$1: left $(ls -A /opt/vorlets/vorlets)"
}
# A new index on the mirror, so that a refused sync would change something.
"$VORLETS_REPO" add --mirror http://127.0.0.1:8361/again "$pool/mirror/index.db" "$pool/hello-1.0.tar.xz"
good_sig=$t/good.sig
"$VORLETS_REPO" sign --key repo.key "$pool/mirror/index.db"
cp "$pool/mirror/index.db.sig" "$good_sig"
not_valid="not a valid signature of the index by a trusted key ($keys)"

head -c 64 /dev/urandom >"$pool/mirror/index.db.sig"
refused "wrong signature" "$not_valid"
cp "$pool/mirror/index.db" "$t/new.db"
printf 'x' >>"$pool/mirror/index.db"
cp "$good_sig" "$pool/mirror/index.db.sig"
refused "signature of other bytes" "$not_valid"
cp "$t/new.db" "$pool/mirror/index.db"
"$VORLETS_REPO" sign --key other.key "$pool/mirror/index.db"
refused "key of another pair" "$not_valid"
rm "$pool/mirror/index.db.sig"
refused "missing .sig" "no signature file at $url.sig (status code 404)"
cp "$good_sig" "$pool/mirror/index.db.sig"
head -c 100 repo.pub >"$keys/truncated.pub"
refused "truncated key file" "$keys/truncated.pub: not an Ed25519 public key in PEM form"
rm "$keys/truncated.pub"
# A FIFO or a directory named *.pub: refused at once (a FIFO nobody writes
# to must not hold sync), naming it.
for kind in fifo dir; do
  if [[ $kind == fifo ]]; then mkfifo "$keys/$kind.pub"; else mkdir "$keys/$kind.pub"; fi
  status=0
  timeout 60 "$VORLETS" sync "$url" >"$t/out" 2>"$t/err" </dev/null || status=$?
  expect_status 1
  expect_bytes "$t/out" "Starting to sync with $url
failed to sync with $url : index signature: $keys/$kind.pub: not a regular file "
  cmp -s "$idx" "$t/old.db" || fail "$kind key: previous index changed"
  rm -r "$keys/$kind.pub"
done
# With the broken key gone, the same files sync.
run sync "$url"
expect_bytes "$t/out" "$ok_out"
cmp -s "$idx" "$pool/mirror/index.db" || fail "index not synced after the repair"

# No *.pub in the keys directory, or no keys directory: no signature is
# asked for, as before signatures existed.
rm "$pool/mirror/index.db.sig"
mv "$keys/repo.pub" "$t/repo.pub.kept"
: >"$t/mirror-8361.log"
run sync "$url"
expect_bytes "$t/out" "$ok_out"
rm -rf "$keys"
run sync "$url"
expect_bytes "$t/out" "$ok_out"
[[ $(ls -A /opt/vorlets/vorlets | paste -sd' ' -) == "index.db installed.db" ]] || fail "state: $(ls -A /opt/vorlets/vorlets)"
! grep -q '\.sig' "$t/mirror-8361.log" || fail "signature asked for without keys"
