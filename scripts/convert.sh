#!/usr/bin/env bash
# Builds raw12to10 and converts FRAME into ./out.crw. Without FRAME it
# converts a generated sample frame, so that the tool can be seen working.
#
#   scripts/convert.sh [FRAME]
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"

"$repo/scripts/install-deps.sh"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target raw12to10 make_sample_frame >/dev/null

frame=${1:-}
if [ -z "$frame" ]; then
  frame="$build/sample/sample-4480x3348.raw"
  mkdir -p "$build/sample"
  [ -f "$frame" ] || "$build/tools/sample_frame/make_sample_frame" "$frame" large
fi

status=0
"$build/cli/raw12to10" "$frame" || status=$?
echo
[ "$status" -ne 0 ] || echo "wrote $(pwd)/out.crw ($(stat -c %s out.crw) bytes)"
exit "$status"
