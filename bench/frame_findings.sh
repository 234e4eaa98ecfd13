#!/usr/bin/env bash
# Times what the frame decides where the camera does not: `dng`, `preview`
# and `info` of the large sample frame and of it shifted up to 16 bits, with
# no profile (the white level and white balance the frame's own) and with
# the sample camera's profile (both given), against OLD_RAWFRAME, an earlier
# build, in pairs run in turn, inputs in the page cache: the median of each
# side and of the per-pair ratios.
#
#   bench/frame_findings.sh OLD_RAWFRAME [PAIRS]
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/build_tools.sh"
old=$(realpath "$1")
pairs=${2:-21}
tool="$prefix/bin/rawframe"
profile="$repo/docs/sample-camera.profile"

enter_scratch_directory
"$build/tools/sample_frame/make_sample_frame" large.raw large
"$tool" convert --to u16le:16 -o up large.raw >/dev/null
cat large.raw up/large.raw >/dev/null  # into the page cache
mkdir out
up=(--layout u16le --bits 16 --size 4480x3348 up/large.raw)
commands=(
  "dng --force -o out large.raw"
  "dng --force -o out --profile $profile large.raw"
  "dng --force -o out ${up[*]}"
  "dng --force --compress -o out large.raw"
  "preview large.raw -o p.png"
  "preview --profile $profile large.raw -o p.png"
  "info large.raw"
  "info ${up[*]}"
)
for command in "${commands[@]}"; do
  : >times.txt
  for _ in $(seq "$pairs"); do
    t0=$EPOCHREALTIME
    # shellcheck disable=SC2086  # the command's words
    "$old" $command >/dev/null 2>&1
    t1=$EPOCHREALTIME
    # shellcheck disable=SC2086
    "$tool" $command >/dev/null 2>&1
    t2=$EPOCHREALTIME
    echo "$(($(microseconds "$t1") - $(microseconds "$t0"))) $(($(microseconds "$t2") - $(microseconds "$t1")))" >>times.txt
  done
  printf '%s\n  old %s us, new %s us, new / old %s\n' "${command//$profile/PROFILE}" "$(cut -d' ' -f1 times.txt | median)" \
         "$(cut -d' ' -f2 times.txt | median)" "$(awk '{ print $2 / $1 }' times.txt | median)"
done
