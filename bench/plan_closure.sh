#!/usr/bin/env bash
# A desktop-sized closure of tiny packages, installed warm (every archive in
# the package cache) by this build and by another (today's binary, say),
# and the same closure with a mirror that lacks some of its archives.
#
#   tests/sandbox/run bash "$PWD/bench/plan_closure.sh" --base DIR [--packages N] [--rounds R] [--missing M] [--build DIR]
#
# The graph (about N packages, default 1200): 40 core libraries, each
# needing a few of the ones before it; a middle layer of libraries needing
# 2-6 of the core and of the earlier middle ones; applications needing 3-8
# libraries; the top needing every application: many paths to the same
# libraries, as a desktop meta-package has. Packages are the tests'
# standard one (tests/e2e/mkgraph.py), a few hundred bytes each.
# Measured, in R interleaved rounds (default 3, the order alternated):
#   warm       `vorlets install TOP` of this build and of --base's, from an
#              empty package root with every archive cached;
#   missing    this build with M archives (default 20, the most needed
#              middle libraries) neither cached nor on the mirror (a static
#              server answering 404): the run time, and how many times each
#              was asked for (the mirror's log);
#   plan       `vorlets-query plan install TOP` of this build;
#   sqlite     the share of perf samples in libsqlite3 during one warm
#              install of each build, and the opens of index.db and
#              installed.db (strace).
# The base build is given the missing case once too, cut off after 60 s.
# The last line holds the medians:
#   packages=N warm_s=W base_warm_s=B ratio=W/B missing_s=M missing_ratio=M/W
#   missing_lan_s=L (the run's one LAN window, of M) plan_s=P sqlite_pct=S base_sqlite_pct=T opens=O base_opens=Q
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  echo "usage: plan_closure.sh --base DIR [--packages N] [--rounds R] [--missing M] [--build DIR]" >&2
  exit 2
}
packages=1200 rounds=3 missing=20 build=$src/build base=''
while (($#)); do
  [[ $# -ge 2 ]] || usage
  case $1 in
    --packages) packages=$2 ;;
    --rounds) rounds=$2 ;;
    --missing) missing=$2 ;;
    --build) build=$2 ;;
    --base) base=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[[ -n $base ]] || usage
if [[ ${VORLETS_SANDBOX_STAGE:-} != ready ]]; then
  echo "plan_closure: run it inside the sandbox: tests/sandbox/run bash \"\$PWD/bench/plan_closure.sh\" ..." >&2
  exit 2
fi
for b in "$build" "$base"; do
  [[ -x $b/vorlets ]] || {
    echo "plan_closure: $b has no vorlets" >&2
    exit 1
  }
done
[[ -x $build/vorlets-query ]] || {
  echo "plan_closure: $build has no vorlets-query" >&2
  exit 1
}
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

w=/tmp/plan-closure
rm -rf "$w"
mkdir -p "$w/www"
port=8396
state=/opt/vorlets/vorlets
cache=/var/cache/vorlets

