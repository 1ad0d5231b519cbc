#!/usr/bin/env bash
# `vorlets-repo check` on a large index: 200,000 rows with a 50,000-link
# chain (deep), and the same number of rows without it (shallow), time and
# peak memory of each binary given, interleaved (the order rotates each
# round), median of RUNS rounds. A binary that fails (a crash on the deep
# index) is shown with its exit status; with STACK=unlimited the stack limit
# is lifted for every binary, so that one that recurses can be timed too.
#
# Run only inside the sandbox:
#   tests/sandbox/run bash "$PWD/bench/repo_check_bench.sh" RUNS BINARY...
set -euo pipefail
if [[ ${VORLETS_SANDBOX_STAGE:-} != ready ]] || ! mountpoint -q /opt; then
  echo "repo_check_bench: run it inside tests/sandbox/run" >&2
  exit 1
fi
runs=${1:?rounds}
shift
bins=("$@")
((${#bins[@]})) || { echo "repo_check_bench: no binary" >&2; exit 1; }
rows=${ROWS:-200000}
chain=${CHAIN:-50000}
ulimit -s "${STACK:-8192}"
here=$(dirname "$(realpath "$0")")
w=/tmp/repo-check-bench
rm -rf "$w"
mkdir -p "$w"
echo "generating $rows rows ($chain-link chain) ..."
python3 "$here/deep_index_gen.py" "$w/deep.db" "$rows" "$chain"
python3 "$here/deep_index_gen.py" "$w/shallow.db" "$rows" 0
echo "stack limit: $(ulimit -s); load: $(cut -d' ' -f1-3 /proc/loadavg)"

# one BIN INDEX: "seconds kB status" of one check.
one() {
  local status=0
  /usr/bin/time -f '%e %M' -o "$w/time" "$1" check "$2" >"$w/out" 2>"$w/err" || status=$?
  # A killed process makes time write a line of its own first.
  printf '%s %s\n' "$(tail -n1 "$w/time")" "$status"
}
for index in deep shallow; do
  declare -A secs=() mem=() stat=()
  for ((r = 0; r < runs; r++)); do
    n=${#bins[@]}
    for ((k = 0; k < n; k++)); do
      b=${bins[$(((k + r) % n))]}
      read -r s m st < <(one "$b" "$w/$index.db")
      secs[$b]+="$s "
      mem[$b]+="$m "
      stat[$b]=$st
    done
  done
  median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  for b in "${bins[@]}"; do
    printf '%-8s %-40s median %6s s  peak %8s kB  status %s\n' "$index" "$b" \
      "$(median "${secs[$b]}")" "$(median "${mem[$b]}")" "${stat[$b]}"
  done
  unset secs mem stat
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
