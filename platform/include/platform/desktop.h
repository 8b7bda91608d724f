// desktop.h - the backends of a program on a real desktop.
#pragma once

namespace platform {

// Installs the sdl window system and the desktop display system: the OpenGL 3.3 device, or the
// software device presented through the window's surface where no OpenGL context can be had.
void InstallDesktopDrivers();

}  // namespace platform
