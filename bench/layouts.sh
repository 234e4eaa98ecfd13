#!/usr/bin/env bash
# Times `rawframe convert` (to mipi 10-bit) and `rawframe dng` of a 12 MP
# frame laid out as the Raspberry Pi HQ camera gives it, 4056 x 3040 mipi
# 12-bit samples in rows of 6112 bytes (6084 packed, 28 of padding), random
# bytes, against `cat` of the same input into a new file: input in the page
# cache, every output a new file in the same directory (the earlier one
# removed outside the timing), in pairs whose order alternates. Prints the
# median of the per-pair ratios and of each's times, on every CPU this shell
# may use and on 2 (taskset).
#
#   bench/layouts.sh [RAWFRAME] [PAIRS]
# Without RAWFRAME (or with it given as "") it builds and installs the tools
# into build-bench/.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/build_tools.sh"
tool=$(realpath "${1:-$prefix/bin/rawframe}")
pairs=${2:-41}

enter_scratch_directory
frame=(--layout mipi --bits 12 --size 4056x3040 --stride 6112)
head -c $((6112 * 3040)) /dev/urandom >hq.raw
cat hq.raw >/dev/null  # into the page cache
mkdir out

# Times one command into fresh outputs; prints microseconds.
time_fresh() {
  rm -f out/* copy.raw
  local t0=$EPOCHREALTIME
  "$@"
  local t1=$EPOCHREALTIME
  echo $(($(microseconds "$t1") - $(microseconds "$t0")))
}
run_convert() { "$tool" convert -j 1 -o out "${frame[@]}" --to mipi:10 hq.raw 2>/dev/null; }
run_dng() { "$tool" dng -j 1 -o out "${frame[@]}" hq.raw 2>/dev/null; }
run_cat() { cat hq.raw >copy.raw; }

# Prints "tool-us cat-us" per pair for the command run_$1.
pair_times() {
  for i in $(seq "$pairs"); do
    if ((i % 2)); then
      t=$(time_fresh "run_$1")
      c=$(time_fresh run_cat)
    else
      c=$(time_fresh run_cat)
      t=$(time_fresh "run_$1")
    fi
    echo "$t $c"
  done
}

report_pairs() {  # $1 command, $2 label
  pair_times "$1" >pairs.txt
  printf '  %-22s ratio %.3f   %s median %s us, cat median %s us\n' "$1, $2" \
    "$(awk '{ print $1 / $2 }' pairs.txt | median)" "$1" "$(cut -d' ' -f1 pairs.txt | median)" \
    "$(cut -d' ' -f2 pairs.txt | median)"
}

run_convert && run_dng || { echo "$tool cannot convert or export this frame" >&2; exit 1; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs usable"
echo "wall time against cat, 4056 x 3040 mipi 12-bit, stride 6112, $pairs pairs, median of per-pair ratios:"
for command in convert dng; do
  report_pairs "$command" "$(nproc) CPUs"
  (
    taskset -pc 0,1 "$BASHPID" >/dev/null
    report_pairs "$command" "2 CPUs (0,1)"
  )
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
