// drivers.h - choosing the platform backends, once, at start-up.
//
// A program installs one window system and one display system before it creates the engine:
// the game uses the sdl window system with the OpenGL device (or the software device where no
// OpenGL 3.3 context can be had); tests and benchmarks use the headless window system with the
// software device. The installer keeps ownership of the driver objects.
#pragma once

#include "platform/d3d8.h"
#include "platform/win32.h"

// A display driver: the factory behind Direct3DCreate8.
class DisplaySystem {
 public:
  virtual ~DisplaySystem() = default;
  virtual IDirect3D8* CreateDirect3D(UINT sdkVersion) = 0;
};

namespace platform {

void InstallWindowSystem(WindowSystem* windowSystem);
void InstallDisplaySystem(DisplaySystem* displaySystem);
bool HasWindowSystem();

}  // namespace platform
