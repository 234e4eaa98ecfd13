#!/usr/bin/env bash
# Measures the whole tool on generated frames, input in the page cache and
# every output a new file in the same directory (the earlier one removed
# outside the timing, for the tool and for cat alike):
#   - wall time against `cat FRAME > out.crw` in pairs, the order within a pair
#     alternating; the median and interquartile range of the per-pair ratios,
#     for both frames, on every CPU this shell may use and on 2 CPUs (taskset);
#   - user and system time of the tool, summed over the large frame's runs;
#   - user-space instructions of one run (valgrind --tool=callgrind);
#   - peak resident memory for both frame sizes (GNU time).
# The load average is printed first and last: the machines are shared.
# With hyperfine installed it also prints hyperfine's own comparison. With
# EARLIER, an earlier build of the tool, each pair also times that build
# beside them, in turn, and its ratios to cat are printed alongside.
#
#   bench/whole_tool.sh [TOOL] [PAIRS] [EARLIER]
# Without TOOL (or with TOOL given as "") it builds and installs the tool into
# build-bench/.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/build_tools.sh"
tool=$(realpath "${1:-$prefix/bin/raw12to10}")
pairs=${2:-41}
earlier=${3:+$(realpath "$3")}

enter_scratch_directory
"$build/tools/sample_frame/make_sample_frame" large.raw large
"$build/tools/sample_frame/make_sample_frame" small.raw small
cat large.raw small.raw >/dev/null  # into the page cache

# Median and quartiles (linear interpolation) of numbers, one a line.
summary() {
  sort -g | awk '{ v[NR] = $1 }
    function q(p,   h, l) { h = 1 + (NR - 1) * p; l = int(h); return v[l] + (h - l) * (v[l + 1 < NR ? l + 1 : NR] - v[l]) }
    END { printf "%.3f [%.3f-%.3f]", q(0.5), q(0.25), q(0.75) }'
}

# Times one command into a fresh out.crw; prints microseconds.
time_fresh() {
  rm -f out.crw
  local t0=$EPOCHREALTIME
  "$@"
  local t1=$EPOCHREALTIME
  echo $(($(microseconds "$t1") - $(microseconds "$t0")))
}
run_tool() { "$tool" "$1" >/dev/null; }
run_cat() { cat "$1" >out.crw; }
run_earlier() { "$earlier" "$1" >/dev/null; }

# Prints "tool-us cat-us [earlier-us]" per pair for frame $1.
pair_times() {
  for i in $(seq "$pairs"); do
    if ((i % 2)); then
      t=$(time_fresh run_tool "$1")
      c=$(time_fresh run_cat "$1")
      e=${earlier:+$(time_fresh run_earlier "$1")}
    else
      e=${earlier:+$(time_fresh run_earlier "$1")}
      c=$(time_fresh run_cat "$1")
      t=$(time_fresh run_tool "$1")
    fi
    echo "$t $c $e"
  done
}

report_pairs() {  # $1 label, $2 frame
  pair_times "$2" >pairs.txt
  printf '  %-28s ratio %s   tool median %s us, cat median %s us\n' "$1" \
    "$(awk '{ print $1 / $2 }' pairs.txt | summary)" "$(cut -d' ' -f1 pairs.txt | median)" \
    "$(cut -d' ' -f2 pairs.txt | median)"
  if [ -n "$earlier" ]; then
    printf '  %-28s ratio %s   earlier median %s us\n' "  earlier build" \
      "$(awk '{ print $3 / $2 }' pairs.txt | summary)" "$(cut -d' ' -f3 pairs.txt | median)"
  fi
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs usable"
echo "wall time against cat, $pairs pairs each, median [IQR] of per-pair ratios:"
for frame in large small; do
  report_pairs "$frame frame, $(nproc) CPUs" "$frame.raw"
  (
    taskset -pc 0,1 "$BASHPID" >/dev/null
    report_pairs "$frame frame, 2 CPUs (0,1)" "$frame.raw"
  )
done

# The children's user and system time from bash's `times`, in milliseconds.
cpu_ms=$(
  for _ in $(seq "$pairs"); do "$tool" large.raw >/dev/null; done
  times >times.txt  # in a pipeline it would report a subshell's children
  tail -1 times.txt | sed 's/m/ /g; s/s//g' | awk '{ print ($1 * 60 + $2 + $3 * 60 + $4) * 1000 }'
)
awk -v t="$cpu_ms" -v n="$pairs" 'BEGIN { printf "user+sys per run, large frame, mean of %d runs: %.1f ms\n", n, t / n }'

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
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
