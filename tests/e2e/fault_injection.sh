# SIGKILL at random moments of sync, install (download and unpacking),
# upgrade and remove, TRIALS times each (default 24), each trial in a fresh
# package root and cache. After each kill both databases pass PRAGMA
# integrity_check and index.db is the old or the new file; after one more
# run of the same command the registry and /opt/vorlets agree, the command's
# work is complete and no temporary file is left (fault_trial.bash). One
# state is only counted: a remove killed after its script went and before
# the row's delete committed (one SQLite commit; marked "window").
#
# The moments are drawn from the seed FAULT_SEED (default 1): trial i of a
# kind has seed FAULT_SEED*1000+i and its delay is drawn from it alone, so a
# failing trial is replayed with the same FAULT_SEED (and TRIALS >= i);
# FAULT_KINDS picks the commands (default: all four).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_mirror.sh"
: "${LAN_WINDOW_MS:?the LAN answer window of $VORLETS}"

trials=${TRIALS:-24}
seed0=${FAULT_SEED:-1}
kinds=${FAULT_KINDS:-sync install upgrade remove}
fx=$t/fx
mkdir -p "$fx"
mirror_start m
base=http://127.0.0.1:$m_port

# many_pkg REALNAME FAMILY N [POSTINSTALL]: an archive of N files of 1 KiB
# of random bytes (the unpacking takes a while), scripts that succeed (the
# postinstall.sh runs POSTINSTALL first, as real ones take a while too).
many_pkg() {
  local d=$fx/src-$1
  mkdir -p "$d/files"
  printf '{"name":"%s","version":"1","family":"%s"}' "$1" "$2" >"$d/manifest.json"
  printf '#!/bin/sh\n%s\nexit 0\n' "${4:-}" >"$d/postinstall.sh"
  printf '#!/bin/sh\nexit 0\n' >"$d/remove.sh"
  python3 -c 'import os, sys
for i in range(int(sys.argv[2])):
    open(os.path.join(sys.argv[1], "f%04d" % i), "wb").write(os.urandom(1024))' "$d/files" "$3"
  tar -C "$d" -cJf "$fx/$1.tar.xz" manifest.json postinstall.sh remove.sh files
  cp "$fx/$1.tar.xz" "$www/"
}
many_pkg inst-1 inst 800 'sleep 0.05'
many_pkg app-1 app 300
many_pkg app-2 app 300 'sleep 0.1'
many_pkg rm-1 rm 800

# The old index and the new one (a megabyte more, so that its download
# takes a while); both list every package.
index_create "$fx/old.db"
for p in inst-1 app-1 app-2 rm-1; do
  serial=1
  [[ $p == app-2 ]] && serial=2
  index_add "$fx/old.db" "$p" "$base/trickle/4000000/$p.tar.xz" "$serial" "$(sha "$fx/$p.tar.xz")"
done
cp "$fx/old.db" "$fx/new.db"
sqlite3 "$fx/new.db" "CREATE TABLE padding (b BLOB); INSERT INTO padding VALUES (randomblob(1000000))"
mkdir -p "$www/mirror"
cp "$fx/new.db" "$www/mirror/index.db"
sqlite3 "$fx/registry.db" "CREATE TABLE packages (realname TEXT NOT NULL UNIQUE PRIMARY KEY, version TEXT NOT NULL, dependencies TEXT, name TEXT, family TEXT NOT NULL, serial INTEGER); INSERT INTO packages VALUES ('base-1', '1', NULL, NULL, 'base', 1)"
printf '%s' "$base/trickle/4000000/mirror/index.db" >"$fx/url.sync"
for k in install upgrade remove; do : >"$fx/url.$k"; done

trial() {  # trial KIND SEED DELAY_MS
  unshare --mount --propagation private -- bash "$SRC_DIR/tests/e2e/fault_trial.bash" "$fx" "$@"
}
export VORLETS
export -f trial
export fx SRC_DIR

: >"$t/results"
for kind in $kinds; do
  # Uninterrupted runs, four at once as the trials run, give the span the
  # kills are spread over (the slowest of them); an install spends its first
  # LAN_WINDOW_MS asking the LAN, so its kills start there.
  printf "$kind 0 none\n%.0s" 1 2 3 4 | xargs -P 4 -L 1 bash -c 'trial "$@"' trial >"$t/cal"
  grep -qv '^ok ' "$t/cal" && fail "calibration: $(cat "$t/cal")"
  ms=$(awk '$5 > m {m = $5} END {print m}' "$t/cal")
  lo=0
  [[ $kind == install ]] && lo=$((LAN_WINDOW_MS - 100))
  span=$((ms - lo + ms / 10))
  ((span > 0)) || fail "calibration of $kind: ${ms} ms"
  echo "$kind: an uninterrupted run takes ${ms} ms; kills at ${lo}..$((lo + span)) ms" >>"$t/summary"
  for ((i = 1; i <= trials; i++)); do
    seed=$((seed0 * 1000 + i))
    RANDOM=$seed
    echo "$kind $seed $((lo + (RANDOM * 32768 + RANDOM) % span))"
  done
done >"$t/plan"
xargs -P 4 -L 1 bash -c 'trial "$@"' trial <"$t/plan" >"$t/results"

cat "$t/summary" >&2
awk '{print $1, $2}' "$t/results" | sort | uniq -c >&2
if grep -v '^ok ' "$t/results" >&2; then
  fail "some trials failed (rerun with FAULT_SEED=$seed0)"
fi
[[ $(wc -l <"$t/results") -eq $(($(wc -w <<<"$kinds") * trials)) ]] || fail "trials missing: $(wc -l <"$t/results")"
# What the kills hit, per kind: the registry, directories and leftovers they
# left (the second run repaired each).
cut -d' ' -f2,6- "$t/results" | sed -E 's/sync-[0-9]+-/sync-PID-/g' | sort | uniq -c |
  sort -k2,2 -k1,1nr >&2
