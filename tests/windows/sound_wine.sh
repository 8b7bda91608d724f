#!/usr/bin/env bash
# Sound on Windows, under Wine: the sound library's test program plays the opening of the game's
# song once through waveOut while ALSA's file plugin, as Wine's default device, records what
# reaches it; sox then checks that the recording holds that music, as long and as loud. (ALSA's
# null device takes sound as fast as it comes, so only a stream's own end gives a length.) Then
# the game itself: with bass.dll beside it the log names Wine's sound device; from a folder
# without it the game runs silent and logs the line the engine writes for a missing library.
#
# Usage: sound_wine.sh TEST_PROGRAM.exe WINDOWS_DIST_DIR SONG.ogg
set -euo pipefail
PROGRAM=${1:?usage: $0 TEST_PROGRAM.exe WINDOWS_DIST_DIR SONG.ogg}
DIST=${2:?} SONG=${3:?}
RUN="$(cd "$(dirname "$0")" && pwd)/wine_run.sh"
WORK=$(mktemp -d)
GROUPS_FILE="$WORK/groups"
cleanup() {
  if [ -f "$GROUPS_FILE" ]; then
    while read -r group; do kill -- "-$group" 2>/dev/null || true; done <"$GROUPS_FILE"
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# number FIELD STAT_OUTPUT: a value of sox's stat effect.
number() { grep -F "$1:" <<<"$2" | head -n1 | awk -F: '{ gsub(/ /, "", $2); print $2 }'; }

# ALSA reads ~/.asoundrc: a home of the test's own makes the file plugin the default device.
# The WAV header records the format Wine's driver chose.
mkdir -p "$WORK/home"
cat >"$WORK/home/.asoundrc" <<EOT
pcm.!default {
  type file
  slave.pcm "null"
  file "$WORK/recording.wav"
  format "wav"
}
EOT
export HOME="$WORK/home"

# The song's first 1.5 s, played once, and time enough for it to end.
sox "$SONG" "$WORK/clip.ogg" trim 0 1.5
BEX_SOUND_SONG="Z:$WORK/clip.ogg" BEX_SOUND_PLAY_MS=2500 bash "$RUN" "$PROGRAM" ||
  fail "the sound library's test program failed"
[ -s "$WORK/recording.wav" ] || fail "nothing reached the audio device"
echo "recorded: $(soxi "$WORK/recording.wav" | grep -E 'Sample Rate|Channels|Precision' |
  tr -s ' ' | tr '\n' ';')"

# sound FILE: sox's figures for FILE without the silence before and after its sound (here the
# device opening before the song and idling after it).
sound() { sox "$1" -n silence 1 0.01 0.2% reverse silence 1 0.01 0.2% reverse stat 2>&1; }
heard=$(sound "$WORK/recording.wav")
played=$(sound "$WORK/clip.ogg")
length=$(number "Length (seconds)" "$heard")
level=$(number "RMS     amplitude" "$heard")
want_length=$(number "Length (seconds)" "$played")
want_level=$(number "RMS     amplitude" "$played")
echo "heard ${length}s at RMS $level; played ${want_length}s at RMS $want_level"
awk -v l="$length" -v w="$want_length" 'BEGIN { exit !(l > w - 0.1 && l < w + 0.1) }' ||
  fail "the music was heard for ${length}s, not ${want_length}s"
awk -v l="$level" -v w="$want_level" 'BEGIN { exit !(l > w * 0.95 && l < w * 1.05) }' ||
  fail "the music was heard at RMS $level, not $want_level"

# start_game DIR: the game from DIR, on an Xvfb of its own and in a process group of its own;
# waits for its log's sound line.
start_game() {
  (cd "$1" && BEX_WINE_DISPLAY=xvfb BEX_WINE_GROUP_FILE="$1/group" exec setsid bash "$RUN" \
    zelgame.exe >"$1/game.out" 2>&1) &
  for _ in $(seq 50); do [ -s "$1/group" ] && break; sleep 0.1; done
  [ -s "$1/group" ] || fail "the game in $1 did not start"
  cat "$1/group" >>"$GROUPS_FILE"
  for _ in $(seq 200); do
    if grep -qaE 'Sound Device|BASS' "$1/zelgame.log" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  fail "the game in $1 wrote no sound line: $(cat "$1/game.out" "$1/zelgame.log" 2>/dev/null)"
}
# stop_game DIR: ends the game started from DIR, with its Xvfb; what outlives SIGTERM by 3 s
# gets SIGKILL.
stop_game() {
  local group
  group=$(cat "$1/group")
  kill -- "-$group" 2>/dev/null || true
  for _ in $(seq 30); do
    kill -0 -- "-$group" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- "-$group" 2>/dev/null || true
}

mkdir -p "$WORK/with" "$WORK/without"
cp "$DIST/zelgame.exe" "$DIST/zelgame.rez" "$DIST/bass.dll" "$WORK/with/"
cp "$DIST/zelgame.exe" "$DIST/zelgame.rez" "$WORK/without/"
start_game "$WORK/with"
sleep 0.5
stop_game "$WORK/with"
device=$(tr -d '\r' <"$WORK/with/zelgame.log" | grep -a '^Sound Device: ' || true)
[ -n "$device" ] || fail "with bass.dll the log names no sound device: $(cat "$WORK/with/zelgame.log")"
echo "$device"
start_game "$WORK/without"
sleep 0.5
stop_game "$WORK/without"
tr -d '\r' <"$WORK/without/zelgame.log" | grep -qx 'BASS.DLL not found, so expect no sound' ||
  fail "without bass.dll the log lacks its line: $(cat "$WORK/without/zelgame.log")"
if grep -qa 'Sound Device' "$WORK/without/zelgame.log"; then fail "a sound device without bass.dll"; fi
echo "without bass.dll: the game runs silent"
