# AskLAN across machines: which networks get a query, which answers count,
# and the two-second answer window. The answering side is a scripted
# responder on UDP 1333, so that every answer form can be sent.
. "$(dirname "$0")/lib_lan.sh"
driver=$BUILD_DIR/asklan_driver

# ask HOST FILE: runs AskLAN on HOST; stdout to $t/out, stderr to $t/err,
# the run's length in milliseconds to $elapsed.
ask() {
  local start end
  start=$(date +%s%N)
  status=0
  on_host "$1" "$driver" "$2" >"$t/out" 2>"$t/err" || status=$?
  end=$(date +%s%N)
  elapsed=$(((end - start) / 1000000))
}
expect_window() {  # the collection lasts about two seconds
  ((elapsed >= 1950 && elapsed < 3000)) || fail "AskLAN took ${elapsed} ms"
}

lan_bridge br0
lan_bridge br1

# A machine with loopback only sends nothing and returns an empty list after
# two seconds.
lan_host solo
ask solo pkg-1.tar.xz
expect_status 0
expect_bytes "$t/out" ''
expect_bytes "$t/err" ''
expect_window

# Host a sits on two networks, b on the first, c on the second.
lan_host a
lan_host b
lan_host c
lan_link a 198.51.100.1/25 br0
lan_link a 198.51.100.129/25 br1
lan_link b 198.51.100.2/25 br0
lan_link c 198.51.100.130/25 br1

# Answer forms, all sent by b to each query in this order.
f=pkg-1.tar.xz
lan_fake_responder b "$lan_dir/b.log" \
  0 "H:$f:8080" \
  0 "H:$f" \
  0 "H:$f:80x" \
  0 $'H:'"$f"$':8080\n' \
  0 "H:$f.old:9000" \
  0 "H:$f:-5:trailing text" \
  0 "H:$f:+7" \
  0 "H:$f:9223372036854775807" \
  0 "H:$f:9223372036854775808" \
  0 "H:$f:" \
  0 "X:$f:1" \
  0 "H:other.tar.xz:1" \
  0 "H:$f:8080"
lan_fake_responder c "$lan_dir/c.log" 0 "H:$f:8133"
ask a "$f"
expect_status 0
expect_bytes "$t/err" ''
expect_window
# b's answers arrive in order; c's single one somewhere among them.
grep -v '^198\.51\.100\.130:1333 have\|^peer 198\.51\.100\.130 ' "$t/out" >"$t/from-b" || true
expect_bytes "$t/from-b" "$(printf '198.51.100.2:1333 have the package\n%.0s' 1 2 3 4 5 6)
peer 198.51.100.2 8080
peer 198.51.100.2 9000
peer 198.51.100.2 -5
peer 198.51.100.2 7
peer 198.51.100.2 9223372036854775807
peer 198.51.100.2 8080
"
[[ $(grep -c '^198\.51\.100\.130:1333 have the package$' "$t/out") -eq 1 ]] || fail "no answer from c"
[[ $(grep -c '^peer 198\.51\.100\.130 8133$' "$t/out") -eq 1 ]] || fail "c not listed"
# One query to each network's broadcast address, nothing else.
expect_bytes "$lan_dir/b.log" $'Q:pkg-1.tar.xz\n'
expect_bytes "$lan_dir/c.log" $'Q:pkg-1.tar.xz\n'

lan_wait_responder b
lan_wait_responder c

# A file name holding ":" moves the port to a later field: every answer is
# ignored, the one carrying the real port included.
lan_fake_responder b "$lan_dir/b.log" 0 "H:odd:name.tar.xz:8133" 0 "H:odd:name.tar.xz:1:2"
ask a "odd:name.tar.xz"
expect_status 0
expect_bytes "$t/out" ''
lan_wait_responder b
expect_bytes "$lan_dir/b.log" $'Q:odd:name.tar.xz\n'

# An answer after the window is not read; the call still ends after two
# seconds with what came in time.
lan_fake_responder b "$lan_dir/b.log" 0.2 "H:$f:1" 2.5 "H:$f:2"
ask a "$f"
expect_status 0
expect_bytes "$t/out" $'198.51.100.2:1333 have the package\npeer 198.51.100.2 1\n'
expect_window
lan_wait_responder b

# A send that fails is logged; the other network is still asked.
on_host a ip route del broadcast 198.51.100.127 dev eth0 table local
on_host a ip route add prohibit 198.51.100.127
lan_fake_responder c "$lan_dir/c.log" 0 "H:$f:8133"
ask a "$f"
expect_status 0
expect_log "$t/err" "[eth0] can't send to  198.51.100.127: sendto 198.51.100.127:1333: permission denied"
expect_bytes "$t/out" $'198.51.100.130:1333 have the package\npeer 198.51.100.130 8133\n'
lan_wait_responder c
on_host a ip route del prohibit 198.51.100.127

# An interface that is down is not used.
on_host a ip link set eth1 down
lan_fake_responder b "$lan_dir/b.log" 0 "H:$f:8080"
ask a "$f"
expect_bytes "$t/out" $'198.51.100.2:1333 have the package\npeer 198.51.100.2 8080\n'
expect_bytes "$t/err" ''
lan_wait_responder b
