# httpsocket holding many idle clients: 64 addresses with 8 slow-loris
# connections each are all held while a good client downloads a file whole;
# when the server is full, each new connection closes the one that has
# waited longest for a complete request head (the slow-loris ones first),
# so a good client still gets in, and a client that has sent its whole
# request is never closed that way. The idle clients come from addresses of
# 127.0.0.0/8 on the server machine itself, the good client from another
# machine on the bridge.
. "$(dirname "$0")/lib_lan.sh"
port=$lan_http_port
lan_host srv 198.51.100.1/24
lan_host good 198.51.100.3/24
lan_install_service srv
on_host srv bash -c 'head -c 50000000 /dev/urandom >/var/cache/vorlets/big.tar.xz'
on_host srv cat /var/cache/vorlets/big.tar.xz >"$t/big"
on_host srv /opt/vorlets/vorlets/httpsocket >"$t/http.out" 2>"$t/http.err" &
http_job=$!
wait_for_file srv /opt/vorlets/vorlets/http.pid

# good: the good client's download, as "STATUS SIZE" and its bytes compared.
good() {
  local got
  got=$(on_host good curl -sS --max-time 30 -o "$t/got" -w '%{http_code} %{size_download}' \
    "http://198.51.100.1:$port/big.tar.xz") || true
  [[ $got == "200 50000000" ]] || fail "good client got [$got] $1"
  cmp -s "$t/got" "$t/big" || fail "good client's bytes differ $1"
}

rm -f "$t/step"
on_host srv /usr/bin/python3 - "$port" "$t" >"$t/out" <<'PY' &
import errno, os, resource, socket, sys, time
port, t = int(sys.argv[1]), sys.argv[2]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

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

def closed(s):
    try:
        return s.recv(1, socket.MSG_DONTWAIT | socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True

def until(pred, seconds=5):
    """Polls PRED: the server takes a moment to accept a burst."""
    deadline = time.monotonic() + seconds
    while not pred() and time.monotonic() < deadline:
        time.sleep(0.05)

head = b"GET /big.tar.xz HTTP/1.1\r\nHost: x\r\n"
# A client whose request is whole, taking its answer slowly.
reader = connect("127.0.0.2")
reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
reader.sendall(head + b"\r\n")
got = 0
while got < 1000000:
    got += len(reader.recv(65536))
# 64 addresses x 8 slow-loris connections: all held.
loris = [connect("127.0.1.%d" % a) for a in range(1, 65) for _ in range(8)]
for s in loris:
    s.sendall(head)
time.sleep(0.3)
print("64x8 held:", sum(1 for s in loris if not closed(s)))
step("loris")
# A flood of 4200 more from 525 addresses: more than the server holds.
flood = []
for a in range(525):
    for _ in range(8):
        s = connect("127.0.%d.%d" % (2 + a // 250, 1 + a % 250))
        s.sendall(head)
        flood.append(s)
until(lambda: all(closed(s) for s in loris))
print("64x8 closed for newer ones:", sum(1 for s in loris if closed(s)))
print("newest 100 held:", sum(1 for s in flood[-100:] if not closed(s)))
step("flood")
print("newest 99 held after the good client:", sum(1 for s in flood[-99:] if not closed(s)))
for s in loris + flood:
    s.close()
# The reader was never closed: it gets the rest of its file.
reader.settimeout(20)
try:
    while True:
        chunk = reader.recv(1 << 20)
        if not chunk:
            break
        got += len(chunk)
except OSError as e:
    print("reader:", e)
print("reader got all:", got > 50000000)
PY
py_job=$!
at_step() { [[ $(cat "$t/step" 2>/dev/null) == "$1" ]]; }
until_true "the slow-loris connections" at_step loris
good "beside 64x8 idle connections"
touch "$t/go-loris"
until_true "the flood" at_step flood
good "with the server full"
touch "$t/go-flood"
wait "$py_job" || fail "client script failed"
expect_bytes "$t/out" '64x8 held: 512
64x8 closed for newer ones: 512
newest 100 held: 100
newest 99 held after the good client: 99
reader got all: True
'
kill -0 "$http_job" || fail "httpsocket ended"
grep -q 'closed: server full, no request yet' "$t/http.err" || fail "no eviction logged: $(cat "$t/http.err")"
