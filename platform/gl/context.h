// context.h - OpenGL 3.3 core contexts and the device made on one (internal to platform/gl).
#pragma once

#include <SDL.h>

#include <string>

#include "platform/d3d8.h"

namespace platform::gl {

// What a probe context tells about this desktop's OpenGL.
struct GlInfo {
  std::string renderer;  // GL_RENDERER
  std::string vendor;    // GL_VENDOR
  std::string version;   // GL_VERSION
};

// Asks SDL for the OpenGL 3.3 core context attributes; call before creating a context.
void RequestCoreContext();
// Creates a 3.3 core context on a hidden window of its own, reads its strings and drops it.
// False (with the reason in `error`) when this desktop gives no such context.
bool ProbeOpenGl(GlInfo* info, std::string* error);
// DriverVersion from a GL_VERSION text: the OpenGL version as product and version, the vendor's
// release after it (as in "3.3 (Core Profile) Mesa 22.3.6") as sub-version and build.
std::uint64_t DriverVersionFrom(const std::string& glVersion);

// A device drawing into `window` with a fresh 3.3 core context; null with the error in `hr`.
IDirect3DDevice8* CreateDevice(SDL_Window* window, const D3DPRESENT_PARAMETERS& params,
                               HRESULT* hr);

}  // namespace platform::gl
