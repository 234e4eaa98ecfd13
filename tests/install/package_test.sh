#!/usr/bin/env bash
# Makes the Debian packages of a build tree, checks them with lintian,
# unpacks them into a temporary folder, runs both tools from there, builds
# a project against the library in the unpacked development package and,
# when the tree has the Python module, imports it from its package.
#
#   package_test.sh CPACK BUILD_DIR MAKE_SAMPLE_FRAME CTEST CONSUMER_SOURCE [CONSUMER_CMAKE_OPTION...]
set -euo pipefail

cpack=$1
build=$2
make_sample_frame=$3
ctest=$4
consumer=$5
shift 5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pack" >/dev/null
tools_deb=$(echo "$work"/pack/raw12to10_*.deb)
dev_deb=$(echo "$work"/pack/librawformat-dev_*.deb)
[ -f "$tools_deb" ] || fail "no tools package made"
[ -f "$dev_deb" ] || fail "no development package made"
depends=$(dpkg-deb -f "$tools_deb" Depends)
# rawframe links the C++ runtime in, so libc and libpng are all it loads.
for library in libc6 libpng16-16; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

python_deb=()
if [ -d "$build/python/rawformat" ]; then
  python_deb=("$(echo "$work"/pack/python3-rawformat_*.deb)")
  [ -f "${python_deb[0]}" ] || fail "no Python package made"
  python_depends=$(dpkg-deb -f "${python_deb[0]}" Depends)
  for package in "python3 (>= 3." "python3 (<< 3." "python3-numpy (>= 1:" libstdc++6; do
    [[ "$python_depends" == *"$package"* ]] || fail "the Python package's Depends lack $package: $python_depends"
  done
fi

# Errors fail; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$tools_deb" "$dev_deb" "${python_deb[@]}" || fail "lintian found errors"

dpkg-deb -x "$tools_deb" "$work/root"
dpkg-deb -x "$dev_deb" "$work/root"
if ((${#python_deb[@]})); then
  dpkg-deb -x "${python_deb[0]}" "$work/root"
  # Debian's python3 as a user runs it, with nothing of the build's environment.
  imported=$(cd / && env -i PYTHONPATH="$work/root/usr/lib/python3/dist-packages" /usr/bin/python3 -c '
import numpy, rawformat
samples = numpy.arange(64, dtype=numpy.uint16).reshape(4, 16)
assert (rawformat.unpack(rawformat.pack(samples, "mipi", 10), "mipi", 10, 16, 4) == samples).all()
print(rawformat.__file__)') || fail "python3 cannot use the packaged module"
  [ "$imported" = "$work/root/usr/lib/python3/dist-packages/rawformat/__init__.py" ] || fail "imported $imported"
fi
for file in usr/bin/raw12to10 usr/bin/rawframe usr/share/man/man1/raw12to10.1.gz usr/share/man/man1/rawframe.1.gz \
            usr/share/doc/raw12to10/copyright usr/share/doc/librawformat-dev/copyright \
            usr/include/rawformat/row_converters.hpp usr/include/rawformat/unit_swap.hpp \
            usr/include/rawformat/export.hpp; do
  [ -e "$work/root/$file" ] || fail "package lacks $file"
done
grep -q 'MIT License' "$work/root/usr/share/doc/raw12to10/copyright" || fail "copyright does not name the license"
for internal in row_variants.hpp simd_steps.hpp little_endian.hpp unit_swap_variants.hpp cpu_features.hpp; do
  [ ! -e "$work/root/usr/include/rawformat/$internal" ] || fail "internal header $internal installed"
done

for finder in cmake pkg-config; do
  "$ctest" --build-and-test "$consumer" "$work/consumer-$finder" --build-generator "Unix Makefiles" \
    --build-options -DCONSUMER_FINDER="$finder" -DCMAKE_PREFIX_PATH="$work/root/usr" "$@" \
    --test-command consumer >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "consumer ($finder) failed"; }
done

cd "$work"
"$make_sample_frame" frame.raw small
output=$("$work/root/usr/bin/raw12to10" frame.raw) || fail "raw12to10 failed: $output"
[ "$output" = "processing frame.raw" ] || fail "raw12to10 printed: $output"
"$work/root/usr/bin/rawframe" verify frame.raw out.crw >/dev/null || fail "rawframe verify failed"
mkdir batch
"$work/root/usr/bin/rawframe" convert -o batch frame.raw 2>/dev/null || fail "rawframe convert failed"
cmp -s batch/frame.crw out.crw || fail "rawframe convert and raw12to10 differ"
"$work/root/usr/bin/rawframe" dng -o batch --cfa GBRG frame.raw 2>/dev/null || fail "rawframe dng failed"
identified=$(dcraw -i -v batch/frame.dng) || fail "dcraw cannot identify the DNG"
[[ "$identified" == *"Filter pattern: GB/RG"* ]] || fail "dcraw read the DNG as: $identified"
"$work/root/usr/bin/rawframe" preview frame.raw -o colour.png >/dev/null || fail "rawframe preview failed"
"$work/root/usr/bin/rawframe" preview frame.raw -o gray.png --gray >/dev/null || fail "rawframe preview --gray failed"
pngtopnm colour.png >colour.ppm && pngtopnm gray.png >gray.pgm || fail "pngtopnm cannot read the previews"
[ "$(head -n 3 colour.ppm | tr '\n' ' ')" = "P6 1860 1386 255 " ] || fail "the preview is not 1860 x 1386 RGB"
[ "$(head -n 3 gray.pgm | tr '\n' ' ')" = "P5 1860 1386 255 " ] || fail "the gray preview is not 1860 x 1386 gray"
echo "package: both tools ran from the unpacked package, the library built a consumer both ways"
