# lib.sh - what the real-window scripts share: an Xvfb of their own on a free display number, a
# window manager, a copy of the game in a temporary directory (the log is written next to the
# executable), screenshots, a folder for the ones worth keeping, and clean-up. Source it with the
# dist folder as the script's argument, then call start_x.
set -euo pipefail

DIST_DIR=${1:?usage: $0 DIST_DIR}
WORK=$(mktemp -d)
PIDS=()
# The game's pictures as drawn (title.jpg, lost.jpg), to compare screenshots with.
ASSETS="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../assets/generated" && pwd)"
# Screenshots and logs a script keeps, for a look by eye: test-artifacts/realwindow-<script>/.
ARTIFACTS="$(dirname "$DIST_DIR")/test-artifacts/realwindow-$(basename "$0" .sh)"

# stop_processes: ends every process the script started, newest first, so that the game ends
# while its X server still runs: SIGTERM, then SIGKILL if it still runs after a grace period (a
# hung game must not hold the test run).
stop_processes() {
  local i pid deadline
  # Wine's server ends every Wine process of the prefix with it.
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k 2>/dev/null || true
    timeout 10 wineserver -w 2>/dev/null || true
  fi
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
    pid=${PIDS[i]}
    kill "$pid" 2>/dev/null || true
    deadline=$((SECONDS + 3))
    while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  PIDS=()
}

# A child still on its way to exec (a game just started) that is killed runs the trap too: only
# the script itself cleans up.
cleanup() {
  [ "$BASHPID" = "$$" ] || return 0
  stop_processes
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -f "$WORK/game/zelgame.log" ]; then
    echo "--- zelgame.log" >&2
    cat "$WORK/game/zelgame.log" >&2
  fi
  if [ -s "$WORK/game.out" ]; then
    echo "--- game output" >&2
    cat "$WORK/game.out" >&2
  fi
  exit 1
}

for tool in Xvfb openbox xdotool xprop xwininfo import compare identify; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done

# Every xdotool call has a limit: "--sync" waits for a window state that may never come.
xdotool() {
  timeout 10 env xdotool "$@"
}

# keep NAME: copies the screenshot $WORK/NAME.png to the artifacts folder.
keep() {
  mkdir -p "$ARTIFACTS"
  cp "$WORK/$1.png" "$ARTIFACTS/$1.png"
}

# start_x SCREEN: Xvfb with one screen such as 800x600x24; sets DISPLAY and has SDL use it.
start_x() {
  : >"$WORK/display"
  Xvfb -displayfd 3 -screen 0 "$1" +extension GLX +extension RANDR -nolisten tcp \
    3>"$WORK/display" >/dev/null 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do
    [ -s "$WORK/display" ] && break
    sleep 0.1
  done
  [ -s "$WORK/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$WORK/display")" SDL_VIDEODRIVER=x11
}

start_wm() {
  openbox >/dev/null 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && return 0
    sleep 0.1
  done
  fail "openbox did not start"
}

# start_game: runs a fresh copy of the game; sets GAME_PID and WIN (its window).
start_game() {
  copy_game
  launch_game
}

# copy_game: a fresh copy of the dist folder in $WORK/game.
copy_game() {
  rm -rf "$WORK/game"
  cp -r "$DIST_DIR" "$WORK/game"
}

# launch_game: runs the copy from the folder GAME_CWD (its own by default); sets GAME_PID and WIN.
launch_game() {
  # GAME_AUDIO_DRIVER picks SDL's audio driver (the disk driver records what the game plays).
  (cd "${GAME_CWD:-$WORK/game}" && SDL_AUDIODRIVER="${GAME_AUDIO_DRIVER:-dummy}" \
    exec "$WORK/game/zelgame" >"$WORK/game.out" 2>&1) &
  GAME_PID=$!
  PIDS+=("$GAME_PID")
  wait_for_window
}

# wait_for_window: waits for the game's visible window and sets WIN. A loaded two-core machine
# may need many seconds to show it; a game that ends first fails at once.
wait_for_window() {
  local deadline=$((SECONDS + 30))
  WIN=""
  while [ "$SECONDS" -lt "$deadline" ]; do
    WIN=$(xdotool search --onlyvisible --name '^Zelmora$' 2>/dev/null | head -n1 || true)
    [ -n "$WIN" ] && break
    kill -0 "$GAME_PID" 2>/dev/null || fail "the game ended at start-up: $(cat "$WORK/game.out")"
    sleep 0.1
  done
  [ -n "$WIN" ] || fail "no game window within 30 s"
  sleep 1
}

