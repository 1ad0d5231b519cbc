#!/usr/bin/env python3
"""Source trees of the closure benchmark: N packages whose dependencies form
a DAG of at least 8 levels, installed whole by its top package.

  closure_gen.py OUT_DIR N [SEED]

Writes OUT_DIR/<realname>/ for every package (manifest.json, postinstall.sh,
remove.sh, the files) and OUT_DIR/order, the realnames one a line with the
top package last. Packages sit on up to 10 levels below the top; each
depends on one package of the level right below it and on up to three of
lower levels (fan-out), so that packages low down are needed by many (fan-
in); the top depends on every package nothing else needs. Each package has
100-300 files of 1-64 KiB (sizes log-uniform, half of each file random bytes
and half a repeated run, so that xz has something to find) in lib/, share/
and bin/; its postinstall.sh makes two symbolic links in its install
directory, as a shared library's package does.
"""
import json
import math
import os
import random
import sys

out, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 20)
if n < 2:
    sys.exit("closure_gen: at least 2 packages")
levels = min(10, n - 1)
libs = n - 1
per_level = [libs // levels + (1 if i < libs % levels else 0) for i in range(levels)]
names, level_of = [], {}
for lv, count in enumerate(per_level):
    for k in range(count):
        name = "clpkg%02d%02d" % (lv, k)
        names.append(name)
        level_of[name] = lv
by_level = [[m for m in names if level_of[m] == lv] for lv in range(levels)]
deps = {}
for name in names:
    lv = level_of[name]
    if lv == 0:
        deps[name] = []
        continue
    d = [rng.choice(by_level[lv - 1])]
    lower = [m for m in names if level_of[m] < lv - 1]
    for m in rng.sample(lower, min(len(lower), rng.randint(0, 3))):
        if m not in d:
            d.append(m)
    deps[name] = d
needed = {d for ds in deps.values() for d in ds}
top = "closure-top"
deps[top] = [m for m in names if m not in needed]
realname = lambda m: m + "-1.0"

SCRIPT = """#!/bin/sh
set -e
cd "$(dirname "$0")"
ln -sf lib%(n)s.so.1 lib/lib%(n)s.so
ln -sf ../share/%(n)s bin/%(n)s-data
"""


def write_package(name):
    root = os.path.join(out, realname(name))
    for sub in ("lib", "bin", "share/" + name):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    manifest = {"name": realname(name), "version": "1.0",
                "description": "closure benchmark package " + name,
                "author": "bench", "family": name, "serial": 1}
    if deps[name]:
        manifest["dependencies"] = [realname(d) for d in deps[name]]
    with open(os.path.join(root, "manifest.json"), "w") as f:
        json.dump(manifest, f)
    with open(os.path.join(root, "postinstall.sh"), "w") as f:
        f.write(SCRIPT % {"n": name})
    with open(os.path.join(root, "remove.sh"), "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(root, "postinstall.sh"), 0o755)
    os.chmod(os.path.join(root, "remove.sh"), 0o755)
    files = rng.randint(100, 300)
    for i in range(files):
        size = int(math.exp(rng.uniform(math.log(1024), math.log(65536))))
        if i == 0:
            path = "lib/lib%s.so.1" % name
        elif i % 10 == 1:
            path = "bin/%s-%d" % (name, i)
        elif i % 3 == 0:
            path = "lib/%s-%d.o" % (name, i)
        else:
            path = "share/%s/%d.dat" % (name, i)
        half = size // 2
        run = rng.randbytes(64)
        data = rng.randbytes(half) + (run * (size // 64 + 1))[: size - half]
        with open(os.path.join(root, path), "wb") as f:
            f.write(data)


for name in names + [top]:
    write_package(name)
with open(os.path.join(out, "order"), "w") as f:
    for name in names + [top]:
        f.write(realname(name) + "\n")
depth = {}
for name in names:
    depth[name] = 1 + max((depth[d] for d in deps[name]), default=0)
print("closure_gen: %d packages, depth %d" % (n, 1 + max(depth.values())), file=sys.stderr)
