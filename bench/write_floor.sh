#!/usr/bin/env bash
# The two floors of a multi-block install, for one payload: the parallel
# decode (`xz -T0 -dc ARCHIVE >/dev/null`) and the write alone (`tar -xf`
# of the same payload already decompressed, into a tmpfs), interleaved in
# each round with `tar -I 'xz -T0' -xf ARCHIVE`, which does both.
#
#   bash bench/write_floor.sh ARCHIVE.tar.xz [ROUNDS]   (as root)
#
# It re-runs itself inside tests/sandbox/run (whose /tmp is a tmpfs).
# Output: one line per round, then the medians in seconds and the number
# of xz blocks:
#   blocks=B decode_s=D write_s=W tar_T0_s=T
# With B blocks of like size decoded at once, the last B-1 blocks' files can
# only be written in order once their decoding has ended, so an install that
# writes in order can't end much before D + W * (B-1)/B.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
archive=$(realpath "${1:?archive}")
rounds=${2:-7}
if [[ ${VORLETS_SANDBOX_STAGE:-} != ready ]]; then
  exec env VORLETS_SANDBOX_KEEP="$(dirname "$archive")" \
    "$src/tests/sandbox/run" bash "$src/bench/write_floor.sh" "$archive" "$rounds"
fi

seconds() {  # seconds COMMAND...: the wall time of one run
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000)) | awk '{ printf "%.4f", $1 / 1e6 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

xz -T0 -dc "$archive" >/tmp/payload.tar
blocks=$(xz --robot --list "$archive" | awk '$1 == "totals" { print $3 }')
: >/tmp/decode
: >/tmp/write
: >/tmp/tar
for ((r = 1; r <= rounds; r++)); do
  rm -rf /tmp/a /tmp/b
  mkdir /tmp/a /tmp/b
  w=$(seconds tar -xf /tmp/payload.tar -C /tmp/a)
  t=$(seconds tar -I 'xz -T0' -xf "$archive" -C /tmp/b)
  d=$(seconds xz -T0 -dc "$archive")
  echo "round $r: write $w s, tar -I 'xz -T0' $t s, decode $d s"
  echo "$w" >>/tmp/write
  echo "$t" >>/tmp/tar
  echo "$d" >>/tmp/decode
done
echo "blocks=$blocks decode_s=$(median </tmp/decode) write_s=$(median </tmp/write)" \
  "tar_T0_s=$(median </tmp/tar)"
