# The README's demonstration (scripts/demo-inside.sh, the part of
# scripts/demo.sh that runs in the sandbox) succeeds: nginx serves the
# repository and its signed index, machine one installs, upgrades, verifies,
# removes, shows its history and a refusal with its status; machine two
# installs hello-2.0 with its dependencies from machine one's cache over the
# LAN while nginx is stopped; three machines install banner at the same
# moment and the mirror sends it once. The demonstration checks the machines' state
# itself and fails otherwise; this test checks what it printed.
. "$(dirname "$0")/lib.sh"
: "${BUILD_DIR:?path of the build tree}" "${SRC_DIR:?path of the source tree}"

status=0
bash "$SRC_DIR/scripts/demo-inside.sh" "$BUILD_DIR" >"$t/out" 2>"$t/err" </dev/null || status=$?
expect_status 0
expect_bytes "$t/err" ''

# section FIRST_LINE: the output from the prompt line FIRST_LINE to the next
# prompt line, the bars' carriage-return redraws left out.
section() {
  awk -v first="$1" '$0 == first {on = 1; print; next} on && /^\[[a-z, ]+\] \$ / {exit} on' "$t/out" |
    sed 's/.*\r//'
}
# expect_lines FIRST_LINE LINE...: the section holds these lines, in order.
expect_lines() {
  local first=$1
  shift
  section "$first" >"$t/section"
  printf '%s\n' "$@" >"$t/wanted"
  # Every wanted line, in order, among the section's lines.
  awk 'NR == FNR {want[++n] = $0; next} i < n && $0 == want[i + 1] {i++} END {exit i == n ? 0 : 1}' \
    "$t/wanted" "$t/section" || fail "section [$first]: expected, in order: $(cat "$t/wanted"); got: $(cat "$t/section")"
}

grep -q '^Server: nginx/' "$t/out" || fail "no nginx answered"
expect_lines '[one] $ vorlets sync http://127.0.0.1:8080/mirror/index.db' \
  'Starting to sync with http://127.0.0.1:8080/mirror/index.db' 'Sucessifully sync!'
expect_lines '[one] $ vorlets install hello    (answering 0)' \
  'Found 2 versions of hello' ' Select 1' '[0] hello-1.0 : 1.0' ' says hello (1.0)' \
  '[1] hello-2.0 : 2.0' ' says hello (2.0)' \
  'Package libwords-1.0 fully installed' 'Package libgreet-1.0 fully installed' \
  'Package hello-1.0 fully installed'
expect_lines '[one] $ /opt/vorlets/hello-1.0/bin/hello' 'Hello, world from hello 1.0!'
expect_lines '[one] $ vorlets upgrade hello-1.0' 'founded upgrade' \
  'Unpacking (hello-1.0) above (hello-2.0)' \
  'Package hello-2.0 fully installed you maybe run: "source ~/.bashrc "'
expect_lines '[one] $ vorlets-repo sign --key demo.key --valid-for 7d repo/mirror/index.db'
expect_lines '[one] $ vorlets install nosuch' "can't find any results for nosuch" '(exit status 1)'
expect_lines '[one] $ vorlets remove hello-2.0    (answering y)' \
  'Sure you will remove hello-2.0 ? y/n hello-2.0: cleaned up' 'Sucessifully removed'
expect_lines '[two] $ vorlets sync http://198.51.100.1:8080/mirror/index.db' 'Sucessifully sync!'
# curl's text holds the milliseconds the refusal took, which vary with load.
section '[two] $ curl -sS http://198.51.100.1:8080/pool/hello-2.0.tar.xz' >"$t/curl"
grep -qE "^curl: \(7\) Failed to connect to 198\.51\.100\.1 port 8080 after [0-9]+ ms: Couldn't connect to server$" "$t/curl" ||
  fail "machine two still reaches nginx: $(cat "$t/curl")"
lan=('Checking if the package exists' 'Asking in LAN for the package'
  '198.51.100.1:1333 have the package' 'Downloading from 198.51.100.1')
expect_lines '[two] $ vorlets install hello-2.0' \
  "${lan[@]}" 'Package libwords-1.0 fully installed' \
  "${lan[@]}" 'Package libgreet-1.0 fully installed' \
  "${lan[@]}" 'Package hello-2.0 fully installed'
expect_lines '[two] $ vorlets list' 'Installed packages:' \
  $'libwords-1.0\t1.0' $'libgreet-1.0\t1.0' $'hello-2.0\t2.0'
expect_lines '[two] $ /opt/vorlets/hello-2.0/bin/hello' 'Hello, world from hello 2.0!'
if [[ -x $BUILD_DIR/vorlets-query ]]; then
  expect_lines '[one] $ vorlets-query info hello' 'realname: hello-1.0' 'name: hello' \
    'dependencies: libgreet-1.0' 'installed: yes' '' 'realname: hello-2.0' 'installed: no'
  expect_lines '[one] $ vorlets-query files libgreet-1.0' /opt/vorlets/libgreet-1.0/lib \
    /opt/vorlets/libgreet-1.0/lib/greet.sh /opt/vorlets/libgreet-1.0/manifest.json \
    /opt/vorlets/libgreet-1.0/postinstall.sh /opt/vorlets/libgreet-1.0/remove.sh \
    /opt/vorlets/libgreet-1.0/share /opt/vorlets/libgreet-1.0/share/data.bin
fi
if [[ -x $BUILD_DIR/vorlets-query ]]; then
  expect_lines '[one] $ vorlets-query upgradable' $'hello-1.0\t1.0\thello-2.0\t2.0'
  expect_lines '[one] $ vorlets-query verify' 'changed /opt/vorlets/libgreet-1.0/share/data.bin' \
    '(exit status 1)'
  expect_lines '[one] $ vorlets-query history' $'install\tlibwords-1.0\tinstalled as a dependency' \
    $'install\tlibgreet-1.0\tinstalled as a dependency' $'install\thello-1.0\tinstalled' \
    $'upgrade\thello-2.0\tupgraded from hello-1.0' $'remove\thello-2.0\tremoved'
fi
# Three at the same moment: each installs, the mirror sent the archive once.
for host in three four five; do
  expect_lines "[$host] \$ vorlets install banner-1.0    (at the same moment)" \
    'Checking if the package exists' 'Asking in LAN for the package' 'Package banner-1.0 fully installed'
done
expect_lines "[one] \$ grep -c 'GET /pool/banner-1.0.tar.xz' access.log" 1
section '[one, three, four, five] $ cat service.log   (the sharing services'"'"' logs, times left out)' >"$t/svc"
[[ $(grep -c ': udpsocket: fetching banner-1.0.tar.xz for the LAN from http://198.51.100.1:8080/pool/banner-1.0.tar.xz$' "$t/svc") == 1 ]] ||
  fail "not one fetch for the LAN: $(cat "$t/svc")"
expect_lines '[five] $ /opt/vorlets/banner-1.0/bin/banner' '*** vorlets ***'
