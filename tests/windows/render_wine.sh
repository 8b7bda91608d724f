#!/usr/bin/env bash
# The quad renderer on Wine's Direct3D 8 against the software device: render_scene draws the same
# frame in the Windows build (under Wine, on an Xvfb screen) and in the Linux build; the two
# pictures must agree. Prints how many pixels differ by more than 1% and the largest difference;
# the pictures and their difference stay in build-win32/test-artifacts/render/.
#
# Usage: render_wine.sh RENDER_SCENE.exe LINUX_RENDER_SCENE SHEET.png
set -euo pipefail
WINDOWS_PROGRAM=${1:?usage: $0 RENDER_SCENE.exe LINUX_RENDER_SCENE SHEET.png}
LINUX_PROGRAM=${2:?} SHEET=${3:?}
RUN="$(cd "$(dirname "$0")" && pwd)/wine_run.sh"
ARTIFACTS="$(dirname "$(dirname "$WINDOWS_PROGRAM")")/test-artifacts/render"
mkdir -p "$ARTIFACTS"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ -x "$LINUX_PROGRAM" ] || fail "no $LINUX_PROGRAM (the Linux build makes it)"

"$LINUX_PROGRAM" "$SHEET" "$ARTIFACTS/soft.png" || fail "the software device drew no frame"
BEX_WINE_DISPLAY=xvfb bash "$RUN" "$WINDOWS_PROGRAM" "Z:$SHEET" "Z:$ARTIFACTS/d3d8.png" \
  >"$ARTIFACTS/wine.out" 2>&1 || fail "Direct3D 8 drew no frame: $(cat "$ARTIFACTS/wine.out")"

differing=$(compare -metric AE -fuzz 1% "$ARTIFACTS/d3d8.png" "$ARTIFACTS/soft.png" \
  "$ARTIFACTS/difference.png" 2>&1 >/dev/null | cut -d' ' -f1 || true)
largest=$(compare -metric PAE "$ARTIFACTS/d3d8.png" "$ARTIFACTS/soft.png" null: 2>&1 |
  sed 's/.*(\(.*\)).*/\1/' || true)
echo "pixels differing by more than 1%: $differing of 76800; largest difference: $largest"
[ "${differing%.*}" -le 0 ] || fail "Direct3D 8 and the software device drew different frames"
