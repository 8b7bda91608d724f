#!/usr/bin/env bash
# What `make play` does on a machine with only the player's packages: the project configures
# without GoogleTest, and building the player's targets (the game, its pack, the sound library)
# builds no test program.
#
# Usage: player_build.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1
scratch=$2
rm -rf "$scratch"
trap 'rm -rf "$scratch" "$scratch.out"' EXIT

if ! cmake -S "$source_dir" -B "$scratch" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  >"$scratch.out" 2>&1; then
  cat "$scratch.out" >&2
  echo "FAIL: the project does not configure without GoogleTest" >&2
  exit 1
fi
commands=$(ninja -C "$scratch" -t commands zelgame game_pack bexbass)
if grep -E "tests/|gtest|gmock" <<<"$commands" >&2; then
  echo "FAIL: make play would build the lines above" >&2
  exit 1
fi
grep -q "zelgame.rez" <<<"$commands" || { echo "FAIL: no pack in the player's build" >&2; exit 1; }
echo "PASS: configures without GoogleTest; the player's build has no test program"
