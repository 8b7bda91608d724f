// screen.h - what the OpenGL device and the software fallback share on a real desktop: the
// display modes SDL reports, full-screen switching of the device window, and the watch that
// makes a full-screen device lost when its window is minimised or loses the focus.
#pragma once

#include <SDL.h>

#include <vector>

#include "platform/d3d8.h"

namespace platform::screen {

// D3DFORMAT of an SDL pixel format; D3DFMT_UNKNOWN for the ones Direct3D cannot present.
D3DFORMAT FromSdlFormat(Uint32 sdlFormat);

// The modes of the first display with a presentable format, in SDL's order.
std::vector<D3DDISPLAYMODE> DisplayModes();
// The desktop's current mode; false when SDL cannot tell.
bool DesktopMode(D3DDISPLAYMODE* mode);

// Checks presentation parameters against what this desktop offers: a size, one back buffer of a
// presentable format, and for full screen a display mode of exactly that size and format.
HRESULT CheckPresentation(const D3DPRESENT_PARAMETERS& params);
// Follows a device's window: whether it still exists (the program may destroy it before the
// device), and the events that make a full-screen device lost.
class WindowWatch {
 public:
  explicit WindowWatch(SDL_Window* window);
  ~WindowWatch();
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

  // The window; null once it is destroyed.
  SDL_Window* Window() const { return SDL_GetWindowFromID(windowId_); }
  // Puts the window into the mode the parameters ask for: full screen in the exact display
  // mode, or back to a window (its place is the window system's business).
  HRESULT ApplyPresentation(const D3DPRESENT_PARAMETERS& params);
  // D3D_OK, D3DERR_DEVICELOST while the window is inactive after a loss, then
  // D3DERR_DEVICENOTRESET until Reset.
  HRESULT State();
  // A successful Reset ends a loss whose window is active again.
  void ResetDone();

 private:
  static int OnEvent(void* self, SDL_Event* event);
  bool WindowActive() const;
  void WaitForFrame(SDL_Window* window) const;

  struct Borders {
    int top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const Borders&) const = default;
  };
  static Borders BordersOf(SDL_Window* window);

  enum class Phase { kOk, kLost, kNotReset };
  Uint32 windowId_;
  Phase phase_ = Phase::kOk;
  Borders windowedBorders_;  // the frame the window manager gave the window before full screen
};

}  // namespace platform::screen
