#!/usr/bin/env bash
# Install side by side: `vorlets install` of a cached archive against the
# tools a user would pick instead, on three generated payloads (big: files of
# ~150 kB; many: 20,000 files of 1-8 KiB; one: a single large file), each as
# a single-block and as a multi-block xz archive, unpacked on tmpfs and on
# disk (a loop-mounted ext4 image on the build directory's disk, direct I/O;
# every run there is followed by a `sync` timed on its own). Peers: tar -xJf,
# tar -I 'xz -T0' -xf, bsdtar -xf, dpkg-deb -x and dpkg -i --root of a .deb
# holding the very same data.tar.xz, xz -dc and xz -T0 -dc (the decode
# floors: one thread, every CPU; nothing written), and pacman -U where it is
# installed. Then the download: GetPackageByMirror (download and
# validation) from nginx on loopback against curl -o, and against curl -o
# followed by openssl dgst -sha256.
#
# Rounds are interleaved (every tool once per round, the order rotated from
# round to round); round 0 warms up and is not counted. Prints the median and
# min-max of each, the peak RSS, and one table of ratios (vorlets / peer:
# below 1 means vorlets is faster).
#
#   bash bench/install_bench.sh BUILD_DIR [ROUNDS [SCALE [PARTS]]]  (as root)
#
# SCALE (default 1) multiplies the sizes of big (300 MB in 2,000 files) and
# one (500 MB); many stays 20,000 files. SCALE "quick" is the quick run: big
# 75 MB in 1,000 files, many 5,000 files, one 100 MB. PARTS: "all" (default), "install"
# or "download". It re-runs itself inside tests/sandbox/run; the disk
# image (BENCH_DISK_IMAGE, default BUILD_DIR/bench-disk.img, 8 GB sparse) is
# made outside, with mkfs.ext4. The tools come from scripts/install-deps.sh.
#
# To time a part of it: BENCH_PAYLOADS (default "big many one"), BENCH_MODES
# ("single multi"), BENCH_PLACES ("tmpfs disk") and BENCH_TOOLS (the peers;
# vorlets is always timed). BENCH_BEFORE names a second vorlets binary (an
# earlier build) timed in the same rounds as "before"; the summary then
# ends with the comparison table of both builds against the peers. Generated archives are kept in
# BUILD_DIR/bench-payloads-SCALE-ID and reused by later runs at that scale
# while the generators (ID: a digest of them and of the step that packs
# their output) stay as they are.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
rounds=${2:-5}
scale=${3:-1}
parts=${4:-all}

if [[ ${VORLETS_SANDBOX_STAGE:-} != ready ]]; then
  for t in bsdtar dpkg-deb dpkg xz curl openssl ar mkfs.ext4 losetup; do
    command -v "$t" >/dev/null ||
      { echo "install_bench: $t missing (run scripts/install-deps.sh)" >&2; exit 1; }
  done
  [[ -x /usr/sbin/nginx ]] ||
    { echo "install_bench: nginx missing (run scripts/install-deps.sh)" >&2; exit 1; }
  image=${BENCH_DISK_IMAGE:-$build/bench-disk.img}
  case $(stat -f -c %T "$(dirname "$image")") in
    tmpfs | ramfs) echo "install_bench: $image must be on a disk" >&2; exit 1 ;;
  esac
  rm -f "$image"
  truncate -s 8G "$image"
  mkfs.ext4 -q -F "$image"
  export BENCH_DISK_IMAGE=$image
  export VORLETS_SANDBOX_KEEP=$(dirname "$image")
  status=0
  "$src/tests/sandbox/run" bash "$src/bench/install_bench.sh" "$build" "$rounds" "$scale" "$parts" || status=$?
  rm -f "$image"
  exit $status
fi

unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
w=/tmp/install-bench
rm -rf "$w"
mkdir -p "$w" /opt/vorlets/vorlets /var/cache/vorlets
disk=/mnt-disk
loop=
cleanup() {
  if mountpoint -q /opt/vorlets 2>/dev/null; then umount /opt/vorlets || true; fi
  if [[ -n $loop ]]; then losetup -d "$loop" || true; fi
}
trap cleanup EXIT

