# vorlets-query as an ordinary user, for the scripts that test it. Sourced
# after lib.sh.
: "${VORLETS_QUERY:?path of the vorlets-query binary}"

mkdir -p /tmp/userbin
cp "$VORLETS_QUERY" /tmp/userbin/vorlets-query
chmod 755 /tmp/userbin /tmp/userbin/vorlets-query
# query [args...]: as uid 65534 in the current directory; stdout to $t/out,
# stderr to $t/err, status to $status.
query() {
  status=0
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    /tmp/userbin/vorlets-query "$@" >"$t/out" 2>"$t/err" </dev/null || status=$?
}
