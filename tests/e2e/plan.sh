# The dry run against the run itself: for each case, `vorlets-query plan`
# (as an ordinary user) and then the install or upgrade it describes, from
# the same state. The plan's turns (what happens to which realname, and
# whether its archive is taken from the cache or fetched) must be the
# turns the run then takes, in the same order; its JSON form must say the
# same; the plan changes nothing, and once the run is over the same plan
# says there is nothing left to do.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"
. "$(dirname "$0")/lib_query.sh"

state=/opt/vorlets/vorlets
cache=/var/cache/vorlets
base=http://127.0.0.1:8471
{
  echo "b-1"
  echo "l-1 b-1"
  echo "r-1 b-1"
  echo "m-1 b-1 l-1"
  echo "t-1 l-1 r-1 m-1"
  echo "cy-a cy-b cy-d"
  echo "cy-b cy-a cy-c"
  echo "cy-c"
  echo "cy-d cy-c"
  echo "mdep-1"
  echo "mtop-1 mdep-1"
  echo "u-1:u:1"
  echo "nd-1"
  echo "u-2:u:2 nd-1 b-1"
} | python3 "$SRC_DIR/tests/e2e/mkgraph.py" "$pool" "$t/index.db" "$base"
sqlite3 "$t/index.db" "UPDATE packages SET mirrors = 'http://127.0.0.1:9/mtop-1.tar.xz $base/mtop-1.tar.xz' WHERE realname = 'mtop-1';
  UPDATE packages SET name = 'top' WHERE realname = 't-1';
  UPDATE packages SET name = 'two' WHERE realname IN ('l-1', 'r-1')"
start_mirror 8471

fresh() {
  rm -rf /opt/vorlets "$cache"
  mkdir -p "$state" "$cache"
  cp "$t/index.db" "$state/index.db"
}

# turns_of_run FILE REQUESTED: what the run printed, as turns: ACTION
# REALNAME SOURCE, one a line.
turns_of_run() {
  python3 - "$1" "$2" <<'PY'
import re, sys
out = open(sys.argv[1], "rb").read().decode("utf-8", "replace")
pattern = re.compile(
    r"(?P<check>Checking if the package exists\n|A mirror list was found\nChecking for )"
    r"|(?P<lan>Asking in LAN for the package\n|Checking for package in LAN\n)"
    r"|Package (?P<done>\S+) fully installed\n"
    r"|Unpacking \((?P<old>[^)]*)\) above \((?P<new>[^)]*)\)\n"
    r"|error installing (?P<conflict>\S+) : conflict"
    r"|circular dependency: [^\n]* -> (?P<cycle>\S+)\n"
    r"|(?P<already>Alredy installed!\n)")
source, upgrading = None, None
for m in pattern.finditer(out):
    if m["check"]:
        source, upgrading = "cached", None
    elif m["lan"]:
        source = "download"
    elif m["old"]:
        upgrading = m["old"]
        print("upgrade from %s %s %s" % (m["old"], m["new"], source))
    elif m["done"]:
        if upgrading is None:
            print("install %s %s" % (m["done"], source))
        upgrading = None
    elif m["conflict"]:
        print("already installed %s" % m["conflict"])
    elif m["cycle"]:
        print("cycle skipped %s" % m["cycle"])
    elif m["already"]:
        print("already installed %s" % sys.argv[2])
PY
}

# turns_of_plan FILE: the plan's text as the same turns.
turns_of_plan() {
  awk -F'\t' '$1 ~ /^(install|upgrade from|already installed|cycle skipped)/ {
    if (NF >= 4) print $1 " " $2 " " $4; else print $1 " " $2 }' "$1"
}

# turns_of_json FILE: the JSON plan as the same turns.
turns_of_json() {
  python3 - "$1" <<'PY'
import json, sys
for turn in json.load(open(sys.argv[1]))["turns"]:
    action = turn["action"]
    if action == "upgrade":
        action = "upgrade from " + turn["from"]
    line = "%s %s" % (action, turn["realname"])
    if "source" in turn:
        line += " " + turn["source"]
    print(line)
PY
}

