// desktop.h - the backends of a program on a real desktop.
//
// A game calls this once, first thing in main, before EngineCreate:
//   int main() {
//     if (!platform::InstallDesktopDrivers()) return 1;  // the reason is on standard error
//     ...
//   }
#pragma once

namespace platform {

// Installs the window system and the display system of this desktop: on Windows the real Win32
// API and Direct3D 8; elsewhere the sdl window system with the OpenGL 3.3 device, or the software
// device presented through the window's surface where no OpenGL context can be had. Returns
// false, with the reason in one line on standard error, when there is no desktop to open a
// window on (no display, or only SDL's offscreen or dummy video driver and SDL_VIDEODRIVER does
// not ask for it). On Linux, with BEX_HEADLESS set to a script file, it installs the headless
// desktop and the software device instead and plays that script (platform/scripted.h).
bool InstallDesktopDrivers();

// One line naming the display device the desktop gave and why, for the program's log; empty
// until the engine has created its Direct3D object.
const char* ChosenDisplayDevice();

}  // namespace platform
