# Guard rails before harm: remove names the installed packages that need
# what it removes; key material in the keys directory that isn't a *.pub
# file fails sync closed, naming it; sync refuses a body that isn't a
# package index and keeps the index it had, with or without keys.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"

unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
port=8343
base=http://127.0.0.1:$port
state=/opt/vorlets/vorlets
keys=$state/keys

make_pkg lib-1 1.0 lib 1
make_pkg lib-2 2.0 lib 2
make_pkg app-1 1.0 app 1 lib-1
make_pkg tool-1 1.0 tool 1 lib-1 app-1
make_pkg lone-1 1.0 lone 1
make_index "$base"
cp "$state/index.db" "$pool/index.db"
printf '<!DOCTYPE html>\n<html><body>It works!</body></html>\n' >"$pool/page.html"
: >"$pool/empty.db"
start_mirror "$port"

# remove: one line naming the dependents before the question; the question
# and its answers are as they always were.
run install tool-1
expect_status 0
run install lone-1
expect_status 0
run_in $'n\n' remove lib-1
expect_status 1
expect_bytes "$t/out" 'installed packages depend on lib-1: app-1, tool-1
Sure you will remove lib-1 ? y/n '
expect_log "$t/err" "operation cancelled"
run_in $'n\n' remove app-1
expect_bytes "$t/out" 'installed packages depend on app-1: tool-1
Sure you will remove app-1 ? y/n '
# Nothing needs these.
run_in $'n\n' remove tool-1
expect_bytes "$t/out" 'Sure you will remove tool-1 ? y/n '
run_in $'y\n' remove lone-1
expect_status 0
expect_bytes "$t/out" $'Sure you will remove lone-1 ? y/n remove lone-1\nSucessifully removed\n'
# An upgrade keeps the place of the build it replaced: lib-2 holds lib-1's.
run upgrade lib-1
expect_status 0
run_in $'n\n' remove lib-2
expect_bytes "$t/out" 'installed packages depend on lib-2: app-1, tool-1
Sure you will remove lib-2 ? y/n '
# Answered yes, the removal goes ahead as before.
run_in $'y\n' remove app-1
expect_status 0
expect_bytes "$t/out" $'installed packages depend on app-1: tool-1\nSure you will remove app-1 ? y/n remove app-1\nSucessifully removed\n'

# sync of what isn't an index, without keys and with them: refused, saying
# what arrived, the index byte for byte as it was.
cp "$state/index.db" "$t/before.db"
expect_refused() {  # expect_refused <path on the mirror> <reason>
  run sync "$base/$1"
  expect_status 1
  expect_bytes "$t/out" "Starting to sync with $base/$1
failed to sync with $base/$1 : $2 "
  cmp -s "$state/index.db" "$t/before.db" || fail "$1: previous index changed"
  [[ -z $(compgen -G "$state/index.db.sync-*") ]] || fail "$1: temporary file left"
}
html_size=$(stat -c %s "$pool/page.html")
xz_size=$(stat -c %s "$pool/lib-1.tar.xz")
not_index() {
  expect_refused page.html "index check: the received file is not an SQLite database: $html_size bytes, an HTML page"
  expect_refused lib-1.tar.xz "index check: the received file is not an SQLite database: $xz_size bytes, an xz-compressed file"
  expect_refused empty.db "index check: the received file is empty, not a package index"
}
not_index
"$VORLETS_REPO" keygen "$t/repo" 2>"$t/err"
mkdir -p "$keys"
cp "$t/repo.pub" "$keys/"
not_index
# A good key with its signature: the index comes in.
"$VORLETS_REPO" sign --key "$t/repo.key" "$pool/index.db"
run sync "$base/index.db"
expect_status 0
expect_bytes "$t/out" "Starting to sync with $base/index.db
Sucessifully sync!
"

# The keys directory: files beside the good key. Other names are ignored;
# key material of another name, or an empty key file, fails sync closed.
"$VORLETS_REPO" keygen "$t/other" 2>"$t/err"
openssl pkey -in "$t/other.pub" -pubin -outform DER -out "$t/other.der"
private='a private key, which never belongs in the keys directory (only the public key, as a *.pub file)'
not_pub='not a *.pub file; a trusted public key is read only from a file named *.pub'
while IFS='|' read -r name from reason; do
  for beside in yes no; do
    rm -rf "$keys"
    mkdir -p "$keys"
    [[ $beside == yes ]] && cp "$t/repo.pub" "$keys/"
    if [[ -n $from ]]; then cp "$t/$from" "$keys/$name"; else : >"$keys/$name"; fi
    cp "$state/index.db" "$t/before.db"
    if [[ $reason == ignored ]]; then
      run sync "$base/index.db"
      expect_status 0
      expect_bytes "$t/out" "Starting to sync with $base/index.db
Sucessifully sync!
"
      continue
    fi
    expect_refused index.db "index signature: $keys/$name: $reason"
  done
done <<EOF
repo.key|repo.key|$private
other.pem|other.key|$private
other.pem|other.pub|$not_pub
other.der|other.der|$not_pub
copy.pub|repo.key|$private
.pub||not an Ed25519 public key in PEM form
empty.pub||not an Ed25519 public key in PEM form
README|repo.key|ignored
old.pub.bak|other.pub|ignored
EOF
