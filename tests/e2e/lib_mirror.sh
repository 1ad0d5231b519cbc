# Test mirror and test index for the download and sync scripts; sourced by
# the end-to-end scripts after lib.sh.

# The client must reach loopback directly.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

: "${SRC_DIR:?source directory}"
: "${BUILD_DIR:?build directory}"
fetch_driver=$BUILD_DIR/fetch_driver
www=$t/www
mkdir -p "$www"

# mirror_start NAME [CERT KEY]: starts the test mirror serving $www on an
# ephemeral loopback port; sets NAME_port. Its requests go to $t/NAME.log.
mirror_start() {
  local name=$1 tls=()
  [[ $# -ge 3 ]] && tls=(--cert "$2" --key "$3")
  rm -f "$t/$name.port"
  : >"$t/$name.log"
  /usr/bin/python3 "$SRC_DIR/tests/tools/test_mirror.py" --root "$www" \
    --port-file "$t/$name.port" --log "$t/$name.log" "${tls[@]}" \
    2>"$t/$name.stderr" &
  local i
  for i in $(seq 100); do
    [[ -s $t/$name.port ]] && break
    sleep 0.05
  done
  [[ -s $t/$name.port ]] || fail "test mirror $name did not start: $(cat "$t/$name.stderr")"
  printf -v "${name}_port" '%s' "$(cat "$t/$name.port")"
}

# index_create DB: an index with the nine columns, realname unique.
index_create() {
  mkdir -p "$(dirname "$1")"
  rm -f "$1"
  sqlite3 "$1" "CREATE TABLE packages (realname TEXT NOT NULL UNIQUE PRIMARY KEY, name TEXT, version TEXT, description TEXT, dependencies TEXT, mirrors TEXT NOT NULL, serial INTEGER NOT NULL, hash TEXT NOT NULL, family TEXT)"
}

# index_add DB REALNAME MIRRORS SERIAL HASH
index_add() {
  sqlite3 "$1" "INSERT INTO packages (realname, name, version, description, mirrors, serial, hash, family) VALUES ('$2', '${2%-*}', '1.0', 'test package', '$3', $4, '$5', '${2%-*}')"
}

sha() { sha256sum "$1" | cut -d' ' -f1; }

# drive <args...>: runs fetch_driver; stdout $t/out, stderr $t/err, $status.
drive() {
  status=0
  "$fetch_driver" "$@" >"$t/out" 2>"$t/err" </dev/null || status=$?
}

# expect_result <text>: the driver's last line on standard error.
expect_result() {
  local got
  got=$(tail -n 1 "$t/err")
  [[ $got == "result: $1" ]] || fail "result [$got], expected [result: $1]"
}

# make_ca DIR NAME: a test certificate authority DIR/NAME.crt/.key.
make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$2" \
    -keyout "$1/$2.key" -out "$1/$2.crt" 2>/dev/null
}

# make_server_cert DIR CA NAME: DIR/NAME.crt/.key for localhost and
# 127.0.0.1, signed by DIR/CA.
make_server_cert() {
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$1/$3.key" -out "$1/$3.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$1/$3.ext"
  openssl x509 -req -in "$1/$3.csr" -CA "$1/$2.crt" -CAkey "$1/$2.key" \
    -CAcreateserial -days 2 -extfile "$1/$3.ext" -out "$1/$3.crt" 2>/dev/null
}

# trust_ca CRT: the system bundle, inside this sandbox only, becomes CRT.
trust_ca() {
  cp "$1" "$t/bundle.crt"
  mount --bind "$t/bundle.crt" /etc/ssl/certs/ca-certificates.crt
}

# check_bar FILE HOST_LABEL declared|open [TRAILER]: the download bar's
# drawings in FILE, ending blanked (see check_bar.py).
check_bar() {
  /usr/bin/python3 "$SRC_DIR/tests/tools/check_bar.py" "$@" || fail "bar output of $1"
}

# make_package REALNAME FAMILY [PAYLOAD_BYTES]: a package archive
# $www/REALNAME.tar.xz whose manifest names REALNAME (serial 1), with
# scripts that succeed and a payload file of random bytes.
make_package() {
  local d=$t/src-$1
  rm -rf "$d"
  mkdir -p "$d"
  printf '{"name":"%s","version":"1.0","description":"d","dependencies":[],"author":"a","family":"%s","serial":1}' \
    "$1" "$2" >"$d/manifest.json"
  printf '#!/bin/sh\nexit 0\n' >"$d/postinstall.sh"
  printf '#!/bin/sh\nexit 0\n' >"$d/remove.sh"
  head -c "${3:-1000}" /dev/urandom >"$d/payload.bin"
  tar -C "$d" -cf - manifest.json postinstall.sh remove.sh payload.bin |
    xz -z -F xz -C crc64 >"$www/$1.tar.xz"
}
