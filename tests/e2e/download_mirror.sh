# GetPackageByMirror against the test mirror on loopback: the archive lands
# in the package cache, is validated and handed on; every failure leaves no
# partial file behind.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_mirror.sh"

cache=/var/cache/vorlets
idx=/opt/vorlets/vorlets/index.db
reg=/opt/vorlets/vorlets/installed.db
make_package pkg-1 pkg 1500000
cp "$www/pkg-1.tar.xz" "$t/pkg"
: >"$www/zero-1.tar.xz"
head -c 3400 /dev/urandom >"$www/two-1.tar.xz"
index_create "$idx"
index_add "$idx" pkg-1 unused 7 "$(sha "$t/pkg")"
index_add "$idx" zero-1 unused 3 "$(sha /dev/null)"
index_add "$idx" two-1 unused 2 "$(sha "$www/two-1.tar.xz")"

mirror_start m
base=http://127.0.0.1:$m_port

# After the download bar, the installer's output: its bar and messages.
installed='\r\[2/2\] Installing \.\.\. .*\nMaking post install configuration\.\.\.\nPackage pkg-1 fully installed\n'
expect_installed() {  # expect_installed BAR-KIND
  expect_status 0
  expect_result ok
  check_bar "$t/out" "127.0.0.1:$m_port" "$1" "$installed"
  [[ $(sqlite3 "$reg" "SELECT serial FROM packages WHERE realname = 'pkg-1'") == 7 ]] ||
    fail "pkg-1 not installed with the index serial"
  rm -rf /opt/vorlets/pkg-1 "$reg"
}
# An archive that isn't a package reaches the installer, which aborts.
expect_installer_abort() {
  expect_status 2
  grep -q '^panic: ' "$t/err" || fail "installer did not abort: $(cat "$t/err")"
}

# 200 with a declared length, without one, gzip coded, after redirects.
# The cache directory is made on the first download.
for path in files chunked gzip redirect/4/files redirect/9/files; do
  rm -rf "$cache"
  drive get "$base/$path/pkg-1.tar.xz" pkg-1
  cmp -s "$cache/pkg-1.tar.xz" "$t/pkg" || fail "$path: cached archive differs"
  [[ $(stat -c %a "$cache") == 755 ]] || fail "cache mode $(stat -c %a "$cache")"
  kind=declared
  [[ $path == chunked || $path == gzip ]] && kind=open
  expect_installed $kind
done

# The bar's exact bytes, with the body in two parts: one drawing at 50%
# (no rate yet, so none is shown and nothing remains), then at the last
# byte the line is blanked and the cursor stands at its start.
drive get "$base/halves/two-1.tar.xz" two-1
expect_installer_abort
line="[1/2] Downloading from 127.0.0.1:$m_port ...  50% |████████████████████                    | (1.7/3.4 kB) [0s:0s]"
blank=$(printf '%*s' "$(printf '%s' "$line" | wc -m)" '')
expect_bytes "$t/out" $'\r'"$line"$'\r'"$blank"$'\r'
cmp -s "$cache/two-1.tar.xz" "$www/two-1.tar.xz" || fail "two-1 not cached"
# No declared length: spinner, count and elapsed time, redrawn by the
# ticker while the second part is awaited, blanked at the finish.
drive get "$base/chunked-halves/two-1.tar.xz" two-1
expect_installer_abort
check_bar "$t/out" "127.0.0.1:$m_port" open
[[ $(head -c 56 "$t/out") == $'\r'"| [1/2] Downloading from 127.0.0.1:$m_port ... (1.7 kB)"* ]] ||
  fail "first open-ended drawing: $(od -c "$t/out" | head -5)"
(($(grep -o $'\r[|/\\-] ' "$t/out" | wc -l) >= 3)) || fail "ticker did not redraw"

# Proxies come from the environment: the request goes to the proxy, and
# the host need not resolve.
rm -rf "$cache"
: >"$t/m.log"
http_proxy=http://127.0.0.1:$m_port drive get "http://mirror.vorlets.invalid/files/pkg-1.tar.xz" pkg-1
cmp -s "$cache/pkg-1.tar.xz" "$t/pkg" || fail "proxied download differs"
grep -qx 'GET http://mirror.vorlets.invalid/files/pkg-1.tar.xz HTTP/1.1' "$t/m.log" ||
  fail "proxy not used: $(cat "$t/m.log")"
expect_status 0
expect_result ok
check_bar "$t/out" "mirror.vorlets.invalid" declared "$installed"
rm -rf /opt/vorlets/pkg-1 "$reg"
no_proxy=mirror.vorlets.invalid http_proxy=http://127.0.0.1:$m_port \
  drive get "http://mirror.vorlets.invalid/files/pkg-1.tar.xz" pkg-1
