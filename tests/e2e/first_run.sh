# The first runs on a fresh machine: before any sync, install and upgrade
# say so and end with status 1; before any install, remove and upgrade
# answer as for a realname that isn't installed. None of them makes a file.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"

state=/opt/vorlets/vorlets
hint=$'cant find index.db, please use sync first\n'
# snapshot: every path under /opt/vorlets, /var/cache and /var/log, with its
# size, so that a run that makes or changes a file is seen.
snapshot() { { find /opt/vorlets /var/cache /var/log -printf '%p %s\n' 2>/dev/null || true; } | sort; }

# <how the index is made>|<command> <argument>
cases=(
  'none|install hello'
  'none|install hello-1'
  'none|upgrade hello-1'
  'dir|install hello'
  'dir|upgrade hello-1'
  'empty|install hello'
  'empty|upgrade hello-1'
  'tables|install hello-1'
  'tables|upgrade hello-1'
)
for c in "${cases[@]}"; do
  how=${c%%|*}
  read -r -a words <<<"${c#*|}"
  rm -rf /opt/vorlets /var/log/vorlets.log
  case $how in
    none) ;;
    dir) mkdir -p "$state" ;;
    empty) mkdir -p "$state" && : >"$state/index.db" ;;
    tables) mkdir -p "$state" && sqlite3 "$state/index.db" 'CREATE TABLE other (x)' ;;
  esac
  before=$(snapshot)
  run "${words[@]}"
  [[ $status -eq 1 ]] || fail "$c: status $status ($(cat "$t/err"))"
  cmp -s "$t/out" <(printf '%s' "$hint") || fail "$c: output [$(cat "$t/out")]"
  [[ ! -s $t/err ]] || fail "$c: stderr [$(cat "$t/err")]"
  [[ $(snapshot) == "$before" ]] || fail "$c: files changed: $(diff <(echo "$before") <(snapshot))"
done

# An index, no registry yet (no file, or one without its table): nothing is
# installed.
make_pkg hello-1 1 hello 1
make_pkg hello-2 2 hello 2
make_index http://127.0.0.1:9/pool --
for registry in none empty; do
  rm -f "$state/installed.db"
  [[ $registry == empty ]] && : >"$state/installed.db"
  before=$(snapshot)
  run_in $'y\n' remove hello-1
  expect_status 1
  expect_bytes "$t/out" ''
  expect_log "$t/err" "this package isn't installed"
  run upgrade hello-1
  expect_status 1
  expect_bytes "$t/out" ''
  expect_log "$t/err" "line 239sql: no rows in result set"
  [[ $(snapshot) == "$before" ]] || fail "registry $registry: files changed: $(diff <(echo "$before") <(snapshot))"
done
[[ ! -e /var/log/vorlets.log ]] || fail "a history line for nothing done: $(cat /var/log/vorlets.log)"

# A corrupt index is still reported as before.
printf '<html>404</html>\n' >"$state/index.db"
run install hello
expect_status 1
expect_bytes "$t/out" $'index.db corrupted\n'
