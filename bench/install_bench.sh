#!/usr/bin/env bash
# Install against tar: times Install of a ~300 MB package of ~2,000 files,
# once compressed as a single xz block and once as several, against
# `tar -xJf` and `tar -I 'xz -T0' -xf` of the same archive into the same kind
# of directory (tmpfs), interleaved, median of RUNS runs, with peak memory.
#
# Run only inside the sandbox:
#   tests/sandbox/run bash "$PWD/bench/install_bench.sh" "$PWD/build" [RUNS] [TOTAL_MB] [COUNT]
# (absolute paths: the sandbox starts in /tmp)
set -euo pipefail
if [[ ${VORLETS_SANDBOX_STAGE:-} != ready ]] || ! mountpoint -q /opt; then
  echo "install_bench: run it inside tests/sandbox/run" >&2
  exit 1
fi
build=$(realpath "${1:?build directory}")
runs=${2:-5}
total_mb=${3:-300}
count=${4:-2000}
here=$(dirname "$(realpath "$0")")
w=/tmp/install-bench
rm -rf "$w"
mkdir -p "$w" /opt/vorlets/vorlets

echo "generating $total_mb MB in $count files ..."
python3 "$here/install_gen.py" "$w/src" "$total_mb" "$count"
tar -cf "$w/pkg.tar" -C "$w/src" manifest.json postinstall.sh share
rm -rf "$w/src"
echo "compressing (single block and multi-block, in parallel) ..."
xz -6 -T1 -c "$w/pkg.tar" >"$w/single.tar.xz" &
xz -6 -T0 -c "$w/pkg.tar" >"$w/multi.tar.xz"
wait
rm -f "$w/pkg.tar"
for a in single multi; do
  xz --robot -l "$w/$a.tar.xz" | awk -v a=$a -F'\t' '$1=="totals"{printf "%s: %d block(s), %.1f MB compressed, %.1f MB uncompressed\n", a, $3, $4/1e6, $5/1e6}'
done

# one <label> <command...>: one timed run; appends "label seconds maxrss_kB".
one() {
  local label=$1
  shift
  rm -rf /opt/vorlets/benchpkg /opt/tarout /opt/vorlets/vorlets/installed.db
  mkdir -p /opt/tarout
  /usr/bin/time -f '%e %M' -o "$w/time" "$@" >/dev/null 2>"$w/err" ||
    { cat "$w/err" >&2; exit 1; }
  echo "$label $(cat "$w/time")" >>"$w/results"
}
: >"$w/results"
for ((r = 1; r <= runs; r++)); do
  for a in single multi; do
    cmds=(install xJ xzT0)
    # Rotate the order each run so that no tool always goes first.
    for ((k = 0; k < 3; k++)); do
      c=${cmds[$(((k + r) % 3))]}
      case $c in
        install) one "$a.install" "$build/install_bench" "$w/$a.tar.xz" 1 ;;
        xJ) one "$a.xJ" tar -xJf "$w/$a.tar.xz" -C /opt/tarout ;;
        xzT0) one "$a.xzT0" tar -I 'xz -T0' -xf "$w/$a.tar.xz" -C /opt/tarout ;;
      esac
    done
  done
  echo "run $r done"
done

python3 - "$w/results" <<'EOF_PY'
import statistics, sys
res = {}
for line in open(sys.argv[1]):
    label, sec, rss = line.split()
    res.setdefault(label, []).append((float(sec), int(rss)))
med = {k: statistics.median(s for s, _ in v) for k, v in res.items()}
mem = {k: max(m for _, m in v) for k, v in res.items()}
print("%-16s %10s %12s %6s" % ("", "median s", "peak RSS MB", "runs"))
for k in sorted(res):
    print("%-16s %10.2f %12.1f %6d" % (k, med[k], mem[k] / 1024, len(res[k])))
for a in ("single", "multi"):
    print("%s: Install / tar -xJf = %.2f, Install / tar -I 'xz -T0' = %.2f" % (
        a, med[a + ".install"] / med[a + ".xJ"], med[a + ".install"] / med[a + ".xzT0"]))
EOF_PY
