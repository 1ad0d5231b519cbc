# LAN hosts for the end-to-end tests, on top of lib.sh. Each host is a
# network namespace with its own mount namespace (a private tmpfs over /opt
# and /var/cache, so its own package cache and state directory) and its own
# PID namespace (so "no process left" can be checked per host). Hosts are
# joined by bridges in the sandbox's own network namespace, with addresses
# from 198.51.100.0/24. /tmp and the build tree are shared with the sandbox.
#
#   lan_bridge BRIDGE               a switch
#   lan_host NAME [ADDR/LEN [BRIDGE]]
#                                   a machine: loopback, and with ADDR an eth0 on
#                                   BRIDGE (br0 unless given; made when missing)
#   lan_link NAME ADDR/LEN BRIDGE   a further interface (eth0, eth1, ...) on BRIDGE
#   on_host NAME CMD...             runs CMD inside NAME (net, mount, PID namespaces)
#   lan_install_service NAME [HTTPSOCKET]
#                                   puts udpsocket and httpsocket into NAME's state dir
#                                   (HTTPSOCKET: another build of it, such as
#                                   $lan_httpsocket_short)
#   lan_fake_responder NAME LOG [DELAY ANSWER]...
#                                   answers the next query on UDP 1333 with ANSWERs
#                                   (each after DELAY seconds), writes the query and
#                                   any further ones within 1 s to LOG, then ends
#   lan_wait_responder NAME         waits for that responder to end
#   host_processes NAME             the commands running in NAME besides its init
# Every host is torn down when the script exits.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
: "${BUILD_DIR:?path of the build tree}"

lan_dir=/tmp/lan-$testname
rm -rf "$lan_dir"
mkdir -p "$lan_dir"
declare -A lan_init lan_holder lan_links lan_responder

# unshare ignores SIGTERM while it waits for the host init; SIGKILL ends it,
# and with it (--kill-child) the init and so every process of the host.
lan_cleanup() {
  local name
  for name in "${!lan_holder[@]}"; do
    kill -KILL "${lan_holder[$name]}" 2>/dev/null || true
  done
  for name in "${!lan_holder[@]}"; do
    wait "${lan_holder[$name]}" 2>/dev/null || true
  done
} 2>/dev/null
trap lan_cleanup EXIT

lan_bridge() {
  ip link add "$1" type bridge
  ip link set "$1" up
}

# The host's init is a shell that only waits, so that it reaps the processes
# orphaned inside the host (a service left behind by `serve init`).
lan_host() {
  local name=$1 i
  unshare --net --mount --pid --kill-child --mount-proc --propagation private -- \
    bash -c 'mount -t tmpfs -o mode=0755 tmpfs /opt &&
             mount -t tmpfs -o mode=0755 tmpfs /var/cache &&
             ip link set lo up && touch "$1" &&
             while :; do sleep 3600 & wait $!; done' lan-init "$lan_dir/$name.ready" &
  lan_holder[$name]=$!
  lan_links[$name]=0
  for ((i = 0; i < 100; i++)); do
    [[ -e $lan_dir/$name.ready ]] && break
    sleep 0.05
  done
  [[ -e $lan_dir/$name.ready ]] || fail "host $name did not come up"
  lan_init[$name]=$(pgrep -P "${lan_holder[$name]}" | head -1)
  [[ -n ${lan_init[$name]} ]] || fail "no init process for host $name"
  # The host must see the sandbox's view: read-only root, shared /tmp.
  if on_host "$name" touch /vorlets-lan-probe 2>/dev/null; then
    on_host "$name" rm -f /vorlets-lan-probe
    fail "host $name can write the root file system"
  fi
  on_host "$name" test -e "$lan_dir/$name.ready" || fail "host $name does not share /tmp"
  if [[ -n ${2:-} ]]; then
    local bridge=${3:-br0}
    ip link show "$bridge" >/dev/null 2>&1 || lan_bridge "$bridge"
    lan_link "$name" "$2" "$bridge"
  fi
}

lan_link() {
  local name=$1 addr=$2 bridge=$3
  local n=${lan_links[$name]}
  local outer="v-$name-$n"
  ip link add "$outer" type veth peer name "eth$n" netns "${lan_init[$name]}"
  ip link set "$outer" master "$bridge" up
  on_host "$name" ip addr add "$addr" dev "eth$n"
  on_host "$name" ip link set "eth$n" up
  lan_links[$name]=$((n + 1))
}

