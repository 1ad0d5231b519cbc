# What a host that answers the discovery query over and over can cost a run:
# the first 64 answers for a file are printed (the others counted in one log
# line), one address is tried on at most 2 ports in a run and one archive on
# at most 16 peers; the mirror then serves. The
# answers come from a scripted peer on a host with 20 addresses, to ports
# where nothing listens (each try is refused at once).
. "$(dirname "$0")/lib_lan.sh"
. "$(dirname "$0")/lib_pkg.sh"

make_pkg lp-dep-1 1.0 lpdep 1
make_pkg lp-top-1 1.0 lptop 1 lp-dep-1
make_index http://127.0.0.1:8371
cp /opt/vorlets/vorlets/index.db "$t/index.db"

lan_bridge br0
lan_host client 198.51.100.1/24
lan_host many 198.51.100.20/24
sources=(--source 198.51.100.20)
for ((i = 21; i <= 39; i++)); do
  on_host many ip addr add "198.51.100.$i/24" dev eth0
  sources+=(--source "198.51.100.$i")
done
on_host client bash -c 'cd "$1" && python3 -m http.server --bind 127.0.0.1 8371 >/dev/null 2>&1 &' x "$pool"
on_host client bash -c 'for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/8371) 2>/dev/null && exit 0; sleep 0.05; done; exit 1' ||
  fail "client mirror did not start"

# install_with ANSWERS...: a fresh client installs lp-top-1 while the host
# answers as fake_lan_peer.py is told by ANSWERS.
install_with() {
  on_host client bash -c 'rm -rf /opt/vorlets /var/cache/vorlets && mkdir -p /opt/vorlets/vorlets &&
    cp "$1" /opt/vorlets/vorlets/index.db' x "$t/index.db"
  rm -f "$t/stop" "$t/peer.log" "$t/peer.log.ready"
  on_host many /usr/bin/python3 "$SRC_DIR/tests/e2e/fake_lan_peer.py" "$t/peer.log" "$t/stop" "$@" &
  local responder=$!
  until_true "the fake peer" test -e "$t/peer.log.ready"
  status=0
  on_host client "$VORLETS" install lp-top-1 >"$t/out" 2>"$t/err" </dev/null || status=$?
  touch "$t/stop"
  wait "$responder" || fail "fake peer failed"
  expect_status 0
  [[ $(installs_in "$t/out") == "lp-dep-1 lp-top-1" ]] || fail "installed: $(installs_in "$t/out")"
}

# tally PART: for the output of lp-dep-1 (dep) or lp-top-1 (top), the
# number of answer lines, then "ADDRESS:TRIES" for each address tried, in
# the order of the first try.
tally() {
  python3 - "$t/out" "$1" <<'PY'
import re, sys
out = open(sys.argv[1], "rb").read().decode()
cut = out.index("Package lp-dep-1 fully installed")
part = out[:cut] if sys.argv[2] == "dep" else out[cut:]
heard = len(re.findall(r"(?m)^198\.51\.100\.\d+:1333 have the package$", part))
tries = {}
for a in re.findall(r"(?m)^Downloading from (198\.51\.100\.\d+)$", part):
    tries[a] = tries.get(a, 0) + 1
print(heard, " ".join("%s:%d" % kv for kv in tries.items()))
PY
}

# One address, 3,000 ports for the dependency: the first 64 answers kept
# and printed, the others counted in one log line; two tries. Ten more ports
# for the package itself, later in the same run: none.
install_with --source 198.51.100.20 lp-dep-1.tar.xz 0 20000-22999 lp-top-1.tar.xz 0 23000-23009
read -r heard tries <<<"$(tally dep)"
((heard == 64)) || fail "$heard of 3000 answers printed"
[[ $tries == 198.51.100.20:2 ]] || fail "tries for lp-dep-1: $tries"
[[ $(tally top) == "10 " ]] || fail "lp-top-1: $(tally top)"
[[ $(grep -c 'Get "http://198\.51\.100\.20:2000[01]/lp-dep-1\.tar\.xz": ' "$t/err") == 2 ]] || fail "log: $(head -c 600 "$t/err")"
ignored=$(sed -nE 's/^[0-9/]{10} [0-9:]{8} ignored ([0-9]+) more answers for lp-dep-1\.tar\.xz \(at most 64 are kept\)$/\1/p' "$t/err")
((ignored >= 2836 && ignored <= 2936)) || fail "no line for the ignored answers: $(head -c 600 "$t/err")"
[[ $(grep -c . "$t/err") == 3 ]] || fail "log lines: $(grep -c . "$t/err")"

# Twenty addresses, two ports each: sixteen tries for an archive, however
# many addresses are left. The package itself gets its own sixteen: the
# four addresses not tried yet, then a second port of the others.
install_with "${sources[@]}" lp-dep-1.tar.xz 0 30000-30001 lp-top-1.tar.xz 0 30000-30002
want=$(for ((i = 20; i <= 35; i++)); do printf '198.51.100.%d:1 ' "$i"; done)
[[ "$(tally dep) " == "40 $want" ]] || fail "lp-dep-1: $(tally dep)"
want=$(for ((i = 36; i <= 39; i++)); do printf '198.51.100.%d:1 ' "$i"; done
  for ((i = 20; i <= 31; i++)); do printf '198.51.100.%d:1 ' "$i"; done)
[[ "$(tally top) " == "60 $want" ]] || fail "lp-top-1: $(tally top)"
