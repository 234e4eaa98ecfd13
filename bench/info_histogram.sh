#!/usr/bin/env bash
# Times `rawframe info` on the large sample frame, input in the page cache:
# without a histogram, then with `--histogram`, each run in turn PAIRS times,
# the median of each printed. Given OLD_RAWFRAME, an earlier build, its
# `info` runs in the same turns, for a side-by-side comparison of the plain
# statistics with the median of the per-pair ratios.
#
#   bench/info_histogram.sh [OLD_RAWFRAME] [PAIRS]
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/build_tools.sh"
old=${1:+$(realpath "$1")}
pairs=${2:-41}
tool="$prefix/bin/rawframe"
profile="$repo/docs/sample-camera.profile"

enter_scratch_directory
"$build/tools/sample_frame/make_sample_frame" sample.raw large
cat sample.raw >/dev/null  # into the page cache

: >times.txt
for _ in $(seq "$pairs"); do
  t0=$EPOCHREALTIME
  "$tool" info sample.raw >/dev/null
  t1=$EPOCHREALTIME
  "$tool" info sample.raw --histogram histogram.png --profile "$profile" >/dev/null
  t2=$EPOCHREALTIME
  t3=$t2
  if [ -n "$old" ]; then
    "$old" info sample.raw >/dev/null
    t3=$EPOCHREALTIME
  fi
  echo "$(($(microseconds "$t1") - $(microseconds "$t0"))) $(($(microseconds "$t2") - $(microseconds "$t1")))" \
       "$(($(microseconds "$t3") - $(microseconds "$t2")))" >>times.txt
done
echo "large frame, median of $pairs runs:"
echo "  info               $(cut -d' ' -f1 times.txt | median) us"
echo "  info --histogram   $(cut -d' ' -f2 times.txt | median) us"
if [ -n "$old" ]; then
  echo "  old info           $(cut -d' ' -f3 times.txt | median) us"
  echo "  info / old info, median of pair ratios $(awk '{ print $1 / $3 }' times.txt | median)"
fi
