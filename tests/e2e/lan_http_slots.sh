# httpsocket gives no client a connection for ever: a request that carries
# a body is refused at once (400, 405 for other methods than GET and HEAD)
# and its connection ends; a connection whose request head is not whole
# within the request deadline is closed, also when it takes the rest of its
# previous answer slowly meanwhile; and at the cap (lowered here through
# the limit on open files: 200 descriptors give 68 connections), slow
# bodies and connections that send nothing can't lock a good client out.
. "$(dirname "$0")/lib_lan.sh"
lan_short_http
port=$lan_http_port
deadline=$lan_http_head_deadline
lan_host srv 198.51.100.1/24
lan_host good 198.51.100.3/24
lan_install_service srv "$lan_httpsocket_short"
# A large send buffer, so that a whole answer is handed to the kernel long
# before a slow reader has taken it.
on_host srv sysctl -q -w net.ipv4.tcp_wmem="4096 6291456 6291456"
on_host srv bash -c 'cd /var/cache/vorlets
  head -c 50000000 /dev/urandom >big.tar.xz
  head -c 2000000 /dev/urandom >mid.tar.xz
  printf small >small.tar.xz'
on_host srv cat /var/cache/vorlets/big.tar.xz >"$t/big"
on_host srv bash -c 'ulimit -n 200 && exec /opt/vorlets/vorlets/httpsocket' \
  >"$t/http.out" 2>"$t/http.err" &
http_job=$!
wait_for_file srv /opt/vorlets/vorlets/http.pid

# Requests with a body, each on a connection of its own: the status line,
# and whether the connection ended within a second of the head although the
# client goes on sending.
on_host srv /usr/bin/python3 - "$port" >"$t/bodies" <<'PY'
import socket, sys, threading, time
port = int(sys.argv[1])
cases = [
    ("slow body", b"GET /small.tar.xz HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nx"),
    ("chunked", b"GET /small.tar.xz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx"),
    ("identity", b"GET /small.tar.xz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n"),
    ("HEAD with a body", b"HEAD /small.tar.xz HTTP/1.0\r\nContent-Length: 3\r\n\r\n"),
    ("POST with a body", b"POST /small.tar.xz HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nx"),
    ("length 0", b"GET /small.tar.xz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"),
]
def run(name, request, out):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(request)
    t0, data, ended = time.monotonic(), b"", False
    s.settimeout(0.5)
    while time.monotonic() - t0 < 3:
        try:
            chunk = s.recv(4096)
        except (socket.timeout, TimeoutError):
            # A byte a half second, as a slow client would.
            try:
                s.sendall(b"x")
            except OSError:
                pass
            continue
        except OSError:
            chunk = b""
        if not chunk:
            ended = time.monotonic() - t0 < 1
            break
        data += chunk
    out[name] = "%s: %s, %s" % (name, data.split(b"\r\n")[0].decode(),
                                "ended" if ended else "still open")
out = {}
threads = [threading.Thread(target=run, args=(n, r, out)) for n, r in cases]
for th in threads:
    th.start()
for th in threads:
    th.join()
for name, _ in cases:
    print(out[name])
PY
expect_bytes "$t/bodies" 'slow body: HTTP/1.1 400 Bad Request, ended
chunked: HTTP/1.1 400 Bad Request, ended
identity: HTTP/1.1 400 Bad Request, ended
HEAD with a body: HTTP/1.1 400 Bad Request, ended
POST with a body: HTTP/1.1 405 Method Not Allowed, ended
length 0: HTTP/1.1 200 OK, ended
'

# No whole head within the deadline: a connection that sends nothing, and
# one that is served, then sends half its next request while it takes the
# rest of the answer slowly (the deadline counts from the end of the
# answer, not from the client's last acknowledgement). The second then
# takes all that is left at once: it gets the whole answer, then the end.
on_host srv /usr/bin/python3 - "$port" "$deadline" >"$t/heads" <<'PY'
import socket, sys, threading, time
port, deadline = int(sys.argv[1]), float(sys.argv[2])
out = {}
def nothing():
    s = socket.create_connection(("127.0.0.1", port))
    t0 = time.monotonic()
    s.settimeout(deadline + 5)
    try:
        closed = s.recv(1) == b""
    except OSError:
        closed = False
    took = time.monotonic() - t0
    out["nothing"] = "yes" if closed and deadline - 0.5 <= took <= deadline + 2 else (closed, took)
def slow_taker():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /mid.tar.xz HTTP/1.1\r\nHost: x\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(65536)
    s.sendall(b"GET /small.tar.xz HTTP/1.1\r\n")
    t0 = time.monotonic()
    while time.monotonic() - t0 < deadline + 2:
        data += s.recv(16384)
        time.sleep(0.1)
    s.settimeout(3)
    ended = False
    try:
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                ended = True
                break
            data += chunk
    except OSError:
        pass
    body = len(data.split(b"\r\n\r\n", 1)[1])
    out["slow taker"] = "yes" if ended and body == 2000000 else (ended, body)
threads = [threading.Thread(target=f) for f in (nothing, slow_taker)]
for th in threads:
    th.start()
for th in threads:
    th.join()
print("nothing sent, closed at the deadline:", out["nothing"])
print("half a head while taking the answer slowly, closed:", out["slow taker"])
PY
expect_bytes "$t/heads" 'nothing sent, closed at the deadline: yes
half a head while taking the answer slowly, closed: yes
'

# good: the good client's download, as "STATUS SIZE" and its bytes compared.
good() {
  local got
  got=$(on_host good curl -sS --max-time 30 -o "$t/got" -w '%{http_code} %{size_download}' \
    "http://198.51.100.1:$port/big.tar.xz") || true
  [[ $got == "200 50000000" ]] || fail "good client got [$got] $1"
  cmp -s "$t/got" "$t/big" || fail "good client's bytes differ $1"
}

# At the cap: 9 addresses x 8 connections (72, over the 68 the server
# holds), first all slow bodies, then all sending nothing. The good client
# is served beside each.
rm -f "$t/step"
on_host srv /usr/bin/python3 - "$port" "$t" >"$t/cap" <<'PY' &
import os, socket, sys, time
port, t = int(sys.argv[1]), sys.argv[2]

def step(name):
    """Tells the script that NAME is done and waits until it says go."""
    open(os.path.join(t, "step"), "w").write(name)
    go = os.path.join(t, "go-" + name)
    while not os.path.exists(go):
        time.sleep(0.02)

def connect(source):
    s = socket.socket()
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s

def flood(first, request):
    conns = [connect("127.0.%d.%d" % (first, a)) for a in range(1, 10) for _ in range(8)]
    for s in conns:
        if request:
            s.sendall(request)
    return conns

slow = flood(1, b"GET /small.tar.xz HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n")
time.sleep(0.5)
for s in slow:
    try:
        s.sendall(b"x")
    except OSError:
        pass
step("bodies")
idle = flood(2, b"")
time.sleep(0.5)
step("idle")
for s in slow + idle:
    s.close()
PY
cap_job=$!
at_step() { [[ $(cat "$t/step" 2>/dev/null) == "$1" ]]; }
until_true "the slow bodies" at_step bodies
good "beside 72 slow bodies"
touch "$t/go-bodies"
until_true "the idle connections" at_step idle
good "beside 72 connections that send nothing"
touch "$t/go-idle"
wait "$cap_job" || fail "cap client failed"
kill -0 "$http_job" || fail "httpsocket ended"

on_host srv bash -c 'kill -TERM "$(cat /opt/vorlets/vorlets/http.pid)"'
status=0
wait "$http_job" || status=$?
expect_status 0
