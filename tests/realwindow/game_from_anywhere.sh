#!/usr/bin/env bash
# The game started from another folder, as `build/dist/zelgame` is from the project root: it
# finds its pack next to itself (the title shows, nothing on standard error); without its pack it
# says so in one line on standard error. Then the disk fills up during play: Escape still ends
# the game, with status 1 and the log's error in one line on standard error, and (in the
# sanitizer build) nothing reads the sound library's state after it is gone.
#
# Usage: game_from_anywhere.sh DIST_DIR
source "$(dirname "$0")/lib.sh"

export GAME_CWD="$WORK/elsewhere"
mkdir -p "$GAME_CWD"

start_x 1024x768x24
start_wm

copy_game
launch_game
settled_shot title
keep title
looks_like title "$ASSETS/title.jpg" || fail "started from another folder, no title picture"
[ ! -s "$WORK/game.out" ] || fail "started from another folder, the game said: $(cat "$WORK/game.out")"
[ ! -e "$GAME_CWD/zelgame.log" ] || fail "the log was written to the working directory"

# A click starts the music; then every write to the log fails, as on a full disk.
xdotool mousemove --window "$WIN" 400 300 click 1
sleep 1
log="$WORK/game/zelgame.log"
ln -sf /dev/full "$log"
xdotool key --clearmodifiers Escape
for _ in $(seq 100); do
  kill -0 "$GAME_PID" 2>/dev/null || break
  sleep 0.1
done
ended=yes
kill -0 "$GAME_PID" 2>/dev/null && ended=""
status=0
[ -n "$ended" ] && { wait "$GAME_PID" || status=$?; }
rm -f "$log"  # the log is /dev/full: fail must not read it
[ -n "$ended" ] || fail "with a full disk, Escape did not end the game"
[ "$status" -eq 1 ] || fail "with a full disk the game ended with status $status"
[ "$(cat "$WORK/game.out")" = "zelgame: Cannot write the log file $log" ] ||
  fail "with a full disk the game said: $(cat "$WORK/game.out")"

# Without its pack: the reason in one line, and the game still runs and quits.
copy_game
rm "$WORK/game/zelgame.rez"
launch_game
for _ in $(seq 100); do
  [ -s "$WORK/game.out" ] && break
  sleep 0.1
done
[ "$(cat "$WORK/game.out")" = "zelgame: Can't attach resource pack: zelgame.rez" ] ||
  fail "without its pack the game said: $(cat "$WORK/game.out")"
quit_game
echo "PASS: started from another folder, full disk, missing pack"
