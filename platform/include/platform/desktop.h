// desktop.h - the backends of a program on a real desktop.
//
// A game calls this once, first thing in main, before EngineCreate:
//   int main() {
//     if (!platform::InstallDesktopDrivers()) return 1;  // the reason is on standard error
//     ...
//   }
#pragma once

namespace platform {

// Installs the sdl window system and the desktop display system: the OpenGL 3.3 device, or the
// software device presented through the window's surface where no OpenGL context can be had.
// Returns false, with the reason in one line on standard error, when there is no desktop to open
// a window on (no display, or only SDL's offscreen or dummy video driver and SDL_VIDEODRIVER
// does not ask for it). With BEX_HEADLESS set to a script file it installs the headless desktop
// and the software device instead and plays that script (platform/scripted.h).
bool InstallDesktopDrivers();

}  // namespace platform
