# The choice among several builds of one name, read from standard input.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"

names=()
for i in 0 1 2 3 4 5 6 7 8; do
  make_pkg multi-$i 1.$i multi $i
  names+=(multi-$i=multi)
done
make_index http://127.0.0.1:8302 -- "${names[@]}"
start_mirror 8302

list=$'Found 9 versions of multi\n Select 1\n'
for i in 0 1 2 3 4 5 6 7 8; do
  list+="[$i] multi-$i : 1.$i"$'\n'" the multi-$i package"$'\n'
done

# Answers that select nothing.
for answer in $'9\n' $'-1\n' $'abc\n' '' $'\n\n' $'99999999999999999999\n' $'0x\n'; do
  run_in "$answer" install multi
  expect_status 1
  expect_bytes "$t/out" "$list"$'invalid option\n'
done
[[ ! -e /opt/vorlets/vorlets/installed.db ]] || [[ -z $(sqlite3 /opt/vorlets/vorlets/installed.db .tables) ]] ||
  fail "something was installed"

# Answers that select a candidate: " 1x" and blank lines first give 1, 010
# gives 8, 0x1 gives 1 (already installed then).
run_in $'   1x\n' install multi
expect_status 0
expect_match "$t/out" "$(re_escape "$list")Checking if the package exists\n.*Package multi-1 fully installed\n"

run_in $'\n\n  010\n' install multi
expect_match "$t/out" "$(re_escape "$list")Checking if the package exists\n.*Package multi-8 fully installed\n"

run_in '0x1' install multi
expect_bytes "$t/out" "$list"$'Alredy installed!\n'

run list
expect_bytes "$t/out" $'Installed packages:\nmulti-1\t1.1\nmulti-8\t1.8\n'
