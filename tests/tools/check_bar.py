#!/usr/bin/env python3
"""Checks the download bar's bytes in a captured standard output whose
timing isn't fixed (rates, chunk sizes, ticker redraws).

  check_bar.py FILE HOST_LABEL declared|open [REST]

The file must hold: drawings of the bar, each but the first preceded by
the clearing of the widest line so far (a carriage return, that many
spaces, a carriage return); then that clearing once more (the finish); then
what follows the bar, matched whole by the regular expression REST (empty
by default; "." matches line breaks). Exits 1 with a reason otherwise.
"""
import re
import sys

path, label, kind = sys.argv[1:4]
rest = re.compile(sys.argv[4] if len(sys.argv) > 4 else "", re.DOTALL)
data = open(path, encoding="utf-8", newline="").read()
desc = re.escape("[1/2] Downloading from %s ..." % label)
size = r"(?: \d|\d+(?:\.\d)?)"
unit = r" (?:B|kB|MB|GB)"
count = r"\((?:%s%s|%s/%s%s|%s%s/%s%s)(?:, %s%s/s)?\)" % (
    size, unit, size, size, unit, size, unit, size, unit, size, unit)
if kind == "declared":
    line = re.compile(r"\r%s[ \d]{3}\d%% \|█*[ ]*\| %s \[\d+s:\d+s\]" % (desc, count))
else:
    line = re.compile(r"\r[|/\-\\] %s %s \[\d+s\] " % (desc, count))
pos = 0
widest = 0
drawings = 0
while True:
    clear = "\r" + " " * widest + "\r"
    if widest:
        if not data.startswith(clear, pos):
            sys.exit("no clearing of width %d at offset %d: %r" % (widest, pos, data[pos:pos + 80]))
        pos += len(clear)
        if rest.fullmatch(data, pos):
            break
    m = line.match(data, pos)
    if not m:
        sys.exit("no drawing at offset %d: %r" % (pos, data[pos:pos + 120]))
    if kind == "declared" and len(m.group(0).split("|")[1]) != 40:
        sys.exit("bar not 40 cells wide: %r" % m.group(0))
    drawings += 1
    widest = max(widest, len(m.group(0)) - 1)
    pos = m.end()
if drawings == 0:
    sys.exit("no drawing")
