// screen.cpp - display modes, full-screen switching and device loss on a real desktop.
#include "screen.h"

#include "platform/device_facts.h"

namespace platform::screen {

D3DFORMAT FromSdlFormat(Uint32 sdlFormat) {
  switch (sdlFormat) {
    case SDL_PIXELFORMAT_RGB888:  // also SDL_PIXELFORMAT_XRGB8888
      return D3DFMT_X8R8G8B8;
    case SDL_PIXELFORMAT_ARGB8888:
      return D3DFMT_A8R8G8B8;
    case SDL_PIXELFORMAT_RGB565:
      return D3DFMT_R5G6B5;
    case SDL_PIXELFORMAT_RGB555:  // also SDL_PIXELFORMAT_XRGB1555
      return D3DFMT_X1R5G5B5;
    case SDL_PIXELFORMAT_ARGB1555:
      return D3DFMT_A1R5G5B5;
    default:
      return D3DFMT_UNKNOWN;
  }
}

namespace {

D3DDISPLAYMODE FromSdlMode(const SDL_DisplayMode& m) {
  return D3DDISPLAYMODE{static_cast<UINT>(m.w), static_cast<UINT>(m.h),
                        static_cast<UINT>(m.refresh_rate), FromSdlFormat(m.format)};
}

// The first SDL mode of the first display that matches size and format (and refresh rate when
// one is asked for); SDL lists the highest refresh rate first.
bool FindSdlMode(const D3DPRESENT_PARAMETERS& params, SDL_DisplayMode* found) {
  const int count = SDL_GetNumDisplayModes(0);
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode m;
    if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
    const D3DDISPLAYMODE d = FromSdlMode(m);
    if (d.Width != params.BackBufferWidth || d.Height != params.BackBufferHeight) continue;
    if (d.Format != params.BackBufferFormat) continue;
    if (params.FullScreen_RefreshRateInHz != D3DPRESENT_RATE_DEFAULT &&
        d.RefreshRate != params.FullScreen_RefreshRateInHz)
      continue;
    *found = m;
    return true;
  }
  return false;
}

}  // namespace

std::vector<D3DDISPLAYMODE> DisplayModes() {
  std::vector<D3DDISPLAYMODE> modes;
  const int count = SDL_GetNumDisplayModes(0);
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode m;
    if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
    const D3DDISPLAYMODE d = FromSdlMode(m);
    if (d.Format != D3DFMT_UNKNOWN) modes.push_back(d);
  }
  return modes;
}

bool DesktopMode(D3DDISPLAYMODE* mode) {
  SDL_DisplayMode m;
  if (SDL_GetDesktopDisplayMode(0, &m) != 0) return false;
  *mode = FromSdlMode(m);
  return true;
}

HRESULT CheckPresentation(const D3DPRESENT_PARAMETERS& params) {
  if (params.BackBufferWidth == 0 || params.BackBufferHeight == 0) return D3DERR_INVALIDCALL;
  if (params.BackBufferCount > 1) return D3DERR_INVALIDCALL;
  if (params.EnableAutoDepthStencil && params.AutoDepthStencilFormat != D3DFMT_D16)
    return D3DERR_INVALIDCALL;
  if (params.Windowed) {
    // A window shows any back-buffer format; an unknown one takes the desktop's.
    if (params.BackBufferFormat != D3DFMT_UNKNOWN &&
        !platform::facts::IsBackBufferFormat(params.BackBufferFormat))
      return D3DERR_INVALIDCALL;
    return D3D_OK;
  }
  SDL_DisplayMode mode;
  return FindSdlMode(params, &mode) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

WindowWatch::WindowWatch(SDL_Window* window) : windowId_(SDL_GetWindowID(window)) {
  SDL_AddEventWatch(&WindowWatch::OnEvent, this);
}

WindowWatch::~WindowWatch() {
  SDL_DelEventWatch(&WindowWatch::OnEvent, this);
}

int WindowWatch::OnEvent(void* self, SDL_Event* event) {
  auto* watch = static_cast<WindowWatch*>(self);
  if (event->type != SDL_WINDOWEVENT || event->window.windowID != watch->windowId_) return 0;
  const Uint8 what = event->window.event;
  if (what != SDL_WINDOWEVENT_MINIMIZED && what != SDL_WINDOWEVENT_FOCUS_LOST) return 0;
  // Only a full-screen device loses the display; a window just goes to the background.
  SDL_Window* window = watch->Window();
  if (window && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0)
    watch->phase_ = Phase::kLost;
  return 0;
}

bool WindowWatch::WindowActive() const {
  SDL_Window* window = Window();
  if (!window) return false;
  const Uint32 flags = SDL_GetWindowFlags(window);
  return (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) == 0 &&
         (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
}

HRESULT WindowWatch::State() {
  if (phase_ == Phase::kLost && WindowActive()) phase_ = Phase::kNotReset;
  switch (phase_) {
    case Phase::kLost:
      return D3DERR_DEVICELOST;
    case Phase::kNotReset:
      return D3DERR_DEVICENOTRESET;
    case Phase::kOk:
      break;
  }
  return D3D_OK;
}

HRESULT WindowWatch::ApplyPresentation(const D3DPRESENT_PARAMETERS& params) {
  SDL_Window* window = Window();
  if (!window) return D3DERR_INVALIDCALL;
  const bool fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
  if (params.Windowed) {
    if (!fullscreen) return D3D_OK;
    if (SDL_SetWindowFullscreen(window, 0) != 0) return D3DERR_NOTAVAILABLE;
    WaitForFrame(window);
    return D3D_OK;
  }
  SDL_DisplayMode mode;
  if (!FindSdlMode(params, &mode)) return D3DERR_NOTAVAILABLE;
  if (!fullscreen) windowedBorders_ = BordersOf(window);
  if (SDL_SetWindowDisplayMode(window, &mode) != 0) return D3DERR_NOTAVAILABLE;
  if (!fullscreen && SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0)
    return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

WindowWatch::Borders WindowWatch::BordersOf(SDL_Window* window) {
  Borders b;
  if (SDL_GetWindowBordersSize(window, &b.top, &b.left, &b.bottom, &b.right) != 0) b = Borders{};
  return b;
}

// A window manager gives the frame back a moment after the window leaves full screen; a
// position set before that would land off by the frame's size, so wait for it (briefly).
void WindowWatch::WaitForFrame(SDL_Window* window) const {
  const Uint32 end = SDL_GetTicks() + 500;
  while (BordersOf(window) != windowedBorders_ && !SDL_TICKS_PASSED(SDL_GetTicks(), end)) {
    SDL_PumpEvents();  // the events stay queued for the window system
    SDL_Delay(5);
  }
}

void WindowWatch::ResetDone() {
  if (phase_ == Phase::kNotReset) phase_ = Phase::kOk;
}

}  // namespace platform::screen
