#!/usr/bin/env bash
# Where the time of one `vorlets install` goes: a per-thread timeline of a
# cached install of each benchmark payload (big, many, one; single- and
# multi-block), from the scheduler's and the system calls' trace points
# (perf record), as seen by the kernel: no code of the program changes.
# For each run it prints, relative to the program's start:
#   - read + hash: the threads reading the archive (the hash of the whole
#     cached file, and the decoder's input), their span and CPU time;
#   - decode: each other thread's busy spans (liblzma's block decoders run
#     one block per span; spans closer than 2 ms are merged), CPU time;
#   - write: the main thread's first and last file, the number of files,
#     the time inside write(2) and how long it sat waiting off CPU;
#   - the bar: the drawings to standard output and their times.
#
#   bash bench/install_timeline.sh BUILD_DIR [VORLETS_BINARY]   (as root)
#
# The archives are those install_bench.sh kept (BUILD_DIR/bench-payloads-*,
# the newest set; BENCH_TIMELINE_SET picks another), so run that first. It
# re-runs itself inside tests/sandbox/run. BENCH_PAYLOADS and BENCH_MODES
# pick what runs, as in install_bench.sh. With BENCH_TIMELINE_FLOOR=1 it
# traces `xz -T0 -dc ARCHIVE >/dev/null` instead (the decode floor: its
# main thread copies the output out of liblzma, its other threads decode).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
bin=$(realpath "${2:-$build/vorlets}")
if [[ ${VORLETS_SANDBOX_STAGE:-} != ready ]]; then
  command -v perf >/dev/null || { echo "install_timeline: perf missing" >&2; exit 1; }
  exec "$src/tests/sandbox/run" bash "$src/bench/install_timeline.sh" "$build" "$bin"
fi
set_dir=${BENCH_TIMELINE_SET:-$(ls -dt "$build"/bench-payloads-* | head -n 1)}
echo "archives: $set_dir; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
w=/tmp/install-timeline
rm -rf "$w"
mkdir -p "$w" /opt/vorlets/vorlets /var/cache/vorlets
sqlite3 /opt/vorlets/vorlets/index.db "CREATE TABLE packages (realname TEXT NOT NULL UNIQUE PRIMARY KEY, name TEXT, version TEXT, description TEXT, dependencies TEXT, mirrors TEXT NOT NULL, serial INTEGER NOT NULL, hash TEXT NOT NULL, family TEXT)"
read -ra payloads <<<"${BENCH_PAYLOADS:-big many one}"
read -ra modes <<<"${BENCH_MODES:-single multi}"
for p in "${payloads[@]}"; do
  for m in "${modes[@]}"; do
    a=$set_dir/$p-$m.tar.xz
    h=$(openssl dgst -sha256 -r "$a" | cut -d' ' -f1)
    sqlite3 /opt/vorlets/vorlets/index.db "INSERT INTO packages VALUES ('$p-$m', 'bench', '1', 'd', NULL, 'http://127.0.0.1:9/$p-$m.tar.xz', 1, '$h', 'bench')"
    cp "$a" /var/cache/vorlets/
  done
done
for p in "${payloads[@]}"; do
  for m in "${modes[@]}"; do
    rm -rf /opt/vorlets/benchpkg
    rm -f /opt/vorlets/vorlets/installed.db
    sync
    # The scheduler's switches on every CPU for the program's threads (a
    # thread's trace alone misses its switches in), beside its own system
    # calls; both on perf's one clock.
    if [[ ${BENCH_TIMELINE_FLOOR:-} == 1 ]]; then
      cmd=(sh -c 'exec xz -T0 -dc "$1" >/dev/null' xz "/var/cache/vorlets/$p-$m.tar.xz")
      comm=xz
    else
      cmd=("$bin" install "$p-$m")
      comm=$(basename "$bin" | cut -c1-15)
    fi
    perf record -q -a -o "$w/sched.data" -e sched:sched_switch \
      --filter "prev_comm == \"$comm\" || next_comm == \"$comm\"" 2>/dev/null &
    sched=$!
    sleep 1
    perf record -q -o "$w/perf.data" \
      -e syscalls:sys_enter_read -e syscalls:sys_exit_read \
      -e syscalls:sys_enter_write -e syscalls:sys_exit_write \
      -e syscalls:sys_exit_openat -e syscalls:sys_exit_openat2 \
      -e syscalls:sys_enter_close \
      -- "${cmd[@]}" >"$w/out" 2>"$w/err" </dev/null || true
    kill -INT "$sched"
    wait "$sched" || true
    [[ $comm == xz ]] || grep -q "fully installed" "$w/out" ||
      { echo "install of $p-$m failed:" >&2; cat "$w/out" "$w/err" >&2; exit 1; }
    perf script -i "$w/perf.data" -F tid,pid,time,event,trace 2>/dev/null >"$w/script" || true
    perf script -i "$w/sched.data" -F tid,pid,time,event,trace 2>/dev/null >"$w/sched" || true
    echo
    echo "== $p, $m-block (archive $(stat -c %s "/var/cache/vorlets/$p-$m.tar.xz") bytes)"
    python3 - "$w/script" "$w/sched" <<'EOF_PY'
import re, sys
from collections import defaultdict
def load(path):
    out = []
    for line in open(path):
        m = re.match(r'\s*(-?\d+)/(-?\d+)\s+([\d.]+):\s+(\S+):\s*(.*)', line)
        if m:
            out.append((float(m.group(3)), int(m.group(2)), int(m.group(1)), m.group(4), m.group(5)))  # pid/tid
    return out