# quit_game: Escape, then the game must end by itself with status 0.
quit_game() {
  xdotool windowactivate --sync "$WIN" 2>/dev/null || true
  xdotool key --clearmodifiers Escape
  for _ in $(seq 100); do
    kill -0 "$GAME_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$GAME_PID" 2>/dev/null && fail "the game did not end on Escape"
  local status=0
  wait "$GAME_PID" || status=$?
  [ "$status" -eq 0 ] || fail "the game ended with status $status: $(cat "$WORK/game.out")"
}

log_has() {
  grep -qE "$1" "$WORK/game/zelgame.log" || fail "no log line matching '$1'"
}

# looks_like SHOT PICTURE: at most 5 % of the screenshot's pixels differ from the picture.
looks_like() {
  local n
  n=$(compare -metric AE -fuzz 12% "$WORK/$1.png" "$2" null: 2>&1 >/dev/null | cut -d' ' -f1 || true)
  [ -n "$n" ] && [ "${n%.*}" -le $((800 * 600 / 20)) ]
}

# shot NAME: the game window's contents as $WORK/NAME.png; try_shot returns false instead of
# failing (a window being switched may be out of reach for a moment).
shot() {
  try_shot "$1" || fail "no screenshot $1"
}
try_shot() {
  timeout 10 import -silent -window "$WIN" "$WORK/$1.png" 2>/dev/null
}

# settled_shot NAME: waits (up to 15 s, for a loaded machine) until the window shows a picture
# that is not black and no longer changes, and keeps it as $WORK/NAME.png.
settled_shot() {
  local previous="" tries
  for tries in $(seq 30); do
    shot "$1"
    if [ "$(identify -format '%[fx:mean]' "$WORK/$1.png")" != 0 ]; then
      [ -n "$previous" ] && [ "$(differing "$1" "$1.previous")" = 0 ] && return 0
      previous=yes
      cp "$WORK/$1.png" "$WORK/$1.previous.png"
    fi
    sleep 0.5
  done
  fail "the window never showed a settled picture for $1"
}

# differing A B: pixels of two screenshots more than 10 % apart, as a whole number (compare may
# print large counts in exponent form; it exits with 1 when the pictures differ). Screenshots of
# different sizes differ in every pixel: compare itself would only print an error.
differing() {
  local size
  size=$(identify -format '%w %h' "$WORK/$1.png")
  if [ "$size" != "$(identify -format '%w %h' "$WORK/$2.png")" ]; then
    echo $((${size% *} * ${size#* }))
    return
  fi
  { compare -metric AE -fuzz 10% "$WORK/$1.png" "$WORK/$2.png" null: 2>&1 >/dev/null || true; } |
    awk '{print int($1)}'
}

is_fullscreen() {
  xprop -id "$WIN" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN
}

geometry() {
  xdotool getwindowgeometry "$WIN" | tail -n +2 | tr -s ' ' | tr '\n' ' '
}

# within SECONDS COMMAND...: true as soon as COMMAND succeeds, false if it has not within SECONDS.
within() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# full_screen_and_back I: Alt+Enter to full screen and back, the I-th time, on the title screen
# with the pointer in a corner. Full screen, the window covers the 800 x 600 screen and shows the
# title picture whole (a window larger than the screen shows only part of it); windowed, it is
# back at PLACED (its geometry before) and shows the screenshot "reference" again, but for
# ALLOWED pixels. A loaded machine may need a moment for the first frame after a switch.
full_screen_and_back() {
  xdotool key --clearmodifiers alt+Return
  within 10 covers_screen || fail "full screen $1: the window is at $(geometry)"
  within 10 shows_title "full$1" ||
    fail "full screen $1: $(title_differing "full$1") pixels differ from the title picture"
  xdotool key --clearmodifiers alt+Return
  within 10 back_in_place || fail "windowed $1: the window is at $(geometry), was $PLACED"
  within 10 shows_reference "window$1" ||
    fail "windowed $1: $(differing reference "window$1") pixels differ from the picture before"
}
covers_screen() {
  is_fullscreen && [[ "$(geometry)" == *"Position: 0,0 "*"Geometry: 800x600 "* ]]
}
back_in_place() {
  ! is_fullscreen && [ "$(geometry)" = "$PLACED" ]
}
shows_reference() {
  try_shot "$1" && [ "$(differing reference "$1")" -le "$ALLOWED" ]
}
# A 16-bit screen dithers: 5 % apart is a real difference, and 0.5 % of the pixels may have one.
shows_title() {
  try_shot "$1" && [ "$(title_differing "$1")" -le $((800 * 600 / 200)) ]
}
title_differing() {
  { compare -metric AE -fuzz 5% "$WORK/$1.png" "$ASSETS/title.jpg" null: 2>&1 >/dev/null || true; } |
    awk '{print int($1)}'
}
