#!/usr/bin/env python3
"""Many standard test packages and their index at once, for dependency
graphs too large to build package by package.

  mkgraph.py POOL INDEX MIRROR_BASE < graph

Each line of the graph is "REALNAME[:FAMILY:SERIAL] [DEPENDENCY...]". For
each, writes POOL/REALNAME.tar.xz (the standard package of mkpkg.py,
version 1, of family REALNAME and serial 1 unless given) and adds its row
to the index at INDEX (created with the table vorlets-repo makes): name
REALNAME, mirrors MIRROR_BASE/REALNAME.tar.xz, the archive's SHA-256.
"""
import hashlib
import io
import lzma
import os
import sqlite3
import sys
import tarfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mkpkg import package_entries  # noqa: E402

SCHEMA = ("CREATE TABLE IF NOT EXISTS packages (realname TEXT NOT NULL PRIMARY KEY, "
          "name TEXT, version TEXT, description TEXT, dependencies TEXT, "
          "mirrors TEXT, serial INTEGER, hash TEXT, family TEXT)")


def archive(entries):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for e in entries:
            info = tarfile.TarInfo(e["name"])
            info.type = e.get("type", "0").encode()
            info.mode = e.get("mode", 0o644)
            info.mtime = 1700000000
            if "data" in e:
                data = e["data"].encode()
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
            else:
                tar.addfile(info)
    return lzma.compress(buf.getvalue(), format=lzma.FORMAT_XZ, preset=1)


def main():
    pool, index, base = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(pool, exist_ok=True)
    db = sqlite3.connect(index)
    db.execute(SCHEMA)
    rows = []
    for line in sys.stdin:
        fields = line.split()
        if not fields:
            continue
        realname, deps = fields[0], fields[1:]
        family, serial = realname, 1
        if ":" in realname:
            realname, family, serial = realname.split(":")
            serial = int(serial)
        data = archive(package_entries(realname, "1", family, serial, deps))
        with open(os.path.join(pool, realname + ".tar.xz"), "wb") as f:
            f.write(data)
        rows.append((realname, realname, "1", "the %s package" % realname,
                     " ".join(deps) or None, "%s/%s.tar.xz" % (base, realname),
                     serial, hashlib.sha256(data).hexdigest(), family))
    db.executemany("INSERT INTO packages VALUES (?,?,?,?,?,?,?,?,?)", rows)
    db.commit()


if __name__ == "__main__":
    main()
