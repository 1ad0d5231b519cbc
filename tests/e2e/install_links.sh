# Extraction never follows a symbolic link found below an install directory
# (left by a script or by hand): install over a leftover directory, upgrade
# and remove with a directory link and a file link pointing outside. Nothing
# outside is changed, and a refused upgrade leaves the old build as it was.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/install_lib.bash"

mkdir -p /opt/vorlets/vorlets
OUT=/opt/elsewhere

# A tree outside every install directory, which no run may change.
mkoutside() {
  rm -rf "$OUT"
  mkdir -p "$OUT/dir"
  printf 'outside conf\n' >"$OUT/dir/conf"
  printf 'outside tool\n' >"$OUT/tool"
  chmod 0600 "$OUT/tool"
  printf 'outside manifest\n' >"$OUT/manifest"
}
# snapshot <dir>: every path below <dir> with its type, mode, size, time,
# link target and content digest.
snapshot() {
  (cd "$1" && find . -printf '%p %y %m %s %T@ %l\n' | sort &&
    find . -type f -exec sha256sum {} + | sort -k2)
}

# mkapp <out> <realname> <marker> [extra entries first]: a build whose
# first entry is a plain file written before any entry below a link.
mkapp() {
  mkpkg "$1" <<EOF_JSON
[{"name": "a", "data": "$3"},${4:-}
 {"name": "manifest.json", "data": "{\"name\":\"$2\",\"version\":\"v-$2\",\"family\":\"app\"}"},
 {"name": "postinstall.sh", "data": "#!/bin/sh\necho post \$0\n"},
 {"name": "remove.sh", "data": "#!/bin/sh\necho removing\n"},
 {"name": "etc/conf", "data": "conf $3"},
 {"name": "bin/tool", "data": "tool $3", "mode": 493}]
EOF_JSON
}
mkapp "$t/app-1.tar.xz" app-1 one
mkapp "$t/app-2.tar.xz" app-2 two

# Upgrade: a table of links left in the old build, and the failure each
# gives. The old build, the registry and the outside tree stay as they were.
D=/opt/vorlets/app-1
while IFS='|' read -r what setup want; do
  rm -rf /opt/vorlets/app-1 /opt/vorlets/app-2 "$REG"
  mkoutside
  drive install "$t/app-1.tar.xz" 1
  expect_status 0
  eval "$setup"
  before_out=$(snapshot "$OUT")
  before_old=$(snapshot "$D")
  old_row=$(row app-1)
  drive upgrade "$t/app-2.tar.xz" app-1 2
  expect_bytes "$t/out" $'Unpacking (app-1) above (app-2)\n'
  expect_bytes "$t/err" "returned: $want"$'\n'
  [[ $(snapshot "$OUT") == "$before_out" ]] || fail "$what: the upgrade changed $OUT"
  [[ $(snapshot "$D") == "$before_old" ]] || fail "$what: the upgrade changed the old build"
  [[ ! -e /opt/vorlets/app-2 && $(row app-1) == "$old_row" && -z $(row app-2) ]] ||
    fail "$what: the upgrade went on"
done <<'EOF_CASES'
directory link|rm -r "$D/etc"; ln -s "$OUT/dir" "$D/etc"|/opt/vorlets/app-1/etc/conf: below the symbolic link /opt/vorlets/app-1/etc, not followed
file link|rm "$D/bin/tool"; ln -s "$OUT/tool" "$D/bin/tool"|/opt/vorlets/app-1/bin/tool: a symbolic link, not followed
both links|rm -r "$D/etc" "$D/bin/tool"; ln -s "$OUT/dir" "$D/etc"; ln -s "$OUT/tool" "$D/bin/tool"|/opt/vorlets/app-1/etc/conf: below the symbolic link /opt/vorlets/app-1/etc, not followed
a link for a directory above files|rm -r "$D/bin"; ln -s "$OUT" "$D/bin"|/opt/vorlets/app-1/bin/tool: below the symbolic link /opt/vorlets/app-1/bin, not followed
the manifest a link|rm "$D/manifest.json"; ln -s "$OUT/manifest" "$D/manifest.json"|/opt/vorlets/app-1/manifest.json: a symbolic link, not followed
the install directory a link|mv "$D" "$OUT/app"; ln -s "$OUT/app" "$D"|/opt/vorlets/app-1: a symbolic link, not followed
EOF_CASES

