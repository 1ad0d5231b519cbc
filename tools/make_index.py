#!/usr/bin/env python3
"""Builds a package index (index.db) from package archives.

Each archive's manifest.json gives realname, version, description,
dependencies, family and serial; the archive's SHA-256 is recorded as its
hash and its mirror URLs are the given base URLs joined with the archive's
file name (several base URLs make a mirror list, separated by spaces).

  make_index.py --out index.db --mirror http://host/pool [--mirror ...] \
      [--name REALNAME=NAME ...] archive.tar.xz ...

The plain name of a build defaults to its family.
"""
import argparse
import hashlib
import json
import os
import sqlite3
import sys
import tarfile

SCHEMA = """CREATE TABLE packages (
  realname TEXT NOT NULL UNIQUE PRIMARY KEY,
  name TEXT,
  version TEXT,
  description TEXT,
  dependencies TEXT,
  mirrors TEXT,
  serial INTEGER,
  hash TEXT,
  family TEXT
)"""


def read_manifest(path):
    with tarfile.open(path, "r:xz") as tar:
        for member in tar:
            if member.name == "manifest.json" or member.name.endswith("/manifest.json"):
                return json.load(tar.extractfile(member))
    raise SystemExit(f"{path}: can't find manifest.json")


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--mirror", action="append", required=True)
    ap.add_argument("--name", action="append", default=[], help="REALNAME=NAME")
    ap.add_argument("archives", nargs="+")
    args = ap.parse_args()
    names = dict(n.split("=", 1) for n in args.name)

    tmp = args.out + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    db = sqlite3.connect(tmp)
    db.execute(SCHEMA)
    for path in args.archives:
        m = read_manifest(path)
        file = os.path.basename(path)
        deps = m.get("dependencies") or []
        db.execute(
            "INSERT INTO packages VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            (
                m["name"],
                names.get(m["name"], m.get("family")),
                m.get("version", ""),
                m.get("description", ""),
                " ".join(deps) if deps else None,
                " ".join(f"{base.rstrip('/')}/{file}" for base in args.mirror),
                int(m.get("serial", 0)),
                sha256(path),
                m.get("family"),
            ),
        )
    db.commit()
    db.close()
    os.replace(tmp, args.out)


if __name__ == "__main__":
    sys.exit(main())
