// drivers.cpp - the installed backends and the entry points that reach them.
#include "platform/drivers.h"

#include <cstdio>
#include <cstdlib>

namespace {
WindowSystem* installedWindowSystem = nullptr;
DisplaySystem* installedDisplaySystem = nullptr;
}  // namespace

namespace platform {

void InstallWindowSystem(WindowSystem* windowSystem) {
  installedWindowSystem = windowSystem;
}
void InstallDisplaySystem(DisplaySystem* displaySystem) {
  installedDisplaySystem = displaySystem;
}
bool HasWindowSystem() {
  return installedWindowSystem != nullptr;
}

}  // namespace platform

WindowSystem& Win() {
  if (!installedWindowSystem) {
    std::fputs("No window system installed (platform::InstallWindowSystem)\n", stderr);
    std::abort();
  }
  return *installedWindowSystem;
}

// On Windows this stands in for d3d8.dll's own entry, which the d3d8 display system calls.
IDirect3D8* WINAPI Direct3DCreate8(UINT sdkVersion) {
  return installedDisplaySystem ? installedDisplaySystem->CreateDirect3D(sdkVersion) : nullptr;
}

#if !defined(_WIN32)
LiveDisplayObjects& LiveObjects() {
  static LiveDisplayObjects counts;
  return counts;
}
#endif
