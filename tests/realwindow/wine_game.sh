#!/usr/bin/env bash
# The Windows build of the game under Wine, in a real window on an Xvfb of its own, driven with
# xdotool as a player would: the title; a click gives the get-ready screen, whose "LEVEL 1" and
# "GET READY" must cover the same pixels as the Linux build draws them; a lit lighter at the left
# edge burns a moth and brings the lost picture; a click replays; Alt+Enter is refused on this
# 1024 x 768 screen; Escape ends with status 0 and a complete log whose device lines come from
# Wine's Direct3D 8. Then a damaged pack and a missing pack, which must end as they do on Linux.
# Last, on an 800 x 600 screen, both builds switch to full screen and back. Screenshots, logs and
# the pixel comparison are kept in build/test-artifacts/realwindow-wine/.
#
# Usage: wine_game.sh LINUX_DIST_DIR WINDOWS_DIST_DIR
source "$(dirname "$0")/lib.sh"

WIN_DIST=${2:?usage: $0 LINUX_DIST_DIR WINDOWS_DIST_DIR}
[ -f "$WIN_DIST/zelgame.exe" ] || fail "no $WIN_DIST/zelgame.exe (make windows builds it)"
ARTIFACTS="$(dirname "$DIST_DIR")/test-artifacts/realwindow-wine"
mkdir -p "$ARTIFACTS"

# A private Wine prefix for this run, without the Mono and Gecko installers.
export WINEPREFIX="$WORK/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The game plays its song through Wine's ALSA driver: a home of the run's own gives ALSA a null
# default device, so a machine without a sound card still has one and nothing is heard.
mkdir -p "$WORK/home"
printf 'pcm.!default { type null }\n' >"$WORK/home/.asoundrc"
export HOME="$WORK/home"

# run_game DIR: runs DIR's game (zelgame.exe under Wine, else zelgame) from DIR; sets GAME_PID
# and WIN.
run_game() {
  if [ -f "$1/zelgame.exe" ]; then
    (cd "$1" && exec wine zelgame.exe >"$WORK/game.out" 2>&1) &
  else
    (cd "$1" && SDL_AUDIODRIVER=dummy exec ./zelgame >"$WORK/game.out" 2>&1) &
  fi
  GAME_PID=$!
  PIDS+=("$GAME_PID")
  wait_for_window
}

# ends_alone DIR OUT: runs DIR's game to its end, with standard output and error in OUT; prints
# the status.
ends_alone() {
  local status=0
  if [ -f "$1/zelgame.exe" ]; then
    (cd "$1" && timeout 60 wine zelgame.exe >"$2" 2>&1) || status=$?
  else
    (cd "$1" && SDL_AUDIODRIVER=dummy timeout 20 ./zelgame >"$2" 2>&1) || status=$?
  fi
  echo "$status"
}

# The engine's own log lines: without the date, the device and the sound lines, which differ.
engine_lines() {
  tr -d '\r' <"$1" | sed -n '2,$p' |
    grep -vE '^(D3D Driver|Description|Version|Mode|Display device|Sound Device|Sample rate|BASS)' |
    grep -v 'zelsong' |
    grep -v '^$' || true
}

start_x 1024x768x24
start_wm
timeout 120 wineboot -i >/dev/null 2>&1 || fail "wineboot could not make the prefix"
timeout 30 wineserver -w || fail "Wine's server did not end after wineboot"

# The Linux build's get-ready screen, for the comparison.
mkdir -p "$WORK/linux"
cp -r "$DIST_DIR"/. "$WORK/linux/"
run_game "$WORK/linux"
xdotool windowactivate --sync "$WIN" 2>/dev/null || true
settled_shot linux-title
xdotool mousemove --window "$WIN" 400 300 click 1
sleep 0.5
shot linux-get-ready
keep linux-get-ready
quit_game

rm -rf "$WORK/game"
cp -r "$WIN_DIST" "$WORK/game"
run_game "$WORK/game"
xdotool windowactivate --sync "$WIN" 2>/dev/null || true

