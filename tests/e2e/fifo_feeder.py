#!/usr/bin/env python3
"""Feeds a FIFO once per opening, for tests that need an archive path whose
second opening differs from the first.

fifo_feeder.py FIFO FILE [FILE2]
Each time a reader opens FIFO, the next FILE is written to it. With only one
FILE, the FIFO's name is removed as soon as the first reader has opened it,
so that a second opening fails.
"""
import os
import sys

fifo, files = sys.argv[1], sys.argv[2:]
for i, path in enumerate(files):
    fd = os.open(fifo, os.O_WRONLY)
    if len(files) == 1:
        os.unlink(fifo)
    with open(path, "rb") as src:
        data = src.read()
    view = memoryview(data)
    try:
        while view:
            view = view[os.write(fd, view):]
    except BrokenPipeError:
        pass
    os.close(fd)
