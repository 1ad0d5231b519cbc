#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal of a given size and keeps what it
wrote, for the tests of the progress bars on a terminal.

pty_run.py --cols N --out FILE [--resize-at TEXT --resize-cols M
           --open FILE] -- COMMAND...

Standard input is /dev/null. With --resize-at, once the output holds TEXT
and has been quiet for 0.3 s the terminal is resized to M columns, and then
FILE is created (the test mirror's gate opens); FILE.at receives the offset
of the output at the resize. The output file holds the bytes as the
terminal received them (newlines as CR LF). The exit status is the
command's.
"""
import argparse
import fcntl
import os
import pty
import select
import struct
import sys
import termios
import time


def set_size(fd, cols):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, cols, 0, 0))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cols", type=int, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--resize-at")
    ap.add_argument("--resize-cols", type=int)
    ap.add_argument("--open")
    ap.add_argument("command", nargs="+")
    args = ap.parse_args()

    pid, master = pty.fork()
    if pid == 0:
        set_size(sys.stdout.fileno(), args.cols)
        null = os.open("/dev/null", os.O_RDONLY)
        os.dup2(null, 0)
        os.execvp(args.command[0], args.command)
    out = bytearray()
    resized = args.resize_at is None
    last = time.monotonic()
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:  # EIO: the other side is closed
                break
            if not data:
                break
            out += data
            last = time.monotonic()
        elif (not resized and args.resize_at.encode() in out
              and time.monotonic() - last > 0.3):
            set_size(master, args.resize_cols)
            with open(args.open + ".at", "w") as f:
                f.write(str(len(out)))
            open(args.open, "w").close()
            resized = True
    _, status = os.waitpid(pid, 0)
    with open(args.out, "wb") as f:
        f.write(out)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
