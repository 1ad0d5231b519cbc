# vorlets-repo check on a deep dependency graph: a chain of 60,000 links
# (each package depends on the next) is walked whole, with the usual stack
# of 8 MiB, and what lies at its far end is still found: nothing, a short
# cycle and a missing dependency there, or a cycle through the whole chain.
. "$(dirname "$0")/lib.sh"
: "${VORLETS_REPO:?path of vorlets-repo}"
ulimit -s 8192

links=60000
last=$(printf 'c-%05d' "$links")
hash=$(printf 'a%.0s' {1..64})

# chain_index DB LAST_DEPS: rows c-00000 .. c-60000, each depending on the
# next; the last one depends on LAST_DEPS (NULL for none).
chain_index() {
  rm -f "$1"
  sqlite3 "$1" "CREATE TABLE packages (realname TEXT NOT NULL UNIQUE PRIMARY KEY, name TEXT, version TEXT, description TEXT, dependencies TEXT, mirrors TEXT NOT NULL, serial INTEGER NOT NULL, hash TEXT NOT NULL, family TEXT);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $links)
INSERT INTO packages
SELECT printf('c-%05d', i), 'c', '1', 'a link of the chain',
       CASE WHEN i < $links THEN printf('c-%05d', i + 1) ELSE $2 END,
       printf('http://m/c-%05d.tar.xz', i), 1, '$hash', printf('f%d', i)
FROM n;"
}

whole_cycle="dependency cycle: $(seq -f 'c-%05g -> ' 0 "$links" | tr -d '\n')c-00000"
before_last=$(printf 'c-%05d' $((links - 1)))

# case NAME LAST_DEPS STATUS OUTPUT
case_() {
  chain_index "$t/$1.db" "$2"
  status=0
  "$VORLETS_REPO" check "$t/$1.db" >"$t/out" 2>"$t/err" </dev/null || status=$?
  [[ $status == "$3" ]] || fail "$1: status $status, expected $3: $(head -c 300 "$t/err")"
  expect_bytes "$t/err" ''
  expect_bytes "$t/out" "$4"
}
case_ clean NULL 0 ''
case_ far_end "'$before_last zz-1'" 1 "$last: dependency zz-1 is not in the index
dependency cycle: $before_last -> $last -> $before_last
"
case_ whole "'c-00000'" 1 "$whole_cycle
"
