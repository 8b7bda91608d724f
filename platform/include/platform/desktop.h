// desktop.h - the backends of a program on a real desktop.
#pragma once

namespace platform {

// Installs the window system and the display system of this desktop: on Windows the real Win32
// API and Direct3D 8; elsewhere the sdl window system with the OpenGL 3.3 device, or the software
// device presented through the window's surface where no OpenGL context can be had.
void InstallDesktopDrivers();

// One line naming the display device the desktop gave and why, for the program's log; empty
// until the engine has created its Direct3D object.
const char* ChosenDisplayDevice();

}  // namespace platform