python3 - "$packages" "$missing" >"$w/graph" 3>"$w/missing" <<'PY'
import os, random, sys
n, missing = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(27)
core = ["core%02d-1" % i for i in range(40)]
mid_count = max(1, (n - 41) // 2)
mid = ["lib%04d-1" % i for i in range(mid_count)]
apps = ["app%04d-1" % i for i in range(max(1, n - 41 - mid_count))]
deps, used = {}, {}
for i, c in enumerate(core):
    deps[c] = rng.sample(core[:i], min(i, rng.randint(0, 3)))
for i, m in enumerate(mid):
    pool = core + mid[:i]
    k = rng.randint(2, 6)
    # Most of what a library needs is core; the rest an earlier library.
    d = rng.sample(core, min(len(core), max(1, k // 2)))
    if i:
        d += rng.sample(mid[:i], min(i, k - len(d)))
    deps[m] = list(dict.fromkeys(d))
for a in apps:
    deps[a] = list(dict.fromkeys(rng.sample(mid, min(len(mid), rng.randint(3, 8))) +
                                 rng.sample(core, 1)))
deps["top-1"] = apps
for r in core + mid + apps + ["top-1"]:
    print(" ".join([r] + deps[r]))
    for d in deps[r]:
        used[d] = used.get(d, 0) + 1
# The most needed libraries of the middle layer go missing.
with os.fdopen(3, "w") as f:
    for m in sorted(mid, key=lambda m: -used.get(m, 0))[:missing]:
        print(m, file=f)
PY
mkdir -p "$state"
python3 "$src/tests/e2e/mkgraph.py" "$w/pool" "$state/index.db" "http://127.0.0.1:$port" <"$w/graph"
total=$(wc -l <"$w/graph")
edges=$(awk '{n += NF - 1} END {print n}' "$w/graph")
cp "$w/pool"/*.tar.xz "$w/www/"
while read -r m; do rm "$w/www/$m.tar.xz"; done <"$w/missing"
(cd "$w/www" && exec python3 -m http.server --bind 127.0.0.1 "$port") >"$w/mirror.log" 2>&1 &
mirror=$!
trap 'kill "$mirror" 2>/dev/null || true' EXIT
for i in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
  sleep 0.05
done

# fresh [without]: nothing installed, every archive cached (but those listed
# in the file `without`).
fresh() {
  find /opt/vorlets -mindepth 1 -maxdepth 1 ! -name vorlets -exec rm -rf {} +
  rm -f "$state/installed.db"
  rm -rf "$cache"
  mkdir -p "$cache"
  cp "$w/pool"/*.tar.xz "$cache/"
  if [[ -n ${1:-} ]]; then
    while read -r m; do rm "$cache/$m.tar.xz"; done <"$1"
  fi
  sync
}

# timed OUT PROGRAM ARGS...: seconds of one run, its output to OUT.
timed() {
  local out=$1 start end
  shift
  start=$(date +%s%N)
  "$@" >"$out" 2>&1 </dev/null || true
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000000" | bc
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

installed_count() { sqlite3 "$state/installed.db" "SELECT count(*) FROM packages"; }

: >"$w/warm" >"$w/base_warm" >"$w/missing_s" >"$w/missing_lan" >"$w/plan_s"
for ((r = 1; r <= rounds; r++)); do
  for who in $( ((r % 2)) && echo "build base" || echo "base build"); do
    fresh
    if [[ $who == build ]]; then
      timed "$w/warm.out" "$build/vorlets" install top-1 >>"$w/warm"
    else
      timed "$w/base.out" "$base/vorlets" install top-1 >>"$w/base_warm"
    fi
    [[ $(installed_count) == "$total" ]] || {
      tail -5 "$w/$who.out" "$w/warm.out" >&2 || true
      echo "plan_closure: $who installed $(installed_count) of $total" >&2
      exit 1
    }
  done
  fresh "$w/missing"
  : >"$w/mirror.log"
  read -r took lan < <(python3 "$src/bench/timed_run.py" "$w/missing.out" "$build/vorlets" install top-1 2>"$w/missing.err")
  echo "$took" >>"$w/missing_s"
  echo "$lan" >>"$w/missing_lan"
  missing_installed=$(installed_count || echo 0)
  fresh
  for k in 1 2 3; do
    timed "$w/plan.out" "$build/vorlets-query" plan install top-1 >>"$w/plan_s"
  done
done
asked=$(grep -ac "GET /" "$w/mirror.log" || true)
asked_each=$(grep -ao "GET /[^ ]*" "$w/mirror.log" | sort | uniq -c | awk '{print $1}' | sort -n | uniq -c | awk '{printf "%s%d file(s) %d time(s)", sep, $1, $2; sep=", "}')

# The base build on the missing case, once, cut off after 60 s.
fresh "$w/missing"
: >"$w/mirror.log"
base_missing_s=$(timed "$w/base_missing.out" timeout 60 "$base/vorlets" install top-1)
base_asked=$(grep -ac "GET /" "$w/mirror.log" || true)

# SQLite: perf's share of samples by library, and the opens of the two
# databases.
sqlite_share() {
  fresh
  perf record -q -F 4000 -o "$w/perf.data" -- "$1/vorlets" install top-1 >/dev/null 2>&1 || true
  perf report -q -i "$w/perf.data" --sort dso --stdio 2>/dev/null |
    awk '/libsqlite3/ {gsub("%", "", $1); s += $1} END {printf "%.1f", s}'
}
opens() {
  fresh
  strace -f -qq -e trace=openat -o "$w/strace.txt" "$1/vorlets" install top-1 >/dev/null 2>&1 || true
  grep -cE '(index|installed)\.db"' "$w/strace.txt" || true
}
sqlite_pct=$(sqlite_share "$build")
base_sqlite_pct=$(sqlite_share "$base")
build_opens=$(opens "$build")
base_opens=$(opens "$base")

warm_s=$(median <"$w/warm")
base_warm_s=$(median <"$w/base_warm")
missing_s=$(median <"$w/missing_s")
missing_lan=$(median <"$w/missing_lan")
plan_s=$(median <"$w/plan_s")
ratio=$(echo "scale=2; $warm_s / $base_warm_s" | bc)
missing_ratio=$(echo "scale=2; $missing_s / $warm_s" | bc)
missing_ratio_no_lan=$(echo "scale=2; ($missing_s - $missing_lan) / $warm_s" | bc)
range() { sort -n "$1" | sed -n '1p;$p' | paste -sd- -; }
cat <<TABLE
closure: $total packages, $edges dependency edges, $missing missing from the mirror; $rounds rounds; load $(cut -d' ' -f1-3 /proc/loadavg)
warm install, this build     $warm_s s ($(range "$w/warm"))
warm install, base build     $base_warm_s s ($(range "$w/base_warm"))   ratio $ratio
missing archives, this build $missing_s s ($(range "$w/missing_s"))   ÷ warm $missing_ratio; of it the LAN window $missing_lan s, without it ÷ warm $missing_ratio_no_lan
                             $missing_installed of $total installed; mirror asked $asked times in the last round: $asked_each
missing archives, base build ${base_missing_s} s (cut off at 60 s), mirror asked $base_asked times
plan                         $plan_s s ($(range "$w/plan_s"))
libsqlite3 share of samples  $sqlite_pct % (base $base_sqlite_pct %)
opens of index.db/installed.db $build_opens (base $base_opens)
TABLE
echo "packages=$total warm_s=$warm_s base_warm_s=$base_warm_s ratio=$ratio missing_s=$missing_s missing_ratio=$missing_ratio missing_lan_s=$missing_lan plan_s=$plan_s sqlite_pct=$sqlite_pct base_sqlite_pct=$base_sqlite_pct opens=$build_opens base_opens=$base_opens"
