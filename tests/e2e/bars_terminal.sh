# The progress bars on a terminal: at 200, 80, 40 and 20 columns, and with
# the terminal resized while a download stands half done, no line is wider
# than the terminal, the install bar's final line stands at the end, and a
# terminal wide enough gets the bytes a pipe gets.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"
. "$(dirname "$0")/lib_mirror.sh"

state=/opt/vorlets/vorlets
pty_run() { python3 "$SRC_DIR/tests/e2e/pty_run.py" "$@"; }

# An archive of about 3 MB that xz can't shrink: many drawings of both bars.
head -c 3000000 /dev/urandom >"$t/payload"
python3 "$SRC_DIR/tests/e2e/mkpkg.py" "$pool/big-1.tar.xz" <<EOF_JSON
[{"name": "manifest.json", "data": "{\"name\":\"big-1\",\"version\":\"1\",\"family\":\"big\",\"serial\":1}\n"},
 {"name": "postinstall.sh", "mode": 493, "data": "#!/bin/sh\necho done\n"},
 {"name": "remove.sh", "mode": 493, "data": "#!/bin/sh\n"},
 {"name": "a", "file": "$t/payload"},
 {"name": "b", "file": "$t/payload"},
 {"name": "c", "file": "$t/payload"}]
EOF_JSON
cp "$pool/big-1.tar.xz" "$www/"
mirror_start m
# use <mode>: the index lists the archive at /<mode>/big-1.tar.xz.
use() {
  make_index "http://127.0.0.1:$m_port/$1"
  rm -rf /var/cache/vorlets /opt/vorlets/big-1 "$state/installed.db" "$www"/*.open "$www"/*.at
}

# check <output> <columns> [<offset> <columns after it>]: every bar line the
# terminal was given (the pieces between carriage returns and newlines) is
# at most as wide as the terminal was when it was written. Prints the last
# install drawing.
check() {
  python3 - "$@" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
cols = int(sys.argv[2])
at = int(sys.argv[3]) if len(sys.argv) > 3 else len(data)
after = int(sys.argv[4]) if len(sys.argv) > 4 else cols
pos = 0
last_install = None
for piece in data.replace(b"\n", b"\r").split(b"\r"):
    text = piece.decode("utf-8")
    width = sum(1 for ch in text if ord(ch) >= 0x20 and ord(ch) != 0x7f)
    # A piece that began before the resize was drawn for the old width.
    limit = cols if pos < at else after
    # The program's own messages wrap as any text does; the bars and their
    # blankings are what must fit.
    bar = (text.strip(" ") == "" or "% |" in text
           or text.startswith(("[1/2]", "[2/2]", "\u2026")))
    if bar and width > limit:
        sys.exit("line %d wide at %d columns: %r" % (width, limit, text))
    if text.startswith(("[2/2]", "\u2026 ")) or "100% |" in text:
        last_install = text
    pos += len(piece) + 1
print(last_install)
PY
}
# normal <output>: the output as a pipe receives it (newlines), without the
# parts that depend on timing: the download bar's drawings and blankings,
# and the numbers of the time part.
normal() {
  python3 - "$1" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read().replace(b"\r\n", b"\n")
data = re.sub(rb"\r\[1/2\] Downloading[^\r\n]*", b"", data)
data = re.sub(rb"\r +(?=\r)", b"", data)
data = re.sub(rb"\r+", b"\r", data)
data = re.sub(rb"\[\d+s:\d+s\]", b"[T]", data)
sys.stdout.buffer.write(data)
PY
}
full_final="[2/2] Installing ... 100% |$(printf '█%.0s' $(seq 40))| "

# The pipe, for comparison.
use trickle/6000000
run install big-1
expect_status 0
normal "$t/out" >"$t/pipe.normal"
grep -qa "Package big-1 fully installed" "$t/out" || fail "pipe: not installed"

while IFS='|' read -r cols final; do
  use trickle/6000000
  pty_run --cols "$cols" --out "$t/pty.$cols" -- "$VORLETS" install big-1 ||
    fail "$cols columns: status $?"
  got=$(check "$t/pty.$cols" "$cols") || fail "$cols columns: $got"
  [[ $got == "$final" ]] || fail "$cols columns: final install line [$got], expected [$final]"
  grep -qa "Package big-1 fully installed" "$t/pty.$cols" || fail "$cols columns: not installed"
  if ((cols >= 80)); then
    normal "$t/pty.$cols" >"$t/pty.normal"
    cmp -s "$t/pty.normal" "$t/pipe.normal" || fail "$cols columns: not the bytes of a pipe"
  fi
done <<EOF
200|$full_final
80|$full_final
40|[2/2] Installing ... 100% |$(printf '█%.0s' $(seq 11))| 
20|… 100% |$(printf '█%.0s' $(seq 10))| 
EOF

# A resize while the download waits at half: what is drawn after it fits
# the new width.
while IFS='|' read -r cols after final; do
  use gate
  pty_run --cols "$cols" --out "$t/resize" --resize-at "[1/2]" --resize-cols "$after" \
    --open "$www/big-1.tar.xz.open" -- "$VORLETS" install big-1 ||
    fail "$cols to $after columns: status $?"
  [[ -s $www/big-1.tar.xz.open.at ]] || fail "$cols to $after columns: never resized"
  got=$(check "$t/resize" "$cols" "$(cat "$www/big-1.tar.xz.open.at")" "$after") ||
    fail "$cols to $after columns: $got"
  [[ $got == "$final" ]] || fail "$cols to $after columns: final install line [$got]"
done <<EOF
200|40|[2/2] Installing ... 100% |$(printf '█%.0s' $(seq 11))| 
40|200|$full_final
80|20|… 100% |$(printf '█%.0s' $(seq 10))| 
EOF
