#!/usr/bin/env bash
# desktop_refusals.sh PROGRAM - a program on the desktop backends refuses to run unseen.
#
# Without a display SDL would fall back to its offscreen driver, and the program would run
# invisibly, for ever. It must stop at once with status 1 and say why; so must a headless run
# whose script cannot be read or has a wrong line, and an example started away from its pack.
set -uo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect_refusal NAME PATTERN COMMAND...: status 1 within the time limit, PATTERN on stderr.
expect_refusal() {
  local name=$1 pattern=$2
  shift 2
  local status=0
  (cd "$work" && timeout 20 "$@") >"$work/out" 2>"$work/err" || status=$?
  if [[ $status -ne 1 ]] || ! grep -q -- "$pattern" "$work/err"; then
    echo "FAIL $name: status $status (want 1), standard error:" >&2
    cat "$work/err" >&2
    failures=$((failures + 1))
  else
    echo "ok   $name: $(grep -- "$pattern" "$work/err")"
  fi
}

no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u BEX_HEADLESS)
expect_refusal "no display" "No desktop to open a window on: no display" \
  "${no_display[@]}" "$program"
expect_refusal "display naming no server" "No desktop to open a window on" \
  "${no_display[@]}" DISPLAY=:97 "$program"

printf '10 capture a.png\n12 jump 3\n' >"$work/bad.script"
expect_refusal "wrong script line" 'BEX_HEADLESS: .*bad.script:2: unknown command "jump"' \
  env BEX_HEADLESS="$work/bad.script" "$program"
expect_refusal "missing script" "BEX_HEADLESS: cannot read the script" \
  env BEX_HEADLESS="$work/none.script" "$program"

printf '10 capture a.png\n' >"$work/good.script"
expect_refusal "started away from its pack" "could not start; .*\.log says why" \
  env BEX_HEADLESS="$work/good.script" "$program"

exit $((failures > 0))
