#!/usr/bin/env bash
# The project's test command: installs the dependencies, builds, runs every
# test (unit tests and end-to-end tests, each inside the sandbox), then
# builds again with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# the unit tests there; builds for Release with clang (warnings are errors
# in every build); and runs one end-to-end test from a clone under /tmp.
# Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh
jobs=${JOBS:-$(nproc)}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLETS_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVORLETS_SANITIZE=ON \
  -DVORLETS_WERROR=ON
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -R '^unit'

# A Release build with clang, warnings as errors (scripts/build-matrix.sh
# builds all eight combinations of compiler and build type).
cmake -S . -B build-release-clang -DCMAKE_BUILD_TYPE=Release -DVORLETS_WERROR=ON \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
cmake --build build-release-clang -j"$jobs"

# A checkout under /tmp, which the sandbox covers with a fresh tmpfs: a clone
# there builds the program and runs one end-to-end test through CTest.
clone=$(mktemp -d)
trap 'rm -rf "$clone"' EXIT
git clone -q "$PWD" "$clone/vorlets"
cmake -S "$clone/vorlets" -B "$clone/vorlets/build" -DVORLETS_WERROR=ON
cmake --build "$clone/vorlets/build" -j"$jobs" --target vorlets
ctest --test-dir "$clone/vorlets/build" --output-on-failure --no-tests=error \
  -R '^e2e\.list$'

# The fuzz targets, built with clang and libFuzzer, 20 s each from their
# seed corpora.
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DVORLETS_FUZZ=ON
cmake --build build-fuzz -j"$jobs" --target fuzzers
bash tests/fuzz/run.sh build-fuzz 20
echo "all tests passed"
