#!/usr/bin/env bash
# Full-screen switching on Wine's Direct3D 8 without the engine, on an 800 x 600 x 24 Xvfb:
# fullscreen_probe.exe with one swap effect for both modes must run its frames in every phase,
# and every reset must succeed. With the engine's parameters (windowed COPY, full-screen FLIP)
# the script prints what Wine does; on this screen Wine 8 runs no frame in full screen, which is
# why the game's full-screen test (wine_zelgame) runs on a 16-bit screen.
#
# Usage: fullscreen_wine.sh FULLSCREEN_PROBE.exe
set -euo pipefail
PROBE=${1:?usage: $0 FULLSCREEN_PROBE.exe}
RUN="$(cd "$(dirname "$0")" && pwd)/wine_run.sh"
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

BEX_WINE_DISPLAY=xvfb BEX_WINE_SCREEN=800x600x24 timeout -k 5 60 bash "$RUN" "$PROBE" \
  >"$OUT/output" 2>"$OUT/errors" || fail "the probe failed: $(cat "$OUT/output" "$OUT/errors")"
tr -d '\r' <"$OUT/output" | tee "$OUT/report"
[ "$(grep -c '^\(copy\|flip\) reset to .*: 0x00000000$' "$OUT/report")" = 8 ] || fail "a reset failed"

# frames RUN PHASE: the frames of each phase of RUN named PHASE, one line each.
frames() {
  sed -n "s/^$1 $2: frames \([0-9]*\) .*/\1/p" "$OUT/report"
}
# at_least RUN PHASE: every such phase ran 20 frames or more.
at_least() {
  local n
  for n in $(frames "$1" "$2"); do
    [ "$n" -ge 20 ] || fail "$1: only $n frames in a $2 phase"
  done
}
at_least copy windowed
at_least copy "full screen"
at_least flip windowed

least=$(frames flip "full screen" | sort -n | head -n1)
if [ "$least" -ge 20 ]; then
  echo "Wine now runs full screen with the engine's parameters ($least frames or more):" \
    "wine_zelgame can switch on a 24-bit screen too"
else
  echo "known fault of Wine's Direct3D 8: with the engine's parameters, $least frames in a" \
    "full-screen phase; with one swap effect for both modes, $(frames copy "full screen" | head -n1)"
fi
