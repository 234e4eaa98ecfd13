#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test, then does the
# same under AddressSanitizer and UndefinedBehaviorSanitizer, and once more
# with the portable row converters alone. With --renderers it first installs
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
  echo "== $(basename "$build"): $*"
  cmake -S "$repo" -B "$build" -DRAW12TO10_WERROR=ON "$@" >/dev/null
  cmake --build "$build" --parallel "$jobs"
  ctest --test-dir "$build" --output-on-failure --parallel "$jobs"
}

run_suite "$repo/build-ci" -DCMAKE_BUILD_TYPE=Release
run_suite "$repo/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAW12TO10_SANITIZE=address,undefined
# As on a CPU or architecture that none of the vector variants suits.
run_suite "$repo/build-portable" -DCMAKE_BUILD_TYPE=Release -DRAWFORMAT_VECTOR_VARIANTS=OFF
