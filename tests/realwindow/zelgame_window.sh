#!/usr/bin/env bash
# Runs the game in a real window: its own Xvfb server (on a display number the server picks), the
# game from a private copy of the dist folder, then xdotool as the player. Checks the window
# ("Zelmora", 800 x 600 client area), that a click and a key reach the game, that Escape ends it
# with status 0, and that the log is complete. Screenshots land in the output folder.
#
# Usage: zelgame_window.sh DIST_DIR OUTPUT_DIR
set -euo pipefail

dist=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
xvfb_pid=""
game_pid=""
cleanup() {
  [ -n "$game_pid" ] && kill "$game_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/zelgame.log" ] && { echo "--- zelgame.log:" >&2; cat "$work/zelgame.log" >&2; }
  [ -f "$work/game.out" ] && { echo "--- game output:" >&2; cat "$work/game.out" >&2; }
  exit 1
}

for tool in Xvfb xdotool xwininfo import compare; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done

# The game, its pack and its sound library, so this run's log is its own.
cp "$dist/zelgame" "$dist/zelgame.rez" "$work/"
[ -f "$dist/libbexbass.so" ] && cp "$dist/libbexbass.so" "$work/"

# The server writes the display number it chose once it accepts connections.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -1 "$work/display")"
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy

(cd "$work" && exec ./zelgame) >"$work/game.out" 2>&1 &
game_pid=$!

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Zelmora$' | head -1) ||
  fail "no window titled Zelmora appeared"
geometry=$(xwininfo -id "$window")
width=$(awk '/Width:/ {print $2}' <<<"$geometry")
height=$(awk '/Height:/ {print $2}' <<<"$geometry")
[ "$width" = 800 ] && [ "$height" = 600 ] || fail "client area is ${width} x ${height}, not 800 x 600"

# Differing pixels between two screenshots of the window.
# compare exits with 1 when the pictures differ, which is the point here.
changed() { { compare -metric AE -fuzz 10% "$1" "$2" null: 2>&1 || true; } | awk '{print int($1)}'; }
shot() { import -window "$window" "$out/$1.png"; }

sleep 1
shot title
sleep 0.5
shot title-again
still=$(changed "$out/title.png" "$out/title-again.png")

# A key and a click: the title picture gives way to the first level on a left click.
xdotool windowfocus --sync "$window" || true
xdotool mousemove --window "$window" 400 300
xdotool key space
xdotool click 1
sleep 1
shot after-click
moved=$(changed "$out/title.png" "$out/after-click.png")
[ "$still" -lt 4800 ] || fail "the title picture is not still ($still pixels changed)"
[ "$moved" -gt 96000 ] || fail "the click did not reach the game ($moved pixels changed)"

xdotool key Escape
for _ in $(seq 100); do
  kill -0 "$game_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$game_pid" 2>/dev/null && fail "Escape did not end the game"
status=0
wait "$game_pid" || status=$?
game_pid=""
[ "$status" = 0 ] || fail "the game ended with status $status"

cp "$work/zelgame.log" "$out/zelgame.log"
mapfile -t lines < <(tr -d '\r' <"$work/zelgame.log")
[ "${lines[1]}" = "Bex engine starting..." ] || fail "the log does not begin with the start-up"
grep -qx $'Init done.\r' "$work/zelgame.log" || fail "the log has no \"Init done.\""
count=${#lines[@]}
[ "${lines[count - 2]}" = "Finishing..." ] && [ "${lines[count - 1]}" = "The End." ] ||
  fail "the log does not end with \"Finishing...\" and \"The End.\""
echo "PASS: window 800 x 600, click changed $moved pixels, Escape ended the game, log complete"