settled_shot title
keep title
looks_like title "$ASSETS/title.jpg" || fail "the title picture is not shown"

xdotool mousemove --window "$WIN" 400 300 click 1
sleep 0.5
shot get-ready
keep get-ready
looks_like get-ready "$ASSETS/title.jpg" && fail "still the title after the click"

# The captions' pixels: where either build shows a caption's solid colour, the other must show
# it too (the candles, moths and the window are placed at random and are not compared). A
# candle's glow may reach a caption in one run and not the other: a few pixels a little lighter
# are allowed, a caption moved or drawn differently is not.
convert "$WORK/get-ready.png" -crop 800x600+0+0 rgb:"$WORK/wine.rgb"
convert "$WORK/linux-get-ready.png" -crop 800x600+0+0 rgb:"$WORK/linux.rgb"
python3 - "$WORK/linux.rgb" "$WORK/wine.rgb" "$ARTIFACTS/captions.txt" <<'EOF' || fail "$(cat "$ARTIFACTS/captions.txt")"
import sys
linux, wine = (open(p, "rb").read() for p in sys.argv[1:3])
def caption(px, x, y):
    r, g, b = px
    level = y < 45 and x < 200 and (r, g, b) == (0x50, 0x50, 0xFF)
    ready = 260 <= y < 320 and 290 <= x < 560 and (r, g, b) == (0xFF, 0x40, 0x40)
    return level or ready
def pixel(data, x, y):
    i = 3 * (y * 800 + x)
    return tuple(data[i:i + 3])
GLOW = 24
compared = largest = differing = glowing = 0
for y in range(600):
    for x in range(800):
        a, b = pixel(linux, x, y), pixel(wine, x, y)
        if caption(a, x, y) or caption(b, x, y):
            compared += 1
            d = max(abs(p - q) for p, q in zip(a, b))
            largest = max(largest, d)
            differing += d > 0
            glowing += 0 < d <= GLOW
