# `cmake --install` puts the program under the prefix and the sharing
# service's executables in the state directory. The build tree is read-only
# in the sandbox; an overlay with a tmpfs upper layer takes the install
# manifest without touching the tree.
. "$(dirname "$0")/lib.sh"
: "${BUILD_DIR:?path of the build tree}"

mkdir -p "$t/upper" "$t/work"
mount -t overlay overlay -o "lowerdir=$BUILD_DIR,upperdir=$t/upper,workdir=$t/work" "$BUILD_DIR"
cmake --install "$BUILD_DIR" --prefix "$t/prefix" >"$t/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$t/install.log")"
for f in "$t/prefix/bin/vorlets" /opt/vorlets/vorlets/udpsocket /opt/vorlets/vorlets/httpsocket; do
  [[ -f $f && -x $f ]] || fail "$f not installed"
done
umount "$BUILD_DIR"

# The installed pair starts and stops.
"$t/prefix/bin/vorlets" serve init
for _ in $(seq 100); do
  [[ -s /opt/vorlets/vorlets/http.pid && -s /opt/vorlets/vorlets/udp.pid ]] && break
  sleep 0.05
done
[[ -s /opt/vorlets/vorlets/http.pid && -s /opt/vorlets/vorlets/udp.pid ]] || fail "no PID files"
run serve stop
expect_status 0
expect_bytes "$t/out" ''
for _ in $(seq 100); do
  [[ ! -e /opt/vorlets/vorlets/http.pid && ! -e /opt/vorlets/vorlets/udp.pid ]] && break
  sleep 0.05
done
[[ ! -e /opt/vorlets/vorlets/http.pid && ! -e /opt/vorlets/vorlets/udp.pid ]] || fail "service still running"
