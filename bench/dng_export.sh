#!/usr/bin/env bash
# Times `rawframe dng` on the large generated frame against `cat` of the same
# frame into a new file, input in the page cache, output in the same
# directory, in pairs run in turn: the median of each and the median of the
# per-pair ratios. Then `rawframe dng --compress` the same way, on the frame
# with sensor noise and on random bytes, with the compressed sizes. Also
# reads the export's peak memory (GNU time).
#
#   bench/dng_export.sh [RAWFRAME] [PAIRS]
# Without RAWFRAME it builds and installs the tools into build-bench/.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/build_tools.sh"
tool=$(realpath "${1:-$prefix/bin/rawframe}")
pairs=${2:-41}

enter_scratch_directory
"$build/tools/sample_frame/make_sample_frame" large.raw large
"$build/tools/sample_frame/make_sample_frame" noisy.raw large RGGB noise
head -c "$(stat -c %s large.raw)" /dev/urandom >random.raw
cat large.raw noisy.raw random.raw >/dev/null  # into the page cache

# time_pairs FRAME [OPTION...]: `rawframe dng OPTION... FRAME`, fresh
# output each time, against `cat FRAME`, in pairs.
time_pairs() {
  local frame=$1
  shift
  echo "wall time, $frame, $pairs pairs (rawframe dng${*:+ $*}, then cat):"
  : >pairs.txt
  for _ in $(seq "$pairs"); do
    rm -f "${frame%.raw}.dng"
    t0=$EPOCHREALTIME
    "$tool" dng -j 1 "$@" "$frame" 2>/dev/null
    t1=$EPOCHREALTIME
    rm -f copy.raw
    t2=$EPOCHREALTIME
    cat "$frame" >copy.raw
    t3=$EPOCHREALTIME
    echo "$(($(microseconds "$t1") - $(microseconds "$t0"))) $(($(microseconds "$t3") - $(microseconds "$t2")))" >>pairs.txt
  done
  dng_median=$(cut -d' ' -f1 pairs.txt | median)
  cat_median=$(cut -d' ' -f2 pairs.txt | median)
  ratio_median=$(awk '{ print $1 / $2 }' pairs.txt | median)
  echo "  rawframe dng median ${dng_median} us, cat median ${cat_median} us"
  echo "  ratio of medians $(awk -v t="$dng_median" -v c="$cat_median" 'BEGIN { printf "%.3f", t / c }'), median of pair ratios $(printf '%.3f' "$ratio_median")"
}

time_pairs large.raw
rm -f large.dng
/usr/bin/time -f "%M" -o rss.txt "$tool" dng -j 1 large.raw 2>/dev/null
echo "peak resident memory, large frame: $(cat rss.txt) KiB"

for frame in noisy.raw random.raw; do
  "$tool" dng -j 1 --force "$frame" 2>/dev/null
  uncompressed=$(stat -c %s "${frame%.raw}.dng")
  time_pairs "$frame" --compress
  echo "  size $(stat -c %s "${frame%.raw}.dng") bytes, $(awk -v c="$(stat -c %s "${frame%.raw}.dng")" -v u="$uncompressed" 'BEGIN { printf "%.3f", c / u }') of uncompressed"
  rm -f "${frame%.raw}.dng"
  /usr/bin/time -f "%M" -o rss.txt "$tool" dng -j 1 --compress "$frame" 2>/dev/null
  echo "peak resident memory, $frame compressed: $(cat rss.txt) KiB"
done
