# Upgrade: over the same name, over a different name, and into a directory
# that is gone; the registry rows are swapped.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/install_lib.bash"

mkdir -p /opt/vorlets/vorlets
# mkbuild <out> <name> <version> <postinstall output> [extra entries]
mkbuild() {
  mkpkg "$1" <<EOF_JSON
[{"name": "manifest.json", "data": "{\"name\":\"$2\",\"version\":\"$3\",\"family\":\"app\",\"dependencies\":[\"lib-1\"]}"},
 {"name": "postinstall.sh", "data": "#!/bin/sh\necho '$4'\n"},
 {"name": "remove.sh", "data": "#!/bin/sh\n"}$5]
EOF_JSON
}
mkbuild "$t/app-1.tar.xz" app-1 1.0 'post 1' ', {"name": "a", "data": "a1"}, {"name": "b", "data": "b1"}'
mkbuild "$t/other-1.tar.xz" other-1 1.0 'post other' ''
drive install "$t/app-1.tar.xz" 1
expect_status 0
drive install "$t/other-1.tar.xz" 1
expect_status 0

# The same name: the directory keeps its name, the row is replaced.
mkbuild "$t/app-1b.tar.xz" app-1 1.1 'post 1.1' ', {"name": "a", "data": "a2"}, {"name": "c", "data": "c2"}'
drive upgrade "$t/app-1b.tar.xz" app-1 9
expect_status 0
expect_bytes "$t/out" "Unpacking (app-1) above (app-1)
${BAR_UPGRADE}Making post install configuration...
post 1.1
Package app-1 fully installed you maybe run: \"source ~/.bashrc \"
"
expect_bytes "$t/err" ''
expect_bytes /opt/vorlets/app-1/a a2
expect_bytes /opt/vorlets/app-1/b b1
expect_bytes /opt/vorlets/app-1/c c2
expect_bytes /opt/vorlets/app-1/manifest.json '{"name":"app-1","version":"1.1","description":"","dependencies":["lib-1"],"author":"","family":"app","serial":9}'
[[ $(row app-1) == "app-1|1.1|'lib-1'|NULL|app|9" ]] || fail "row: $(row app-1)"

# A different name: only the new directory remains, with the old build's
# files that the new one lacks; the registry holds the new realname only.
mkbuild "$t/app-2.tar.xz" app-2 2.0 'post 2' ', {"name": "d", "data": "d3"}'
drive upgrade "$t/app-2.tar.xz" app-1 10
expect_status 0
expect_bytes "$t/out" "Unpacking (app-1) above (app-2)
${BAR_UPGRADE}Making post install configuration...
post 2
Package app-2 fully installed you maybe run: \"source ~/.bashrc \"
"
[[ ! -e /opt/vorlets/app-1 ]] || fail "old directory still there"
expect_bytes /opt/vorlets/app-2/a a2
expect_bytes /opt/vorlets/app-2/b b1
expect_bytes /opt/vorlets/app-2/d d3
[[ $(rows) == "other-1 app-2 " ]] || fail "rows: $(rows)"
[[ $(row app-2) == "app-2|2.0|'lib-1'|NULL|app|10" ]] || fail "row: $(row app-2)"
run list
expect_bytes "$t/out" $'Installed packages:\nother-1\t1.0\napp-2\t2.0\n'

# The old directory is gone: the extraction loop creates it, then it is
# renamed.
rm -rf /opt/vorlets/other-1
mkbuild "$t/other-2.tar.xz" other-2 2.0 'post other 2' ''
drive upgrade "$t/other-2.tar.xz" other-1 3
expect_status 0
[[ ! -e /opt/vorlets/other-1 && -x /opt/vorlets/other-2/postinstall.sh ]] || fail "other-2 not in place"
[[ $(rows) == "app-2 other-2 " ]] || fail "rows: $(rows)"
