#!/usr/bin/env python3
"""A large package index for timing `vorlets-repo check`.

deep_index_gen.py OUT.db ROWS CHAIN

ROWS rows in all, of which CHAIN form one chain (chain-00000-1.0 depends on
chain-00001-1.0, and so on); the others depend on 0 to 6 packages numbered
below them (a graph without cycles, many paths to the same packages), some
also on a link of the chain. Descriptions, mirror lists and hashes have the
sizes of a distribution's index. CHAIN 0 gives a shallow index.
"""
import hashlib
import random
import sqlite3
import sys


def main():
    out, rows, chain = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rnd = random.Random(27)
    db = sqlite3.connect(out)
    db.execute(
        "CREATE TABLE packages (realname TEXT NOT NULL UNIQUE PRIMARY KEY, "
        "name TEXT, version TEXT, description TEXT, dependencies TEXT, "
        "mirrors TEXT NOT NULL, serial INTEGER NOT NULL, hash TEXT NOT NULL, "
        "family TEXT)")
    words = ("library shared runtime files for the development tools data "
             "documentation plugin support utilities and of with a").split()

    def row(name, deps, i):
        realname = name + "-1.0"
        desc = " ".join(rnd.choice(words) for _ in range(rnd.randint(8, 40)))
        mirrors = " ".join(
            "http://mirror%d.example.org/pool/main/%s/%s/%s_1.0_amd64.tar.xz"
            % (m, name[0], name, name) for m in range(rnd.randint(1, 2)))
        digest = hashlib.sha256(realname.encode()).hexdigest()
        return (realname, name, "1.0", desc, " ".join(deps) or None, mirrors,
                i + 1, digest, name)

    batch = []
    for i in range(chain):
        nxt = ["chain-%05d-1.0" % (i + 1)] if i + 1 < chain else []
        batch.append(row("chain-%05d" % i, nxt, i))
    others = rows - chain
    for i in range(others):
        deps = {"pkg-%06d-1.0" % rnd.randrange(i)
                for _ in range(rnd.randint(0, 6))} if i else set()
        if chain and rnd.random() < 0.01:
            deps.add("chain-%05d-1.0" % rnd.randrange(chain))
        batch.append(row("pkg-%06d" % i, sorted(deps), i))
    db.executemany("INSERT INTO packages VALUES (?,?,?,?,?,?,?,?,?)", batch)
    db.commit()
    db.close()


main()
