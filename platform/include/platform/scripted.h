// scripted.h - a program run on the headless desktop from a script, with no display at all.
//
// platform::InstallDesktopDrivers() installs this instead of the real desktop when the
// environment variable BEX_HEADLESS names a script file, so any game on the engine can be run
// unseen, with scripted input, and leave pictures of its frames (tests, screenshots, CI). The
// window system is the headless desktop, the display the software device; every pass of the
// frame loop is one frame, 16 virtual milliseconds after the last; sound goes to SDL's dummy
// audio driver unless SDL_AUDIODRIVER names another.
//
// The script has one command a line, each at a frame: the number of frames drawn when it runs
// (0 is before the first frame). Input given at frame N reaches the program's frame N + 1.
//   # a comment
//   0   move 400 300          the cursor to a client point
//   10  click [left|right|middle]      also: down, up, doubleclick
//   20  key space             a press and release; also: keydown, keyup. Names: a-z, 0-9,
//                             space, return, escape, tab, backspace, left, right, up, down,
//                             shift, control, alt, f1-f12, or a virtual-key code such as 0x41
//   30  wheel -2              notches, positive away from the user
//   60  capture frame.png     the last presented frame as a PNG file
//   60  quit                  the caption's close button
// After its last command the script presses the close button (if it has not), so a run ends.
#pragma once

#include <string>

namespace platform::scripted {

// Reads the script and installs the headless desktop and the software device to play it; false,
// with the reason in one line on standard error, when the script cannot be read or is wrong.
bool Install(const std::string& scriptPath);

}  // namespace platform::scripted
