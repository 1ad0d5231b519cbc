#!/usr/bin/env bash
# The project's test command: installs the dependencies, builds, runs every
# test (unit tests and end-to-end tests, each inside the sandbox), then
# builds again with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# the unit tests there; builds for Release with clang (warnings are errors
# in every build); runs one end-to-end test from a clone under /tmp; runs
# the clang-tidy gate on the files changed since it last passed
# (scripts/tidy.sh) and the fuzz targets. Run as root on Debian 12.
#
# JOBS (default: the number of CPUs) compiles at once; CTEST_JOBS (default
# 8) tests at once, as most of them wait on their sandbox's network and
# processes rather than compute. Each step's time is printed at its end.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
ctest_jobs=${CTEST_JOBS:-8}
started=$SECONDS
step_start=$SECONDS
step() {  # step NAME: the time since the previous step ended
  echo "test.sh: $1 took $((SECONDS - step_start)) s"
  step_start=$SECONDS
}
bash scripts/install-deps.sh
bash scripts/check-format.sh
step "dependencies and format"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLETS_WERROR=ON
cmake --build build -j"$jobs"
step "build"
ctest --test-dir build --output-on-failure -j"$ctest_jobs"
step "tests"
JOBS=$jobs bash scripts/tidy.sh build
step "clang-tidy"

# Only the unit tests run here, so only their programs are built.
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVORLETS_SANITIZE=ON \
  -DVORLETS_WERROR=ON
cmake --build build-sanitize -j"$jobs" --target vorlets_tests vorlets_sandbox_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$ctest_jobs" -R '^unit'
step "sanitizer build and unit tests"

# A Release build with clang, warnings as errors (scripts/build-matrix.sh
# builds all eight combinations of compiler and build type).
cmake -S . -B build-release-clang -DCMAKE_BUILD_TYPE=Release -DVORLETS_WERROR=ON \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
cmake --build build-release-clang -j"$jobs"
step "clang Release build"

# A checkout under /tmp, which the sandbox covers with a fresh tmpfs: a clone
# there builds the program and runs one end-to-end test through CTest.
clone=$(mktemp -d)
trap 'rm -rf "$clone"' EXIT
git clone -q "$PWD" "$clone/vorlets"
# A Debug build: it compiles fastest, and only where it stands matters here.
cmake -S "$clone/vorlets" -B "$clone/vorlets/build" -DCMAKE_BUILD_TYPE=Debug \
  -DVORLETS_WERROR=ON
cmake --build "$clone/vorlets/build" -j"$jobs" --target vorlets vorlets_short_lan
ctest --test-dir "$clone/vorlets/build" --output-on-failure --no-tests=error \
  -R '^e2e\.list$'
step "build and test from a clone"

# The fuzz targets, built with clang and libFuzzer, 20 s each from their
# seed corpora, one per CPU at once.
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DVORLETS_FUZZ=ON
cmake --build build-fuzz -j"$jobs" --target fuzzers
FUZZ_JOBS=$jobs bash tests/fuzz/run.sh build-fuzz 20
step "fuzzing"
echo "all tests passed in $((SECONDS - started)) s"
