# Shared by the install_*, upgrade_* and remove_* end-to-end scripts, after
# lib.sh: building package archives and driving Install/Upgrade through the
# test-only driver.
: "${BUILD_DIR:?build directory}" "${SRC_DIR:?source directory}"
DRIVER=$BUILD_DIR/install_driver
MKPKG=$SRC_DIR/tests/e2e/mkpkg.py
REG=/opt/vorlets/vorlets/installed.db

# mkpkg <out> [options] <<< JSON list of entries (see mkpkg.py)
mkpkg() { python3 "$MKPKG" "$@"; }

# script <body>: the text of a /bin/sh script that runs <body>.
script() { printf '#!/bin/sh\n%s\n' "$1"; }

# drive <args...>: runs the driver with stdin from /dev/null; stdout to
# $t/out, stderr to $t/err, status to $status.
drive() {
  status=0
  "$DRIVER" "$@" >"$t/out" 2>"$t/err" </dev/null || status=$?
}

# The install progress bar's line at 100 %, as it stands after a small
# archive: drawn once, after the first regular file.
bar_full() { printf '\r%s 100%% |%s| ' "$1" "$(printf '\xe2\x96\x88%.0s' {1..40})"; }
BAR_INSTALL=$(bar_full "[2/2] Installing ...")
BAR_UPGRADE=$(bar_full "[2/2] Upgrading ...")

# row <realname>: the registry row as "realname|version|dependencies|name|family|serial".
row() { sqlite3 "$REG" "SELECT realname, version, quote(dependencies), quote(name), family, serial FROM packages WHERE realname = '$1'"; }
rows() { sqlite3 "$REG" "SELECT realname FROM packages ORDER BY rowid" | tr '\n' ' '; }

# expect_mode <path> <octal>
expect_mode() {
  local got
  got=$(stat -c %a "$1")
  [[ $got == "$2" ]] || fail "mode of $1 is $got, expected $2"
}

# expect_stderr_log <message>: the driver's stderr is one log line.
expect_err_log() { expect_log "$t/err" "$1"; }
