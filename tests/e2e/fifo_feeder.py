#!/usr/bin/env python3
"""Serves FILE through FIFO once and removes the FIFO's name as soon as the
reader has opened it, so that a second opening of the path fails.

fifo_feeder.py FIFO FILE
"""
import os
import sys

fifo, path = sys.argv[1], sys.argv[2]
fd = os.open(fifo, os.O_WRONLY)
os.unlink(fifo)
with open(path, "rb") as src:
    view = memoryview(src.read())
try:
    while view:
        view = view[os.write(fd, view):]
except BrokenPipeError:
    pass
os.close(fd)
