#!/usr/bin/env bash
# Alt+Enter on the game's real window, twenty times: full screen in the 800 x 600 mode and back,
# no crash, the title picture intact after every switch, the window back at its place. Then the
# full-screen game loses the display (minimised) and draws correctly once active again. On a
# screen that offers no 800 x 600 mode the switch is refused.
source "$(dirname "$0")/lib.sh"

# Pixels that may differ between two screenshots of the title (the lighter follows the pointer).
readonly ALLOWED=$((800 * 600 / 100))

start_x 800x600x24
start_wm
start_game
xdotool mousemove 790 590
xdotool windowactivate --sync "$WIN" 2>/dev/null
sleep 0.5
shot reference
placed=$(geometry)
for i in $(seq 20); do
  xdotool key --clearmodifiers alt+Return
  sleep 0.7
  kill -0 "$GAME_PID" 2>/dev/null || fail "the game ended at switch $i"
  is_fullscreen || fail "not full screen after switch $i"
  shot "full$i"
  n=$(differing reference "full$i")
  [ "$n" -le "$ALLOWED" ] || fail "full screen $i: $n pixels differ from the windowed title"

  xdotool key --clearmodifiers alt+Return
  sleep 0.7
  is_fullscreen && fail "still full screen after switch back $i"
  [ "$(geometry)" = "$placed" ] || fail "window at $(geometry) after switch $i, was $placed"
  shot "window$i"
  n=$(differing reference "window$i")
  [ "$n" -le "$ALLOWED" ] || fail "windowed $i: $n pixels differ"
done

# Lost while minimised in full screen, then back.
xdotool key --clearmodifiers alt+Return
sleep 0.7
is_fullscreen || fail "not full screen before the loss"
xdotool windowminimize --sync "$WIN"
sleep 0.7
xdotool windowactivate --sync "$WIN" 2>/dev/null
sleep 1
kill -0 "$GAME_PID" 2>/dev/null || fail "the game ended after the loss"
shot regained
n=$(differing reference regained)
[ "$n" -le "$ALLOWED" ] || fail "after the loss: $n pixels differ"
quit_game
kill "${PIDS[@]}" 2>/dev/null || true
wait 2>/dev/null || true
PIDS=()

# No 800 x 600 mode on this screen: the switch is refused and the window stays as it was.
start_x 1024x768x24
start_wm
start_game
log_has "^Can't find appropriate full screen video mode"
xdotool windowactivate --sync "$WIN" 2>/dev/null
placed=$(geometry)
xdotool key --clearmodifiers alt+Return
sleep 0.7
is_fullscreen && fail "full screen without an 800 x 600 mode"
[ "$(geometry)" = "$placed" ] || fail "window moved to $(geometry) from $placed"
quit_game
echo "alt_enter: ok"