# The image lies on the host's disk, read-only in here: a writable bind of
# its directory, then a loop device with direct I/O (so a sync reaches the
# disk, not the host's page cache).
image_dir=$(dirname "$BENCH_DISK_IMAGE")
mkdir -p /tmp/disk-dir
mount --bind "$image_dir" /tmp/disk-dir
mount -o remount,bind,rw /tmp/disk-dir
loop=$(losetup --direct-io=on --show -f "/tmp/disk-dir/$(basename "$BENCH_DISK_IMAGE")")

scaled() { python3 -c "import sys; print(max(1, round($1 * $scale)))"; }
if [[ $scale == quick ]]; then
  big_mb=75 big_n=1000 many_n=5000 one_mb=100
else
  big_mb=$(scaled 300) big_n=$(scaled 2000)
  many_n=20000
  one_mb=$(scaled 500)
fi

echo "generating payloads (scale $scale) ..."
gen() {  # name total_mb count [min max]
  local n=$1
  shift
  if [[ -s $store/$n-single.tar.xz && -s $store/$n-multi.tar.xz ]]; then
    cp "$store/$n-single.tar.xz" "$store/$n-multi.tar.xz" "$w/"
    return
  fi
  python3 "$src/bench/install_gen.py" "$w/src-$n" "$@" || return 1
  tar -cf "$w/$n.tar" -C "$w/src-$n" .
  rm -rf "$w/src-$n"
  xz -6 -T1 -c "$w/$n.tar" >"$w/$n-single.tar.xz"
  xz -6 -T0 --block-size=8MiB -c "$w/$n.tar" >"$w/$n-multi.tar.xz"
  rm -f "$w/$n.tar"
  cp "$w/$n-single.tar.xz" "$w/$n-multi.tar.xz" "$store/"
}
gen_id=$({ cat "$src/bench/install_gen.py" "$src/tests/e2e/mkpkg.py"; declare -f gen; } | sha256sum | cut -c1-12)
store=/tmp/disk-dir/bench-payloads-$scale-$gen_id
mkdir -p "$store"
gen big "$big_mb" "$big_n" &
g1=$!
gen many $((many_n * 4608 / 1000000 + 1)) "$many_n" 1024 8192 &
g2=$!
gen one "$one_mb" 1 $((one_mb * 1000000)) $((one_mb * 1000000)) &
g3=$!
for g in $g1 $g2 $g3; do wait "$g" || { echo "install_bench: payload generation failed" >&2; exit 1; }; done
read -ra payloads <<<"${BENCH_PAYLOADS:-big many one}"
read -ra modes <<<"${BENCH_MODES:-single multi}"

# The index: one row per archive, its cached copy named after the URL.
sqlite3 /opt/vorlets/vorlets/index.db "CREATE TABLE packages (realname TEXT NOT NULL UNIQUE PRIMARY KEY, name TEXT, version TEXT, description TEXT, dependencies TEXT, mirrors TEXT NOT NULL, serial INTEGER NOT NULL, hash TEXT NOT NULL, family TEXT)"
for p in "${payloads[@]}"; do
  for m in "${modes[@]}"; do
    a=$w/$p-$m.tar.xz
    h=$(openssl dgst -sha256 -r "$a" | cut -d' ' -f1)
    sqlite3 /opt/vorlets/vorlets/index.db "INSERT INTO packages VALUES ('$p-$m', 'bench', '1', 'd', NULL, 'http://127.0.0.1:9/$p-$m.tar.xz', 1, '$h', 'bench')"
    cp "$a" /var/cache/vorlets/
    # The same data.tar.xz in a .deb.
    d=$w/deb-$p-$m
    mkdir -p "$d"
    printf 'Package: bench-%s\nVersion: 1\nArchitecture: all\nMaintainer: bench <bench@example.org>\nDescription: bench\n' "$p" >"$d/control"
    tar -cJf "$d/control.tar.xz" -C "$d" ./control
    printf '2.0\n' >"$d/debian-binary"
    cp "$a" "$d/data.tar.xz"
    (cd "$d" && ar rc "$w/$p-$m.deb" debian-binary control.tar.xz data.tar.xz)
    rm -rf "$d"
  done
  xz --robot -l "$w/$p-single.tar.xz" "$w/$p-multi.tar.xz" | awk -v p=$p -F'\t' '
    $1=="file" {f++} $1=="stream" {next}
    $1=="totals" {printf "%s: %.1f MB compressed, %.1f MB unpacked\n", p, $4/2e6, $5/2e6}'
