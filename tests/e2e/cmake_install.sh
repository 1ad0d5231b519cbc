# `cmake --install` puts the program under the prefix and the sharing
# service's executables in the state directory. The build tree is read-only
# in the sandbox; an overlay with a tmpfs upper layer takes the install
# manifest without touching the tree.
. "$(dirname "$0")/lib.sh"
: "${BUILD_DIR:?path of the build tree}"

mkdir -p "$t/upper" "$t/work"
mount -t overlay overlay -o "lowerdir=$BUILD_DIR,upperdir=$t/upper,workdir=$t/work" "$BUILD_DIR"
cmake --install "$BUILD_DIR" --prefix "$t/prefix" >"$t/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$t/install.log")"
for f in "$t/prefix/bin/vorlets" /opt/vorlets/vorlets/udpsocket /opt/vorlets/vorlets/httpsocket; do
  [[ -f $f && -x $f ]] || fail "$f not installed"
done
umount "$BUILD_DIR"

# The installed pair starts and stops.
"$t/prefix/bin/vorlets" serve init
for _ in $(seq 100); do
  [[ -s /opt/vorlets/vorlets/http.pid && -s /opt/vorlets/vorlets/udp.pid ]] && break
  sleep 0.05
done
[[ -s /opt/vorlets/vorlets/http.pid && -s /opt/vorlets/vorlets/udp.pid ]] || fail "no PID files"
run serve stop
expect_status 0
expect_bytes "$t/out" ''
for _ in $(seq 100); do
  [[ ! -e /opt/vorlets/vorlets/http.pid && ! -e /opt/vorlets/vorlets/udp.pid ]] && break
  sleep 0.05
done
[[ ! -e /opt/vorlets/vorlets/http.pid && ! -e /opt/vorlets/vorlets/udp.pid ]] || fail "service still running"

# A staged install: DESTDIR and --prefix put everything under the staging
# directory, the service's executables in its opt/vorlets/vorlets.
mount -t overlay overlay -o "lowerdir=$BUILD_DIR,upperdir=$t/upper,workdir=$t/work" "$BUILD_DIR"
dest=$t/dest
DESTDIR=$dest cmake --install "$BUILD_DIR" --prefix /usr >"$t/install.log" 2>&1 ||
  fail "cmake --install with DESTDIR failed: $(cat "$t/install.log")"
umount "$BUILD_DIR"

expected=(
  opt/vorlets/vorlets/httpsocket
  opt/vorlets/vorlets/udpsocket
  usr/bin/vorlets
  usr/share/bash-completion/completions/vorlets
  usr/share/bash-completion/completions/vorlets-query
  usr/share/bash-completion/completions/vorlets-repo
  usr/share/doc/vorlets/LICENSE
  usr/share/doc/vorlets/README.md
  usr/share/man/man8/vorlets.8
)
# The companion tools, with their pages, when they are built.
[[ -x $BUILD_DIR/vorlets-query ]] && expected+=(usr/bin/vorlets-query usr/share/man/man1/vorlets-query.1)
[[ -x $BUILD_DIR/vorlets-repo ]] && expected+=(usr/bin/vorlets-repo usr/share/man/man1/vorlets-repo.1)
# Every page of the source tree, in the directory of its section.
for page in "$SRC_DIR"/docs/man/*.[1-8]; do
  name=${page##*/}
  expected+=("usr/share/man/man${name##*.}/$name")
done
printf '%s\n' "${expected[@]}" | sort -u >"$t/files.expected"
(cd "$dest" && find . -type f -o -type l) | sed 's#^\./##' | sort >"$t/files.got"
diff -u "$t/files.expected" "$t/files.got" >&2 || fail "installed files differ"
for f in usr/bin/vorlets opt/vorlets/vorlets/udpsocket opt/vorlets/vorlets/httpsocket; do
  [[ -x $dest/$f ]] || fail "$f is not executable"
done
cmp -s "$dest/usr/share/doc/vorlets/LICENSE" "$SRC_DIR/LICENSE" || fail "LICENSE differs"

