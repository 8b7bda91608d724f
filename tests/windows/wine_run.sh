#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own prefix ($BEX_WINE_PREFIX), without the
# Mono and Gecko installers and without Wine's debug output. With BEX_WINE_DISPLAY=xvfb the
# program gets an Xvfb screen of its own, 1024x768x24 or BEX_WINE_SCREEN. With
# BEX_WINE_GROUP_FILE set, the script writes its process group there first: a caller that started
# it through setsid ends the whole run with kill -- -GROUP.
#
# Usage: wine_run.sh PROGRAM.exe [ARGS...]   runs the program, with its exit status
#        wine_run.sh --prepare               makes the prefix once (wineboot), then returns
set -euo pipefail
export WINEPREFIX=${BEX_WINE_PREFIX:?BEX_WINE_PREFIX names the Wine prefix}
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# What the prefix is made with; a prefix made otherwise (or left half-made by an interrupted run)
# is made again.
PREFIX_RECIPE="unmanaged windows"

if [ "${1:-}" = "--prepare" ]; then
  if [ "$(cat "$WINEPREFIX/.bex-ready" 2>/dev/null)" != "$PREFIX_RECIPE" ]; then
    rm -rf "$WINEPREFIX"
    timeout 120 wineboot -i >/dev/null 2>&1
    # Windows left to Wine rather than to a window manager: there is none on Xvfb, and Wine waits
    # two seconds for one to withdraw each managed window that a program destroys.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    timeout 30 wineserver -w
    echo "$PREFIX_RECIPE" >"$WINEPREFIX/.bex-ready"
  fi
  exit 0
fi

# The prefix's server, started here with its output elsewhere: a server started by the program
# would keep the caller's output open (and CTest waiting) for a while after the program ends.
# Programs run one at a time (the tests are serial) and the server is waited out after each:
# Wine's desktop belongs to the X display of the program that started it, and must not outlive
# it into the next program's run.
wineserver -p1 </dev/null >/dev/null 2>&1 || true
status=0

if [ -n "${BEX_WINE_GROUP_FILE:-}" ]; then ps -o pgid= -p $$ | tr -d ' ' >"$BEX_WINE_GROUP_FILE"; fi

if [ "${BEX_WINE_DISPLAY:-}" = "xvfb" ]; then
  xvfb-run -a -s "-screen 0 ${BEX_WINE_SCREEN:-1024x768x24}" wine "$@" || status=$?
else
  wine "$@" || status=$?
fi
# A server that does not end is stopped: the next program must not meet it.
timeout 30 wineserver -w || wineserver -k || true
exit "$status"
