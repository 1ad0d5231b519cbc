# httpsocket and a requester that goes away while it waits for more of a
# file on its way: the connection ends then, not when the writer next adds
# bytes. Eight requesters from one address (the limit per address) wait for
# a download that stands still, then reset their connections; a ninth from
# that address is served while the download still stands still.
. "$(dirname "$0")/lib_lan.sh"
lan_host srv
lan_install_service srv
on_host srv bash -c 'printf small >/var/cache/vorlets/small.tar.xz'
on_host srv /opt/vorlets/vorlets/httpsocket >"$t/http.out" 2>"$t/http.err" &
http_job=$!
wait_for_file srv /opt/vorlets/vorlets/http.pid

on_host srv /usr/bin/python3 - "$lan_http_port" >"$t/out" <<'PY'
import fcntl, os, socket, struct, sys, time
port = int(sys.argv[1])

# A download of this machine's program, 10 of its 1000 bytes written, its
# writer alive (the lock held) and standing still.
path = "/var/cache/vorlets/.grow.tar.xz.download"
fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o644)
fcntl.flock(fd, fcntl.LOCK_EX)
try:
    os.setxattr(fd, "user.vorlets.length", b"1000")
except OSError:
    pass  # no attributes here: the body is then sent without a length
os.write(fd, b"0123456789")

def waiting_requester():
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(b"GET /grow.tar.xz HTTP/1.1\r\nHost: x\r\n\r\n")
    got = b""
    while not got.endswith(b"0123456789"):
        chunk = s.recv(4096)
        if not chunk:
            raise SystemExit("closed before the bytes written so far")
        got += chunk
    return s

requesters = [waiting_requester() for _ in range(8)]
print("8 requesters waiting: yes")
for s in requesters:
    # A reset, as a client that gives up does.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()

def served():
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=2)
        s.sendall(b"GET /small.tar.xz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        answer = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
        s.close()
        return answer.startswith(b"HTTP/1.1 200") and answer.endswith(b"small")
    except OSError:
        return False

for _ in range(100):
    if served():
        print("a ninth served while the download stands still: yes")
        break
    time.sleep(0.1)
else:
    print("a ninth refused: the reset requesters are still held")
os.close(fd)
PY
expect_bytes "$t/out" '8 requesters waiting: yes
a ninth served while the download stands still: yes
'
on_host srv bash -c 'kill -TERM "$(cat /opt/vorlets/vorlets/http.pid)"'
status=0
wait "$http_job" || status=$?
expect_status 0