done
cp /opt/vorlets/vorlets/index.db "$w/index.db"
have_pacman=0
command -v pacman >/dev/null && have_pacman=1

# Destination of every run: /opt/vorlets (tmpfs, or the disk image mounted
# there).
fresh() {
  rm -rf /opt/vorlets/benchpkg /opt/vorlets/out /opt/vorlets/dpkgroot
  rm -f /opt/vorlets/vorlets/installed.db
  mkdir -p /opt/vorlets/out /opt/vorlets/dpkgroot/var/lib/dpkg/{info,updates,triggers}
  : >/opt/vorlets/dpkgroot/var/lib/dpkg/status
  sync
}

# one <place> <round> <payload> <mode> <tool>: one timed run, appended to
# the results as "place payload mode tool round seconds rss_kB sync_seconds".
one() {
  local place=$1 round=$2 p=$3 m=$4 tool=$5 a=$w/$3-$4.tar.xz deb=$w/$3-$4.deb
  local cmd
  case $tool in
    vorlets) cmd=("$build/vorlets" install "$p-$m") ;;
    before) cmd=("$BENCH_BEFORE" install "$p-$m") ;;
    tar-xJf) cmd=(tar -xJf "$a" -C /opt/vorlets/out) ;;
    tar-T0) cmd=(tar -I 'xz -T0' -xf "$a" -C /opt/vorlets/out) ;;
    bsdtar) cmd=(bsdtar -xf "$a" -C /opt/vorlets/out) ;;
    dpkg-deb) cmd=(dpkg-deb -x "$deb" /opt/vorlets/out) ;;
    dpkg-i) cmd=(dpkg -i --root=/opt/vorlets/dpkgroot --force-script-chrootless "$deb") ;;
    xz-dc) cmd=(sh -c 'exec xz -dc "$1" >/dev/null' xz "$a") ;;
    xz-T0-dc) cmd=(sh -c 'exec xz -T0 -dc "$1" >/dev/null' xz "$a") ;;
    pacman) cmd=(pacman -U --noconfirm --root /opt/vorlets/out "$a") ;;
  esac
  fresh
  /usr/bin/time -f '%e %M' -o "$w/time" "${cmd[@]}" >"$w/out" 2>"$w/err" </dev/null ||
    { echo "$tool failed:" >&2; cat "$w/out" "$w/err" >&2; exit 1; }
  local s0 s1
  s0=$(date +%s.%N)
  sync
  s1=$(date +%s.%N)
  echo "$place $p $m $tool $round $(tail -n 1 "$w/time") $(echo "$s1 - $s0" | bc)" >>"$w/results"
}

