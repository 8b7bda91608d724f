# lib.sh - what the real-window scripts share: an Xvfb of their own on a free display number, a
# window manager, a copy of the game in a temporary directory (the log is written next to the
# executable), screenshots, a folder for the ones worth keeping, and clean-up. Source it with the
# dist folder as the script's argument, then call start_x.
set -euo pipefail

DIST_DIR=${1:?usage: $0 DIST_DIR}
WORK=$(mktemp -d)
PIDS=()
# Screenshots and logs a script keeps, for a look by eye: test-artifacts/realwindow-<script>/.
ARTIFACTS="$(dirname "$DIST_DIR")/test-artifacts/realwindow-$(basename "$0" .sh)"

cleanup() {
  local pid
  # Wine's server and services outlive the programs and write into the prefix until stopped.
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
    pid=${PIDS[i]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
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
  WIN=""
  for _ in $(seq 100); do
    WIN=$(xdotool search --onlyvisible --name '^Zelmora$' 2>/dev/null | head -n1 || true)
    [ -n "$WIN" ] && break
    kill -0 "$GAME_PID" 2>/dev/null || fail "the game ended at start-up: $(cat "$WORK/game.out")"
    sleep 0.1
  done
  [ -n "$WIN" ] || fail "no game window"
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

# shot NAME: the game window's contents as $WORK/NAME.png.
shot() {
  import -silent -window "$WIN" "$WORK/$1.png" || fail "no screenshot $1"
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
# print large counts in exponent form; it exits with 1 when the pictures differ).
differing() {
  { compare -metric AE -fuzz 10% "$WORK/$1.png" "$WORK/$2.png" null: 2>&1 >/dev/null || true; } |
    awk '{print int($1)}'
}

is_fullscreen() {
  xprop -id "$WIN" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN
}

geometry() {
  xdotool getwindowgeometry "$WIN" | tail -n +2 | tr -s ' ' | tr '\n' ' '
}
