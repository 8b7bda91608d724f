// desktop_drivers.cpp - a program on Windows: the real window system with the real Direct3D 8.
#include "d3d8_display.h"
#include "platform/desktop.h"
#include "platform/drivers.h"
#include "win32_backend.h"

namespace platform {

bool InstallDesktopDrivers() {
  InstallWindowSystem(&win32::RealWindowSystem());
  InstallDisplaySystem(&d3d8::RealDisplay());
  return true;
}

const char* ChosenDisplayDevice() {
  return d3d8::LoadedLibrary();
}

}  // namespace platform
