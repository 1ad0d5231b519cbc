# httpsocket under hostile clients: the number of connections is bounded
# (connections over the limit are closed at once), a client that sends no
# complete request is disconnected after the request deadline, one that
# takes nothing of its answer after the idle timeout, while the server goes
# on serving. It runs the test build of httpsocket, whose deadline and
# timeout are a few seconds (lan_http_abuse keeps the real 10 s deadline).
. "$(dirname "$0")/lib_lan.sh"
lan_short_http
lan_host srv
lan_install_service srv "$lan_httpsocket_short"
on_host srv bash -c 'head -c 50000000 /dev/zero >/var/cache/vorlets/big.tar.xz
  printf small >/var/cache/vorlets/small.tar.xz'
on_host srv /opt/vorlets/vorlets/httpsocket >"$t/http.out" 2>"$t/http.err" &
http_job=$!
wait_for_file srv /opt/vorlets/vorlets/http.pid

on_host srv /usr/bin/python3 - "$lan_http_port" "$lan_http_head_deadline" "$lan_http_idle_timeout" >"$t/out" <<'PY'
import socket, sys, threading, time
port = int(sys.argv[1])
deadline, idle_timeout = float(sys.argv[2]), float(sys.argv[3])

def connect():
    return socket.create_connection(("127.0.0.1", port), timeout=30)

def closed_within(s, seconds):
    s.settimeout(seconds)
    try:
        while s.recv(65536):
            pass
        return True
    except (socket.timeout, TimeoutError):
        return False
    except OSError:
        return True

# 300 idle clients at once: the server holds no more than the limit (256)
# and closes the others at once.
conns = [connect() for _ in range(300)]
time.sleep(1)
refused = sum(1 for s in conns if closed_within(s, 0.01))
print("held within limit:", "yes" if 300 - refused <= 256 and refused < 300 else refused)
for s in conns:
    s.close()
# Until the server has let go of them all: a request is answered again.
for _ in range(100):
    try:
        s = connect()
        s.sendall(b"GET /small.tar.xz HTTP/1.1\r\nHost: x\r\n\r\n")
        s.settimeout(1)
        answer = s.recv(100)
        s.close()
    except OSError:
        answer = b""
    if answer.startswith(b"HTTP/1.1 200"):
        break
    time.sleep(0.1)
else:
    print("server still full")

# Idle and half a request: closed after the request deadline; a download
# that is never read: closed after the idle timeout.
def idle(s):
    pass
def half(s):
    s.sendall(b"GET /big.tar.xz HTTP/1.1\r\nHost: x\r\n")
def stuck(s):
    s.sendall(b"GET /big.tar.xz HTTP/1.1\r\nHost: x\r\n\r\n")
results = {}
def client(name, start):
    s = connect()
    start(s)
    t0 = time.monotonic()
    if name == "stuck":
        # Reads nothing for 5 s past the idle timeout, then all there is:
        # the server gave up before the end of the body.
        time.sleep(idle_timeout + 5)
        got, closed = 0, False
        s.settimeout(5)
        try:
            while True:
                chunk = s.recv(1 << 20)
                if not chunk:
                    closed = True
                    break
                got += len(chunk)
        except (socket.timeout, TimeoutError):
            pass
        closed = closed and got < 50000000
    else:
        closed = closed_within(s, deadline + 15)
    results[name] = (closed, time.monotonic() - t0)
threads = [threading.Thread(target=client, args=(n, f)) for n, f in
           (("idle", idle), ("half", half), ("stuck", stuck))]
for th in threads:
    th.start()
for th in threads:
    th.join()
for name in ("idle", "half"):
    closed, took = results[name]
    print(name, "closed in time:", "yes" if closed and deadline - 0.5 <= took <= deadline + 2 else (closed, took))
print("stuck closed:", "yes" if results["stuck"][0] else results["stuck"])
PY
expect_bytes "$t/out" 'held within limit: yes
idle closed in time: yes
half closed in time: yes
stuck closed: yes
'
# Still serving.
[[ $(on_host srv curl -sS -o /dev/null -w '%{http_code} %{size_download}' \
  "http://127.0.0.1:$lan_http_port/big.tar.xz") == "200 50000000" ]] || fail "not serving afterwards"

# SIGTERM ends the server promptly even while a client is stuck in the
# middle of a download.
on_host srv /usr/bin/python3 -c '
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"GET /big.tar.xz HTTP/1.1\r\nHost: x\r\n\r\n")
time.sleep(30)
' "$lan_http_port" &
sleep 1
on_host srv bash -c 'kill -TERM "$(cat /opt/vorlets/vorlets/http.pid)"'
for ((i = 0; i < 50; i++)); do
  kill -0 "$http_job" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$http_job" 2>/dev/null && fail "httpsocket still running 5 s after SIGTERM"
status=0
wait "$http_job" || status=$?
expect_status 0
on_host srv test ! -e /opt/vorlets/vorlets/http.pid || fail "http.pid left behind"
