# One LAN window per install run: every archive the run needs from outside
# is asked for at once, at the first "Asking in LAN" line; each later turn
# takes what that window heard for its file. Each case runs from a fresh
# state, and its output must be the bytes recorded in lan_window/ from the
# road one archive at a time (a window per archive) once the
# timing-dependent parts (download bar drawings, log time stamps, connect
# times) are taken out. With LAN_WINDOW_RECORD set to a directory, a run
# writes what it printed there instead of comparing (how the references were
# made, with that road's program as VORLETS). Arguments name the cases to
# run (CTest runs each case as a test of its own); none runs them all.
# CTest cases: chain peer late cached upgrade cycle mirror_list prefix
. "$(dirname "$0")/lib_lan.sh"
. "$(dirname "$0")/lib_pkg.sh"
expected=$SRC_DIR/tests/e2e/lan_window

make_pkg c1-1 1.0 c1 1
make_pkg c2-1 1.0 c2 1 c1-1
make_pkg c3-1 1.0 c3 1 c2-1
make_pkg c4-1 1.0 c4 1 c3-1
make_pkg c5-1 1.0 c5 1 c4-1
make_pkg u-1 1.0 u 1
make_pkg nd-1 1.0 nd 1
make_pkg u-2 2.0 u 2 nd-1
make_pkg cy-a 1.0 cya 1 cy-b cy-d
make_pkg cy-b 1.0 cyb 1 cy-a cy-c
make_pkg cy-c 1.0 cyc 1
make_pkg cy-d 1.0 cyd 1 cy-c
make_pkg mdep-1 1.0 mdep 1
make_pkg mtop-1 1.0 mtop 1 mdep-1
make_pkg pfdep-1 1.0 pfdep 1
make_pkg pftop-1 1.0 pftop 1 pfdep-1
make_index http://127.0.0.1:8361
sql_index "UPDATE packages SET mirrors = 'http://127.0.0.1:8369/mtop-1.tar.xz http://127.0.0.1:8361/mtop-1.tar.xz' WHERE realname = 'mtop-1'"
# Two file names, one the start of the other: an answer for the longer one
# is no answer for the shorter.
sql_index "UPDATE packages SET mirrors = 'http://127.0.0.1:8361/pf.tar.xz' WHERE realname = 'pfdep-1'"
sql_index "UPDATE packages SET mirrors = 'http://127.0.0.1:8361/pf.tar.xz.tar.xz' WHERE realname = 'pftop-1'"
cp "$pool/pfdep-1.tar.xz" "$pool/pf.tar.xz"
cp "$pool/pftop-1.tar.xz" "$pool/pf.tar.xz.tar.xz"
cp /opt/vorlets/vorlets/index.db "$t/index.db"

lan_bridge br0
lan_host client 198.51.100.1/24
lan_host peer 198.51.100.2/24
lan_install_service peer
on_host peer cp "$pool/c2-1.tar.xz" "$pool/c3-1.tar.xz" "$pool/c4-1.tar.xz" /var/cache/vorlets/
on_host peer cp "$pool/pf.tar.xz.tar.xz" /var/cache/vorlets/
on_host peer bash -c '/opt/vorlets/vorlets/httpsocket >/dev/null 2>&1 &'
on_host client bash -c 'cd "$1" && python3 -m http.server --bind 127.0.0.1 8361 >/dev/null 2>&1 &' x "$pool"
on_host client bash -c 'for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/8361) 2>/dev/null && exit 0; sleep 0.05; done; exit 1' ||
  fail "client mirror did not start"
port=$lan_http_port

# The client as after `sync`: the index, nothing installed, nothing cached.
reset_client() {
  on_host client bash -c 'mkdir -p /opt/vorlets && find /opt/vorlets -mindepth 1 -maxdepth 1 ! -name vorlets -exec rm -rf {} + &&
    rm -rf /var/cache/vorlets /opt/vorlets/vorlets && mkdir -p /opt/vorlets/vorlets &&
    cp "$1" /opt/vorlets/vorlets/index.db' x "$t/index.db"
}

# road PROGRAM TAG SETUP ANSWERS -- ARGS...: from a fresh client, SETUP (a
# shell snippet run on the client), then the fake peer answering ANSWERS
# (NAME DELAY PORTS triples, see fake_lan_peer.py) while PROGRAM runs with
# ARGS on the client. Leaves $t/TAG.out, .err, .queries (the names queried,
# one a line) and .spread (milliseconds between the first and the last
# query); $elapsed is the run's length in milliseconds.
road() {
  local program=$1 tag=$2 setup=$3 answers=$4
  shift 5
  reset_client
  [[ -z $setup ]] || on_host client bash -c "$setup" setup "$VORLETS" "$pool"
  rm -f "$t/stop" "$t/$tag.log" "$t/$tag.log.ready"
  # shellcheck disable=SC2086
  on_host peer /usr/bin/python3 "$SRC_DIR/tests/e2e/fake_lan_peer.py" "$t/$tag.log" "$t/stop" $answers &
  local responder=$! i
  for ((i = 0; i < 100; i++)); do
    [[ -e $t/$tag.log.ready ]] && break
    sleep 0.05
  done
  [[ -e $t/$tag.log.ready ]] || fail "fake peer did not start"
  local start end
  start=$(date +%s%N)
  status=0
  on_host client "$program" "$@" >"$t/$tag.out" 2>"$t/$tag.err" </dev/null || status=$?
  end=$(date +%s%N)
  elapsed=$(((end - start) / 1000000))
  touch "$t/stop"
  wait "$responder" || fail "fake peer failed"
  expect_status 0
  cut -d' ' -f2 "$t/$tag.log" >"$t/$tag.queries"
  awk 'NR == 1 {first = $1} {last = $1} END {printf "%d", (last - first) * 1000}' "$t/$tag.log" >"$t/$tag.spread"
}

