// sdl.h - the sdl window system: real windows, input and clock on a desktop through SDL2.
//
// Every CreateWindowEx makes an SDL window whose client area is the given size minus the dialog
// frames and caption (the desktop's own decorations stand in for them); a window without
// WS_CAPTION is borderless. SDL's events become the Windows messages the engine reads: key
// messages with virtual-key codes, scan codes and the repeat bit (system keys while Alt is held),
// mouse messages in client coordinates (double clicks as DBLCLK), wheel turns in units of 120 at
// screen coordinates, focus changes as WM_ACTIVATEAPP, exposure as WM_PAINT, the close button as
// WM_SYSCOMMAND SC_CLOSE. The clock is SDL_GetTicks; Sleep is SDL_Delay.
//
// Usage: platform::sdl::Install(); ... platform::sdl::Uninstall();
#pragma once

#include <cstdint>

#include "platform/win32.h"

struct SDL_Window;

namespace platform::sdl {

// Starts SDL's video subsystem and installs the sdl window system; false (SDL_GetError() says
// why) when there is no video device, or only SDL's offscreen or dummy driver while
// SDL_VIDEODRIVER does not name it. Then nothing is installed.
bool Install();
// Removes it, destroying any window left, and stops SDL's video subsystem.
void Uninstall();

// Window flags added to every SDL window made from now on, e.g. SDL_WINDOW_OPENGL for a display
// device that makes an OpenGL context on the window. None by default.
void SetNativeWindowFlags(std::uint32_t flags);

// The SDL window behind a window handle, or null.
SDL_Window* NativeWindow(HWND wnd);

}  // namespace platform::sdl
