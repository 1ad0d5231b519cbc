# Package fixtures for the end-to-end scripts: archives, an index and a
# mirror on loopback. Source after lib.sh.
: "${VORLETS_REPO:?path of vorlets-repo}"

pool=$t/pool
mkdir -p "$pool"

# make_pkg <realname> <version> <family> <serial> [dependency...]
# Builds $pool/<realname>.tar.xz, the standard test package of mkpkg.py:
# manifest.json, postinstall.sh (prints "postinstall <realname>"), remove.sh
# and bin/<realname>.
make_pkg() {
  python3 "$SRC_DIR/tests/e2e/mkpkg.py" "$pool/$1.tar.xz" --package "$@"
}

# make_index <mirror base URL>... -- <realname=name>... : index.db from all
# archives of the pool (built by vorlets-repo add), written to
# /opt/vorlets/vorlets/index.db. A realname without a name given is named
# after its family.
make_index() {
  local mirrors=() n a realname
  local -A names=()
  while (($#)) && [[ $1 != -- ]]; do mirrors+=(--mirror "$1"); shift; done
  [[ ${1:-} == -- ]] && shift
  for n in "$@"; do names[${n%%=*}]=${n#*=}; done
  mkdir -p /opt/vorlets/vorlets
  rm -f /opt/vorlets/vorlets/index.db
  for a in "$pool"/*.tar.xz; do
    realname=$(basename "$a" .tar.xz)
    if [[ -n ${names[$realname]+set} ]]; then
      "$VORLETS_REPO" add "${mirrors[@]}" --name "${names[$realname]}" /opt/vorlets/vorlets/index.db "$a"
    else
      "$VORLETS_REPO" add "${mirrors[@]}" /opt/vorlets/vorlets/index.db "$a"
    fi
  done
}

# sql_index <statement>: runs SQL on the index (fixture edits).
sql_index() { sqlite3 /opt/vorlets/vorlets/index.db "$1"; }

# start_mirror <port> [dir]: a static HTTP server on 127.0.0.1 serving the
# pool (or dir); waits until it accepts connections.
start_mirror() {
  local port=$1 dir=${2:-$pool}
  python3 -m http.server --bind 127.0.0.1 --directory "$dir" "$port" \
    >"$t/mirror-$port.log" 2>&1 &
  local i
  for i in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && return 0
    sleep 0.05
  done
  fail "mirror on port $port did not start"
}

# expect_match <file> <python regex>: the whole file matches (bytes, DOTALL).
expect_match() {
  python3 - "$1" "$2" <<'PY' || fail "output of $1 doesn't match the pattern"
import re, sys
data = open(sys.argv[1], "rb").read()
pat = sys.argv[2].encode()
if not re.fullmatch(pat, data, re.S):
    sys.stderr.write("pattern: %r\ngot:     %r\n" % (pat, data))
    sys.exit(1)
PY
}

# Patterns of the progress bars, for expect_match.
# A download bar from <label> that completes: its drawings, if any (an
# archive that arrives in one chunk finishes at the first add and draws
# nothing), each after the clearing of the previous one, then a blank line.
dl_bar() {
  printf '%s' '(?:\r\[1/2\] Downloading from '"$(re_escape "$1")"' \.\.\.[^\r]*(?:\r +\r)?)*'
}
# The install bar of a small archive: one drawing at 100 percent.
inst_bar() {
  printf '%s' '\r\[2/2\] '"$1"' \.\.\. 100% \|(?:█){40}\| '
}
re_escape() {
  python3 -c 'import re,sys; print(re.escape(sys.argv[1]).replace("\\\n", "\\n").replace("\\\r", "\\r"), end="")' "$1"
}

# log_re <message>: pattern of one log line.
log_re() { printf '%s' '\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} '"$(re_escape "$1")"'\n'; }

# cache_all: puts every archive of the pool into the package cache, so that
# installs take the cache path (no LAN query, no download).
cache_all() {
  mkdir -p /var/cache/vorlets
  cp "$pool"/*.tar.xz /var/cache/vorlets/
}

# installed_names: the registry's realnames, one per line, in row order.
installed_names() {
  sqlite3 /opt/vorlets/vorlets/installed.db "SELECT realname FROM packages ORDER BY rowid" 2>/dev/null || true
}

# installs_in <file>: the realnames of the "Package X fully installed" lines.
installs_in() {
  grep -ao 'Package [^ ]* fully installed' "$1" | cut -d' ' -f2 | paste -sd' ' -
}

# The history log, and history_is <lines...>: the log holds exactly these
# "command\trealname\twhat" lines, each after a UTC time stamp and a tab.
log=/var/log/vorlets.log
history_is() {
  local stamp='\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z' pattern="" l
  for l in "$@"; do pattern+="${stamp}\t$(re_escape "$l")\n"; done
  expect_match "$log" "$pattern"
}
