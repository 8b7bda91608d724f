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

// A 3.3 core context current on a hidden window of its own: what the probe leaves for the first
// device, which makes it current on its window instead of creating another.
struct SpareContext {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
};
void DropSpare(SpareContext* spare);

// Asks SDL for the OpenGL 3.3 core context attributes; call before creating a context.
void RequestCoreContext();
// Creates a 3.3 core context on a hidden window of its own and reads its strings; the context
// and its window go to `spare`. False (with the reason in `error`, and nothing kept) when this
// desktop gives no such context.
bool ProbeOpenGl(GlInfo* info, SpareContext* spare, std::string* error);
// DriverVersion from a GL_VERSION text: the OpenGL version as product and version, the vendor's
// release after it (as in "3.3 (Core Profile) Mesa 22.3.6") as sub-version and build.
std::uint64_t DriverVersionFrom(const std::string& glVersion);

// A device drawing into `window`, on the spare context when one is given and can be made
// current on `window` (the device then owns it), else on a fresh 3.3 core context; null with the
// error in `hr`.
IDirect3DDevice8* CreateDevice(SDL_Window* window, const D3DPRESENT_PARAMETERS& params, HRESULT* hr,
                               SpareContext* spare = nullptr);

}  // namespace platform::gl
