// keys.cpp - the key table from SDL's USB-style scan codes to Windows keys.
#include "keys.h"

#include "platform/win32.h"
#include "window_core.h"

namespace platform::sdl {

namespace {

constexpr int VK_SNAPSHOT = 0x2C;
constexpr int VK_APPS = 0x5D;
constexpr int VK_OEM_102 = 0xE2;
// Or-ed onto a set 1 code as bit 8, above the code's own byte: keypad Enter becomes 0x1C | 0x100 =
// 0x11C.
constexpr int kExtended = 0x100;

// The position's virtual key; 0 for keys Windows has no code for here.
int PositionalKey(SDL_Scancode s) {
  // The range tests rely on SDL numbering these runs without gaps and in the same order as the
  // Windows codes: SDL_SCANCODE_C is 2 past A, giving 'C'.
  if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) return 'A' + (s - SDL_SCANCODE_A);
  // SDL places 0 after 9, not before 1, so 0 can't join this range and has its own case below.
  if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9) return '1' + (s - SDL_SCANCODE_1);
  if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12) return VK_F1 + (s - SDL_SCANCODE_F1);
  // Keypad digits also run 1 to 9 with 0 last. Keypad 5 gives 0x60 + 1 + 4 = 0x65. Num Lock isn't
  // consulted, so these stay digit keys whatever its state.
  if (s >= SDL_SCANCODE_KP_1 && s <= SDL_SCANCODE_KP_9)
    return VK_NUMPAD0 + 1 + (s - SDL_SCANCODE_KP_1);
  switch (s) {
    case SDL_SCANCODE_0:
      return '0';
    case SDL_SCANCODE_RETURN:
      return VK_RETURN;
    case SDL_SCANCODE_ESCAPE:
      return VK_ESCAPE;
    case SDL_SCANCODE_BACKSPACE:
      return VK_BACK;
    case SDL_SCANCODE_TAB:
      return VK_TAB;
    case SDL_SCANCODE_SPACE:
      return VK_SPACE;
    case SDL_SCANCODE_MINUS:
      return VK_OEM_MINUS;
    case SDL_SCANCODE_EQUALS:
      return VK_OEM_PLUS;
    case SDL_SCANCODE_LEFTBRACKET:
      return VK_OEM_4;
    case SDL_SCANCODE_RIGHTBRACKET:
      return VK_OEM_6;
    // Two SDL positions share one virtual key here; as neither has a case in PositionalScanCode,
    // they also get the same scan code.
    case SDL_SCANCODE_BACKSLASH:
    case SDL_SCANCODE_NONUSHASH:
      return VK_OEM_5;
    case SDL_SCANCODE_SEMICOLON:
      return VK_OEM_1;
    case SDL_SCANCODE_APOSTROPHE:
      return VK_OEM_7;
    case SDL_SCANCODE_GRAVE:
      return VK_OEM_3;
    case SDL_SCANCODE_COMMA:
      return VK_OEM_COMMA;
    case SDL_SCANCODE_PERIOD:
      return VK_OEM_PERIOD;
    case SDL_SCANCODE_SLASH:
      return VK_OEM_2;
    case SDL_SCANCODE_NONUSBACKSLASH:
      return VK_OEM_102;
    case SDL_SCANCODE_CAPSLOCK:
      return VK_CAPITAL;
    case SDL_SCANCODE_PRINTSCREEN:
      return VK_SNAPSHOT;
    case SDL_SCANCODE_SCROLLLOCK:
      return VK_SCROLL;
    case SDL_SCANCODE_PAUSE:
      return VK_PAUSE;
    case SDL_SCANCODE_INSERT:
      return VK_INSERT;
    case SDL_SCANCODE_HOME:
      return VK_HOME;
    case SDL_SCANCODE_PAGEUP:
      return VK_PRIOR;
    case SDL_SCANCODE_DELETE:
      return VK_DELETE;
    case SDL_SCANCODE_END:
      return VK_END;
    case SDL_SCANCODE_PAGEDOWN:
      return VK_NEXT;
    case SDL_SCANCODE_RIGHT:
      return VK_RIGHT;
    case SDL_SCANCODE_LEFT:
      return VK_LEFT;
    case SDL_SCANCODE_DOWN:
      return VK_DOWN;
    case SDL_SCANCODE_UP:
      return VK_UP;
    case SDL_SCANCODE_NUMLOCKCLEAR:
      return VK_NUMLOCK;
    case SDL_SCANCODE_KP_DIVIDE:
      return VK_DIVIDE;
    case SDL_SCANCODE_KP_MULTIPLY:
      return VK_MULTIPLY;
    case SDL_SCANCODE_KP_MINUS:
      return VK_SUBTRACT;
    case SDL_SCANCODE_KP_PLUS:
      return VK_ADD;
    // Same virtual key as the main Enter; only the scan code can tell the two apart.
    case SDL_SCANCODE_KP_ENTER:
      return VK_RETURN;
    case SDL_SCANCODE_KP_0:
      return VK_NUMPAD0;
    case SDL_SCANCODE_KP_PERIOD:
      return VK_DECIMAL;
    case SDL_SCANCODE_APPLICATION:
      return VK_APPS;
    // Modifiers come out as their left or right codes, not as the sideless VK_CONTROL, VK_SHIFT or
    // VK_MENU.
    case SDL_SCANCODE_LCTRL:
      return VK_LCONTROL;
    case SDL_SCANCODE_LSHIFT:
      return VK_LSHIFT;
    case SDL_SCANCODE_LALT:
      return VK_LMENU;
    case SDL_SCANCODE_LGUI:
      return VK_LWIN;
    case SDL_SCANCODE_RCTRL:
      return VK_RCONTROL;
    case SDL_SCANCODE_RSHIFT:
      return VK_RSHIFT;
    case SDL_SCANCODE_RALT:
      return VK_RMENU;
    case SDL_SCANCODE_RGUI:
      return VK_RWIN;
    // Translate drops the event on 0, so a key without a case here, such as F13, sends no key
    // message.
    default:
      return 0;
  }
}

// Scan codes the US table of the window core does not know.
int PositionalScanCode(SDL_Scancode s, int positionalKey) {
  // The cases go by physical position and are tested first; the lookup by virtual key serves the
  // rest.
  switch (s) {
    case SDL_SCANCODE_KP_ENTER:
      return 0x1C | kExtended;
    case SDL_SCANCODE_PRINTSCREEN:
      return 0x37 | kExtended;
    case SDL_SCANCODE_NONUSBACKSLASH:
      return 0x56;
    case SDL_SCANCODE_APPLICATION:
      return 0x5D | kExtended;
    default:
      // An unmapped position arrives here with 0 as its key.
      return ScanCodeOfKey(positionalKey);
  }
}

}  // namespace

WindowsKey WindowsKeyOf(SDL_Scancode scancode, SDL_Keycode keycode) {
  const int positional = PositionalKey(scancode);
  // The scan code is taken from the positional key before the letter is replaced, so it stays with
  // the position. On a French layout the key at SDL's Q position types a: virtualKey becomes 'A'
  // while scanCode remains that of Q. A letter position that types no letter a to z keeps its US
  // letter.
  WindowsKey key{positional, PositionalScanCode(scancode, positional)};
  // On other layouts the letters move: the virtual key follows the character the key types.
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z && keycode >= SDLK_a &&
      keycode <= SDLK_z)
    key.virtualKey = 'A' + (keycode - SDLK_a);
  return key;
}

}  // namespace platform::sdl
