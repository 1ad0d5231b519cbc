#!/usr/bin/env python3
"""Writes the benchmark package's files into DIR: about TOTAL_MB megabytes in
COUNT files (sizes drawn between MIN and MAX bytes, by default spread
around the mean), each a mix of word text (compressible about 3-4 times) and
random bytes, so that xz is neither trivially fast nor pathologically slow.

install_gen.py DIR [TOTAL_MB [COUNT [MIN MAX]]]
"""
import os
import random
import sys

out = sys.argv[1]
total = int(sys.argv[2]) if len(sys.argv) > 2 else 300
count = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
rng = random.Random(20261220)
letters = "abcdefghijklmnopqrstuvwxyz"
words = ["".join(rng.choice(letters) for _ in range(rng.randint(2, 10))) for _ in range(6000)]
lines = [" ".join(rng.choices(words, k=12)) + "\n" for _ in range(40000)]
mean = total * 1000 * 1000 // count
lo = int(sys.argv[4]) if len(sys.argv) > 5 else mean // 10
hi = int(sys.argv[5]) if len(sys.argv) > 5 else 2 * mean - mean // 10
os.makedirs(out, exist_ok=True)
for i in range(count):
    d = os.path.join(out, "share", "d%02d" % (i % 40))
    os.makedirs(d, exist_ok=True)
    size = rng.randint(lo, hi)
    text_part = size * 6 // 10
    parts = []
    n = 0
    while n < text_part:
        # Lines drawn from a pool larger than the window of a single match,
        # re-shuffled per file, so the text does not collapse into repeats.
        line = lines[rng.randrange(len(lines))]
        if rng.random() < 0.3:
            line = " ".join(rng.choices(words, k=12)) + "\n"
        parts.append(line)
        n += len(line)
    data = "".join(parts).encode()[:text_part] + os.urandom(size - text_part)
    with open(os.path.join(d, "f%04d.dat" % i), "wb") as f:
        f.write(data)
# The package's own files, laid out as every test package is.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import mkpkg  # noqa: E402

mkpkg.write_tree(out, mkpkg.package_entries("benchpkg", "1", "bench", 0, []))
