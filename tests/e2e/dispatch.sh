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

# Help: the usage on standard output, status 0, for anyone; only these three
# words ask for it.
usage='usage: vorlets <command> [argument]
  list                 the installed packages and their versions
  sync [url]           download the package index (from url)
  install <name>       install a package and its dependencies
  upgrade <realname>   upgrade an installed package to its newest build
  remove <realname>    remove an installed package
  serve init|stop      start or stop the LAN sharing service
Every command but list must be run as root. The manual: man 8 vorlets
'
for word in help --help -h; do
  run "$word"
  expect_status 0
  expect_bytes "$t/out" "$usage"
  expect_bytes "$t/err" ''
  run_user "$word" install
  expect_status 0
  expect_bytes "$t/out" "$usage"
done
for word in 'help me' HELP -help --HELP -H --h '--help ' usage; do
  run_user "$word"
  expect_status 1
  expect_bytes "$t/out" " $word it's not a command
"
done
[[ ! -e /opt/vorlets ]] || fail "help made files"

# The executables of the sharing service answer --help without starting:
# no PID file, no socket.
declare -A svc_usage=(
  [udpsocket]='usage: udpsocket (no arguments): the LAN discovery responder on UDP port 1333, started by vorlets serve init; see vorlets-sharing(8)'
  [httpsocket]='usage: httpsocket (no arguments): the LAN file server of the package cache, started by vorlets serve init; see vorlets-sharing(8)'
)
for svc in udpsocket httpsocket; do
  for word in --help -h; do
    status=0
    timeout 10 "$BUILD_DIR/$svc" "$word" >"$t/out" 2>"$t/err" || status=$?
    expect_status 0
    expect_bytes "$t/out" "${svc_usage[$svc]}
"
    expect_bytes "$t/err" ''
  done
done
[[ ! -e /opt/vorlets ]] || fail "a service made files"
