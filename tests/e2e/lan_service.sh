# The sharing service between two machines: udpsocket answers for the files
# httpsocket can serve, httpsocket serves them, and both refuse everything
# else in the package cache or outside it.
. "$(dirname "$0")/lib_lan.sh"
# The LAN driver with the short answer window: udpsocket answers at once.
driver=$BUILD_DIR/asklan_short_driver
port=$lan_http_port

lan_host srv 198.51.100.1/24
lan_host cl 198.51.100.2/24
lan_install_service srv

# The server's cache: one archive and things that must not be served.
on_host srv bash -c '
  set -e
  cd /var/cache/vorlets
  head -c 3000000 /dev/urandom >pkg-1.tar.xz
  printf "percent" >"a%41"
  printf "hidden" >.hidden
  ln -s /etc/passwd passwd-link
  ln -s pkg-1.tar.xz inner-link
  mkdir sub && printf "x" >sub/file
  mkfifo fifo
  printf "secret" >/opt/outside'
on_host srv cat /var/cache/vorlets/pkg-1.tar.xz >"$t/expected"

svc=/opt/vorlets/vorlets
on_host srv "$svc/udpsocket" >"$t/udp.out" 2>"$t/udp.err" &
udp_job=$!
on_host srv "$svc/httpsocket" >"$t/http.out" 2>"$t/http.err" &
http_job=$!
wait_for_file srv "$svc/udp.pid"
wait_for_file srv "$svc/http.pid"
udp_pid=$(on_host srv cat "$svc/udp.pid")
http_pid=$(on_host srv cat "$svc/http.pid")
[[ $udp_pid =~ ^[1-9][0-9]*$ && $http_pid =~ ^[1-9][0-9]*$ ]] || fail "PID files: [$udp_pid] [$http_pid]"
[[ $(on_host srv ps -o comm= -p "$udp_pid") == udpsocket ]] || fail "udp.pid names another process"
[[ $(on_host srv ps -o comm= -p "$http_pid") == httpsocket ]] || fail "http.pid names another process"
# No temporary file left beside them.
expect_bytes <(on_host srv ls "$svc") $'http.pid\nhttpsocket\nudp.pid\nudpsocket\n'

# Discovery: an answer for the archive only.
on_host cl "$driver" pkg-1.tar.xz >"$t/out" 2>"$t/err"
expect_bytes "$t/out" "198.51.100.1:1333 have the package
peer 198.51.100.1 $port
"
expect_bytes "$t/err" ''
for name in missing.tar.xz .hidden passwd-link inner-link sub sub/file fifo . .. \
  ../opt/outside ''; do
  on_host cl "$driver" "$name" >"$t/out" 2>"$t/err"
  [[ ! -s $t/out ]] || fail "udpsocket answered for [$name]: $(cat "$t/out")"
done
# A query longer than a datagram of the exchange is not answered.
on_host cl "$driver" "pkg-1.tar.xz$(printf 'x%.0s' {1..1600})" >"$t/out" 2>"$t/err"
expect_bytes "$t/out" ''

# The archive over HTTP, with its length.
base=http://198.51.100.1:$port
on_host cl curl -sS -D "$t/headers" -o "$t/got" "$base/pkg-1.tar.xz"
cmp -s "$t/got" "$t/expected" || fail "served bytes differ"
grep -qi $'^content-length: 3000000\r$' "$t/headers" || fail "no Content-Length: $(cat "$t/headers")"
grep -q $'^HTTP/1.1 200 OK\r$' "$t/headers" || fail "status: $(head -1 "$t/headers")"
# A connection serves one request after another.
[[ $(on_host cl curl -sS -o /dev/null -o /dev/null -w '%{num_connects} ' "$base/pkg-1.tar.xz" \
  "$base/pkg-1.tar.xz") == "1 0 " ]] || fail "connection not reused"
# HEAD gives the length and no body.
[[ $(on_host cl curl -sS -I -o /dev/null -w '%{http_code}' "$base/pkg-1.tar.xz") == 200 ]] ||
  fail "HEAD refused"

# A client that shuts its side down after the request still gets the whole
# answer, and then the end of the connection.
on_host cl /usr/bin/python3 -c '
import socket, sys
s = socket.create_connection(("198.51.100.1", int(sys.argv[1])), timeout=5)
s.sendall(b"GET /pkg-1.tar.xz HTTP/1.1\r\nHost: x\r\n\r\n")
s.shutdown(socket.SHUT_WR)
data = b""
while True:
    chunk = s.recv(1 << 16)
    if not chunk:
        break
    data += chunk
head, _, body = data.partition(b"\r\n\r\n")
sys.stdout.buffer.write(head.split(b"\r\n")[0] + b"\n" + body)
' "$port" >"$t/halfclosed"
cmp -s "$t/halfclosed" <(printf 'HTTP/1.1 200 OK\n'; cat "$t/expected") ||
  fail "half-closed request: $(head -c 100 "$t/halfclosed")"

