#!/usr/bin/env bash
# Batch throughput: `rawframe convert -j N` on FRAMES large frames in the page
# cache, against running raw12to10 on them one after another (each into a
# directory of its own, so that every output is a new file). Prints the
# median of ROUNDS rounds for each and the ratio, beside the target of
# 0.6 x min(N, CPUs, 8).
#
#   bench/batch_convert.sh [FRAMES] [ROUNDS] [N...]
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/build_tools.sh"
frames=${1:-32}
rounds=${2:-5}
shift $(($# < 2 ? $# : 2))
cpus=$(nproc)
jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(1 2 4 8 "$cpus")

enter_scratch_directory
mkdir frames
"$build/tools/sample_frame/make_sample_frame" frames/f0.raw large
for i in $(seq 1 $((frames - 1))); do cp frames/f0.raw "frames/f$i.raw"; done
cat frames/*.raw >/dev/null  # into the page cache
total_bytes=$((frames * $(stat -c %s frames/f0.raw)))

seconds_of() {  # runs "$@" and prints its wall time in seconds
  local t0=$EPOCHREALTIME
  "$@"
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}
one_after_another() {
  for i in $(seq 0 $((frames - 1))); do
    cd "runs/$i"
    "$prefix/bin/raw12to10" "../../frames/f$i.raw" >/dev/null
    cd ../..
  done
}
batch() { "$prefix/bin/rawframe" convert -o out -j "$1" frames/*.raw 2>/dev/null; }
# Each round starts from empty output directories, made outside the timing.
fresh_outputs() {
  rm -rf runs out
  mkdir out runs
  for i in $(seq 0 $((frames - 1))); do mkdir "runs/$i"; done
}

sequential=$(for _ in $(seq "$rounds"); do fresh_outputs; seconds_of one_after_another; done | median)
sequential_rate=$(awk -v b="$total_bytes" -v s="$sequential" 'BEGIN { print b / s / 1e9 }')
printf '%d large frames, %d CPUs, median of %d rounds\n' "$frames" "$cpus" "$rounds"
printf 'raw12to10 one after another: %.3f s, %.2f GB/s\n' "$sequential" "$sequential_rate"
for n in "${jobs[@]}"; do
  seconds=$(for _ in $(seq "$rounds"); do fresh_outputs; seconds_of batch "$n"; done | median)
  awk -v n="$n" -v s="$seconds" -v q="$sequential" -v b="$total_bytes" -v c="$cpus" 'BEGIN {
    limit = n; if (c < limit) limit = c; if (8 < limit) limit = 8
    printf "rawframe convert -j %-3d %.3f s, %.2f GB/s, %.2f x sequential (target %.2f x)\n",
           n, s, b / s / 1e9, q / s, 0.6 * limit }'
done