# check_case NAME SETUP REQUESTED -- COMMAND ARG: from a fresh state, SETUP,
# then the plan, then the run.
check_case() {
  local name=$1 setup=$2 requested=$3
  shift 4
  fresh
  eval "$setup"
  local before
  before=$(find /opt/vorlets "$cache" -printf '%p %s %T@\n' | sort)
  query plan "$@"
  [[ $status -eq 0 ]] || fail "$name: plan status $status: $(cat "$t/err")"
  cp "$t/out" "$t/$name.plan"
  turns_of_plan "$t/$name.plan" >"$t/$name.plan.turns"
  query --json plan "$@"
  [[ $status -eq 0 ]] || fail "$name: plan --json status $status"
  turns_of_json "$t/out" >"$t/$name.json.turns"
  cmp -s "$t/$name.plan.turns" "$t/$name.json.turns" || {
    diff "$t/$name.plan.turns" "$t/$name.json.turns" >&2
    fail "$name: the JSON plan differs from the text"
  }
  [[ $(find /opt/vorlets "$cache" -printf '%p %s %T@\n' | sort) == "$before" ]] ||
    fail "$name: the plan changed something"
  run "$@"
  expect_status 0
  turns_of_run "$t/out" "$requested" >"$t/$name.run.turns"
  cmp -s "$t/$name.plan.turns" "$t/$name.run.turns" || {
    diff "$t/$name.plan.turns" "$t/$name.run.turns" >&2
    fail "$name: the run took other turns than its plan"
  }
  [[ -s $t/$name.run.turns ]] || fail "$name: no turns"
  # Done: nothing left but the requested package, already there.
  [[ $1 == upgrade ]] && return
  query plan "$@"
  expect_bytes "$t/out" "already installed	$requested
to download: 0 archives
to unpack: 0 bytes
$(grep '^free space' "$t/out")
"
}

upgrade_from='cp "$pool/u-1.tar.xz" "$cache/" && "$VORLETS" install u-1 >/dev/null && rm "$cache/u-1.tar.xz"'
part_cached='cp "$pool/b-1.tar.xz" "$pool/m-1.tar.xz" "$cache/"'
installed_dep='cp "$pool/l-1.tar.xz" "$cache/" && "$VORLETS" install l-1 >/dev/null'

# name | before the plan | the realname asked for | command
while IFS='|' read -r name setup requested args; do
  [[ -n $name ]] || continue
  # shellcheck disable=SC2086
  check_case "$name" "$setup" "$requested" -- $args
done <<CASES
diamond||t-1|install t-1
by_name||t-1|install top
cached|$part_cached|t-1|install t-1
installed_dep|$installed_dep|t-1|install t-1
cycle||cy-a|install cy-a
mirror_list||mtop-1|install mtop-1
upgrade|$upgrade_from|u-2|upgrade u-1
CASES

# The diamond's plan, byte for byte: dependencies first, the shared one
# once, every later path to it a turn of its own.
fresh
cp "$pool/b-1.tar.xz" "$cache/"
query plan install t-1
size=$(stat -c %s "$pool/b-1.tar.xz")
unpacked=$(xz --robot --list "$pool/b-1.tar.xz" | awk '$1 == "totals" {print $5}')
expect_bytes "$t/out" "install	b-1	1	cached	$cache/b-1.tar.xz	$size bytes
install	l-1	1	download	$base/l-1.tar.xz	size unknown
already installed	b-1
install	r-1	1	download	$base/r-1.tar.xz	size unknown
already installed	b-1
already installed	l-1
install	m-1	1	download	$base/m-1.tar.xz	size unknown
install	t-1	1	download	$base/t-1.tar.xz	size unknown
to download: 4 archives, size unknown
to unpack: $unpacked bytes, and 4 archives of unknown size
$(grep '^free space' "$t/out")
"
grep -q "^free space in /opt/vorlets: [0-9]* bytes$" "$t/out" || fail "no free space of the root"
grep -q "^free space in $cache: [0-9]* bytes$" "$t/out" || fail "no free space of the cache"

# Several builds of one name: listed as install lists them, no plan.
query plan install two
[[ $status -eq 1 ]] || fail "several candidates: status $status"
expect_bytes "$t/out" "Found 2 versions of two
$(sqlite3 "$state/index.db" "SELECT realname, version, description FROM packages WHERE name = 'two'" |
  awk -F'|' '{printf "[%d] %s : %s\n %s\n", NR - 1, $1, $2, $3}')
plan one of them by its realname
"
run install two
sqlite3 "$state/index.db" "SELECT realname, version, description FROM packages WHERE name = 'two'" |
  awk -F'|' '{printf "[%d] %s : %s\n %s\n", NR - 1, $1, $2, $3}' >"$t/candidates"
grep -qF "$(cat "$t/candidates")" "$t/out" || fail "install lists the candidates otherwise"

# An upgrade that has nothing to do, and one of a package not installed.
query plan upgrade u-9
[[ $status -eq 2 ]] || fail "upgrade of what isn't installed: status $status"
expect_bytes "$t/err" "vorlets-query: u-9 is not installed
"
