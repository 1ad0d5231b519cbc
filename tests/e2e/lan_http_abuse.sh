# httpsocket serves everyone while some clients abuse it: one address
# holding many connections, a request head trickled in (slow-loris), huge
# request lines and heads, a reader taking bytes slowly while the server's
# send buffer is full, a file truncated while it is sent; its failure log
# stays at about a line a second, and so does udpsocket's under a flood of
# queries it can't answer. Each case is bounded to seconds.
. "$(dirname "$0")/lib_lan.sh"
port=$lan_http_port
lan_host srv 198.51.100.1/24
lan_host bad 198.51.100.2/24
lan_host good 198.51.100.3/24
lan_host slow 198.51.100.4/24
lan_install_service srv
# A large send buffer from the start, as on a host tuned for fast links: a
# slow reader then leaves the server many seconds between two chances to
# write.
on_host srv sysctl -q -w net.ipv4.tcp_wmem="4096 6291456 6291456"
on_host srv bash -c 'cd /var/cache/vorlets
  head -c 7000000 /dev/urandom >slow.tar.xz
  head -c 20000000 /dev/urandom >shrink.tar.xz
  printf small >small.tar.xz'
on_host srv /opt/vorlets/vorlets/httpsocket >"$t/http.out" 2>"$t/http.err" &
wait_for_file srv /opt/vorlets/vorlets/http.pid
on_host srv /opt/vorlets/vorlets/udpsocket >"$t/udp.out" 2>"$t/udp.err" &
wait_for_file srv /opt/vorlets/vorlets/udp.pid
http_pid=$(on_host srv cat /opt/vorlets/vorlets/http.pid)
start=$SECONDS

# A reader taking 100 KB/s for 15 s, then the rest at once: it must get the
# whole file although the server can't write for longer than the idle
# timeout while it reads.
on_host slow /usr/bin/python3 - "$port" >"$t/slow.out" <<'PY' &
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
s.connect(("198.51.100.1", int(sys.argv[1])))
s.sendall(b"GET /slow.tar.xz HTTP/1.1\r\nHost: x\r\n\r\n")
s.settimeout(30)
data, t0 = b"", time.monotonic()
try:
    while b"\r\n\r\n" not in data or len(data.split(b"\r\n\r\n", 1)[1]) < 7000000:
        chunk = s.recv(8192)
        if not chunk:
            break
        data += chunk
        now = time.monotonic()
        if now - t0 < 15:
            time.sleep(max(0, t0 + len(data) / 100000 - now))
except OSError as e:
    print("slow reader:", e)
body = data.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in data else b""
print("slow reader got", len(body), "bytes")
PY
slow_job=$!

# One address opens 256 connections and sends nothing: it keeps 8 of them,
# the others are closed at once, and another machine is served meanwhile.
rm -f "$t/flood.ready" "$t/flood.done"
on_host bad /usr/bin/python3 - "$port" "$t" >"$t/flood.out" <<'PY' &
import os, socket, sys, time
port, t = int(sys.argv[1]), sys.argv[2]
conns = [socket.create_connection(("198.51.100.1", port)) for _ in range(256)]
time.sleep(1)
held = 0
for s in conns:
    s.settimeout(0.01)
    try:
        if s.recv(1) == b"":
            continue
    except (socket.timeout, TimeoutError):
        held += 1
    except OSError:
        continue
print("held", held)
open(t + "/flood.ready", "w").close()
while not os.path.exists(t + "/flood.done"):
    time.sleep(0.05)
PY
flood_job=$!
for ((i = 0; i < 100; i++)); do
  [[ -e $t/flood.ready ]] && break
  sleep 0.05
done
[[ -e $t/flood.ready ]] || fail "flood did not start"
on_host good curl -sS --max-time 3 -o "$t/small" -w '%{http_code}\n' \
  "http://198.51.100.1:$port/small.tar.xz" >"$t/good.out" 2>&1 || true
touch "$t/flood.done"
wait "$flood_job" || fail "flood client failed"
expect_bytes "$t/flood.out" 'held 8
'
expect_bytes "$t/good.out" '200
'

# Slow-loris: a header line a second. The head must be complete within 10 s
# of the connection's start, whatever trickles in.
on_host bad /usr/bin/python3 - "$port" >"$t/loris.out" <<'PY' &
import socket, sys, time
s = socket.create_connection(("198.51.100.1", int(sys.argv[1])))
s.sendall(b"GET /small.tar.xz HTTP/1.1\r\n")
t0 = time.monotonic()
s.settimeout(1)
closed = None
while time.monotonic() - t0 < 15:
    try:
        s.sendall(b"X-Trickle: 1\r\n")
        if s.recv(1) == b"":
            closed = time.monotonic() - t0
            break
    except (socket.timeout, TimeoutError):
        pass
    except OSError:
        closed = time.monotonic() - t0
        break