# A link the new build does not reach is left alone: the upgrade goes on.
rm -rf /opt/vorlets/app-1 /opt/vorlets/app-2 "$REG"
mkoutside
drive install "$t/app-1.tar.xz" 1
expect_status 0
ln -s "$OUT/dir" "$D/share"
before_out=$(snapshot "$OUT")
drive upgrade "$t/app-2.tar.xz" app-1 2
expect_status 0
expect_bytes /opt/vorlets/app-2/etc/conf 'conf two'
[[ -L /opt/vorlets/app-2/share && $(snapshot "$OUT") == "$before_out" ]] ||
  fail "an unreached link was changed"

# Install over a leftover directory (no registry row) holding links: the
# same refusals, before the progress bar; the leftover stays as it was.
while IFS='|' read -r what setup want; do
  rm -rf /opt/vorlets/app-1 "$REG"
  mkoutside
  mkdir -p "$D/bin"
  eval "$setup"
  before_out=$(snapshot "$OUT")
  before_old=$(snapshot /opt/vorlets)
  drive install "$t/app-1.tar.xz" 1
  expect_bytes "$t/out" ''
  expect_bytes "$t/err" "returned: $want"$'\n'
  [[ $(snapshot "$OUT") == "$before_out" ]] || fail "install $what: changed $OUT"
  [[ $(snapshot /opt/vorlets) == "$before_old" ]] || fail "install $what: changed the leftover"
  [[ -z $(row app-1) ]] || fail "install $what: registered"
done <<'EOF_CASES'
directory link|ln -s "$OUT/dir" "$D/etc"|/opt/vorlets/app-1/etc/conf: below the symbolic link /opt/vorlets/app-1/etc, not followed
file link|ln -s "$OUT/tool" "$D/bin/tool"|/opt/vorlets/app-1/bin/tool: a symbolic link, not followed
both links|ln -s "$OUT/dir" "$D/etc"; ln -s "$OUT/tool" "$D/bin/tool"|/opt/vorlets/app-1/etc/conf: below the symbolic link /opt/vorlets/app-1/etc, not followed
the install directory a link|rm -r "$D"; ln -s "$OUT/dir" "$D"|/opt/vorlets/app-1: a symbolic link, not followed
a dangling install directory link|rm -r "$D"; ln -s "$OUT/none" "$D"|/opt/vorlets/app-1: a symbolic link, not followed
EOF_CASES
[[ ! -e $OUT/none ]] || fail "a dangling link's target was made"

# Remove never follows a link either: links to a directory and a file
# outside, and a link in place of the whole install directory, are removed
# as links and what they point to stays.
rm -rf /opt/vorlets/app-1 /opt/vorlets/app-2 "$REG"
mkoutside
drive install "$t/app-1.tar.xz" 1
expect_status 0
ln -s "$OUT/dir" "$D/etc/dirlink"
ln -s "$OUT/tool" "$D/bin/filelink"
rm -r "$D/bin/tool"
ln -s "$OUT/tool" "$D/bin/tool"
ln -s "$OUT" "$D/top"
before_out=$(snapshot "$OUT")
run_in $'y\n' remove app-1
expect_bytes "$t/out" $'Sure you will remove app-1 ? y/n removing\nSucessifully removed\n'
[[ ! -e $D && ! -L $D && -z $(row app-1) ]] || fail "app-1 not removed"
[[ $(snapshot "$OUT") == "$before_out" ]] || fail "remove changed $OUT"

drive install "$t/app-1.tar.xz" 1
expect_status 0
mv "$D" "$OUT/app"
ln -s "$OUT/app" "$D"
rm "$OUT/app/remove.sh"
printf '#!/bin/sh\necho removing\n' >"$OUT/app/remove.sh"
chmod 0755 "$OUT/app/remove.sh"
before_out=$(snapshot "$OUT")
run_in $'y\n' remove app-1
[[ ! -e $D && ! -L $D ]] || fail "the link in place of app-1 stayed"
[[ $(snapshot "$OUT") == "$before_out" ]] || fail "remove through a linked install directory changed $OUT"