# Each page renders without a warning, and has its NAME section.
for page in "$dest"/usr/share/man/man*/*; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "${page#"$dest"/}: $warnings"
  MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^NAME$' || fail "${page#"$dest"/}: no NAME"
done

# Completion. complete_words CMD WORD...: the COMPREPLY that the installed
# completion of CMD gives for the command line CMD WORD..., the last WORD
# being completed; one entry a line.
complete_words() {
  local cmd=$1
  shift
  PATH=$dest/usr/bin:$PATH bash --norc --noprofile -c '
    source "$1"
    fn=$(complete -p "$2" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
    COMP_WORDS=("${@:2}")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    "$fn" "$2" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' complete "$dest/usr/share/bash-completion/completions/$cmd" "$cmd" "$@"
}
# expect_completion CMD WORD... -- ENTRY...
expect_completion() {
  local words=() entries=""
  while [[ $1 != -- ]]; do
    words+=("$1")
    shift
  done
  shift
  (($#)) && entries=$(printf '%s\n' "$@")
  local got
  got=$(complete_words "${words[@]}") || fail "completion of ${words[*]} failed"
  [[ $got == "$entries" ]] || fail "completion of [${words[*]}]: got [$got], expected [$entries]"
}

# No registry yet: nothing to offer for upgrade and remove, and none made.
rm -f /opt/vorlets/vorlets/installed.db
expect_completion vorlets "" -- list sync install upgrade remove serve
expect_completion vorlets u -- upgrade
expect_completion vorlets s -- sync serve
expect_completion vorlets nope --
expect_completion vorlets serve "" -- init stop
expect_completion vorlets serve s -- stop
expect_completion vorlets remove "" --
expect_completion vorlets list "" --
[[ ! -e /opt/vorlets/vorlets/installed.db ]] || fail "completion created installed.db"

# Installed realnames, as `vorlets list` prints them; a name is offered
# quoted for the shell and never run.
sqlite3 /opt/vorlets/vorlets/installed.db \
  "CREATE TABLE packages (realname TEXT NOT NULL UNIQUE PRIMARY KEY, version TEXT NOT NULL, dependencies TEXT, name TEXT, family TEXT NOT NULL, serial INTEGER);
   INSERT INTO packages (realname, version, family, serial) VALUES
     ('hello-1.0', '1.0', 'hello', 1), ('libgreet-1.0', '1.0', 'libgreet', 1),
     ('x\$(touch $t/ran)', '1', 'x', 1)"
expect_completion vorlets remove "" -- hello-1.0 libgreet-1.0 "x\\\$\\(touch\\ $t/ran\\)"
expect_completion vorlets upgrade h -- hello-1.0
expect_completion vorlets upgrade nope --
# No index yet: nothing for install.
expect_completion vorlets install "" --
[[ ! -e $t/ran ]] || fail "completion ran a package name as a command"

# vorlets-query: the subcommands and --json anywhere.
subcommands=(search info files owns installed upgradable rdepends orphans verify history cache plan)
expect_completion vorlets-query "" -- --json "${subcommands[@]}"
expect_completion vorlets-query --json "" -- "${subcommands[@]}"
expect_completion vorlets-query i -- info installed
expect_completion vorlets-query r -- rdepends
expect_completion vorlets-query plan "" -- install upgrade
expect_completion vorlets-query plan - -- --json
expect_completion vorlets-query plan u -- upgrade
# The options of one subcommand, only there and only once.
expect_completion vorlets-query upgradable - -- --json --realnames
expect_completion vorlets-query upgradable --realnames - -- --json
expect_completion vorlets-query rdepends --r -- --recursive
expect_completion vorlets-query history --s -- --since
expect_completion vorlets-query history --since "" --
expect_completion vorlets-query history --since 2026-01-01 - -- --json
expect_completion vorlets-query search --r --
expect_completion vorlets-query orphans "" --
expect_completion vorlets-query cache - -- --json
expect_completion vorlets-query - -- --json
expect_completion vorlets-query installed "" --
expect_completion vorlets-query installed - -- --json
expect_completion vorlets-query search x "" --
expect_completion vorlets-query search --js -- --json
mkdir -p "$t/owned/sub"
touch "$t/owned/file"
expect_completion vorlets-query owns "$t/owned/" -- "$t/owned/file" "$t/owned/sub"
if [[ -x $dest/usr/bin/vorlets-query ]]; then
  # Realnames from the tool itself: the installed ones for files.
  expect_completion vorlets-query files "" -- hello-1.0 libgreet-1.0 "x\\\$\\(touch\\ $t/ran\\)"
  expect_completion vorlets-query --json files l -- libgreet-1.0
  expect_completion vorlets-query rdepends --recursive l -- libgreet-1.0
  expect_completion vorlets-query verify h -- hello-1.0
  expect_completion vorlets-query verify hello-1.0 "" --
  expect_completion vorlets-query plan upgrade l -- libgreet-1.0
  [[ ! -e $t/ran ]] || fail "completion ran a package name as a command"
fi
if [[ -x $dest/usr/bin/vorlets-query ]]; then
  # install: the index's names and realnames, from vorlets-query.
  sqlite3 /opt/vorlets/vorlets/index.db \
    "CREATE TABLE packages (realname TEXT NOT NULL UNIQUE PRIMARY KEY, name TEXT, version TEXT, description TEXT, dependencies TEXT, mirrors TEXT, serial INTEGER, hash TEXT, family TEXT);
     INSERT INTO packages VALUES
       ('hello-2.0', 'hello', '2.0', 'says hello', 'libgreet-1.0', 'http://m/hello-2.0.tar.xz', 2, 'h', 'hello'),
       ('hello-1.0', 'hello', '1.0', 'says hello', NULL, 'http://m/hello-1.0.tar.xz', 1, 'h', 'hello'),
       ('libgreet-1.0', NULL, '1.0', 'greets', NULL, 'http://m/libgreet-1.0.tar.xz', 1, 'h', 'libgreet')"
  expect_completion vorlets install "" -- hello hello-1.0 hello-2.0 libgreet-1.0
  expect_completion vorlets install hello- -- hello-1.0 hello-2.0
  expect_completion vorlets install x --
  # info: plain names as well as realnames.
  expect_completion vorlets-query info "" -- hello hello-1.0 hello-2.0 libgreet-1.0
  expect_completion vorlets-query info hel -- hello hello-1.0 hello-2.0
  expect_completion vorlets-query plan install hello- -- hello-1.0 hello-2.0
  expect_completion vorlets-query plan install hello-1.0 "" --
fi

# vorlets-repo: its commands, the options of each, paths where it takes them.
expect_completion vorlets-repo "" -- pack add remove check keygen sign --help --version
expect_completion vorlets-repo s -- sign
expect_completion vorlets-repo pack - -- --output -o --help
expect_completion vorlets-repo add --m -- --mirror
expect_completion vorlets-repo add --mirror "" --
expect_completion vorlets-repo check --pool "$t/owned/" -- "$t/owned/sub"
expect_completion vorlets-repo pack "$t/owned/" -- "$t/owned/sub"
expect_completion vorlets-repo sign --key "$t/owned/f" -- "$t/owned/file"
expect_completion vorlets-repo add "$t/owned/" -- "$t/owned/file" "$t/owned/sub"
expect_completion vorlets-repo keygen "" --
expect_completion vorlets-repo nope "" --
