#!/usr/bin/env bash
# Measures the whole tool on generated frames, input in the page cache and the
# output a new file in the same directory:
#   - wall time against `cat FRAME > out.crw`, in pairs run in turn (the
#     median of each and the median of the per-pair ratios);
#   - user-space instructions of one run (valgrind --tool=callgrind);
#   - peak resident memory for both frame sizes (GNU time).
# With hyperfine installed it also prints hyperfine's own comparison.
#
#   bench/whole_tool.sh [TOOL] [PAIRS]
# Without TOOL it builds and installs the tool into build-bench/.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/build_tools.sh"
tool=$(realpath "${1:-$prefix/bin/raw12to10}")
pairs=${2:-41}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/tools/sample_frame/make_sample_frame" large.raw large
"$build/tools/sample_frame/make_sample_frame" small.raw small
cat large.raw small.raw >/dev/null  # into the page cache

microseconds() { echo "${1/./}"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "wall time, large frame, $pairs pairs (tool, then cat):"
: >pairs.txt
for _ in $(seq "$pairs"); do
  rm -f out.crw
  t0=$EPOCHREALTIME
  "$tool" large.raw >/dev/null
  t1=$EPOCHREALTIME
  rm -f out.crw
  t2=$EPOCHREALTIME
  cat large.raw >out.crw
  t3=$EPOCHREALTIME
  echo "$(($(microseconds "$t1") - $(microseconds "$t0"))) $(($(microseconds "$t3") - $(microseconds "$t2")))" >>pairs.txt
done
tool_median=$(cut -d' ' -f1 pairs.txt | median)
cat_median=$(cut -d' ' -f2 pairs.txt | median)
ratio_median=$(awk '{ print $1 / $2 }' pairs.txt | median)
echo "  raw12to10 median ${tool_median} us, cat median ${cat_median} us"
echo "  ratio of medians $(awk -v t="$tool_median" -v c="$cat_median" 'BEGIN { printf "%.3f", t / c }'), median of pair ratios $(printf '%.3f' "$ratio_median")"

if command -v valgrind >/dev/null; then
  rm -f out.crw
  instructions=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$tool" large.raw 2>&1 >/dev/null |
    awk '/Collected/ { print $NF }')
  echo "user-space instructions, large frame: $instructions"
fi

for frame in small large; do
  rm -f out.crw
  /usr/bin/time -f "%M" -o rss.txt "$tool" "$frame.raw" >/dev/null
  echo "peak resident memory, $frame frame: $(cat rss.txt) KiB"
done

if command -v hyperfine >/dev/null; then
  hyperfine --style basic --warmup 3 --runs 30 --prepare 'rm -f out.crw' \
    "$tool large.raw" 'cat large.raw > out.crw'
fi