expect_result 'no response: Get "http://mirror.vorlets.invalid/files/pkg-1.tar.xz": Could not resolve host: mirror.vorlets.invalid'

# A second download replaces the cached file.
printf 'old content that is longer than nothing' >"$cache/zero-1.tar.xz"
drive get "$base/files/zero-1.tar.xz" zero-1
expect_installer_abort
expect_bytes "$t/out" ''  # a declared length of 0: the bar never draws
[[ -f $cache/zero-1.tar.xz && ! -s $cache/zero-1.tar.xz ]] || fail "empty archive not rewritten"

# A status other than 200 removes a cached file of that name.
for code in 404 500 204; do
  cp "$t/pkg" "$cache/pkg-1.tar.xz"
  drive get "$base/status/$code/pkg-1.tar.xz" pkg-1
  expect_status 0
  expect_bytes "$t/out" ''
  expect_result "error: failed to download, status code not 200OK"
  [[ ! -e $cache/pkg-1.tar.xz ]] || fail "$code: cached file kept"
done

# A body cut short: no file left, the transfer's error returned.
size=$(stat -c %s "$t/pkg")
drive get "$base/short/pkg-1.tar.xz" pkg-1
expect_status 0
expect_result "error: transfer closed with $((size - size / 2)) bytes remaining to read"
[[ ! -e $cache/pkg-1.tar.xz ]] || fail "partial file kept"
# The bar stays as last drawn, unfinished.
[[ $(head -c 23 "$t/out") == $'\r[1/2] Downloading from' && $(tail -c 1 "$t/out") == ']' ]] ||
  fail "bar of a broken-off download: $(tail -c 120 "$t/out" | od -c)"

# An HTML page in place of the archive: tampered, removed.
drive get "$base/html/pkg-1.tar.xz" pkg-1
expect_bytes "$t/out" $'tampered package, removing it...\nplease run the command again\n'
expect_result "error: the package isn't safe, alredy removed"
[[ ! -e $cache/pkg-1.tar.xz ]] || fail "tampered download kept"

# No response at all: a distinct error, nothing written.
no_response() {  # no_response URL REASON-PATTERN
  drive get "$1" pkg-1
  expect_status 0
  expect_bytes "$t/out" ''
  local got
  got=$(tail -n 1 "$t/err")
  [[ $got == "result: no response: Get \"$1\": "$2 ]] || fail "no response: [$got]"
  [[ ! -e $cache/pkg-1.tar.xz ]] || fail "file written without a response"
}
no_response "http://127.0.0.1:1/pkg-1.tar.xz" "Failed to connect to 127.0.0.1 port 1 after * ms: Couldn't connect to server"
no_response "$base/redirect/10/files/pkg-1.tar.xz" "Maximum (10) redirects followed"
no_response "$base/redirect-ftp/pkg-1.tar.xz" 'Protocol "ftp" not supported or disabled in libcurl'
no_response "ftp://127.0.0.1/pkg-1.tar.xz" 'unsupported protocol scheme "ftp"'
no_response "pkg-1.tar.xz" 'unsupported protocol scheme ""'
no_response "http://unresolvable.invalid/pkg-1.tar.xz" "Could not resolve host: unresolvable.invalid"

# A URL that can't be parsed: an abort before any request.
for bad in "http://127.0.0.1:99999/pkg-1.tar.xz" $'http://a/pkg-1.tar.xz\thttp://b/pkg-1.tar.xz' "http://h/%zz"; do
  : >"$t/m.log"
  drive get "$bad" pkg-1
  expect_status 2
  expect_bytes "$t/out" ''
  head -n 1 "$t/err" | grep -Eq '^[0-9/]{10} [0-9:]{8} error doing get request, do you really have an internet connection\?$' ||
    fail "abort log: $(cat "$t/err")"
  grep -q '^panic: error doing get request, do you really have an internet connection?$' "$t/err" ||
    fail "no panic line"
done

# A realname the index lacks: fatal exit before any request.
: >"$t/m.log"
drive get "$base/files/pkg-1.tar.xz" nobody-1
expect_status 1
expect_log "$t/err" "sql: no rows in result set"
[[ ! -s $t/m.log ]] || fail "request sent for an unknown realname"

# The cache directory can't be made: fatal exit.
rm -rf "$cache"
printf 'x' >"$cache"
drive get "$base/files/pkg-1.tar.xz" pkg-1
expect_status 1
expect_log "$t/err" "error creating file for package mkdir $cache: not a directory"
rm -f "$cache"

# The archive path is a directory: fatal exit.
mkdir -p "$cache/pkg-1.tar.xz"
drive get "$base/files/pkg-1.tar.xz" pkg-1
expect_status 1
expect_log "$t/err" "error creating package open $cache/pkg-1.tar.xz: is a directory"