# Requests sent back to back in one write are answered in turn.
on_host cl /usr/bin/python3 -c '
import socket, sys
s = socket.create_connection(("198.51.100.1", int(sys.argv[1])), timeout=5)
s.sendall(b"GET /pkg-1.tar.xz HTTP/1.1\r\nHost: x\r\n\r\n"
          b"GET /missing HTTP/1.1\r\nHost: x\r\n\r\n"
          b"HEAD /pkg-1.tar.xz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
data = b""
while True:
    chunk = s.recv(1 << 16)
    if not chunk:
        break
    data += chunk
for head_only in (False, False, True):
    head, _, data = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    length = [int(l.split(b":")[1]) for l in lines if l.lower().startswith(b"content-length:")][0]
    print(lines[0].decode(), length)
    if not head_only:
        data = data[length:]
print("left", len(data))
' "$port" >"$t/pipelined"
expect_bytes "$t/pipelined" 'HTTP/1.1 200 OK 3000000
HTTP/1.1 404 Not Found 10
HTTP/1.1 200 OK 3000000
left 0
'

# code PATH: the status of a GET of PATH, sent as it stands.
code() {
  on_host cl curl -sS --path-as-is -o "$t/body" -w '%{http_code}' "$base$1"
}
# Decoded exactly once.
[[ $(code /pkg-1%2Etar.xz) == 200 ]] || fail "escaped name not decoded"
[[ $(code /a%2541) == 200 && $(cat "$t/body") == percent ]] || fail "a%2541 not served as a%41"
[[ $(code /a%41) == 404 ]] || fail "a%41 decoded twice"
for p in /missing /.hidden /%2Ehidden /passwd-link /inner-link /sub /sub/file /sub%2Ffile \
  /fifo / /. /.. /../opt/outside /..%2Fopt%2Foutside /%2E%2E%2Fopt%2Foutside \
  /%2Fetc%2Fpasswd /pkg-1.tar.xz%00 /pkg%zz /pkg%4 //pkg-1.tar.xz; do
  got=$(code "$p")
  [[ $got == 404 ]] || fail "GET $p gave $got"
done
[[ $(on_host cl curl -sS -o /dev/null -w '%{http_code}' -X POST --data x "$base/pkg-1.tar.xz") == 405 ]] ||
  fail "POST not refused"

# Malformed requests get an error status; the server goes on.
raw() {  # raw TEXT: sends TEXT on a fresh connection, prints the status line
  on_host cl /usr/bin/python3 -c '
import socket, sys
s = socket.create_connection(("198.51.100.1", int(sys.argv[1])), timeout=5)
s.sendall(sys.argv[2].encode("utf-8", "surrogateescape"))
data = b""
try:
    while b"\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
except socket.timeout:
    pass
print(data.split(b"\r\n")[0].decode("latin-1"))
' "$port" "$1"
}
# Each case: the request, the status line expected. A request line of a
# single word is not HTTP at all: the server library closes the connection
# without an answer.
long=$(printf 'a%.0s' {1..70000})
while IFS='|' read -r req want; do
  printf -v req '%b' "$req"
  line=$(raw "$req")
  [[ ${line:0:12} == "$want" ]] || fail "request $(printf %q "${req:0:60}") answered [$line]"
done <<CASES
GARBAGE\r\n\r\n|
GET\r\n\r\n|
GET /pkg-1.tar.xz\r\n\r\n|HTTP/1.1 400
GET  HTTP/1.0\r\n\r\n|HTTP/1.1 400
GET /pkg-1.tar.xz HTTP/9.9\r\n\r\n|HTTP/1.1 505
GET /pkg-1.tar.xz HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n|HTTP/1.1 400
GET /pkg-1.tar.xz HTTP/1.1\r\nBad header line\r\n\r\n|HTTP/1.1 400
GET /$long HTTP/1.1\r\nHost: x\r\n\r\n|HTTP/1.1 414
CASES
on_host cl curl -sS -o "$t/got" "$base/pkg-1.tar.xz"
cmp -s "$t/got" "$t/expected" || fail "server broken after malformed requests"
kill -0 "$http_job" || fail "httpsocket ended"

# A file that appears later in the cache is announced and served.
on_host srv bash -c 'printf new >/var/cache/vorlets/late.tar.xz'
on_host cl "$driver" late.tar.xz >"$t/out"
expect_bytes "$t/out" "198.51.100.1:1333 have the package
peer 198.51.100.1 $port
"

# A second pair can't take the ports; it ends with an error and leaves the
# PID files of the running pair alone.
status=0
on_host srv "$svc/udpsocket" >"$t/out" 2>"$t/err" || status=$?
expect_status 1
expect_log "$t/err" "udpsocket: bind 0.0.0.0:1333: address already in use"
status=0
on_host srv "$svc/httpsocket" >"$t/out" 2>"$t/err" || status=$?
expect_status 1
grep -q "httpsocket: can't listen on TCP port $port" "$t/err" || fail "second httpsocket: $(cat "$t/err")"
[[ $(on_host srv cat "$svc/udp.pid") == "$udp_pid" && $(on_host srv cat "$svc/http.pid") == "$http_pid" ]] ||
  fail "PID files changed"

# SIGTERM: each removes its PID file and ends with status 0.
on_host srv kill -TERM "$udp_pid" "$http_pid"
status=0
wait "$udp_job" || status=$?
expect_status 0
status=0
wait "$http_job" || status=$?
expect_status 0
expect_bytes <(on_host srv ls "$svc") $'httpsocket\nudpsocket\n'
expect_bytes "$t/udp.out" ''
expect_bytes "$t/http.out" ''
expect_bytes "$t/udp.err" ''