# normalized FILE: FILE without download bar drawings, log time stamps and
# measured connect times.
normalized() {
  python3 - "$1" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
data = re.sub(rb"\r\[1/2\] Downloading from \S+ \.\.\.[^\r]*(?:\r +\r)?", b"", data)
data = re.sub(rb"(?m)^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ", b"", data)
data = re.sub(rb"after \d+ ms", b"after N ms", data)
sys.stdout.buffer.write(data)
PY
}

# check_case NAME SETUP ANSWERS QUERIES -- ARGS...: the program queries
# QUERIES (file names without .tar.xz, in the order of their turns) within
# one burst, waits about two seconds in all (well under one window for each
# file), and prints what the road one archive at a time printed.
check_case() {
  local name=$1 setup=$2 answers=$3 queries=$4
  shift 5
  road "$VORLETS" "$name.one" "$setup" "$answers" -- "$@"
  if [[ -n ${LAN_WINDOW_RECORD:-} ]]; then
    normalized "$t/$name.one.out" >"$LAN_WINDOW_RECORD/$name.out"
    normalized "$t/$name.one.err" >"$LAN_WINDOW_RECORD/$name.err"
    return
  fi
  local want q
  want=$(for q in $queries; do echo "$q.tar.xz"; done)
  [[ $(cat "$t/$name.one.queries") == "$want" ]] ||
    fail "$name: queries $(paste -sd' ' "$t/$name.one.queries"), expected $queries"
  (($(cat "$t/$name.one.spread") < 1000)) || fail "$name: queries spread over $(cat "$t/$name.one.spread") ms"
  ((elapsed >= 1950)) || fail "$name: the run took ${elapsed} ms, less than its window"
  local n
  n=$(wc -w <<<"$queries")
  ((n < 2 || elapsed < 2000 * n - 1000)) ||
    fail "$name: ${elapsed} ms for $n files, not one window"
  normalized "$t/$name.one.out" >"$t/$name.one.nout"
  cmp -s "$expected/$name.out" "$t/$name.one.nout" || {
    diff <(od -c "$expected/$name.out") <(od -c "$t/$name.one.nout") | head -30 >&2
    fail "$name: the output differs from the road one archive at a time"
  }
  normalized "$t/$name.one.err" >"$t/$name.one.nerr"
  cmp -s "$expected/$name.err" "$t/$name.one.nerr" || {
    diff "$expected/$name.err" "$t/$name.one.nerr" | head -30 >&2
    fail "$name: the log differs from the road one archive at a time"
  }
}

cache_two='mkdir -p /var/cache/vorlets && cp "$2/c1-1.tar.xz" "$2/c3-1.tar.xz" /var/cache/vorlets/'
upgrade_from='mkdir -p /var/cache/vorlets && cp "$2/u-1.tar.xz" /var/cache/vorlets/ && "$1" install u-1 >/dev/null && rm /var/cache/vorlets/u-1.tar.xz'

# name | client before the run | what the peer answers | queries | command
ran=()
while IFS='|' read -r name setup answers queries args; do
  [[ -n $name ]] || continue
  (($# == 0)) || [[ " $* " == *" $name "* ]] || continue
  check_case "$name" "$setup" "$answers" "$queries" -- $args
  ran+=("$name")
done <<CASES
chain|||c1-1 c2-1 c3-1 c4-1 c5-1|install c5-1
peer||c2-1.tar.xz 0 $port c4-1.tar.xz 0 $port c5-1.tar.xz 0 9|c1-1 c2-1 c3-1 c4-1 c5-1|install c5-1
late||c2-1.tar.xz 0 $port c3-1.tar.xz 2.5 $port|c1-1 c2-1 c3-1 c4-1 c5-1|install c5-1
cached|$cache_two||c2-1 c4-1 c5-1|install c5-1
upgrade|$upgrade_from||nd-1 u-2|upgrade u-1
cycle|||cy-c cy-b cy-d cy-a|install cy-a
mirror_list||mtop-1.tar.xz 0 9|mdep-1 mtop-1|install mtop-1
prefix||pf.tar.xz.tar.xz 0 $port|pf pf.tar.xz|install pftop-1
CASES
for want in "$@"; do
  [[ " ${ran[*]} " == *" $want "* ]] || fail "no case named $want"
done
