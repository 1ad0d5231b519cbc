# A host that floods the discovery window with answers: the client keeps the
# first 64 answers for each file it asked for, in order of arrival, prints
# those, and writes one log line with the number it ignored, at that file's
# turn. The dependency's file is the window's first name (its lines come as
# they arrive); the package's own file was asked in the same window and is
# replayed at its turn.
. "$(dirname "$0")/lib_lan.sh"
. "$(dirname "$0")/lib_pkg.sh"

make_pkg fl-dep-1 1.0 fldep 1
make_pkg fl-top-1 1.0 fltop 1 fl-dep-1
make_index http://127.0.0.1:8372
cp /opt/vorlets/vorlets/index.db "$t/index.db"

lan_bridge br0
lan_host client 198.51.100.1/24
lan_host flood 198.51.100.20/24
on_host client bash -c 'mkdir -p /opt/vorlets/vorlets && cp "$1" /opt/vorlets/vorlets/index.db &&
  cd "$2" && python3 -m http.server --bind 127.0.0.1 8372 >/dev/null 2>&1 &' x "$t/index.db" "$pool"
on_host client bash -c 'for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/8372) 2>/dev/null && exit 0; sleep 0.05; done; exit 1' ||
  fail "client mirror did not start"

# 1,000 answers for each file, to ports where nothing listens.
on_host flood /usr/bin/python3 "$SRC_DIR/tests/e2e/fake_lan_peer.py" "$t/peer.log" "$t/stop" \
  --source 198.51.100.20 fl-dep-1.tar.xz 0 20000-20999 fl-top-1.tar.xz 0 21000-21999 &
responder=$!
until_true "the flooding peer" test -e "$t/peer.log.ready"
status=0
on_host client "$VORLETS" install fl-top-1 >"$t/out" 2>"$t/err" </dev/null || status=$?
touch "$t/stop"
wait "$responder" || fail "flooding peer failed"
[[ $(installs_in "$t/out") == "fl-dep-1 fl-top-1" ]] || fail "installed: $(installs_in "$t/out") $(tail -c 300 "$t/err")"

# Standard output: 64 answer lines per file; the address is tried on two
# ports (the first two sent: the answers kept are the first to arrive), then
# the mirror serves; the package's own turn has its 64 lines and no try left.
python3 - "$t/out" <<'PY' || fail "answers printed: $(grep -c 'have the package' "$t/out")"
import re, sys
out = open(sys.argv[1], "rb").read().decode()
cut = out.index("Package fl-dep-1 fully installed")
for part in (out[:cut], out[cut:]):
    start = part.index("Asking in LAN for the package\n") + len("Asking in LAN for the package\n")
    lines = part[start:].split("\n")
    assert lines[:64] == ["198.51.100.20:1333 have the package"] * 64, lines[:66]
    assert lines[64] != "198.51.100.20:1333 have the package", lines[64]
assert len(re.findall(r"(?m)^198\.51\.100\.20:1333 have the package$", out)) == 128
assert re.findall(r"(?m)^Download(?:ing from \S+| failed!)$", out) == [
    "Downloading from 198.51.100.20", "Download failed!"] * 2
PY
# Standard error: for each file one line with the number ignored (a flood
# may lose a few datagrams on the way: at most 936), the dependency's before
# its two failed tries, the package's at its turn.
python3 - "$t/err" <<'PY' || fail "log: $(cat "$t/err")"
import re, sys
lines = open(sys.argv[1], "rb").read().decode().splitlines()
assert len(lines) == 4, lines
stamp = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
for line, name in ((lines[0], "fl-dep-1"), (lines[3], "fl-top-1")):
    m = re.fullmatch(stamp + r"ignored (\d+) more answers for %s\.tar\.xz \(at most 64 are kept\)" % name, line)
    assert m and 836 <= int(m.group(1)) <= 936, line
for line, port in ((lines[1], 20000), (lines[2], 20001)):
    assert re.fullmatch(stamp + r'Get "http://198\.51\.100\.20:%d/fl-dep-1\.tar\.xz": .*' % port, line), line
PY
