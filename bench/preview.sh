#!/usr/bin/env bash
# Times `rawframe preview` on the large frame, input in the page cache: the
# sample scene (smooth, so it compresses well) and random samples (the worst
# case for the PNG's compression). Each kind of preview runs in turn with the
# others, RUNS times; the median of each is printed.
#
#   bench/preview.sh [OLD_RAWFRAME] [RUNS]
# OLD_RAWFRAME, an earlier build, is timed on its default preview alongside.
# Without it only this tree's rawframe, built into build-bench/, is timed.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/build_tools.sh"
old=${1:+$(realpath "$1")}
runs=${2:-11}
tool="$prefix/bin/rawframe"
profile="$repo/docs/sample-camera.profile"

enter_scratch_directory
"$build/tools/sample_frame/make_sample_frame" sample.raw large
head -c "$(stat -c %s sample.raw)" /dev/urandom >random.raw
cat sample.raw random.raw >/dev/null  # into the page cache

declare -A commands=(
  [colour]="$tool preview FRAME -o out.png --profile $profile"
  [colour-gray-world]="$tool preview FRAME -o out.png --profile $profile --wb gray-world"
  [gray-auto-levels]="$tool preview FRAME -o out.png --gray --auto-levels"
)
if [ -n "$old" ]; then
  commands[old-default]="$old preview FRAME -o out.png"
fi

for frame in sample.raw random.raw; do
  echo "large frame, $frame, median of $runs runs:"
  for name in "${!commands[@]}"; do : >"$name.txt"; done
  for _ in $(seq "$runs"); do
    for name in "${!commands[@]}"; do
      t0=$EPOCHREALTIME
      ${commands[$name]//FRAME/$frame} >/dev/null
      t1=$EPOCHREALTIME
      echo $(($(microseconds "$t1") - $(microseconds "$t0"))) >>"$name.txt"
    done
  done
  for name in $(printf '%s\n' "${!commands[@]}" | sort); do
    printf '  %-18s %8s us\n' "$name" "$(median <"$name.txt")"
  done
done
