# Install: the extraction loop's edge cases, the rewritten manifest, the
# script run and the registry row.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/install_lib.bash"

mkdir -p /opt/vorlets/vorlets
D=/opt/vorlets/hello-1.0
# Present before the install: a file to be rewritten, a directory whose mode
# must survive, and D itself with its own mode.
mkdir -p "$D/pre"
chmod 0750 "$D"
chmod 0711 "$D/pre"
printf 'old content that is longer than the new one\n' >"$D/big"
chmod 0600 "$D/big"

pkg_manifest='{"Name":"hello-1.0","version":"1.0","family":"hello","description":"says <hi>","dependencies":["a-1","b-2"],"license":"MIT","serial":1}'
mkpkg "$t/hello.tar.xz" <<EOF_JSON
[
 {"name": "../x", "data": "escape"},
 {"name": "a/../../x", "data": "escape"},
 {"name": "pkg/manifest.json", "data": $(printf '%s' "$pkg_manifest" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')},
 {"name": "postinstall.sh", "mode": 420, "data": "#!/bin/sh\necho \"post: cwd=\$(pwd) stdin=\$(cat)\"\n[ -e /opt/vorlets/hello-1.0/manifest.json ] && echo 'post: manifest present'\n"},
 {"name": "./remove.sh", "mode": 384, "data": "#!/bin/sh\necho removing\n"},
 {"name": "/etc/x", "data": "inside"},
 {"name": "./", "type": "5", "mode": 448},
 {"name": "pre/", "type": "5", "mode": 493},
 {"name": "keep/", "type": "5", "mode": 456},
 {"name": "deep/er/file", "data": "deep", "mode": 416},
 {"name": "suid", "data": "s", "mode": 2541},
 {"name": "secret", "data": "s", "mode": 384},
 {"name": "link", "type": "2", "link": "/etc/passwd"},
 {"name": "big", "data": "new\n", "mode": 420}
]
EOF_JSON
umask 077
drive install "$t/hello.tar.xz" 42
expect_status 0
expect_bytes "$t/out" "Ignored : ../x
Ignored : ../x
$BAR_INSTALL
Making post install configuration...
post: cwd=/tmp stdin=
post: manifest present
Package hello-1.0 fully installed
"
expect_bytes "$t/err" ''
[[ ! -e /opt/vorlets/x && ! -e /opt/x && ! -e /x ]] || fail "an ignored entry was written"
expect_bytes "$D/etc/x" inside
[[ ! -e /etc/x ]] || fail "/etc/x written outside the install directory"
expect_mode "$D" 750          # ./ leaves D alone
expect_mode "$D/pre" 711      # an existing directory keeps its mode
expect_mode "$D/keep" 700     # 0710 less the umask 077
expect_mode "$D/deep" 700     # parents: 0755 less the umask
expect_mode "$D/deep/er/file" 640
expect_mode "$D/suid" 755     # 04755: the set-user-ID bit is not applied
expect_mode "$D/secret" 600
expect_mode "$D/postinstall.sh" 777
expect_mode "$D/remove.sh" 777
[[ ! -e $D/link && ! -L $D/link ]] || fail "symlink entry was created"
expect_bytes "$D/big" $'new\n'
expect_mode "$D/big" 644
expect_bytes "$D/pkg/manifest.json" "$pkg_manifest"
expect_bytes "$D/manifest.json" '{"name":"hello-1.0","version":"1.0","description":"says \u003chi\u003e","dependencies":["a-1","b-2"],"author":"","family":"hello","serial":42}'
expect_mode "$D/manifest.json" 700  # created 0777 less the umask
[[ $(row hello-1.0) == "hello-1.0|1.0|'a-1 b-2'|NULL|hello|42" ]] || fail "row: $(row hello-1.0)"

# The same modes under another umask; the rewritten manifest keeps the mode
# of the extracted one (it is truncated, not recreated).
umask 000
mkpkg "$t/hi.tar.xz" --format gnu <<'EOF_JSON'
[
 {"name": "manifest.json", "mode": 388, "data": "{\"name\":\"hi-2\",\"version\":\"2\",\"family\":\"hi\",\"dependencies\":[]}"},
 {"name": "postinstall.sh", "data": "#!/bin/sh\nexit 0\n"},
 {"name": "sub/suid", "data": "s", "mode": 2541},
 {"name": "sub/secret", "data": "s", "mode": 384},
 {"name": "dir/", "type": "5", "mode": 493}
]
EOF_JSON
drive install "$t/hi.tar.xz" 7
expect_status 0
expect_bytes "$t/out" "$BAR_INSTALL
Making post install configuration...
Package hi-2 fully installed
"
expect_mode /opt/vorlets/hi-2/sub 755
expect_mode /opt/vorlets/hi-2/sub/suid 755
expect_mode /opt/vorlets/hi-2/sub/secret 600
expect_mode /opt/vorlets/hi-2/dir 755
expect_mode /opt/vorlets/hi-2/manifest.json 604  # the extracted file's mode
expect_bytes /opt/vorlets/hi-2/manifest.json '{"name":"hi-2","version":"2","description":"","dependencies":[],"author":"","family":"hi","serial":7}'
[[ $(row hi-2) == "hi-2|2|NULL|NULL|hi|7" ]] || fail "row: $(row hi-2)"

# The `list` command sees both, in installation order.
run list
expect_bytes "$t/out" $'Installed packages:\nhello-1.0\t1.0\nhi-2\t2\n'