read -ra tools <<<"vorlets ${BENCH_BEFORE:+before} ${BENCH_TOOLS:-tar-xJf tar-T0 bsdtar dpkg-deb dpkg-i xz-dc xz-T0-dc}"
((have_pacman)) && [[ -z ${BENCH_TOOLS:-} ]] && tools+=(pacman)
: >"$w/results"
read -ra places <<<"${BENCH_PLACES:-tmpfs disk}"
[[ $parts == download ]] && places=()
for place in "${places[@]}"; do
  if [[ $place == disk ]]; then
    mkdir -p "$w/state"
    cp -a /opt/vorlets/vorlets/. "$w/state/"
    mount "$loop" /opt/vorlets
    mkdir -p /opt/vorlets/vorlets
    cp -a "$w/state/." /opt/vorlets/vorlets/
  fi
  for ((r = 0; r <= rounds; r++)); do
    for p in "${payloads[@]}"; do
      for m in "${modes[@]}"; do
        n=${#tools[@]}
        for ((k = 0; k < n; k++)); do
          one "$place" "$r" "$p" "$m" "${tools[$(((k + r) % n))]}"
        done
      done
    done
    echo "$place: round $r of $rounds done"
  done
  if [[ $place == disk ]]; then umount /opt/vorlets; fi
done

# The download: nginx on loopback serves a file as large as the "one"
# single-block archive. It is no package, so what follows the validation
# ends at once (the installer can't read its manifest).
mkdir -p "$w/www"
head -c "$(stat -c %s "$w/one-single.tar.xz")" /dev/urandom >"$w/www/dl-1.bin"
cat >"$w/nginx.conf" <<CONF
worker_processes 1;
pid $w/nginx.pid;
error_log $w/nginx-error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $w/body;
  proxy_temp_path $w/proxy;
  fastcgi_temp_path $w/fastcgi;
  uwsgi_temp_path $w/uwsgi;
  scgi_temp_path $w/scgi;
  server { listen 127.0.0.1:8088; root $w/www; }
}
CONF
/usr/sbin/nginx -e "$w/nginx-error.log" -c "$w/nginx.conf"
url=http://127.0.0.1:8088/dl-1.bin
want=$(openssl dgst -sha256 -r "$w/www/dl-1.bin" | cut -d' ' -f1)
sqlite3 /opt/vorlets/vorlets/index.db "INSERT INTO packages VALUES ('dl-1', 'dl', '1', 'd', NULL, '$url', 1, '$want', 'dl')"
fetch() {  # round tool
  local r=$1 tool=$2
  rm -f /var/cache/vorlets/dl-1.bin "$w/curl.out"
  sync
  case $tool in
    vorlets) /usr/bin/time -f '%e %M' -o "$w/time" "$build/download_bench" "$url" dl-1 >/dev/null 2>"$w/err" ;;
    curl) /usr/bin/time -f '%e %M' -o "$w/time" curl -s -o "$w/curl.out" "$url" ;;
    curl-sha) /usr/bin/time -f '%e %M' -o "$w/time" sh -c 'curl -s -o "$1" "$2" && openssl dgst -sha256 -r "$1" >"$1.sum"' sh "$w/curl.out" "$url"
      [[ $(cut -d' ' -f1 "$w/curl.out.sum") == "$want" ]] || { echo "curl download differs" >&2; exit 1; } ;;
  esac
  echo "download one single $tool $r $(tail -n 1 "$w/time") 0" >>"$w/results"
}
dl=(vorlets curl curl-sha)
dl_rounds=$rounds
[[ $parts == install ]] && dl_rounds=-1
for ((r = 0; r <= dl_rounds; r++)); do
  for ((k = 0; k < 3; k++)); do fetch "$r" "${dl[$(((k + r) % 3))]}"; done
done
((dl_rounds < 0)) || tail -n 1 "$w/err" | sed 's/^/download_bench: /'
kill -QUIT "$(cat "$w/nginx.pid")"

cp "$w/results" /tmp/disk-dir/install_bench.results
echo "raw results: $image_dir/install_bench.results"
python3 - "$w/results" "$have_pacman" "$(cat /proc/loadavg)" <<'EOF_PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    place, p, m, tool, rnd, sec, rss, sync = line.split()
    if rnd == "0":
        continue  # warm-up
    rows.setdefault((place, p, m, tool), []).append((float(sec), int(rss), float(sync)))

def med(k, i=0):
    return statistics.median(v[i] for v in rows[k])

def spread(k):
    s = [v[0] for v in rows[k]]
    return "%.2f (%.2f-%.2f)" % (statistics.median(s), min(s), max(s))

print("\nmedian seconds (min-max), peak RSS MB; on disk the sync after the run is given apart")
tools = sorted({k[3] for k in rows})
for k in sorted(rows):
    extra = " + sync %.2f" % med(k, 2) if k[0] == "disk" else ""
    print("%-8s %-5s %-6s %-9s %-22s %7.1f MB%s" % (k + (spread(k), max(v[1] for v in rows[k]) / 1024, extra)))