report = f"caption pixels compared: {compared}, differing: {differing}, largest difference: {largest}"
open(sys.argv[3], "w").write(report + "\n")
print(report)
sys.exit(0 if compared > 500 and differing == glowing and glowing <= compared // 100 else 1)
EOF

# Play until a moth burns at the lit lighter: the lost picture.
xdotool mousemove --window "$WIN" 40 350
sleep 0.2
xdotool click 1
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

xdotool mousemove --window "$WIN" 400 300 click 1
sleep 0.5
shot replay
keep replay
looks_like replay "$ASSETS/lost.jpg" && fail "still the lost picture after the click"

# This screen has no 800 x 600 mode: Alt+Enter is refused and the window stays where it is.
PLACED=$(geometry)
xdotool key --clearmodifiers alt+Return
sleep 1.5
kill -0 "$GAME_PID" 2>/dev/null || fail "the game ended after Alt+Enter"
is_fullscreen && fail "full screen without an 800 x 600 mode"
[ "$(geometry)" = "$PLACED" ] || fail "Alt+Enter moved the window to $(geometry) from $PLACED"

quit_game
timeout 30 wineserver -w || fail "Wine's server did not end after the game"
cp "$WORK/game/zelgame.log" "$ARTIFACTS/zelgame.log"
log_has "^Bex engine starting"
log_has "^D3D Driver : .+"
log_has "^Description: .+"
log_has "^Version: [0-9]+\.[0-9]+"
log_has "^Display device: Direct3D 8 \(.*d3d8\.dll\)"
log_has "^Init done"
log_has "^Can't find appropriate full screen video mode"
log_has "^Finishing"
[ "$(tail -n1 "$WORK/game/zelgame.log" | tr -d '\r')" = "The End." ] || fail "the log does not end"
grep -q "^Error" "$WORK/game/zelgame.log" && fail "an error in the log"

# A damaged pack and a missing pack end on Windows as they do on Linux: the same status, the
# same report on standard error and the same engine lines in the log.
corrupt_title() {
  python3 - "$1" <<'EOF'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
at = 0
while True:
    at = data.index(b"PK\x03\x04", at)
    name_length = struct.unpack_from("<H", data, at + 26)[0]
    if data[at + 30:at + 30 + name_length] == b"title.jpg":
        data[at + 14] ^= 0x5A
        break
    at += 4
open(sys.argv[1], "wb").write(bytes(data))
EOF
}
# same_ending CASE: both builds' status, report and engine lines of CASE agree.
same_ending() {
  [ "$(cat "$WORK/$1-game.status")" = "$(cat "$WORK/$1-linux.status")" ] ||
    fail "$1 pack: status $(cat "$WORK/$1-game.status") on Windows, $(cat "$WORK/$1-linux.status") on Linux"
  diff <(tr -d '\r' <"$WORK/$1-linux.out") <(tr -d '\r' <"$WORK/$1-game.out") >&2 ||
    fail "$1 pack: another report on standard error"
  diff "$WORK/$1-linux.lines" "$WORK/$1-game.lines" >&2 || fail "$1 pack: other log lines"
}
# ended CASE BUILD STATUS OUT: keeps what one build's run of CASE left.
ended() {
  echo "$3" >"$WORK/$1-$2.status"
  cp "$4" "$WORK/$1-$2.out"
  engine_lines "$WORK/$2/zelgame.log" >"$WORK/$1-$2.lines"
  cp "$WORK/$2/zelgame.log" "$ARTIFACTS/$1-$2.log"
}

# A damaged pack: the game ends at once with status 1.
for build in linux game; do
  corrupt_title "$WORK/$build/zelgame.rez"
  status=$(ends_alone "$WORK/$build" "$WORK/run.out")
  ended damaged $build "$status" "$WORK/run.out"
done
same_ending damaged

# A missing pack: the game runs without its pictures until Escape ends it.
for build in linux game; do
  rm "$WORK/$build/zelgame.rez"
  run_game "$WORK/$build"
  quit_game
  ended missing $build 0 "$WORK/game.out"
done
same_ending missing
grep -q '^zelgame: CRC Error in "title.jpg".' "$WORK/damaged-game.out" ||
  fail "damaged pack reported as: $(cat "$WORK/damaged-game.out")"

# Full screen and back on a screen that has the 800 x 600 mode, 16-bit: both builds switch there
# and back twice, the window covering the screen and then back at its place, the title intact.
# (On a 24-bit screen Wine's Direct3D 8 starves the game's frame loop in full screen: see
# tests/windows/fullscreen_probe.cpp.) Wine's desktop belongs to one X display, so its server
# goes with the old one.
stop_processes
start_x 800x600x16
start_wm
readonly ALLOWED=$((800 * 600 / 100))
for build in linux game; do
  rm -rf "$WORK/game"
  if [ $build = linux ]; then cp -r "$DIST_DIR" "$WORK/game"; else cp -r "$WIN_DIST" "$WORK/game"; fi
  run_game "$WORK/game"
  xdotool mousemove 790 590
  xdotool windowactivate --sync "$WIN" 2>/dev/null || true
  settled_shot reference
  PLACED=$(geometry)
  for i in 1 2; do full_screen_and_back "$i"; done
  cp "$WORK/full2.png" "$WORK/full-$build.png"
  keep "full-$build"
  quit_game
  log_has "^Mode: 800 x 600 x R5G6B5"
  grep -q "^Can't find appropriate" "$WORK/game/zelgame.log" && fail "$build: no full-screen mode"
  timeout 30 wineserver -w || fail "Wine's server did not end after the game"
done
between=$(differing full-linux full-game)
[ "$between" -le "$ALLOWED" ] || fail "full screen: $between pixels differ between the two builds"

echo "PASS: title, get-ready captions ($(cat "$ARTIFACTS/captions.txt")), lost, replay, Alt+Enter refused without an 800 x 600 mode, Escape, damaged and missing pack; on 800 x 600 x 16 both builds full screen and back twice ($between pixels differ between their full-screen pictures)"
