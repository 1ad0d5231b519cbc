#!/usr/bin/env bash
# A small fleet on one LAN (bench/fleet.sh): five machines that share
# through the sharing service install one package with its dependency, one
# machine after the other; every machine ends with both packages intact and the mirror serves each archive at most twice. Then a
# fleet whose first machine corrupts its cached archive once it has
# installed it: its bytes are installed nowhere.
. "$(dirname "$0")/lib.sh"
: "${SRC_DIR:?source directory}" "${BUILD_DIR:?build directory}"

fleet() {
  status=0
  bash "$SRC_DIR/bench/fleet.sh" --build "$BUILD_DIR" "$@" >"$t/out" 2>"$t/err" || status=$?
}

# expect_fleet N: status 0, one row per machine, each checked intact, the
# mirror's count of full responses per archive at most 2, and the last line.
expect_fleet() {
  local n=$1 i
  expect_status 0
  for ((i = 1; i <= n; i++)); do
    [[ $(awk -v h="m$i" '$1 == h {print $NF}' "$t/out") == ok ]] ||
      fail "machine m$i not intact: $(grep "^m$i " "$t/out")"
  done
  [[ $(grep -c '^m[0-9]' "$t/out") -eq $n ]] || fail "not $n machine rows"
  read -r pkg_n dep_n < <(awk '$1 == "mirror" {print $7, $8}' "$t/out")
  [[ $pkg_n =~ ^[0-9]+$ && $dep_n =~ ^[0-9]+$ ]] || fail "no mirror row: $(cat "$t/out")"
  ((pkg_n >= 1 && pkg_n <= 2)) || fail "mirror served the package $pkg_n times"
  ((dep_n >= 1 && dep_n <= 2)) || fail "mirror served the dependency $dep_n times"
  tail -n 1 "$t/out" | grep -Eq "^mode=lan machines=$n mirror_bytes=[0-9]+ peer_bytes=[1-9][0-9]* proxy_bytes=0 total_s=[0-9.]+ p50_s=[0-9.]+ p95_s=[0-9.]+$" ||
    fail "last line: $(tail -n 1 "$t/out")"
}

fleet --machines 5 --package-mb 2 --mode lan
expect_fleet 5

fleet --machines 4 --package-mb 2 --mode lan --tamper 1
expect_fleet 4
grep -q '^fleet: mode=lan machines=4 stagger=3s tamper=m1 wan=none ' "$t/out" || fail "header: $(head -n 1 "$t/out")"
