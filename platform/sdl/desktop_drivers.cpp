// desktop_drivers.cpp - a program on a real desktop: the sdl window system with the desktop
// display system (OpenGL, or the software device presented through the window surface); or, on
// request, the same program run from a script on the headless desktop.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "platform/desktop.h"
#include "platform/drivers.h"
#include "platform/gl.h"
#include "platform/scripted.h"
#include "platform/sdl.h"

namespace platform {

bool InstallDesktopDrivers() {
  if (const char* script = std::getenv("BEX_HEADLESS"); script && *script) {
    return scripted::Install(script);
  }
  // Windows must be OpenGL windows for the OpenGL device to make its context on them.
  sdl::SetNativeWindowFlags(SDL_WINDOW_OPENGL);
  if (!sdl::Install()) {
    std::fprintf(stderr, "No desktop to open a window on: %s\n", SDL_GetError());
    return false;
  }
  InstallDisplaySystem(&gl::DesktopDisplay(sdl::NativeWindow));
  return true;
}

const char* ChosenDisplayDevice() {
  return gl::ChosenDevice();
}

}  // namespace platform