print("slow-loris closed:", "yes" if closed and 9.5 <= closed <= 12 else closed)
PY
loris_job=$!

# Oversized requests, sent whole before the answer is read: the answer
# comes at once.
on_host good /usr/bin/python3 - "$port" >"$t/big.out" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
cases = [
    ("request line", b"GET /" + b"a" * 1000000 + b" HTTP/1.1\r\nHost: x\r\n\r\n"),
    ("header line", b"GET /small.tar.xz HTTP/1.1\r\nX-Big: " + b"b" * 1000000 + b"\r\n\r\n"),
    ("header lines", b"GET /small.tar.xz HTTP/1.1\r\n" + b"X-Many: cccccccccccccccc\r\n" * 40000 + b"\r\n"),
]
for name, request in cases:
    s = socket.create_connection(("198.51.100.1", port))
    s.settimeout(5)
    t0 = time.monotonic()
    try:
        s.sendall(request)
        answer = s.recv(100).split(b"\r\n")[0].decode()
    except OSError as e:
        answer = str(e)
    took = time.monotonic() - t0
    print(name + ":", answer if took < 2 else (answer, took))
    s.close()
PY
expect_bytes "$t/big.out" 'request line: HTTP/1.1 414 URI Too Long
header line: HTTP/1.1 431 Request Header Fields Too Large
header lines: HTTP/1.1 431 Request Header Fields Too Large
'

# A file truncated while it is sent: the connection is closed, short of
# the declared length, at once.
on_host srv /usr/bin/python3 - "$port" >"$t/shrink.out" <<'PY'
import os, socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
s.sendall(b"GET /shrink.tar.xz HTTP/1.1\r\nHost: x\r\n\r\n")
got = 0
while got < 1000000:
    got += len(s.recv(65536))
os.truncate("/var/cache/vorlets/shrink.tar.xz", 2000000)
t0 = time.monotonic()
s.settimeout(10)
try:
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        got += len(chunk)
    took = time.monotonic() - t0
    print("shrunk file:", "closed" if took < 2 and got < 20000000 else (took, got))
except OSError as e:
    print("shrunk file:", e, got)
PY
expect_bytes "$t/shrink.out" 'shrunk file: closed
'

wait "$loris_job" || fail "slow-loris client failed"
expect_bytes "$t/loris.out" 'slow-loris closed: yes
'
wait "$slow_job" || fail "slow reader failed"
expect_bytes "$t/slow.out" 'slow reader got 7000000 bytes
'
elapsed=$((SECONDS - start))

# Memory stays bounded through all of it.
hwm_kb=$(on_host srv awk '/^VmHWM:/ {print $2}' "/proc/$http_pid/status")
echo "httpsocket peak RSS: $hwm_kb kB; abuse cases took $elapsed s" >&2
((hwm_kb < 32768)) || fail "httpsocket peak RSS $hwm_kb kB"

# About one failure line a second, the held-back ones counted.
lines=$(wc -l <"$t/http.err")
((lines <= elapsed + 2)) || fail "$lines log lines in $elapsed s: $(head -5 "$t/http.err")"
grep -Eq 'lines? suppressed' "$t/http.err" || fail "no count of held-back lines: $(cat "$t/http.err")"

# A flood of queries from source port 0, whose answers can't be sent: 3000
# send failures, a few log lines that count them all.
on_host bad /usr/bin/python3 - <<'PY'
import socket, struct, time
payload = b"Q:small.tar.xz"
header = struct.pack("!HHHH", 0, 1333, 8 + len(payload), 0)
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP)
for i in range(3000):
    s.sendto(header + payload, ("198.51.100.1", 0))
    if i % 20 == 19:
        time.sleep(0.01)
PY
sleep 2.5
total=0
while read -r line; do
  if [[ $line =~ ^[0-9/]{10}\ [0-9:]{8}\ udpsocket:\ sendto\ 198\.51\.100\.2:0:\ invalid\ argument(\ \(([0-9]+)\ lines?\ suppressed\))?$ ]]; then
    total=$((total + 1 + ${BASH_REMATCH[2]:-0}))
  elif [[ $line =~ ^[0-9/]{10}\ [0-9:]{8}\ udpsocket:\ ([0-9]+)\ lines?\ suppressed$ ]]; then
    total=$((total + BASH_REMATCH[1]))
  else
    fail "udpsocket log line: $line"
  fi
done <"$t/udp.err"
udp_lines=$(wc -l <"$t/udp.err")
((udp_lines <= 5)) || fail "$udp_lines log lines for the flood"
[[ $total == 3000 ]] || fail "log lines count $total failures"
