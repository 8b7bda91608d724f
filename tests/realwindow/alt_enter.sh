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
xdotool windowactivate --sync "$WIN" 2>/dev/null || true
sleep 0.5
shot reference
PLACED=$(geometry)
for i in $(seq 20); do
  full_screen_and_back "$i"
  kill -0 "$GAME_PID" 2>/dev/null || fail "the game ended at switch $i"
done

# Lost while minimised in full screen, then back.
xdotool key --clearmodifiers alt+Return
within 10 covers_screen || fail "not full screen before the loss"
xdotool windowminimize --sync "$WIN" || fail "the full-screen window was not minimised"
sleep 0.7
xdotool windowactivate --sync "$WIN" 2>/dev/null || true
within 10 shows_title regained ||
  fail "after the loss: $(title_differing regained) pixels differ from the title picture"
kill -0 "$GAME_PID" 2>/dev/null || fail "the game ended after the loss"
quit_game
stop_processes

# No 800 x 600 mode on this screen: the switch is refused and the window stays as it was.
start_x 1024x768x24
start_wm
start_game
log_has "^Can't find appropriate full screen video mode"
xdotool windowactivate --sync "$WIN" 2>/dev/null || true
PLACED=$(geometry)
xdotool key --clearmodifiers alt+Return
sleep 0.7
is_fullscreen && fail "full screen without an 800 x 600 mode"
[ "$(geometry)" = "$PLACED" ] || fail "window moved to $(geometry) from $PLACED"
quit_game
echo "alt_enter: ok"
