#!/usr/bin/env bash
# Makes the Debian package of a build tree, unpacks it into a temporary
# folder and runs both tools from there.
#
#   package_test.sh CPACK BUILD_DIR MAKE_SAMPLE_FRAME
set -euo pipefail

cpack=$1
build=$2
make_sample_frame=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pack" >/dev/null
deb=$(echo "$work"/pack/*.deb)
[ -f "$deb" ] || fail "no package made"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libpng16-16 libstdc++6; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/raw12to10 usr/bin/rawframe usr/share/man/man1/raw12to10.1 usr/share/man/man1/rawframe.1; do
  [ -e "$work/root/$file" ] || fail "package lacks $file"
done

cd "$work"
"$make_sample_frame" frame.raw small
output=$("$work/root/usr/bin/raw12to10" frame.raw) || fail "raw12to10 failed: $output"
[ "$output" = "processing frame.raw" ] || fail "raw12to10 printed: $output"
"$work/root/usr/bin/rawframe" verify frame.raw out.crw >/dev/null || fail "rawframe verify failed"
mkdir batch
"$work/root/usr/bin/rawframe" convert -o batch frame.raw 2>/dev/null || fail "rawframe convert failed"
cmp -s batch/frame.crw out.crw || fail "rawframe convert and raw12to10 differ"
"$work/root/usr/bin/rawframe" preview frame.raw -o colour.png >/dev/null || fail "rawframe preview failed"
"$work/root/usr/bin/rawframe" preview frame.raw -o gray.png --gray >/dev/null || fail "rawframe preview --gray failed"
pngtopnm colour.png >colour.ppm && pngtopnm gray.png >gray.pgm || fail "pngtopnm cannot read the previews"
[ "$(head -n 3 colour.ppm | tr '\n' ' ')" = "P6 1860 1386 255 " ] || fail "the preview is not 1860 x 1386 RGB"
[ "$(head -n 3 gray.pgm | tr '\n' ' ')" = "P5 1860 1386 255 " ] || fail "the gray preview is not 1860 x 1386 gray"
echo "package: both tools ran from the unpacked package"
