#!/usr/bin/env bash
# Plays the real game in a real window as a player would, with xdotool on an Xvfb of its own: the
# title shows; a click starts the music (recorded by SDL's disk audio driver) and the get-ready
# screen; play runs; a moth that burns brings the lost picture; a click replays; Alt+Enter does no
# harm; Escape ends the game with status 0 and a complete log. Then the two ways the program ends
# with status 1: no display to start on, and a damaged pack. Screenshots of every step are kept in
# build/test-artifacts/realwindow-game_play/.
#
# Usage: game_play.sh DIST_DIR
source "$(dirname "$0")/lib.sh"

# The share of non-zero bytes of the recorded sound from byte $1 on, in thousandths.
sound_after() {
  python3 - "$WORK/out.raw" "$1" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()[int(sys.argv[2]):]
print(0 if not data else sum(1 for b in data if b) * 1000 // len(data))
EOF
}

start_x 1024x768x24
start_wm

export SDL_DISKAUDIOFILE="$WORK/out.raw"
GAME_AUDIO_DRIVER=disk start_game
xdotool windowactivate --sync "$WIN" 2>/dev/null || true

# The title, and no music yet.
shot title
keep title
looks_like title "$ASSETS/title.jpg" || fail "the title picture is not shown"
[ -f "$WORK/out.raw" ] || fail "the disk audio driver records nothing"
before=$(stat -c %s "$WORK/out.raw")
[ "$(sound_after 0)" -eq 0 ] || fail "sound before the first click"

# A click: the music starts and the get-ready screen shows level 1.
xdotool mousemove --window "$WIN" 400 300 click 1
sleep 0.5
shot get-ready
keep get-ready
looks_like get-ready "$ASSETS/title.jpg" && fail "still the title after the click"
sleep 1.5
after=$(stat -c %s "$WORK/out.raw")
[ "$after" -gt "$before" ] || fail "the recorded sound does not grow"
[ "$(sound_after "$before")" -gt 100 ] || fail "the music is silent"

# Play: the lighter, lit, held at the left edge where the moth comes from; it burns there or at a
# candle, falls, and the lost picture shows.
xdotool mousemove --window "$WIN" 40 350
sleep 0.2
xdotool click 1
sleep 0.5
shot play
keep play
kill -0 "$GAME_PID" 2>/dev/null || fail "the game ended during play"
lost=""
for _ in $(seq 60); do
  sleep 0.5
  shot lost
  if looks_like lost "$ASSETS/lost.jpg"; then
    lost=yes
    break
  fi
done
[ -n "$lost" ] || fail "no lost picture after a moth burned"
keep lost

# A click replays the level.
xdotool mousemove --window "$WIN" 400 300 click 1
sleep 0.5
shot replay
keep replay
looks_like replay "$ASSETS/lost.jpg" && fail "still the lost picture after the click"

# Alt+Enter there and back: the game goes on.
xdotool key --clearmodifiers alt+Return
sleep 1
shot fullscreen
keep fullscreen
xdotool key --clearmodifiers alt+Return
sleep 1
kill -0 "$GAME_PID" 2>/dev/null || fail "the game ended after Alt+Enter"
shot windowed
keep windowed

quit_game
log_has "^Bex engine starting"
log_has "^Init done"
log_has "^Finishing"
[ "$(tail -n1 "$WORK/game/zelgame.log" | tr -d '\r')" = "The End." ] || fail "the log does not end"
grep -q "^Error" "$WORK/game/zelgame.log" && fail "an error in the log"
cp "$WORK/game/zelgame.log" "$ARTIFACTS/zelgame.log"

# No display: the game cannot start; status 1 and the reason on standard error.
status=0
(cd "$WORK/game" && env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy \
  timeout 20 ./zelgame >"$WORK/nodisplay.out" 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "without a display the game ended with status $status"
grep -q "^No desktop to open a window on" "$WORK/nodisplay.out" ||
  fail "without a display: $(cat "$WORK/nodisplay.out")"

# A pack whose title picture fails its CRC check: logged, one line, status 1.
python3 - "$WORK/game/zelgame.rez" <<'EOF'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
at = 0
while True:
    at = data.index(b"PK\x03\x04", at)
    name_length = struct.unpack_from("<H", data, at + 26)[0]
    if data[at + 30:at + 30 + name_length] == b"title.jpg":
        data[at + 14] ^= 0x5A
        break
    at += 4
open(path, "wb").write(bytes(data))
EOF
status=0
(cd "$WORK/game" && SDL_AUDIODRIVER=dummy timeout 20 ./zelgame >"$WORK/damaged.out" 2>&1) ||
  status=$?
[ "$status" -eq 1 ] || fail "with a damaged pack the game ended with status $status"
[ "$(cat "$WORK/damaged.out")" = 'zelgame: CRC Error in "title.jpg".' ] ||
  fail "damaged pack reported as: $(cat "$WORK/damaged.out")"
log_has '^Error: CRC Error in "title.jpg"\.'
[ "$(tail -n1 "$WORK/game/zelgame.log" | tr -d '\r')" = "The End." ] ||
  fail "the log of the damaged run does not end"
echo "PASS: title, music, get-ready, play, lost, replay, Alt+Enter, Escape, no display, damaged pack"
