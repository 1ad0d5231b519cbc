# Dependencies: depth first, each installed once, conflicts, cycles, and a
# dependency missing from the index. Archives come from the cache.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"

make_pkg base-1 1 base 1
make_pkg lib-1 1 lib 1 base-1
make_pkg app-1 1 app 1 lib-1
make_pkg bottom-1 1 bottom 1
make_pkg left-1 1 left 1 bottom-1
make_pkg right-1 1 right 1 bottom-1
make_pkg top-1 1 top 1 left-1 right-1
make_pkg dep-1 1 dep 1
make_pkg twice-1 1 twice 1 dep-1 dep-1
make_pkg x-1 1 x 1 y-1
make_pkg y-1 1 y 1 x-1
make_pkg broken-1 1 broken 1 ghost-1
make_index http://127.0.0.1:9/pool
cache_all

# A chain: the deepest first.
run install app-1
expect_status 0
[[ $(installs_in "$t/out") == "base-1 lib-1 app-1" ]] || fail "chain order: $(installs_in "$t/out")"

# A diamond: bottom-1 once; the second path reports the conflict without a
# line break, and the next message continues the line.
run install top-1
expect_status 0
[[ $(installs_in "$t/out") == "bottom-1 left-1 right-1 top-1" ]] || fail "diamond: $(installs_in "$t/out")"
grep -aq '^error installing bottom-1 : conflictChecking if the package exists$' "$t/out" ||
  fail "conflict line missing"

# Listed twice.
run install twice-1
[[ $(installs_in "$t/out") == "dep-1 twice-1" ]] || fail "twice: $(installs_in "$t/out")"
grep -aq '^error installing dep-1 : conflictChecking if the package exists$' "$t/out" ||
  fail "second listing not reported"

# A cycle is reported once and skipped; the rest goes on.
run install x-1
expect_status 0
grep -aq '^circular dependency: x-1 -> y-1 -> x-1$' "$t/out" || fail "cycle not reported"
[[ $(installs_in "$t/out") == "y-1 x-1" ]] || fail "cycle: $(installs_in "$t/out")"

# A dependency missing from the index aborts; nothing of broken-1 installed.
run install broken-1
expect_status 2
expect_match "$t/err" "$(log_re 'sql: no rows in result set')panic: sql: no rows in result set\n\n.+"

[[ $(installed_names | paste -sd' ' -) == "base-1 lib-1 app-1 bottom-1 left-1 right-1 top-1 dep-1 twice-1 y-1 x-1" ]] ||
  fail "registry: $(installed_names | paste -sd' ' -)"
