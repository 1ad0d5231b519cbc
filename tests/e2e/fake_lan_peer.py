#!/usr/bin/env python3
"""A scripted discovery responder for the end-to-end tests.

  fake_lan_peer.py LOG STOP [--source ADDR]... [NAME DELAY PORTS]...

Listens on UDP 1333 and answers every query "Q:NAME" for a NAME it was given:
DELAY seconds after the query, one "H:NAME:PORT" per port of PORTS (a number,
or FIRST-LAST for a range), from each --source address (port 1333 there), or
from its listening socket when none is given. Each query received is written
to LOG as "SECONDS NAME" (seconds since the epoch). Ends once the file STOP
exists. LOG.ready appears once it listens.
"""
import socket
import sys
import threading
import time
import os

log, stop = sys.argv[1], sys.argv[2]
args = sys.argv[3:]
sources = []
while args and args[0] == "--source":
    sources.append(args[1])
    args = args[2:]
answers = {}
for i in range(0, len(args), 3):
    name, delay, ports = args[i], float(args[i + 1]), args[i + 2]
    if "-" in ports:
        first, last = ports.split("-")
        ports = list(range(int(first), int(last) + 1))
    else:
        ports = [int(ports)]
    answers[name] = (delay, ports)


def bound(addr):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((addr, 1333))
    return s


listener = bound("0.0.0.0")
senders = [bound(a) for a in sources] or [listener]
open(log, "wb").close()
open(log + ".ready", "w").close()
lock = threading.Lock()


def answer(name, to):
    delay, ports = answers[name]
    time.sleep(delay)
    with lock:
        for port in ports:
            for s in senders:
                s.sendto(b"H:%s:%d" % (name.encode(), port), to)


listener.settimeout(0.1)
while not os.path.exists(stop):
    try:
        data, addr = listener.recvfrom(2048)
    except socket.timeout:
        continue
    name = data[2:].decode("utf-8", "surrogateescape") if data.startswith(b"Q:") else None
    with open(log, "a") as f:
        f.write("%.3f %s\n" % (time.time(), name))
    if name in answers:
        threading.Thread(target=answer, args=(name, addr), daemon=True).start()
