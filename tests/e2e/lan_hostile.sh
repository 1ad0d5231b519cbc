# A hostile LAN costs an install a bounded time. A machine that answers the
# discovery query a thousand times with a port that black-holes connections
# is tried once and given up after the 3 s connect time-out; the mirror then
# serves. A peer that trickles its archive (200 bytes a second) is given up
# after the low-speed window under 1 KiB/s, like a stalled one; the mirror
# then serves. Both clients run at once. The program's window is 60 s; the
# test build run here has a window of $LOW_SPEED_SECONDS.
. "$(dirname "$0")/lib_lan.sh"
. "$(dirname "$0")/lib_pkg.sh"
: "${VORLETS_SHORT_WINDOW:?test build of vorlets}" "${LOW_SPEED_SECONDS:?its window}"
VORLETS=$VORLETS_SHORT_WINDOW

make_pkg hello-1.0 1.0 hello 7
make_index http://127.0.0.1:8351
cp /opt/vorlets/vorlets/index.db "$t/index.db"

# Two networks, one hostile machine on each.
for h in client1:1:br1 blackhole:11:br1 client2:2:br2 trickler:12:br2; do
  IFS=: read -r name host bridge <<<"$h"
  lan_host "$name" "198.51.100.$host/24" "$bridge"
done
for c in client1 client2; do
  on_host "$c" bash -c 'mkdir -p /opt/vorlets/vorlets && cp "$1" /opt/vorlets/vorlets/index.db &&
    cd "$2" && python3 -m http.server --bind 127.0.0.1 8351 >/dev/null 2>&1 &' x "$t/index.db" "$pool"
  on_host "$c" bash -c 'for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/8351) 2>/dev/null && exit 0; sleep 0.05; done; exit 1' ||
    fail "mirror on $c did not start"
done

# hostile HOST MODE: on UDP 1333, answers the first query for hello-1.0.tar.xz
# (black-hole: 1000 times, port 9999, whose accept queue is kept full so
# that connections hang; trickle: once, port 8080, announcing 100000 bytes
# and sending 200 a second). Ready once $t/HOST.ready exists.
hostile() {
  on_host "$1" /usr/bin/python3 -c '
import os, socket, sys, threading, time
mode, ready = sys.argv[1:3]
if mode == "black-hole":
    port, answers = 9999, 1000
    lsn = socket.socket()
    lsn.bind(("0.0.0.0", port))
    lsn.listen(0)
    hold = []
    for i in range(3):
        c = socket.socket()
        c.setblocking(False)
        try:
            c.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        hold.append(c)
else:
    port, answers = 8080, 1
    body = os.urandom(100000)
    lsn = socket.socket()
    lsn.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsn.bind(("0.0.0.0", port))
    lsn.listen(8)
    def serve():
        while True:
            conn, _ = lsn.accept()
            conn.recv(4096)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body))
            try:
                for i in range(0, len(body), 20):
                    conn.sendall(body[i:i + 20])
                    time.sleep(0.1)
            except OSError:
                conn.close()
    threading.Thread(target=serve, daemon=True).start()
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.bind(("0.0.0.0", 1333))
open(ready, "w").close()
data, addr = u.recvfrom(2048)
for i in range(answers):
    u.sendto(b"H:hello-1.0.tar.xz:%d" % port, addr)
    if answers > 1:
        time.sleep(0.0005)
time.sleep(120)
' "$2" "$t/$1.ready" &
  local i
  for ((i = 0; i < 100; i++)); do
    [[ -e $t/$1.ready ]] && return 0
    sleep 0.05
  done
  fail "hostile $1 did not start"
}
hostile blackhole black-hole
hostile trickler trickle

start=$(date +%s)
on_host client1 timeout 60 "$VORLETS" install hello-1.0 >"$t/out1" 2>"$t/err1" </dev/null &
c1=$!
on_host client2 timeout 100 "$VORLETS" install hello-1.0 >"$t/out2" 2>"$t/err2" </dev/null &
c2=$!
wait "$c1" || fail "client1 ended with $?: $(tail -c 300 "$t/err1")"
t1=$(($(date +%s) - start))
wait "$c2" || fail "client2 ended with $?: $(tail -c 300 "$t/err2")"
t2=$(($(date +%s) - start))

road_end() {
  printf '%s' "$(dl_bar 127.0.0.1:8351)$(inst_bar Installing)"
  re_escape $'\nMaking post install configuration...\npostinstall hello-1.0\nPackage hello-1.0 fully installed\n'
}
start_re=$(re_escape $'Checking if the package exists\nAsking in LAN for the package\n')

# The first 64 answers are printed, the number of the others logged; the
# machine is tried once, its failure logged once.
n=$(grep -c '^198\.51\.100\.11:1333 have the package$' "$t/out1" || true)
((n == 64)) || fail "$n answers printed"
expect_match "$t/out1" "$start_re(?:198\.51\.100\.11:1333 have the package\n){$n}Downloading from 198\.51\.100\.11\nDownload failed!\n$(road_end)"
# (A flood may lose a few of its 1,000 datagrams on the way.)
ignored=$(sed -nE '1s/^.* ignored ([0-9]+) more answers for .*$/\1/p' "$t/err1")
((ignored >= 836 && ignored <= 936)) || fail "ignored answers: $(head -1 "$t/err1")"
expect_match "$t/err1" '\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ignored \d+ more answers for hello-1\.0\.tar\.xz \(at most 64 are kept\)\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Get "http://198\.51\.100\.11:9999/hello-1\.0\.tar\.xz": Failed to connect to 198\.51\.100\.11 port 9999 after 3\d{3} ms: Timeout was reached\n'
((t1 <= 15)) || fail "the black-holed machine held the install for ${t1}s"

expect_match "$t/out2" "${start_re}198\.51\.100\.12:1333 have the package\nDownloading from 198\.51\.100\.12\n$(dl_bar 198.51.100.12:8080)Download failed!\n$(road_end)"
expect_match "$t/err2" "$(log_re "Operation too slow. Less than 1024 bytes/sec transferred the last $LOW_SPEED_SECONDS seconds")"
((t2 >= LOW_SPEED_SECONDS && t2 <= LOW_SPEED_SECONDS + 20)) ||
  fail "the trickling peer held the install for ${t2}s"
for c in client1 client2; do
  [[ $(on_host "$c" sqlite3 /opt/vorlets/vorlets/installed.db "SELECT realname FROM packages") == hello-1.0 ]] ||
    fail "not installed on $c"
done