def cell(place, p, m, peer, with_sync=False):
    a, b = (place, p, m, "vorlets"), (place, p, m, peer)
    if a not in rows or b not in rows:
        return "-"
    ours = med(a) + (med(a, 2) if with_sync else 0)
    theirs = med(b) + (med(b, 2) if with_sync else 0)
    return "%.2f" % (ours / theirs)

print("\nratios vorlets / peer (medians; below 1 = vorlets faster)")
hdr = ["place", "payload", "blocks", "tar -xJf", "tar -I xz -T0", "bsdtar", "dpkg-deb -x", "dpkg -i", "xz -dc", "xz -T0 -dc", "RSS vs tar -T0"]
print("| " + " | ".join(hdr) + " |")
print("|" + "---|" * len(hdr))
for place in ("tmpfs", "disk"):
    for p in ("big", "many", "one"):
        for m in ("single", "multi"):
            if (place, p, m, "vorlets") not in rows:
                continue
            ws = place == "disk"
            peak = lambda t: "%d" % (max(v[1] for v in rows[(place, p, m, t)]) / 1024) if (place, p, m, t) in rows else "-"
            rss = "%s / %s MB" % (peak("vorlets"), peak("tar-T0"))
            cells = [cell(place, p, m, t, ws) for t in ("tar-xJf", "tar-T0", "bsdtar", "dpkg-deb", "dpkg-i", "xz-dc", "xz-T0-dc")]
            print("| " + " | ".join([place + (" (+sync)" if ws else ""), p, m] + cells + [rss]) + " |")
d = ("download", "one", "single")
if d + ("vorlets",) in rows:
    v = med(d + ("vorlets",))
    print("\ndownload + validate (one, single): vorlets %.2f s; / curl -o = %.2f; / curl -o + openssl dgst -sha256 = %.2f"
          % (v, v / med(d + ("curl",)), v / med(d + ("curl-sha",))))
def versus(place, tool):
    # The builds side by side: vorlets (and "before") against the peers.
    print("\n%s, %s: ratio / peer | big | many | one |" % (place, tool))
    print("|---|---|---|---|")
    def r(p, m, peer, num=tool):
        a, b = (place, p, m, num), (place, p, m, peer)
        return "%.2f" % (med(a) / med(b)) if a in rows and b in rows else "-"
    def rss(p):
        a, b = (place, p, "multi", tool), (place, p, "multi", "xz-T0-dc")
        if a not in rows or b not in rows:
            return "-"
        return "%+d MB" % round((max(v[1] for v in rows[a]) - max(v[1] for v in rows[b])) / 1024)
    ps = ("big", "many", "one")
    print("| single-block install / tar -xJf | " + " | ".join(r(p, "single", "tar-xJf") for p in ps) + " |")
    print("| multi-block install / tar -I 'xz -T0' -xf | " + " | ".join(r(p, "multi", "tar-T0") for p in ps) + " |")
    print("| multi-block / xz -T0 -dc (decode floor) | " + " | ".join(r(p, "multi", "xz-T0-dc") for p in ps) + " |")
    print("| tar -I 'xz -T0' / the same floor | " + " | ".join(r(p, "multi", "xz-T0-dc", "tar-T0") for p in ps) + " |")
    print("| peak RSS multi - xz -T0 -dc's | " + " | ".join(rss(p) for p in ps) + " |")
    print("| single-block install / before | " + " | ".join(r(p, "single", "before") for p in ps) + " |")
    print("| multi-block install / before | " + " | ".join(r(p, "multi", "before") for p in ps) + " |")

for place in ("tmpfs", "disk"):
    for tool in ("before", "vorlets"):
        if any(k[0] == place and k[3] == tool for k in rows) and any(k[3] == "before" for k in rows):
            versus(place, tool)
print("\nload average at the end (1, 5, 15 min): " + " ".join(sys.argv[3].split()[:3]))
if sys.argv[2] != "1":
    print("pacman -U: not installed on this machine (not in Debian), not measured")
EOF_PY
