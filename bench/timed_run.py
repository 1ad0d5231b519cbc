#!/usr/bin/env python3
# timed_run.py OUT CMD...: runs CMD with its standard output to OUT (its
# standard error stays this program's); prints the seconds it took and the
# seconds from each "Asking in LAN" line to the next byte the command wrote
# (the LAN window), and ends with CMD's status.
import os, subprocess, sys, time
out = open(sys.argv[1], "wb")
marks = (b"Asking in LAN for the package\n", b"Checking for package in LAN\n")
start = time.monotonic()
p = subprocess.Popen(sys.argv[2:], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
wait, asked_at, tail = 0.0, None, b""
while True:
    chunk = os.read(p.stdout.fileno(), 65536)
    now = time.monotonic()
    if not chunk:
        break
    out.write(chunk)
    if asked_at is not None:
        wait += now - asked_at
        asked_at = None
    tail = (tail + chunk)[-64:]
    if tail.endswith(marks):
        asked_at = now
rc = p.wait()
end = time.monotonic()
if asked_at is not None:
    wait += end - asked_at
print("%.3f %.3f" % (end - start, wait))
sys.exit(rc)
