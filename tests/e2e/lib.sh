# Shared by the end-to-end scripts. Each script runs whole inside one sandbox
# (tests/sandbox/run, started by CTest), so that the invocations of one test
# share its state; this file refuses to run anywhere else.
set -euo pipefail

if [[ ${VORLETS_SANDBOX_STAGE:-} != ready ]] || ! mountpoint -q /opt; then
  echo "e2e: not inside the sandbox; refusing to run" >&2
  exit 1
fi
: "${VORLETS:?path of the vorlets binary}"

testname=$(basename "$0" .sh)
t=/tmp/e2e-$testname
rm -rf "$t"
mkdir -p "$t"
trap 'echo "FAILED: $testname line $LINENO" >&2' ERR

# Runs vorlets as an ordinary user (uid 65534). The binary is copied to a
# place that user can reach.
as_user() {
  if [[ ! -x /tmp/userbin/vorlets ]]; then
    mkdir -p /tmp/userbin
    cp "$VORLETS" /tmp/userbin/vorlets
    chmod 755 /tmp/userbin /tmp/userbin/vorlets
  fi
  setpriv --reuid=65534 --regid=65534 --clear-groups /tmp/userbin/vorlets "$@"
}

# run <args...>: runs vorlets as root with stdin from /dev/null unless given;
# stdout to $t/out, stderr to $t/err, status to $status.
run() {
  status=0
  "$VORLETS" "$@" >"$t/out" 2>"$t/err" </dev/null || status=$?
}
run_in() {  # run_in <stdin text> <args...>
  local input=$1
  shift
  status=0
  printf '%s' "$input" | "$VORLETS" "$@" >"$t/out" 2>"$t/err" || status=$?
}
run_user() {
  status=0
  as_user "$@" >"$t/out" 2>"$t/err" </dev/null || status=$?
}

fail() {
  echo "FAILED: $testname: $*" >&2
  exit 1
}

expect_status() {
  [[ $status -eq $1 ]] || fail "line ${BASH_LINENO[0]}: status $status, expected $1 (stderr: $(head -c 300 "$t/err"))"
}

# expect_bytes <file> <exact content>
expect_bytes() {
  if ! cmp -s "$1" <(printf '%s' "$2"); then
    echo "--- expected" >&2
    printf '%s' "$2" | od -c | head -40 >&2
    echo "--- got" >&2
    od -c "$1" | head -40 >&2
    fail "bytes of $1 differ"
  fi
}

# expect_log <file> <message>: one log line "YYYY/MM/DD HH:MM:SS message".
expect_log() {
  local got
  got=$(sed -E 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ##' "$1")
  [[ $got == "$2" ]] || fail "log of $1: got [$got], expected [$2]"
  grep -Eq '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ' "$1" ||
    fail "no time stamp in $1"
}

# until_true <what> <command...>: polls for at most 60 s (a loaded machine
# takes seconds to start a run; a passing run waits far less).
until_true() {
  local what=$1 i
  shift
  for i in $(seq 1200); do
    "$@" && return 0
    sleep 0.05
  done
  fail "timed out waiting for $what"
}
