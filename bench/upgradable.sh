#!/usr/bin/env bash
# `vorlets-query upgradable` on a machine with many packages installed.
#
#   tests/sandbox/run bash "$PWD/bench/upgradable.sh" [--installed N] [--rounds R] [QUERY...]
#
# Lays out an index in the publisher's schema (an index on family and
# serial) and a registry of N installed builds (default 10000), one family
# each; the index holds every installed build and, for every second family,
# a newer one, so N/2 lines come out. Each of R rounds (default 15) runs
# every QUERY binary once (default: the checkout's build/vorlets-query), in
# turn, as text and as --json; prints the median and the range of each in
# milliseconds. Writes /opt/vorlets: run it inside tests/sandbox/run only.
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  echo "usage: upgradable.sh [--installed N] [--rounds R] [QUERY...]" >&2
  exit 2
}
installed=10000 rounds=15
queries=()
while (($#)); do
  case $1 in
    --installed | --rounds)
      [[ $# -ge 2 ]] || usage
      [[ $1 == --installed ]] && installed=$2 || rounds=$2
      shift 2
      ;;
    -*) usage ;;
    *)
      queries+=("$1")
      shift
      ;;
  esac
done
((${#queries[@]})) || queries=("$src/build/vorlets-query")
if [[ ${VORLETS_SANDBOX_STAGE:-} != ready ]] || ! mountpoint -q /opt; then
  echo "upgradable.sh: run it inside tests/sandbox/run" >&2
  exit 1
fi

state=/opt/vorlets/vorlets
rm -rf "$state"
mkdir -p "$state"
python3 - "$state" "$installed" <<'PY'
import sqlite3, sys
state, n = sys.argv[1], int(sys.argv[2])
index = sqlite3.connect(state + "/index.db")
index.executescript("""
CREATE TABLE packages (realname TEXT NOT NULL PRIMARY KEY, name TEXT,
  version TEXT, description TEXT, dependencies TEXT, mirrors TEXT,
  serial INTEGER, hash TEXT, family TEXT);
CREATE INDEX packages_name ON packages (name);
CREATE INDEX packages_family ON packages (family, serial);
""")
rows = []
for k in range(n):
    builds = (1, 2) if k % 2 == 0 else (1,)
    for s in builds:
        rows.append((f"pkg{k}-{s}", f"pkg{k}", f"{s}.0", f"package {k}",
                     "", f"http://mirror/pkg{k}-{s}.tar.xz", s, "0" * 64,
                     f"pkg{k}"))
index.executemany("INSERT INTO packages VALUES (?,?,?,?,?,?,?,?,?)", rows)
index.commit()
registry = sqlite3.connect(state + "/installed.db")
registry.execute("CREATE TABLE packages (realname TEXT NOT NULL UNIQUE "
                 "PRIMARY KEY, version TEXT NOT NULL, dependencies TEXT, "
                 "name TEXT, family TEXT NOT NULL, serial INTEGER)")
registry.executemany(
    "INSERT INTO packages (realname, version, family, serial) "
    "VALUES (?, ?, ?, ?)",
    [(f"pkg{k}-1", "1.0", f"pkg{k}", 1) for k in range(n)])
registry.commit()
PY

declare -A times
for ((round = 0; round < rounds; round++)); do
  for q in "${queries[@]}"; do
    for form in text json; do
      args=(upgradable)
      [[ $form == json ]] && args=(--json upgradable)
      start=${EPOCHREALTIME/./}
      status=0
      "$q" "${args[@]}" >/tmp/upgradable.out || status=$?
      end=${EPOCHREALTIME/./}
      ((status == 0)) || {
        echo "upgradable.sh: $q ${args[*]} ended with $status" >&2
        exit 1
      }
      times["$q $form"]+="$((end - start)) "
    done
  done
done
lines=$("${queries[0]}" upgradable | wc -l)
echo "installed=$installed upgradable=$lines rounds=$rounds load: $(cut -d' ' -f1-3 /proc/loadavg)"
for q in "${queries[@]}"; do
  for form in text json; do
    # shellcheck disable=SC2086
    printf '%s\n' ${times["$q $form"]} | sort -n | awk -v what="$q $form" '
      { v[NR] = $1 }
      END { printf "%-60s median %.1f ms (%.1f-%.1f)\n", what, v[int((NR + 1) / 2)] / 1000, v[1] / 1000, v[NR] / 1000 }'
  done
done
