#!/usr/bin/env bash
# Runs every fuzz target of a build tree made with -DVORLETS_FUZZ=ON for a
# bounded time each, starting from its seed corpus under corpus/<target>
# (the seeds are only read; what the run adds goes to a scratch copy), and
# prints the executions per target. Fails on the first target that finds a
# crash, a sanitizer report or a timeout; the input is kept under
# BUILD/fuzz-artifacts.
#
#   bash tests/fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build tree of the fuzz targets}" && pwd)
seconds=${2:-20}
work=$build/fuzz-work
artifacts=$build/fuzz-artifacts
rm -rf "$work"
mkdir -p "$work" "$artifacts"
status=0
for seeds in "$here"/corpus/*/; do
  target=$(basename "$seeds")
  bin=$build/${target}_fuzz
  [[ -x $bin ]] || { echo "fuzz: no target $bin" >&2; exit 1; }
  mkdir -p "$work/$target"
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
    "$work/$target" "$seeds" >"$work/$target.log" 2>&1; then
    tail -40 "$work/$target.log" >&2
    echo "fuzz: $target failed; input in $artifacts" >&2
    status=1
    break
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
  echo "fuzz: $target: $runs executions in $seconds s"
done
exit $status
