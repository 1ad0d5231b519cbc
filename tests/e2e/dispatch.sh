# Command words, the root check and usage texts.
. "$(dirname "$0")/lib.sh"

run
expect_status 1
expect_bytes "$t/out" $'invalid syntax\n'

run LIST
expect_status 1
expect_bytes "$t/out" $' LIST it\'s not a command\n'

run ""
expect_bytes "$t/out" $'  it\'s not a command\n'

run_user frobnicate
expect_status 1
expect_bytes "$t/out" $' frobnicate it\'s not a command\n'

for cmd in install sync serve remove upgrade; do
  run_user "$cmd"
  expect_status 1
  expect_bytes "$t/out" $'please, run as root\n'
  run_user "$cmd" somearg
  expect_bytes "$t/out" $'please, run as root\n'
done

run serve
expect_status 1
expect_bytes "$t/out" $'usage: vorlets serve <option>\navaiable options: init, stop\n'
run remove
expect_bytes "$t/out" $'usage: vorlets remove <package-name>\n'
run install
expect_bytes "$t/out" $'usage: vorlets install <name>\n'
run upgrade
expect_bytes "$t/out" $'usage: vorlets upgrade <realname>\n'
expect_bytes "$t/err" ''

# A set-user-ID copy run by an ordinary user keeps the real user ID.
cp "$VORLETS" /tmp/suid-vorlets
chmod 4755 /tmp/suid-vorlets
status=0
setpriv --reuid=65534 --regid=65534 --clear-groups /tmp/suid-vorlets install x >"$t/out" 2>&1 || status=$?
expect_status 1
expect_bytes "$t/out" $'please, run as root\n'
