# One trial of fault_injection.sh, run in a mount namespace of its own (a
# fresh tmpfs over /opt and /var/cache): sets up the state for KIND, starts
# the command, kills it with SIGKILL after DELAY_MS (none when DELAY_MS is
# "none": a calibration run), checks what the kill left, runs the same
# command once more and checks the end state. Prints one line:
#   ok KIND SEED DELAY_MS MS_OF_THE_RUN STATE_AFTER_KILL
# or "FAIL KIND SEED DELAY_MS: reason".
#   fault_trial.bash FIXTURES KIND SEED DELAY_MS
set -uo pipefail
export LC_ALL=C
fx=$1 kind=$2 seed=$3 delay_ms=$4
: "${VORLETS:?}"
state=/opt/vorlets/vorlets
cache=/var/cache/vorlets
url=$(cat "$fx/url.$kind")

result() { echo "$*"; exit 0; }
failed() { result "FAIL $kind $seed $delay_ms: $*"; }
# failed_again REASON: a failure after the second run, with what it printed.
failed_again() {
  failed "$1 (after the kill: $after_kill; the second run exited $again: $(tail -c 300 "$fx/again.$seed" | tr '\n' '|'))"
}

mount -t tmpfs -o mode=0755 tmpfs /opt || failed "no tmpfs"
mount -t tmpfs -o mode=0755 tmpfs /var/cache || failed "no tmpfs"
mkdir -p "$state" "$cache"
cp "$fx/old.db" "$state/index.db"
[[ $kind == sync ]] || cp "$fx/new.db" "$state/index.db"
cp "$fx/registry.db" "$state/installed.db"
mkdir /opt/vorlets/base-1

command=()
case $kind in
sync) command=(sync "$url") ;;
install) command=(install inst-1) ;;
upgrade)
  cp "$fx/app-1.tar.xz" "$fx/app-2.tar.xz" "$cache/"
  "$VORLETS" install app-1 >/dev/null 2>&1 </dev/null || failed "setup install"
  echo keep >/opt/vorlets/app-1/kept-by-upgrade
  command=(upgrade app-1)
  ;;
remove)
  cp "$fx/rm-1.tar.xz" "$cache/"
  "$VORLETS" install rm-1 >/dev/null 2>&1 </dev/null || failed "setup install"
  command=(remove rm-1)
  ;;
esac

now_ms() { echo $(($(date +%s%N) / 1000000)); }
start=$(now_ms)
"$VORLETS" "${command[@]}" >"$fx/out.$seed" 2>&1 < <(printf 'y\n') &
pid=$!
if [[ $delay_ms != none ]]; then
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -KILL "$pid" 2>/dev/null
fi
wait "$pid"
ran_ms=$(($(now_ms) - start))

rows() { sqlite3 "$state/installed.db" "SELECT realname FROM packages ORDER BY realname" | tr '\n' ' '; }
dirs() { ls /opt/vorlets | grep -vx vorlets | tr '\n' ' '; }
# What the kill left, in short: the registry, the directories, the leftovers.
after_kill="rows=[$(rows)] dirs=[$(dirs)] temps=[$(ls -A "$cache" "$state" | grep -E '^\.|\.sync-' | tr '\n' ' ')]"
# The one state no order of the remover's steps avoids: killed after the
# script went and before the row's delete committed (the directory empty,
# the row there). A second `remove` refuses it, as it refuses every
# package without its script; counted as "window", not as a failure. With
# the directory gone as well, the second `remove` deletes the row.
window=
if [[ $kind == remove && " $(rows)" == *" rm-1 "* && -d /opt/vorlets/rm-1 && -z $(ls -A /opt/vorlets/rm-1 2>/dev/null) ]]; then
  window=window
  after_kill+=" window"
fi

for db in "$state/index.db" "$state/installed.db"; do
  [[ -e $db ]] || continue
  [[ $(sqlite3 "$db" 'PRAGMA integrity_check' 2>&1) == ok ]] || failed "integrity of $db: $after_kill"
done
cmp -s "$state/index.db" "$fx/old.db" || cmp -s "$state/index.db" "$fx/new.db" ||
  failed "index.db is neither the old nor the new file"

# The same command again, then the end state.
"$VORLETS" "${command[@]}" >"$fx/again.$seed" 2>&1 < <(printf 'y\n')
again=$?
if [[ -n $window ]]; then
  grep -q 'fork/exec /opt/vorlets/rm-1/remove.sh: no such file or directory' "$fx/again.$seed" ||
    failed_again "the second run in the remover's window"
  result "ok $kind $seed $delay_ms $ran_ms $after_kill"
fi
[[ $(dirs) == "$(rows)" ]] || failed "registry [$(rows)] and directories [$(dirs)] disagree after the second run (exit $again; after the kill: $after_kill): $(tail -c 300 "$fx/again.$seed")"
leftovers=$(ls -A "$cache" "$state" | grep -E '^\.|\.sync-' | tr '\n' ' ')
[[ -z $leftovers ]] || failed_again "temporary files left: $leftovers"
case $kind in
sync) cmp -s "$state/index.db" "$fx/new.db" || failed_again "index not synced" ;;
install)
  [[ $(rows) == "base-1 inst-1 " ]] || failed_again "rows: $(rows)"
  diff -r "$fx/src-inst-1/files" /opt/vorlets/inst-1/files >/dev/null || failed_again "files of inst-1 differ"
  cmp -s "$cache/inst-1.tar.xz" "$fx/inst-1.tar.xz" || failed_again "cached archive differs"
  ;;
upgrade)
  [[ $(rows) == "app-2 base-1 " ]] || failed_again "rows: $(rows)"
  diff -r "$fx/src-app-2/files" /opt/vorlets/app-2/files >/dev/null || failed_again "files of app-2 differ"
  [[ -e /opt/vorlets/app-2/kept-by-upgrade ]] || failed_again "a file of the old build was lost"
  ;;
remove) [[ $(rows) == "base-1 " ]] || failed_again "rows: $(rows)" ;;
esac
result "ok $kind $seed $delay_ms $ran_ms $after_kill"
