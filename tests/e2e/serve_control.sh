# `serve init` and `serve stop` on one machine (a LAN host, so that the
# processes it leaves can be counted in its own PID namespace).
. "$(dirname "$0")/lib_lan.sh"
lan_bridge br0
lan_host m
lan_link m 198.51.100.1/24 br0
lan_host peer
lan_link peer 198.51.100.2/24 br0
svc=/opt/vorlets/vorlets

# run_on HOST ARGS...: vorlets on HOST, like run.
run_on() {
  local host=$1
  shift
  status=0
  on_host "$host" "$VORLETS" "$@" >"$t/out" 2>"$t/err" </dev/null || status=$?
}
expect_no_processes() {
  local i
  for ((i = 0; i < 100; i++)); do
    [[ -z $(host_processes m) ]] && return 0
    sleep 0.05
  done
  fail "processes left on m: $(host_processes m | tr '\n' ';')"
}
commands() { host_processes m | awk '{print $3}' | sort | tr '\n' ' '; }

# Other options do nothing.
for opt in start INIT initialize STOP stopp ''; do
  run_on m serve "$opt"
  expect_status 1
  expect_bytes "$t/out" ''
  expect_bytes "$t/err" ''
done
[[ -z $(host_processes m) ]] || fail "an option started something"

# init starts both, prints nothing and does not wait; the pair answers
# another machine; stop ends both, and nothing is left.
lan_install_service m
on_host m bash -c 'printf archive >/var/cache/vorlets/pkg-1.tar.xz'
run_on m serve init
expect_status 0
expect_bytes "$t/out" ''
expect_bytes "$t/err" ''
wait_for_file m "$svc/udp.pid"
wait_for_file m "$svc/http.pid"
[[ $(commands) == "httpsocket udpsocket " ]] || fail "running: $(commands)"
on_host peer "$BUILD_DIR/asklan_driver" pkg-1.tar.xz >"$t/ask"
expect_bytes "$t/ask" "198.51.100.1:1333 have the package
peer 198.51.100.1 $lan_http_port
"
[[ $(on_host peer curl -sS "http://198.51.100.1:$lan_http_port/pkg-1.tar.xz") == archive ]] ||
  fail "not served after serve init"
run_on m serve stop
expect_status 0
expect_bytes "$t/out" ''
expect_bytes "$t/err" ''
expect_no_processes
# Each service removed its own PID file on the way out.
expect_bytes <(on_host m ls "$svc") $'httpsocket\nudpsocket\n'

# stop without PID files: one line, nothing else tried.
run_on m serve stop
expect_status 1
expect_bytes "$t/out" $'cant read PID: open /opt/vorlets/vorlets/http.pid: no such file or directory\n'
expect_bytes "$t/err" ''

# init without httpsocket: udpsocket was started and keeps running; the run
# ends with a fatal exit naming the missing executable.
on_host m rm "$svc/httpsocket"
run_on m serve init
expect_status 1
expect_bytes "$t/out" ''
expect_log "$t/err" "failed to start /opt/vorlets/vorlets/httpsocket: fork/exec /opt/vorlets/vorlets/httpsocket: no such file or directory"
wait_for_file m "$svc/udp.pid"
[[ $(commands) == "udpsocket " ]] || fail "running: $(commands)"
# http.pid is missing: udpsocket is not signalled.
run_on m serve stop
expect_bytes "$t/out" $'cant read PID: open /opt/vorlets/vorlets/http.pid: no such file or directory\n'
sleep 0.3
[[ $(commands) == "udpsocket " ]] || fail "udpsocket was signalled"
on_host m bash -c 'kill -TERM "$(cat /opt/vorlets/vorlets/udp.pid)"'
expect_no_processes

# A service executable that can't be run.
on_host m bash -c 'printf "not a program" >/opt/vorlets/vorlets/httpsocket; chmod 644 /opt/vorlets/vorlets/httpsocket'
on_host m rm "$svc/udpsocket"
run_on m serve init
expect_status 1
expect_log "$t/err" "failed to start /opt/vorlets/vorlets/udpsocket: fork/exec /opt/vorlets/vorlets/udpsocket: no such file or directory"
lan_install_service m
on_host m chmod 644 "$svc/httpsocket"
run_on m serve init
expect_status 1
expect_log "$t/err" "failed to start /opt/vorlets/vorlets/httpsocket: fork/exec /opt/vorlets/vorlets/httpsocket: permission denied"
wait_for_file m "$svc/udp.pid"
on_host m bash -c 'kill -TERM "$(cat /opt/vorlets/vorlets/udp.pid)"'
expect_no_processes

# PID file contents: victims are sleeping processes on m whose PIDs go into
# the files; only a positive decimal integer with nothing around it is
# signalled.
victim() { on_host m bash -c 'sleep 1000 >/dev/null 2>&1 & echo $!'; }
alive() { on_host m kill -0 "$1" 2>/dev/null; }
write_pid() { on_host m bash -c 'printf "%s" "$2" >"$1"' write "$1" "$2"; }
v=$(victim)
write_pid "$svc/udp.pid" "$v"
while IFS='|' read -r content shown; do
  printf -v content '%b' "$content"
  write_pid "$svc/http.pid" "$content"
  run_on m serve stop
  expect_status 1
  expect_bytes "$t/out" "cant read PID: invalid PID $shown
"
  alive "$v" || fail "udp.pid victim signalled after http.pid [$content]"
done <<'CASES'
|""
0|"0"
-5|"-5"
+12|"+12"
 12|" 12"
12 |"12 "
12\n|"12\n"
abc|"abc"
12abc|"12abc"
99999999999999999999|"99999999999999999999"
4294967297|"4294967297"
\x01\xff|"\x01\xff"
CASES

# A bad udp.pid after a good http.pid: http's process is signalled, then the
# line for udp.pid.
h=$(victim)
write_pid "$svc/http.pid" "$h"
write_pid "$svc/udp.pid" $'7\n'
run_on m serve stop
expect_bytes "$t/out" $'cant read PID: invalid PID "7\\n"\n'
sleep 0.2
! alive "$h" || fail "http.pid process not signalled"

# A stale http.pid: no message, udp.pid still handled. The PID files stay.
write_pid "$svc/http.pid" "$h"
write_pid "$svc/udp.pid" "$v"
run_on m serve stop
expect_status 0
expect_bytes "$t/out" ''
expect_bytes "$t/err" ''
sleep 0.2
! alive "$v" || fail "udp.pid process not signalled"
expect_bytes <(on_host m cat "$svc/http.pid") "$h"
expect_bytes <(on_host m cat "$svc/udp.pid") "$v"

# A recycled PID: the process that holds the number started after http.pid
# was last written (the file's time is set 10 s back), so it is not the
# service and is left alone, silently; udp.pid is still handled.
r=$(victim)
write_pid "$svc/http.pid" "$r"
on_host m touch -d "@$(($(date +%s) - 10))" "$svc/http.pid"
v=$(victim)
write_pid "$svc/udp.pid" "$v"
run_on m serve stop
expect_status 0
expect_bytes "$t/out" ''
expect_bytes "$t/err" ''
sleep 0.2
alive "$r" || fail "a recycled PID was signalled"
! alive "$v" || fail "udp.pid process not signalled"
on_host m kill "$r"

# A PID file that is a directory can't be read.
on_host m rm "$svc/http.pid"
on_host m mkdir "$svc/http.pid"
run_on m serve stop
expect_bytes "$t/out" $'cant read PID: read /opt/vorlets/vorlets/http.pid: is a directory\n'
expect_no_processes
