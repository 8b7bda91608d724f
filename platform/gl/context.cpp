// context.cpp - OpenGL 3.3 core contexts: the probe that decides whether this desktop has one,
// the driver version it reports, and device creation.
#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "context.h"
#include "device.h"

namespace platform::gl {

// Creates OpenGL 3.3 core contexts through SDL and hands them to devices. The probe makes a
// context on a small hidden window, records the driver's strings and keeps the pair as a spare;
// CreateDevice moves that spare to the real window or, failing that, makes a new context. SDL
// applies these attributes to windows and contexts created afterwards, so they are set first.
void RequestCoreContext() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

namespace {

// Needs a current context; epoxy reports version 3.3 as 33.
bool HasCore33() {
  return epoxy_is_desktop_gl() && epoxy_gl_version() >= 33;
}

std::string GlString(GLenum name) {
  const auto* s = reinterpret_cast<const char*>(glGetString(name));
  return s ? s : "";
}

}  // namespace

void DropSpare(SpareContext* spare) {
  if (spare->context) SDL_GL_DeleteContext(spare->context);
  if (spare->window) SDL_DestroyWindow(spare->window);
  *spare = SpareContext{};
}

bool ProbeOpenGl(GlInfo* info, SpareContext* spare, std::string* error) {
  RequestCoreContext();
  SpareContext probe;
  probe.window = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!probe.window) {
    *error = SDL_GetError();
    return false;
  }
  probe.context = SDL_GL_CreateContext(probe.window);
  if (!probe.context) {
    *error = SDL_GetError();
  } else if (!HasCore33()) {
    *error = "OpenGL " + GlString(GL_VERSION) + " is older than 3.3";
  } else {
    // glGetString needs the probe's context, which SDL_GL_CreateContext has just made current.
    info->renderer = GlString(GL_RENDERER);
    info->vendor = GlString(GL_VENDOR);
    info->version = GlString(GL_VERSION);
    *spare = probe;
    return true;
  }
  // Every failure after the window exists ends here; on success the caller already owns the pair.
  DropSpare(&probe);
  return false;
}

// Packs four 16-bit fields: "4.6 (Core Profile) Mesa 23.1.4" gives 4, 6, 23 and 1. Numbers not
// found stay 0.
std::uint64_t DriverVersionFrom(const std::string& glVersion) {
  // Reads up to `count` dot-separated numbers starting at `pos`.
  auto numbers = [&](std::size_t pos, int count, std::uint64_t* out) {
    for (int i = 0; i < count; ++i) {
      if (pos >= glVersion.size() || !std::isdigit(static_cast<unsigned char>(glVersion[pos])))
        return pos;
      std::uint64_t v = 0;
      // Capping at each digit keeps a value within its field: 70000 becomes 65535.
      while (pos < glVersion.size() && std::isdigit(static_cast<unsigned char>(glVersion[pos])))
        v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(glVersion[pos++] - '0'),
                                    0xFFFF);
      out[i] = v;
      if (pos < glVersion.size() && glVersion[pos] == '.') ++pos;
    }
    return pos;
  };
  std::uint64_t gl[2] = {0, 0};
  std::uint64_t vendor[2] = {0, 0};
  std::size_t pos = numbers(0, 2, gl);
  // Skips the rest of the OpenGL version, such as a release number, before looking for the
  // vendor's digits.
  pos = glVersion.find(' ', pos);
  while (pos != std::string::npos && pos < glVersion.size() &&
         !std::isdigit(static_cast<unsigned char>(glVersion[pos])))
    ++pos;
  if (pos != std::string::npos) numbers(pos, 2, vendor);
  return (gl[0] << 48) | (gl[1] << 32) | (vendor[0] << 16) | vendor[1];
}

IDirect3DDevice8* CreateDevice(SDL_Window* window, const D3DPRESENT_PARAMETERS& params, HRESULT* hr,
                               SpareContext* spare) {
  *hr = platform::screen::CheckPresentation(params);
  if (FAILED(*hr)) return nullptr;
  SDL_GLContext context = nullptr;
  SDL_Window* keeper = nullptr;
  // The spare is emptied only after it became current on the new window; otherwise its owner keeps
  // it.
  if (spare && spare->context && SDL_GL_MakeCurrent(window, spare->context) == 0) {
    context = std::exchange(spare->context, nullptr);
    keeper = std::exchange(spare->window, nullptr);
  } else {
    RequestCoreContext();
    context = SDL_GL_CreateContext(window);
    if (!context) {
      *hr = D3DERR_NOTAVAILABLE;
      return nullptr;
    }
    if (!HasCore33()) {
      SDL_GL_DeleteContext(context);
      *hr = D3DERR_NOTAVAILABLE;
      return nullptr;
    }
  }
  auto device = ComPtr<Device>::Attach(new Device(window, context, keeper));
  *hr = device->Init(params);
  if (FAILED(*hr)) return nullptr;
  Device* result = device.Get();
  // The caller's reference, added before the local pointer releases its own.
  result->AddRef();
  return result;
}

}  // namespace platform::gl
