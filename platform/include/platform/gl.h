// gl.h - the display system of a real desktop.
//
// The game installs it next to the sdl window system:
//   platform::InstallDisplaySystem(&platform::gl::DesktopDisplay(platform::sdl::NativeWindow));
//
// The first CreateDirect3D chooses the device once for the life of the program: an OpenGL 3.3
// core device (platform/gl) when this desktop gives such a context, else the software device
// (platform/soft) presenting its frames through the SDL window surface. The environment variable
// BEX_FORCE_SOFTWARE=1 forces the software device. Both report the desktop's real display modes
// and switch the window to full screen in the exact mode the presentation parameters ask for.
// A full-screen device whose window is minimised or loses the focus is lost: TestCooperativeLevel
// reports D3DERR_DEVICELOST until the window is active again, then D3DERR_DEVICENOTRESET until a
// successful Reset.
//
// The OpenGL device models one texture stage and the fixed-function states the engine uses
// (colour MODULATE, ADD, SELECTARG1/2, alpha the same, the alpha test, blending, depth, culling,
// point or linear filtering, wrap or clamp addressing); lighting is stored but not computed.
// Every display object it creates is counted in LiveObjects().
#pragma once

#include "platform/drivers.h"

struct SDL_Window;

namespace platform::gl {

// Finds the SDL window behind an engine window handle; null for an unknown handle.
using NativeWindowFn = SDL_Window* (*)(HWND);

// The desktop display system (one per program); `nativeWindow` resolves the device windows.
DisplaySystem& DesktopDisplay(NativeWindowFn nativeWindow);

// One line naming the device that was chosen and why, for the program's log; empty until the
// first CreateDirect3D.
const char* ChosenDevice();

}  // namespace platform::gl
