#!/usr/bin/env bash
# A real start-up through OpenGL writes the adapter, the driver version and the mode with the
# desktop's format to the log, names the device it chose, and quits cleanly on Escape. The
# software fallback starts too, and its title screen matches the OpenGL one.
source "$(dirname "$0")/lib.sh"

for screen in 800x600x24:X8R8G8B8 1024x768x16:R5G6B5; do
  start_x "${screen%%:*}"
  start_wm
  start_game
  if [ "${screen%%:*}" = 800x600x24 ]; then
    xdotool mousemove 790 590
    settled_shot opengl
  fi
  quit_game
  log_has '^D3D Driver : .+'
  log_has '^Description: .+'
  log_has '^Version: [0-9]+\.[0-9]+'
  log_has "^Mode: 800 x 600 x ${screen##*:}"
  log_has '^Display device: OpenGL 3.3 core'
  log_has '^The End\.'
  stop_processes
done

# No OpenGL wanted: the software device, shown through the window surface.
start_x 800x600x24
start_wm
export BEX_FORCE_SOFTWARE=1
start_game
xdotool mousemove 790 590
settled_shot software
n=$(compare -metric AE -fuzz 1% "$WORK/opengl.png" "$WORK/software.png" null: 2>&1 | cut -d' ' -f1)
[ "$n" -le $((800 * 600 / 100)) ] || fail "$n pixels of the title differ between OpenGL and software"
echo "title: $n pixels differ by more than 1 % between OpenGL and software"
quit_game
log_has '^Display device: software'
log_has '^Mode: 800 x 600 x X8R8G8B8'
echo "startup_log: ok"