on_host() {
  local name=$1
  shift
  # --root: entering a mount namespace alone would put the command at the
  # namespace's original root, beneath the sandbox's read-only view.
  nsenter --target "${lan_init[$name]}" --net --mount --pid --root --wd=/tmp -- "$@"
}

lan_install_service() {
  on_host "$1" bash -c 'mkdir -p /opt/vorlets/vorlets /var/cache/vorlets &&
    cp "$1/udpsocket" /opt/vorlets/vorlets/ &&
    cp "$2" /opt/vorlets/vorlets/httpsocket' install "$BUILD_DIR" "${2:-$BUILD_DIR/httpsocket}"
}

lan_fake_responder() {
  local name=$1 log=$2
  shift 2
  rm -f "$log" "$log.ready"
  on_host "$name" /usr/bin/python3 -c '
import socket, sys, time
log, pairs = sys.argv[1], sys.argv[2:]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 1333))
open(log, "wb").close()
open(log + ".ready", "w").close()
def record(data):
    with open(log, "ab") as f:
        f.write(data + b"\n")
data, addr = s.recvfrom(2048)
record(data)
for i in range(0, len(pairs), 2):
    time.sleep(float(pairs[i]))
    s.sendto(pairs[i + 1].encode("utf-8", "surrogateescape"), addr)
s.settimeout(1)
try:
    while True:
        record(s.recvfrom(2048)[0])
except socket.timeout:
    pass
' "$log" "$@" &
  lan_responder[$name]=$!
  local i
  for ((i = 0; i < 100; i++)); do
    [[ -e $log.ready ]] && return 0
    sleep 0.05
  done
  fail "fake responder on $name did not start"
}

lan_wait_responder() {
  wait "${lan_responder[$1]}" || fail "fake responder on $1 failed"
}

# One line "PID STAT COMMAND" per process of the host, leaving out its init
# and the init's sleep.
host_processes() {
  on_host "$1" ps -e -o pid=,ppid=,stat=,comm= |
    awk '$1 != 1 && !($2 == 1 && $4 == "sleep") && $4 != "ps" {print $1, $3, $4}'
}

# The TCP port of the file server, as built.
lan_http_port=$(sed -n 's/.*kHttpServePort = \([0-9]*\);.*/\1/p' "$BUILD_DIR/layers/base_config/base/build_config.h")
[[ -n $lan_http_port ]] || fail "no kHttpServePort in the build tree"
# httpsocket's test build with a short request deadline and idle timeout,
# for the scripts that only need those waits to pass, and its two values
# (CTest gives them; a script that uses them calls lan_short_http first).
lan_httpsocket_short=${HTTPSOCKET_SHORT:-}
lan_http_head_deadline=${HTTP_SHORT_HEAD_DEADLINE:-}
lan_http_idle_timeout=${HTTP_SHORT_IDLE_TIMEOUT:-}
lan_short_http() {
  [[ -x $lan_httpsocket_short && -n $lan_http_head_deadline && -n $lan_http_idle_timeout ]] ||
    fail "no test build of httpsocket (HTTPSOCKET_SHORT, HTTP_SHORT_HEAD_DEADLINE, HTTP_SHORT_IDLE_TIMEOUT)"
}

# wait_for_file HOST PATH: until PATH exists inside HOST (5 s at most).
wait_for_file() {
  local i
  for ((i = 0; i < 100; i++)); do
    on_host "$1" test -e "$2" && return 0
    sleep 0.05
  done
  fail "$2 did not appear on $1"
}

# lan_mirror HOST IP: the test mirror on HOST, bound to IP, serving $www
# (lib_mirror.sh); a log line per request in $t/mirror.log. Sets base to
# its URL.
lan_mirror() {
  : >"$t/mirror.log"
  on_host "$1" /usr/bin/python3 "$SRC_DIR/tests/tools/test_mirror.py" --bind "$2" \
    --root "$www" --port-file "$t/mirror.port" --log "$t/mirror.log" 2>"$t/mirror.err" &
  until_true "the mirror" test -s "$t/mirror.port"
  base=http://$2:$(cat "$t/mirror.port")
}
# requests FILE: how many times the mirror was asked for FILE.
requests() { grep -c "/$1 HTTP" "$t/mirror.log" || true; }
