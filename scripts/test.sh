#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test, then the
# codec's, the tools' and the Python module's tests again with every vector
# kernel held to its portable variant (RAWFORMAT_VARIANTS=portable), then
# every test under AddressSanitizer and UndefinedBehaviorSanitizer, once more
# with the portable row converters alone in a shared library, then the frame
# stream's threads under ThreadSanitizer, through the stream's tests and the
# tool's, and finally builds the codec and raw12to10 for aarch64 and
# big-endian s390x and runs their tests under qemu-user, comparing whole
# frames with this machine's output. With --renderers it first installs
# darktable and RawTherapee, whose DNG tests are skipped when they are absent.
#
#   scripts/test.sh [--renderers]
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

"$repo/scripts/install-deps.sh" "$@"

run_suite() {
  local build="$1"
  shift
  local start=$SECONDS
  echo "== $(basename "$build"): $*"
  cmake -S "$repo" -B "$build" -DRAW12TO10_WERROR=ON "$@" >/dev/null
  cmake --build "$build" --parallel "$jobs"
  ctest --test-dir "$build" --output-on-failure --parallel "$jobs"
  echo "== $(basename "$build"): $((SECONDS - start)) s"
}

run_suite "$repo/build-ci" -DCMAKE_BUILD_TYPE=Release
# The same build with every vector kernel held to its portable variant, as
# on a CPU without them; the install and package tests add nothing here.
echo "== build-ci: RAWFORMAT_VARIANTS=portable"
start=$SECONDS
RAWFORMAT_VARIANTS=portable ctest --test-dir "$repo/build-ci" --output-on-failure --parallel "$jobs" \
  -E '^(installed_.*|install_tree|debian_package|configures_without_test_libraries)$'
echo "== build-ci, portable: $((SECONDS - start)) s"
run_suite "$repo/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAW12TO10_SANITIZE=address,undefined
# As on a CPU or architecture that none of the vector variants suits.
run_suite "$repo/build-portable" -DCMAKE_BUILD_TYPE=Release -DRAW12TO10_VECTOR_VARIANTS=OFF -DBUILD_SHARED_LIBS=ON

echo "== build-tsan: frame stream and tool tests under ThreadSanitizer"
tsan="$repo/build-tsan"
cmake -S "$repo" -B "$tsan" -DRAW12TO10_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAW12TO10_SANITIZE=thread \
  -DRAW12TO10_BENCHMARKS=OFF >/dev/null
cmake --build "$tsan" --parallel "$jobs" --target frame_stream_test raw12to10_conversion_test raw12to10_output_safety_test
ctest --test-dir "$tsan" --output-on-failure --parallel "$jobs" -R '^(FrameStream|StreamDriver|Raw12to10|BothGeometries)[./]'
# Only the codec, raw12to10 and their tests: rawframe's libraries and the
# benchmarks are not installed for other targets.
for target in aarch64-linux-gnu s390x-linux-gnu; do
  run_suite "$repo/build-cross-$target" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchains/$target.cmake" \
    -DRAW12TO10_RAWFRAME=OFF -DRAW12TO10_BENCHMARKS=OFF -DRAW12TO10_NATIVE_BUILD="$repo/build-ci"
done
