#!/usr/bin/env bash
# Converts a sample frame of each geometry with the build machine's raw12to10
# and with another target's, run under its emulator, and compares the
# outputs byte for byte.
#
#   whole_frames_match.sh NATIVE_MAKE_SAMPLE_FRAME NATIVE_RAW12TO10 EMULATOR... TARGET_RAW12TO10
set -euo pipefail

make_sample_frame=$1
native=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/native" "$work/target"
for size in small large; do
  "$make_sample_frame" "$work/frame.raw" "$size"
  (cd "$work/native" && "$native" ../frame.raw >/dev/null) || fail "native raw12to10 failed on the $size frame"
  output=$(cd "$work/target" && "$@" ../frame.raw) || fail "target raw12to10 failed on the $size frame: $output"
  [ "$output" = "processing ../frame.raw" ] || fail "target raw12to10 printed: $output"
  cmp "$work/native/out.crw" "$work/target/out.crw" || fail "the $size frame differs"
  echo "$size frame: identical"
done
