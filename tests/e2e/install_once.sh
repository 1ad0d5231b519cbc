# Every realname is visited once per run: an archive whose every source
# failed is not asked for again at the later turns that need it, and its
# dependents are still installed; a chain thousands deep needs no more
# descriptors than a short one. Arguments name the cases to run (CTest runs
# each case as a test of its own); none runs them all.
# CTest cases: failed_dependency deep_chain
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"

state=/opt/vorlets/vorlets
cache=/var/cache/vorlets
port=8472
base=http://127.0.0.1:$port

# cached_road REALNAME: the pattern of a cached archive's turn.
cached_road() {
  printf '%s' "Checking if the package exists\n$(inst_bar 'Installing')\nMaking post install configuration\.\.\.\npostinstall $(re_escape "$1")\nPackage $(re_escape "$1") fully installed\n"
}

# A diamond-heavy graph: five packages need the archive the mirror doesn't
# have and one that is cached; the top needs the five.
failed_dependency() {
  {
    echo "b-1"
    echo "f-1"
    for k in 1 2 3 4 5; do echo "d$k-1 f-1 b-1"; done
    echo "top-1 d1-1 d2-1 d3-1 d4-1 d5-1"
  } | python3 "$SRC_DIR/tests/e2e/mkgraph.py" "$pool" "$state/index.db" "$base"
  mkdir -p "$cache" "$t/www"
  cp "$pool"/*.tar.xz "$cache/"
  rm "$cache/f-1.tar.xz"
  start_mirror "$port" "$t/www"
  run install top-1
  local want
  want="Checking if the package exists\nAsking in LAN for the package\n$(dl_bar "127.0.0.1:$port")"
  want+="$(cached_road b-1)$(cached_road d1-1)"
  for k in 2 3 4 5; do want+="error installing b-1 : conflict$(cached_road "d$k-1")"; done
  want+="$(cached_road top-1)"
  expect_match "$t/out" "$want"
  expect_log "$t/err" "failed to download, status code not 200OK"
  [[ $(grep -c 'GET /f-1.tar.xz' "$t/mirror-$port.log") == 1 ]] ||
    fail "f-1 asked for $(grep -c 'GET /f-1.tar.xz' "$t/mirror-$port.log") times"
  [[ $(installed_names | paste -sd' ' -) == "b-1 d1-1 d2-1 d3-1 d4-1 d5-1 top-1" ]] ||
    fail "registry: $(installed_names | paste -sd' ' -)"
}

# A chain of 5,000, each package needing the one below, installed from the
# cache with 64 descriptors.
deep_chain() {
  python3 - >"$t/graph" <<'PY'
print("c0-1")
for k in range(1, 5000):
    print("c%d-1 c%d-1" % (k, k - 1))
PY
  python3 "$SRC_DIR/tests/e2e/mkgraph.py" "$pool" "$state/index.db" "$base" <"$t/graph"
  mkdir -p "$cache"
  cp "$pool"/*.tar.xz "$cache/"
  status=0
  (ulimit -n 64 && exec "$VORLETS" install c4999-1) >"$t/out" 2>"$t/err" </dev/null || status=$?
  expect_status 0
  expect_bytes "$t/err" ""
  [[ $(installed_names | wc -l) == 5000 ]] || fail "$(installed_names | wc -l) installed"
  [[ $(installed_names | head -1) == c0-1 && $(installed_names | tail -1) == c4999-1 ]] ||
    fail "order: $(installed_names | head -1) ... $(installed_names | tail -1)"
  [[ $(grep -c 'fully installed' "$t/out") == 5000 ]] || fail "not every package said installed"
}

cases=("$@")
((${#cases[@]})) || cases=(failed_dependency deep_chain)
for c in "${cases[@]}"; do
  rm -rf "$pool" /opt/vorlets "$cache"
  mkdir -p "$pool" "$state"
  case $c in
    failed_dependency | deep_chain) "$c" ;;
    *) fail "no case named $c" ;;
  esac
done
