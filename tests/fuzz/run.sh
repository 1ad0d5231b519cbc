#!/usr/bin/env bash
# Runs every fuzz target of a build tree made with -DVORLETS_FUZZ=ON for a
# bounded time each, starting from its seed corpus under corpus/<target>
# (the seeds are only read; what the run adds goes to a scratch copy), and
# prints the executions per target. FUZZ_JOBS targets (default 1) run at
# once, each on one core. Fails when a target finds a crash, a sanitizer
# report or a timeout (no further target is started then); the input is
# kept under BUILD/fuzz-artifacts.
#
#   FUZZ_JOBS=N bash tests/fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build tree of the fuzz targets}" && pwd)
seconds=${2:-20}
parallel=${FUZZ_JOBS:-1}
work=$build/fuzz-work
artifacts=$build/fuzz-artifacts
rm -rf "$work"
mkdir -p "$work" "$artifacts"

# fuzz_one TARGET SEEDS: one target's run; its report on success.
fuzz_one() {
  local target=$1 seeds=$2 bin=$build/${1}_fuzz runs
  mkdir -p "$work/$target"
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
    "$work/$target" "$seeds" >"$work/$target.log" 2>&1; then
    tail -40 "$work/$target.log" >&2
    echo "fuzz: $target failed; input in $artifacts" >&2
    return 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
  echo "fuzz: $target: $runs executions in $seconds s"
}

status=0
running=0
for seeds in "$here"/corpus/*/; do
  target=$(basename "$seeds")
  [[ -x $build/${target}_fuzz ]] || { echo "fuzz: no target $build/${target}_fuzz" >&2; exit 1; }
  if ((running >= parallel)); then
    wait -n || status=1
    running=$((running - 1))
    ((status == 0)) || break
  fi
  fuzz_one "$target" "$seeds" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
