// key_table.h - the keys of a US keyboard as data: for each physical key its USB usage (SDL's
// scancode has the same value), the Windows virtual key of its position, its scan code and the
// characters it types on the US layout. The window core reads it for scan codes and characters,
// the sdl window system for SDL's keys.
#pragma once

#include <span>

namespace platform {

// Bit 8 of a scan code: an extended key (the second of two keys with one set-1 code).
constexpr int kExtendedKey = 0x100;

struct KeyRow {
  int usbUsage;    // USB HID usage on the keyboard page, equal to SDL_Scancode
  int virtualKey;  // the position's virtual key
  int scanCode;    // Windows set 1; kExtendedKey marks an extended key
  char plain;      // the character on the US layout, 0 for none
  char shifted;    // with Shift (with Caps Lock too, for letters)
  char control;    // with Ctrl, 0 for none
  bool numLock;    // types its characters only while Num Lock is on
};

// Every key, main keys before the keypad and ISO keys that share their virtual key.
std::span<const KeyRow> KeyTable();

// The row of a USB usage (an SDL scancode), or null for a key the table lacks.
const KeyRow* KeyOfUsage(int usbUsage);

// The first row of a virtual key, or null. The generic Shift, Ctrl and Alt keys find the left one.
const KeyRow* KeyOfVirtualKey(int virtualKey);

}  // namespace platform
