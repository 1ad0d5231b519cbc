#!/usr/bin/env python3
"""Builds the package archives of the tests: the one place that says how a
test package is laid out.

mkpkg.py OUT [--format pax|gnu|ustar] [--block-size N] < entries.json
mkpkg.py OUT --package REALNAME VERSION FAMILY SERIAL [DEPENDENCY...]

entries.json is a list of objects: name, type ("0" file, "5" dir, "2" symlink,
"1" hard link, "6" FIFO; default "0"), mode (number, default 0o644), data
(text; \\u escapes for raw bytes), link (for "1" and "2"), file (a path whose
bytes are the data).

--package builds the tests' standard package: manifest.json (name, version,
description "the REALNAME package", author "tests", family, serial and, when
any are given, dependencies), postinstall.sh printing "postinstall REALNAME",
remove.sh printing "remove REALNAME", and bin/REALNAME holding
"file of REALNAME".

The tar archive is compressed with the xz tool: one block, or blocks of
--block-size bytes.
"""
import io
import json
import os
import subprocess
import sys
import tarfile


def package_entries(realname, version, family, serial, deps):
    manifest = ('{"name":"%s","version":"%s","description":"the %s package",'
                '"author":"tests","family":"%s","serial":%s' %
                (realname, version, realname, family, serial))
    if deps:
        manifest += ',"dependencies":[%s]' % ",".join('"%s"' % d for d in deps)
    manifest += "}\n"
    return [
        {"name": "manifest.json", "data": manifest},
        {"name": "postinstall.sh", "mode": 0o755,
         "data": '#!/bin/sh\necho "postinstall %s"\n' % realname},
        {"name": "remove.sh", "mode": 0o755,
         "data": '#!/bin/sh\necho "remove %s"\n' % realname},
        {"name": "bin", "type": "5", "mode": 0o755},
        {"name": "bin/" + realname, "data": "file of %s\n" % realname},
    ]


def write_tree(root, entries):
    """Writes the files and directories of `entries` below `root`, for a
    tree that other tools pack as well (the benchmarks)."""
    for e in entries:
        path = os.path.join(root, e["name"])
        if e.get("type", "0") == "5":
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(e.get("data", "").encode("utf-8", "surrogateescape"))
        os.chmod(path, e.get("mode", 0o755 if e.get("type") == "5" else 0o644))


def main():
    args = sys.argv[1:]
    out = args.pop(0)
    fmt = tarfile.PAX_FORMAT
    block_size = 0
    entries = None
    while args:
        opt = args.pop(0)
        if opt == "--format":
            fmt = {"pax": tarfile.PAX_FORMAT, "gnu": tarfile.GNU_FORMAT,
                   "ustar": tarfile.USTAR_FORMAT}[args.pop(0)]
        elif opt == "--block-size":
            block_size = int(args.pop(0))
        elif opt == "--package":
            if len(args) < 4:
                sys.exit("mkpkg: --package REALNAME VERSION FAMILY SERIAL [DEPENDENCY...]")
            entries = package_entries(args[0], args[1], args[2], args[3], args[4:])
            args = []
        else:
            sys.exit("mkpkg: unknown option " + opt)
    if entries is None:
        entries = json.load(sys.stdin)
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as tar:
        for e in entries:
            info = tarfile.TarInfo(e["name"])
            info.type = e.get("type", "0").encode()
            info.mode = e.get("mode", 0o644)
            info.mtime = 1700000000
            info.linkname = e.get("link", "")
            if "file" in e:
                with open(e["file"], "rb") as f:
                    data = f.read()
            else:
                data = e.get("data", "").encode("utf-8", "surrogateescape")
            if "data" in e or "file" in e:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
            else:
                tar.addfile(info)
    cmd = ["xz", "-c", "-6", "--threads=1" if not block_size else "--threads=2"]
    if block_size:
        cmd.append("--block-size=%d" % block_size)
    xz = subprocess.run(cmd, input=buf.getvalue(), stdout=subprocess.PIPE, check=True)
    with open(out, "wb") as f:
        f.write(xz.stdout)


if __name__ == "__main__":
    main()