ev = load(sys.argv[1])
sw = load(sys.argv[2])
if not ev:
    print("no trace"); sys.exit()
prog = ev[0][2]
# Switch events carry the kernel's thread ids; the header of a switch out
# names the same thread as this namespace sees it.
glob = {}
for t, tid, pid, n, a in sw:
    m = re.search(r'prev_pid=(\d+)', a)
    if m and pid == prog and tid > 0:
        glob.setdefault(int(m.group(1)), tid)
tids = set(glob.values()) | {tid for t, tid, pid, n, a in ev}
t0 = min(t for t, tid, pid, n, a in ev)
t_end = max(t for t, tid, pid, n, a in ev)
on = {}
busy = defaultdict(list)
for t, tid, pid, n, a in sw:
    m = re.search(r'prev_pid=(\d+).*next_pid=(\d+)', a)
    if not m:
        continue
    prev, nxt = glob.get(int(m.group(1))), glob.get(int(m.group(2)))
    if prev is not None and prev in on:
        busy[prev].append((on.pop(prev), t))
    if nxt is not None:
        on[nxt] = t
for tid, s0 in on.items():
    busy[tid].append((s0, t_end))
num = lambda a, k: int(re.search(k + r'(?:: |=)(0x[0-9a-f]+|\d+)', a).group(1), 0)
reads = defaultdict(lambda: defaultdict(int))
writes = defaultdict(lambda: defaultdict(int))
wtime = defaultdict(float)
open_fd = {}
files = defaultdict(list)  # tid -> [(open time, close time)]
bar = []
pend = {}
fbytes = {}
rspan = {}
for t, tid, pid, n, a in ev:
    if tid not in tids:
        continue
    if n == "syscalls:sys_enter_write":
        fd = num(a, 'fd')
        cnt = num(a, 'count')
        pend[tid] = (t, fd, cnt)
    elif n == "syscalls:sys_exit_write" and tid in pend:
        s, fd, cnt = pend.pop(tid)
        if fd == 1:
            bar.append(s - t0)
        else:
            writes[tid][fd] += cnt
            fbytes[(tid, fd)] = fbytes.get((tid, fd), 0) + cnt
            wtime[tid] += t - s
    elif n == "syscalls:sys_enter_read":
        fd = num(a, 'fd')
        pend[tid] = (t, fd, 0)
    elif n == "syscalls:sys_exit_read" and tid in pend:
        s, fd, _ = pend.pop(tid)
        ret = int(re.search(r'0x[0-9a-f]+|-?\d+', a).group(0), 0)
        ret = ret - (1 << 64) if ret >= 1 << 63 else ret
        if ret > 0:
            reads[tid][fd] += ret
            if ret >= 65536:
                rspan.setdefault(tid, [s, t])[1] = t
    elif n in ("syscalls:sys_exit_openat", "syscalls:sys_exit_openat2"):
        ret = int(re.search(r'0x[0-9a-f]+|-?\d+', a).group(0), 0)
        ret = ret - (1 << 64) if ret >= 1 << 63 else ret
        if ret >= 0:
            open_fd[(tid, ret)] = t
            fbytes[(tid, ret)] = 0
    elif n == "syscalls:sys_enter_close":
        fd = num(a, 'fd')
        if (tid, fd) in open_fd and fbytes.get((tid, fd)):
            files[tid].append((open_fd.pop((tid, fd)), t))
def spans(tid, gap=0.002):
    out = []
    for s, e in sorted(busy[tid]):
        if out and s - out[-1][1] < gap:
            out[-1][1] = max(out[-1][1], e)
        else:
            out.append([s, e])
    return out
cpu = lambda tid: sum(e - s for s, e in busy[tid])
def fmt(sp):
    return " ".join("%.3f-%.3f" % (s - t0, e - t0) for s, e in sp)
print("run: %.3f s, program threads: %d" % (t_end - t0, len(tids)))
main = prog
for tid in sorted(tids, key=lambda x: min([s for s, e in busy[x]] or [t_end])):
    if not busy[tid]:
        continue
    rb = sum(reads[tid].values())
    wb = sum(writes[tid].values())
    sp = spans(tid)
    if tid == main:
        role = "main (tar reader, writer, bar)"
    elif rb > 0 and wb == 0:
        role = "reads the archive (%.1f MB)" % (rb / 1e6)
    else:
        role = "decoder"
    line = "  %-7d %-36s span %.3f-%.3f  cpu %.3f s" % (tid, role, sp[0][0] - t0, sp[-1][1] - t0, cpu(tid))
    if role == "decoder" and len(sp) <= 12:
        line += "  busy " + fmt(sp)
    elif role == "decoder":
        line += "  busy spans %d" % len(sp)
    print(line)
    if tid in rspan:
        print("          reads of the archive (64 KiB or more each): %.1f MB, %.3f-%.3f"
              % (rb / 1e6, rspan[tid][0] - t0, rspan[tid][1] - t0))
    if tid == main:
        f = files[tid]
        if f:
            print("          files written: %d, first opened %.3f, last closed %.3f; %.1f MB in write(2) for %.3f s; off CPU %.3f s of the span"
                  % (len(f), f[0][0] - t0, f[-1][1] - t0, wb / 1e6, wtime[tid], (sp[-1][1] - sp[0][0]) - cpu(tid)))
            big = sorted(f, key=lambda x: x[1] - x[0])[-3:]
            print("          longest files: " + ", ".join("%.3f-%.3f" % (s - t0, e - t0) for s, e in sorted(big)))
if bar:
    print("  bar: %d drawings, first %.3f, last %.3f" % (len(bar), bar[0], bar[-1]))
EOF_PY
  done
done
