# The exit status of every way a run of vorlets ends: 0 when the command did
# what was asked or nothing needed doing, 1 for every refusal and failure,
# 2 for an abort. The texts of these paths are checked byte for byte by the
# scripts of each command; here a few are checked again, to show that the
# status is that of the path named.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"

unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
port=8341
base=http://127.0.0.1:$port
state=/opt/vorlets/vorlets

make_pkg ok-1 1.0 ok 1
make_pkg ok-2 2.0 ok 2
make_pkg lib-1 1.0 lib 1
make_pkg app-1 1.0 app 1 lib-1
make_pkg gone-1 1.0 gone 1
make_pkg tamp-1 1.0 tamp 1
make_pkg multi-1 1.0 multi 1
make_pkg multi-2 2.0 multi 2
make_pkg broken-1 1.0 broken 1 nowhere-1
python3 "$SRC_DIR/tests/e2e/mkpkg.py" "$pool/bad-1.tar.xz" <<'EOF_JSON'
[{"name": "manifest.json", "data": "{\"name\":\"bad-1\",\"version\":\"1\",\"family\":\"bad\",\"serial\":1}"},
 {"name": "postinstall.sh", "mode": 493, "data": "#!/bin/sh\nexit 3\n"},
 {"name": "remove.sh", "mode": 493, "data": "#!/bin/sh\nexit 0\n"}]
EOF_JSON
# No index yet: the first-run hint.
expect_first() {
  run install ok-1
  expect_status 1
  expect_bytes "$t/out" $'cant find index.db, please use sync first\n'
}
expect_first
make_index "$base" -- multi-1=multi multi-2=multi
# Served from the mirror: the index and every archive but gone-1 and lib-1;
# tamp-1 is listed with the digest of another archive.
sql_index "UPDATE packages SET hash = (SELECT hash FROM packages WHERE realname = 'ok-1') WHERE realname = 'tamp-1'"
cp "$state/index.db" "$pool/index.db"
rm "$pool/gone-1.tar.xz" "$pool/lib-1.tar.xz"
start_mirror "$port"

# One row per run, in order (each sees the state the rows before it left):
# status|standard input|words...   (\n in the input is a newline)
table=$(cat <<'EOF'
1||
1||LIST
1||install
1||remove
1||upgrade
1||serve
1||serve start
1||serve stop
1||sync http://127.0.0.1:8341/nothing/index.db
1||sync http://127.0.0.1:1/index.db
0||sync http://127.0.0.1:8341/index.db
0||list
1||install nothing
1|9\n|install multi
1|abc\n|install multi
0|1\n|install multi
0||install ok-1
0||install ok-1
0||upgrade ok-1
0||upgrade ok-2
1||install gone-1
1||install tamp-1
1||install app-1
1||install bad-1
2||install broken-1
1||upgrade gone-1
1||remove gone-1
1|n\n|remove ok-2
0|y\n|remove ok-2
0||list
EOF
)
while IFS='|' read -r want input words; do
  read -r -a argv <<<"$words"
  printf -v input '%b' "$input"
  run_in "$input" "${argv[@]}"
  [[ $status -eq $want ]] ||
    fail "vorlets $words: status $status, expected $want (out: $(head -c 300 "$t/out"); err: $(head -c 300 "$t/err"))"
done <<<"$table"

# What some of those runs left: the dependency that no source had is not
# installed, the package that needs it is; the others as their rows say.
[[ $(installed_names | sort | paste -sd' ' -) == "app-1 multi-2" ]] ||
  fail "registry: $(installed_names | paste -sd' ' -)"

# The fatal exit and the abort, and the refusals that write nothing else.
run_in 'n' remove multi-2
expect_status 1
expect_bytes "$t/out" 'Sure you will remove multi-2 ? y/n '
expect_log "$t/err" "operation cancelled"
run install broken-1
expect_status 2
run_user install ok-1
expect_status 1
expect_bytes "$t/out" $'please, run as root\n'
run_user list
expect_status 0
expect_bytes "$t/out" $'Installed packages:\nmulti-2\t2.0\napp-1\t1.0\n'

# An index that isn't a database.
printf '<html>404</html>\n' >"$state/index.db"
run install ok-1
expect_status 1
expect_bytes "$t/out" $'index.db corrupted\n'
run upgrade multi-2
expect_status 1
# A fresh machine lists nothing and has done what was asked.
rm -rf /opt/vorlets
run list
expect_status 0
expect_bytes "$t/out" ''
expect_first
