// keys.h - SDL keys as Windows virtual keys and scan codes.
#pragma once

#include <SDL.h>

namespace platform::sdl {

struct WindowsKey {
  int virtualKey;  // 0 when the key has no virtual-key code
  int scanCode;    // set 1; bit 8 marks an extended key
};

// The virtual key of a physical key: letters follow the layout (the key's character), every
// other key its position; the scan code always follows the position.
WindowsKey WindowsKeyOf(SDL_Scancode scancode, SDL_Keycode keycode);

}  // namespace platform::sdl
