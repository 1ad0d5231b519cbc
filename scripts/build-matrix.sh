#!/usr/bin/env bash
# Builds every target with g++ and clang in the four CMake build types,
# warnings as errors, each in its own directory under OUT (default
# build-matrix beside this checkout). Prints one line per combination and
# ends with status 1 when any of them failed; the logs stay in OUT.
set -uo pipefail
cd "$(dirname "$0")/.."
out=${1:-$PWD/build-matrix}
jobs=${JOBS:-$(nproc)}
mkdir -p "$out"
failed=0
for cc in gcc clang; do
  case $cc in
    gcc) compilers=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) ;;
    clang) compilers=(-DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19) ;;
  esac
  for type in Release RelWithDebInfo Debug MinSizeRel; do
    dir=$out/$cc-$type
    log=$dir.log
    start=$SECONDS
    if cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=$type -DVORLETS_WERROR=${WERROR:-ON} \
      "${compilers[@]}" >"$log" 2>&1 &&
      cmake --build "$dir" -j"$jobs" >>"$log" 2>&1; then
      result=ok
    else
      result=FAILED
      failed=1
    fi
    warnings=$(grep -c 'warning:' "$log")
    echo "$cc $type: $result, $warnings warnings, $((SECONDS - start)) s ($log)"
  done
done
exit $failed
