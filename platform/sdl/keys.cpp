// keys.cpp - SDL's keys as Windows keys, through the window core's key table.
#include "keys.h"

#include "key_table.h"

namespace platform::sdl {

// The table knows keys by their USB usage, which is what an SDL_Scancode holds.
static_assert(SDL_SCANCODE_A == 4 && SDL_SCANCODE_KP_ENTER == 88 && SDL_SCANCODE_RGUI == 231);

WindowsKey WindowsKeyOf(SDL_Scancode scancode, SDL_Keycode keycode) {
  const KeyRow* row = KeyOfUsage(scancode);
  if (!row) return {};
  WindowsKey key{row->virtualKey, row->scanCode};
  // On other layouts the letters move: the virtual key follows the character the key types.
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z && keycode >= SDLK_a &&
      keycode <= SDLK_z)
    key.virtualKey = 'A' + (keycode - SDLK_a);
  return key;
}

}  // namespace platform::sdl
