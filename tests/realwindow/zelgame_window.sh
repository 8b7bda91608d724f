#!/usr/bin/env bash
# Runs the game in a real window on an Xvfb of its own, without a window manager, with xdotool as
# the player. Checks the window ("Zelmora", 800 x 600 client area), that a click and a key reach
# the game, that Escape ends it with status 0, and that the log is complete. The screenshots and
# the log are kept in build/test-artifacts/realwindow-zelgame_window/.
#
# Usage: zelgame_window.sh DIST_DIR
source "$(dirname "$0")/lib.sh"

start_x 1024x768x24
start_game

client=$(xwininfo -id "$WIN")
width=$(awk '/Width:/ {print $2}' <<<"$client")
height=$(awk '/Height:/ {print $2}' <<<"$client")
[ "$width" = 800 ] && [ "$height" = 600 ] || fail "client area is ${width} x ${height}, not 800 x 600"

shot title
sleep 0.5
shot title-again
still=$(differing title title-again)

# A key and a click: the title picture gives way to the first level on a left click.
xdotool windowfocus --sync "$WIN" || true
xdotool mousemove --window "$WIN" 400 300
xdotool key space
xdotool click 1
sleep 1
shot after-click
moved=$(differing title after-click)
for name in title title-again after-click; do keep "$name"; done
[ "$still" -lt 4800 ] || fail "the title picture is not still ($still pixels changed)"
[ "$moved" -gt 96000 ] || fail "the click did not reach the game ($moved pixels changed)"

quit_game

log="$WORK/game/zelgame.log"
cp "$log" "$ARTIFACTS/zelgame.log"
mapfile -t lines < <(tr -d '\r' <"$log")
[ "${lines[1]}" = "Bex engine starting..." ] || fail "the log does not begin with the start-up"
grep -qx $'Init done.\r' "$log" || fail "the log has no \"Init done.\""
count=${#lines[@]}
[ "${lines[count - 2]}" = "Finishing..." ] && [ "${lines[count - 1]}" = "The End." ] ||
  fail "the log does not end with \"Finishing...\" and \"The End.\""
echo "PASS: window 800 x 600, click changed $moved pixels, Escape ended the game, log complete"
