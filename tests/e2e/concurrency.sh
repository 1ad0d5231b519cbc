# Runs at once: a second run waits for the first (one log line with the
# first run's PID) and then sees what it did. Two installs of one package,
# an install during an upgrade, an install during a sync: one row each,
# every postinstall.sh once, nothing lost.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"
. "$(dirname "$0")/lib_mirror.sh"

ran=$t/ran
: >"$ran"
# gated_pkg REALNAME FAMILY SERIAL: $www/REALNAME.tar.xz whose postinstall.sh
# appends REALNAME to $ran and then waits (at most 90 s) for $t/REALNAME.go.
gated_pkg() {
  local d=$t/src-$1
  mkdir -p "$d"
  printf '{"name":"%s","version":"%s","family":"%s"}' "$1" "$3" "$2" >"$d/manifest.json"
  printf '#!/bin/sh\necho %s >>%s\nfor i in $(seq 1800); do [ -e %s ] && exit 0; sleep 0.05; done\nexit 1\n' \
    "$1" "$ran" "$t/$1.go" >"$d/postinstall.sh"
  printf '#!/bin/sh\n' >"$d/remove.sh"
  printf 'payload of %s\n' "$1" >"$d/payload"
  tar -C "$d" -cJf "$www/$1.tar.xz" manifest.json postinstall.sh remove.sh payload
}
# start <name> <args...>: vorlets in the background, output in $t/<name>.*,
# its PID in <name>_pid.
start() {
  local name=$1
  shift
  # Truncated here, before the job starts: a poll of a file the job writes
  # must not see the previous run's output.
  : >"$t/$name.out"
  : >"$t/$name.err"
  "$VORLETS" "$@" >>"$t/$name.out" 2>>"$t/$name.err" </dev/null &
  printf -v "${name}_pid" '%s' $!
}
waiting_for() { expect_log "$t/$1.err" "waiting for another run of vorlets to finish (pid $2)"; }
ran_lines() { sort "$ran" | tr '\n' ' '; }

mirror_start m
index=/opt/vorlets/vorlets/index.db
index_create "$index"
for entry in one-1:one:1 app-1:app:1 app-2:app:2 new-1:new:1; do
  IFS=: read -r realname family serial <<<"$entry"
  gated_pkg "$realname" "$family" "$serial"
done
for entry in one-1:1 app-1:1 app-2:2; do
  IFS=: read -r realname serial <<<"$entry"
  index_add "$index" "$realname" "http://127.0.0.1:$m_port/gate/$realname.tar.xz" "$serial" "$(sha "$www/$realname.tar.xz")"
done

# Two installs of one package, the second started while the first is still
# downloading: it waits, then finds the package installed.
touch "$t/one-1.go"
start a install one-1
until_true "the download" grep -q 'GET /gate/one-1.tar.xz' "$t/m.log"
start b install one-1
until_true "the waiting line" test -s "$t/b.err"
waiting_for b "$a_pid"
touch "$www/one-1.tar.xz.open"
wait "$a_pid" "$b_pid"
expect_bytes "$t/b.out" $'Alredy installed!\n'
expect_bytes "$t/a.err" ''
grep -q 'Package one-1 fully installed' "$t/a.out" || fail "a: $(cat "$t/a.out")"
[[ $(installed_names) == one-1 && $(ran_lines) == "one-1 " ]] || fail "rows: $(installed_names); ran: $(ran_lines)"
cmp -s /var/cache/vorlets/one-1.tar.xz "$www/one-1.tar.xz" || fail "cached archive differs"

# An install of the upgrade target while the upgrade runs its postinstall.sh.
touch "$t/app-1.go"
cp "$www/app-1.tar.xz" "$www/app-2.tar.xz" /var/cache/vorlets/
"$VORLETS" install app-1 >"$t/out" 2>"$t/err" </dev/null
start a upgrade app-1
until_true "the upgrade's script" grep -q app-2 "$ran"
start b install app-2
until_true "the waiting line" test -s "$t/b.err"
waiting_for b "$a_pid"
touch "$t/app-2.go"
wait "$a_pid" "$b_pid"
expect_bytes "$t/b.out" $'Alredy installed!\n'
grep -q 'Package app-2 fully installed' "$t/a.out" || fail "a: $(cat "$t/a.out")"
[[ $(installed_names | tr '\n' ' ') == "one-1 app-2 " ]] || fail "rows: $(installed_names)"
[[ $(ran_lines) == "app-1 app-2 one-1 " ]] || fail "ran: $(ran_lines)"
[[ -e /opt/vorlets/app-2/payload && ! -e /opt/vorlets/app-1 ]] || fail "directories: $(ls /opt/vorlets)"

# An install during a sync uses the index that the sync brings: the package
# is only in the new one.
touch "$t/new-1.go"
cp "$www/new-1.tar.xz" /var/cache/vorlets/
mkdir -p "$www/mirror"
cp "$index" "$www/mirror/index.db"
index_add "$www/mirror/index.db" new-1 "http://127.0.0.1:$m_port/files/new-1.tar.xz" 1 "$(sha "$www/new-1.tar.xz")"
start a sync "http://127.0.0.1:$m_port/gate/mirror/index.db"
until_true "the sync's request" grep -q 'GET /gate/mirror/index.db' "$t/m.log"
start b install new-1
until_true "the waiting line" test -s "$t/b.err"
waiting_for b "$a_pid"
touch "$www/mirror/index.db.open"
wait "$a_pid" "$b_pid"
expect_bytes "$t/a.out" "Starting to sync with http://127.0.0.1:$m_port/gate/mirror/index.db
Sucessifully sync!
"
grep -q 'Package new-1 fully installed' "$t/b.out" || fail "b: $(cat "$t/b.out")"
[[ $(installed_names | tr '\n' ' ') == "one-1 app-2 new-1 " ]] || fail "rows: $(installed_names)"
[[ $(ran_lines) == "app-1 app-2 new-1 one-1 " ]] || fail "ran: $(ran_lines)"

# Commands that only read take no lock: list answers while a run holds it.
rm "$t/new-1.go"
sqlite3 /opt/vorlets/vorlets/installed.db "DELETE FROM packages WHERE realname = 'new-1'"
start a install new-1
second_run() { [[ $(grep -c new-1 "$ran") == 2 ]]; }
until_true "the script" second_run
run list
expect_status 0
expect_bytes "$t/out" $'Installed packages:\none-1\t1\napp-2\t2\n'
touch "$t/new-1.go"
wait "$a_pid"
