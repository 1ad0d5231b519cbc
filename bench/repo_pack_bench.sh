#!/usr/bin/env bash
# Install of a package made by `vorlets-repo pack` (several xz blocks) against
# the same tar compressed as one xz block (`xz -6`), and against
# `dpkg-deb -x` of the same tree built as a .deb (xz, level 6): the ~300 MB,
# ~2,000-file payload of install_gen.py, into tmpfs, interleaved (the order
# rotates each run), median of RUNS runs, with peak memory.
#
# Run only inside the sandbox:
#   tests/sandbox/run bash "$PWD/bench/repo_pack_bench.sh" "$PWD/build" [RUNS] [TOTAL_MB] [COUNT]
set -euo pipefail
if [[ ${VORLETS_SANDBOX_STAGE:-} != ready ]] || ! mountpoint -q /opt; then
  echo "repo_pack_bench: run it inside tests/sandbox/run" >&2
  exit 1
fi
build=$(realpath "${1:?build directory}")
runs=${2:-3}
total_mb=${3:-300}
count=${4:-2000}
here=$(dirname "$(realpath "$0")")
w=/tmp/repo-pack-bench
rm -rf "$w"
mkdir -p "$w" /opt/vorlets/vorlets

echo "generating $total_mb MB in $count files ..."
python3 "$here/install_gen.py" "$w/src" "$total_mb" "$count"
echo "packing ..."
/usr/bin/time -f 'vorlets-repo pack: %e s, %M kB peak' \
  "$build/vorlets-repo" pack -o "$w/repo.tar.xz" "$w/src"
# The very same tar, as one block.
xz -dc "$w/repo.tar.xz" >"$w/pkg.tar"
/usr/bin/time -f 'xz -6 -T1: %e s, %M kB peak' xz -6 -T1 -c "$w/pkg.tar" >"$w/single.tar.xz"
rm -f "$w/pkg.tar"
# The same tree as a .deb (control file added beside it).
mkdir -p "$w/src/DEBIAN"
printf 'Package: benchpkg\nVersion: 1\nArchitecture: all\nMaintainer: bench <bench@example.org>\nDescription: benchmark payload\n' \
  >"$w/src/DEBIAN/control"
/usr/bin/time -f 'dpkg-deb --build: %e s, %M kB peak' \
  dpkg-deb --root-owner-group -Zxz -z6 --build "$w/src" "$w/pkg.deb" >/dev/null
rm -rf "$w/src"
for a in repo single; do
  xz --robot -l "$w/$a.tar.xz" | awk -v a=$a -F'\t' '$1=="totals"{printf "%s: %d block(s), %.2f MB compressed, %.1f MB uncompressed\n", a, $3, $4/1e6, $5/1e6}'
done
echo "deb: $(stat -c %s "$w/pkg.deb" | awk '{printf "%.2f MB", $1/1e6}')"
python3 -c "import sys; r=$(stat -c %s "$w/repo.tar.xz"); s=$(stat -c %s "$w/single.tar.xz"); print('repo / single size: %.4f' % (r/s))"

one() {  # one <label> <command...>: appends "label seconds maxrss_kB"
  local label=$1
  shift
  rm -rf /opt/vorlets/benchpkg /opt/debout /opt/vorlets/vorlets/installed.db
  mkdir -p /opt/debout
  sync
  /usr/bin/time -f '%e %M' -o "$w/time" "$@" >/dev/null 2>"$w/err" ||
    { cat "$w/err" >&2; exit 1; }
  echo "$label $(cat "$w/time")" >>"$w/results"
}
: >"$w/results"
cmds=(repo single deb)
for ((r = 1; r <= runs; r++)); do
  for ((k = 0; k < 3; k++)); do
    c=${cmds[$(((k + r) % 3))]}
    case $c in
      repo) one repo.install "$build/install_bench" "$w/repo.tar.xz" 1 ;;
      single) one single.install "$build/install_bench" "$w/single.tar.xz" 1 ;;
      deb) one deb.dpkg-deb-x dpkg-deb -x "$w/pkg.deb" /opt/debout ;;
    esac
  done
  echo "run $r done (load $(cut -d' ' -f1-3 /proc/loadavg))"
done

python3 - "$w/results" <<'EOF_PY'
import statistics, sys
res = {}
for line in open(sys.argv[1]):
    label, sec, rss = line.split()
    res.setdefault(label, []).append((float(sec), int(rss)))
med = {k: statistics.median(s for s, _ in v) for k, v in res.items()}
mem = {k: max(m for _, m in v) for k, v in res.items()}
print("%-18s %10s %12s %6s" % ("", "median s", "peak RSS MB", "runs"))
for k in sorted(res):
    print("%-18s %10.2f %12.1f %6d" % (k, med[k], mem[k] / 1024, len(res[k])))
print("install(vorlets-repo pack) / install(xz -6 single block) = %.2f" % (med["repo.install"] / med["single.install"]))
print("install(vorlets-repo pack) / dpkg-deb -x = %.2f" % (med["repo.install"] / med["deb.dpkg-deb-x"]))
EOF_PY
