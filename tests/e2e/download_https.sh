# Downloads and sync over HTTPS: a server whose certificate chains to a root
# the system trusts (a test authority in place of the system bundle, inside
# this sandbox only), and one whose certificate it doesn't trust.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_mirror.sh"

pki=$t/pki
mkdir -p "$pki"
make_ca "$pki" trusted-ca
make_server_cert "$pki" trusted-ca good
make_ca "$pki" stranger-ca
make_server_cert "$pki" stranger-ca bad
trust_ca "$pki/trusted-ca.crt"

cache=/var/cache/vorlets
idx=/opt/vorlets/vorlets/index.db
make_package pkg-1 pkg 200000
index_create "$idx"
index_add "$idx" pkg-1 unused 7 "$(sha "$www/pkg-1.tar.xz")"
cp "$idx" "$www/index.db"

mirror_start good "$pki/good.crt" "$pki/good.key"
mirror_start bad "$pki/bad.crt" "$pki/bad.key"

# Trusted: the archive arrives and is validated; the host name and the
# address both match the certificate.
for host in localhost 127.0.0.1; do
  rm -rf "$cache"
  drive get "https://$host:$good_port/files/pkg-1.tar.xz" pkg-1
  expect_status 0
  expect_result ok
  cmp -s "$cache/pkg-1.tar.xz" "$www/pkg-1.tar.xz" || fail "$host: cached archive differs"
  check_bar "$t/out" "$host:$good_port" declared \
    '\r\[2/2\] Installing \.\.\. .*\nPackage pkg-1 fully installed\n'
  rm -rf /opt/vorlets/pkg-1 /opt/vorlets/vorlets/installed.db
done

url=https://127.0.0.1:$good_port/files/index.db
run sync "$url"
expect_status 0
expect_bytes "$t/out" "Starting to sync with $url
Sucessifully sync!
"
cmp -s "$idx" "$www/index.db" || fail "index differs"

# Untrusted: no response, nothing written, the previous index kept.
rm -rf "$cache"
url=https://127.0.0.1:$bad_port/files/pkg-1.tar.xz
drive get "$url" pkg-1
expect_status 0
expect_bytes "$t/out" ''
got=$(tail -n 1 "$t/err")
[[ $got == "result: no response: Get \"$url\": SSL certificate problem: unable to get local issuer certificate" ]] ||
  fail "untrusted download: [$got]"
[[ ! -e $cache/pkg-1.tar.xz ]] || fail "file written for an untrusted server"

cp "$idx" "$t/before.db"
url=https://127.0.0.1:$bad_port/files/index.db
run sync "$url"
expect_status 1
expect_bytes "$t/out" "Starting to sync with $url
failed to sync with $url : Get \"$url\": SSL certificate problem: unable to get local issuer certificate "
cmp -s "$idx" "$t/before.db" || fail "previous index changed"
[[ $(ls -A /opt/vorlets/vorlets) == index.db ]] || fail "temporary file left"

# A server that takes the connection but never answers the handshake: the
# request gives up after the 10 s TLS handshake time-out, not the 30 s
# connect time-out.
/usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(4)
print(s.getsockname()[1], flush=True); time.sleep(120)' >"$t/mute.port" &
for i in $(seq 100); do [[ -s $t/mute.port ]] && break; sleep 0.05; done
url=https://127.0.0.1:$(cat "$t/mute.port")/pkg-1.tar.xz
start=$(date +%s)
drive get "$url" pkg-1
elapsed=$(($(date +%s) - start))
expect_result "no response: Get \"$url\": TLS handshake timeout"
((elapsed >= 9 && elapsed <= 15)) || fail "handshake gave up after ${elapsed}s"
