# vorlets-query on a machine that vorlets set up: every answer as an
# ordinary user, nothing created or changed, and the exit statuses.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_pkg.sh"
. "$(dirname "$0")/lib_query.sh"
state=/opt/vorlets/vorlets

# A fresh machine: no databases, and none made by asking.
mkdir -p "$state"
chmod 755 /opt/vorlets "$state"
query installed
expect_status 1
expect_bytes "$t/out" ''
query search hello
expect_status 2
expect_bytes "$t/err" "vorlets-query: open $state/index.db: no such file or directory
"
query files hello-1 --json
expect_status 1
expect_bytes "$t/out" $'[]\n'
[[ -z $(ls -A "$state") ]] || fail "files made in $state: $(ls -A "$state")"

make_pkg greet-1 1 greet 1
make_pkg hello-1 1 hello 1 greet-1
make_pkg hello-2 2 hello 2 greet-1
make_index http://127.0.0.1:9/pool -- greet-1=greet hello-1=hello hello-2=hello
cache_all
run_in 0 install hello
expect_status 0
[[ $(installs_in "$t/out") == "greet-1 hello-1" ]] || fail "installed: $(installs_in "$t/out")"
chmod 644 "$state"/*.db
before=$(cd "$state" && ls -l --time-style=full-iso && sha256sum ./*.db)

query installed
expect_status 0
expect_bytes "$t/out" $'greet-1\t1\nhello-1\t1\n'

query search HELLO
expect_status 0
expect_bytes "$t/out" $'hello-1\t1\tthe hello-1 package\nhello-2\t2\tthe hello-2 package\n'

hash2=$(sha256sum "$pool/hello-2.tar.xz" | cut -d' ' -f1)
query info --json hello-2
expect_status 0
expect_bytes "$t/out" '[
  {
    "realname": "hello-2",
    "name": "hello",
    "version": "2",
    "description": "the hello-2 package",
    "dependencies": [
      "greet-1"
    ],
    "mirrors": "http://127.0.0.1:9/pool/hello-2.tar.xz",
    "serial": 2,
    "hash": "'"$hash2"'",
    "family": "hello",
    "installed": false
  }
]
'

query files hello-1
expect_status 0
d=/opt/vorlets/hello-1
expect_bytes "$t/out" "$d/bin
$d/bin/hello-1
$d/manifest.json
$d/postinstall.sh
$d/remove.sh
"

# owns: relative to the working directory, through "..", for paths that
# don't exist.
cd /opt/vorlets/hello-1/bin
query owns hello-1
expect_status 0
expect_bytes "$t/out" $'hello-1\n'
query owns ../../greet-1/bin/../no-such-file
expect_status 0
expect_bytes "$t/out" $'greet-1\n'
query owns ../../hello-2/bin
expect_status 1
expect_bytes "$t/out" ''
query owns --json ../..
expect_status 1
expect_bytes "$t/out" $'[]\n'
cd /tmp

query info nothing-here
expect_status 1
query frobnicate
expect_status 2

after=$(cd "$state" && ls -l --time-style=full-iso && sha256sum ./*.db)
[[ $before == "$after" ]] || fail "the state directory changed: $before // $after"

# A corrupt index is trouble; the registry still answers.
printf '<html>404</html>\n' >"$state/index.db"
query info hello
expect_status 2
expect_bytes "$t/err" "vorlets-query: $state/index.db: file is not a database (26)
"
query installed
expect_status 0
