#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test, then does the
# same under AddressSanitizer and UndefinedBehaviorSanitizer, and once more
# with the portable row converters alone. Last, the frame stream's threads
# under ThreadSanitizer, through the stream's tests and the tool's.
#
#   scripts/test.sh
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

"$repo/scripts/install-deps.sh"

run_suite() {
  local build="$1"
  shift
  echo "== $(basename "$build"): $*"
  cmake -S "$repo" -B "$build" -DRAW12TO10_WERROR=ON "$@" >/dev/null
  cmake --build "$build" --parallel "$jobs"
  ctest --test-dir "$build" --output-on-failure --parallel "$jobs"
}

run_suite "$repo/build-ci" -DCMAKE_BUILD_TYPE=Release
run_suite "$repo/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAW12TO10_SANITIZE=address,undefined
# As on a CPU or architecture that none of the vector variants suits.
run_suite "$repo/build-portable" -DCMAKE_BUILD_TYPE=Release -DRAWFORMAT_VECTOR_VARIANTS=OFF

echo "== build-tsan: frame stream and tool tests under ThreadSanitizer"
tsan="$repo/build-tsan"
cmake -S "$repo" -B "$tsan" -DRAW12TO10_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAW12TO10_SANITIZE=thread \
  -DRAW12TO10_BENCHMARKS=OFF >/dev/null
cmake --build "$tsan" --parallel "$jobs" --target frame_stream_test tool_test
ctest --test-dir "$tsan" --output-on-failure --parallel "$jobs" -R '^(FrameStream|StreamDriver|Raw12to10|BothGeometries)[./]'
