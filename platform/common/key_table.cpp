// key_table.cpp - the US keyboard's keys, one row each.
#include "key_table.h"

#include <algorithm>
#include <array>

#include "platform/win32.h"

namespace platform {

namespace {

// usage, virtual key, scan code, character, with Shift, with Ctrl, Num Lock only.
constexpr std::array kKeys = std::to_array<KeyRow>({
    // Letters; with Ctrl, the control characters 1 to 26.
    {4, 'A', 0x1E, 'a', 'A', 0x01, false},
    {5, 'B', 0x30, 'b', 'B', 0x02, false},
    {6, 'C', 0x2E, 'c', 'C', 0x03, false},
    {7, 'D', 0x20, 'd', 'D', 0x04, false},
    {8, 'E', 0x12, 'e', 'E', 0x05, false},
    {9, 'F', 0x21, 'f', 'F', 0x06, false},
    {10, 'G', 0x22, 'g', 'G', 0x07, false},
    {11, 'H', 0x23, 'h', 'H', 0x08, false},
    {12, 'I', 0x17, 'i', 'I', 0x09, false},
    {13, 'J', 0x24, 'j', 'J', 0x0A, false},
    {14, 'K', 0x25, 'k', 'K', 0x0B, false},
    {15, 'L', 0x26, 'l', 'L', 0x0C, false},
    {16, 'M', 0x32, 'm', 'M', 0x0D, false},
    {17, 'N', 0x31, 'n', 'N', 0x0E, false},
    {18, 'O', 0x18, 'o', 'O', 0x0F, false},
    {19, 'P', 0x19, 'p', 'P', 0x10, false},
    {20, 'Q', 0x10, 'q', 'Q', 0x11, false},
    {21, 'R', 0x13, 'r', 'R', 0x12, false},
    {22, 'S', 0x1F, 's', 'S', 0x13, false},
    {23, 'T', 0x14, 't', 'T', 0x14, false},
    {24, 'U', 0x16, 'u', 'U', 0x15, false},
    {25, 'V', 0x2F, 'v', 'V', 0x16, false},
    {26, 'W', 0x11, 'w', 'W', 0x17, false},
    {27, 'X', 0x2D, 'x', 'X', 0x18, false},
    {28, 'Y', 0x15, 'y', 'Y', 0x19, false},
    {29, 'Z', 0x2C, 'z', 'Z', 0x1A, false},
    // The digit row.
    {30, '1', 0x02, '1', '!', 0, false},
    {31, '2', 0x03, '2', '@', 0, false},
    {32, '3', 0x04, '3', '#', 0, false},
    {33, '4', 0x05, '4', '$', 0, false},
    {34, '5', 0x06, '5', '%', 0, false},
    {35, '6', 0x07, '6', '^', 0, false},
    {36, '7', 0x08, '7', '&', 0, false},
    {37, '8', 0x09, '8', '*', 0, false},
    {38, '9', 0x0A, '9', '(', 0, false},
    {39, '0', 0x0B, '0', ')', 0, false},
    // Editing keys, punctuation and Caps Lock.
    {40, VK_RETURN, 0x1C, '\r', '\r', '\n', false},
    {41, VK_ESCAPE, 0x01, 0x1B, 0x1B, 0x1B, false},
    {42, VK_BACK, 0x0E, '\b', '\b', 0x7F, false},
    {43, VK_TAB, 0x0F, '\t', '\t', 0, false},
    {44, VK_SPACE, 0x39, ' ', ' ', ' ', false},
    {45, VK_OEM_MINUS, 0x0C, '-', '_', 0, false},
    {46, VK_OEM_PLUS, 0x0D, '=', '+', 0, false},
    {47, VK_OEM_4, 0x1A, '[', '{', 0x1B, false},
    {48, VK_OEM_6, 0x1B, ']', '}', 0x1D, false},
    {49, VK_OEM_5, 0x2B, '\\', '|', 0x1C, false},
    {51, VK_OEM_1, 0x27, ';', ':', 0, false},
    {52, VK_OEM_7, 0x28, '\'', '"', 0, false},
    {53, VK_OEM_3, 0x29, '`', '~', 0, false},
    {54, VK_OEM_COMMA, 0x33, ',', '<', 0, false},
    {55, VK_OEM_PERIOD, 0x34, '.', '>', 0, false},
    {56, VK_OEM_2, 0x35, '/', '?', 0, false},
    {57, VK_CAPITAL, 0x3A, 0, 0, 0, false},
    // Function keys.
    {58, VK_F1, 0x3B, 0, 0, 0, false},
    {59, VK_F1 + 1, 0x3C, 0, 0, 0, false},
    {60, VK_F1 + 2, 0x3D, 0, 0, 0, false},
    {61, VK_F1 + 3, 0x3E, 0, 0, 0, false},
    {62, VK_F1 + 4, 0x3F, 0, 0, 0, false},
    {63, VK_F1 + 5, 0x40, 0, 0, 0, false},
    {64, VK_F1 + 6, 0x41, 0, 0, 0, false},
    {65, VK_F1 + 7, 0x42, 0, 0, 0, false},
    {66, VK_F1 + 8, 0x43, 0, 0, 0, false},
    {67, VK_F1 + 9, 0x44, 0, 0, 0, false},
    {68, VK_F1 + 10, 0x57, 0, 0, 0, false},
    {69, VK_F12, 0x58, 0, 0, 0, false},
    // Print Screen, Scroll Lock, Pause and the navigation block.
    {70, VK_SNAPSHOT, 0x37 | kExtendedKey, 0, 0, 0, false},
    {71, VK_SCROLL, 0x46, 0, 0, 0, false},
    {72, VK_PAUSE, 0x45, 0, 0, 0, false},
    {73, VK_INSERT, 0x52 | kExtendedKey, 0, 0, 0, false},
    {74, VK_HOME, 0x47 | kExtendedKey, 0, 0, 0, false},
    {75, VK_PRIOR, 0x49 | kExtendedKey, 0, 0, 0, false},
    {76, VK_DELETE, 0x53 | kExtendedKey, 0, 0, 0, false},
    {77, VK_END, 0x4F | kExtendedKey, 0, 0, 0, false},
    {78, VK_NEXT, 0x51 | kExtendedKey, 0, 0, 0, false},
    {79, VK_RIGHT, 0x4D | kExtendedKey, 0, 0, 0, false},
    {80, VK_LEFT, 0x4B | kExtendedKey, 0, 0, 0, false},
    {81, VK_DOWN, 0x50 | kExtendedKey, 0, 0, 0, false},
    {82, VK_UP, 0x48 | kExtendedKey, 0, 0, 0, false},
    // The keypad: its digits and point type only while Num Lock is on.
    {83, VK_NUMLOCK, 0x45 | kExtendedKey, 0, 0, 0, false},
    {84, VK_DIVIDE, 0x35 | kExtendedKey, '/', '/', 0, false},
    {85, VK_MULTIPLY, 0x37, '*', '*', 0, false},
    {86, VK_SUBTRACT, 0x4A, '-', '-', 0, false},
    {87, VK_ADD, 0x4E, '+', '+', 0, false},
    {88, VK_RETURN, 0x1C | kExtendedKey, '\r', '\r', '\n', false},
    {89, VK_NUMPAD0 + 1, 0x4F, '1', '1', 0, true},
    {90, VK_NUMPAD0 + 2, 0x50, '2', '2', 0, true},
    {91, VK_NUMPAD0 + 3, 0x51, '3', '3', 0, true},
    {92, VK_NUMPAD0 + 4, 0x4B, '4', '4', 0, true},
    {93, VK_NUMPAD0 + 5, 0x4C, '5', '5', 0, true},
    {94, VK_NUMPAD0 + 6, 0x4D, '6', '6', 0, true},
    {95, VK_NUMPAD0 + 7, 0x47, '7', '7', 0, true},
    {96, VK_NUMPAD0 + 8, 0x48, '8', '8', 0, true},
    {97, VK_NUMPAD0 + 9, 0x49, '9', '9', 0, true},
    {98, VK_NUMPAD0, 0x52, '0', '0', 0, true},
    {99, VK_DECIMAL, 0x53, '.', '.', 0, true},
    // Keys of other layouts' keyboards: the ISO key beside Enter, the one beside left Shift, the
    // menu key.
    {50, VK_OEM_5, 0x2B, '\\', '|', 0x1C, false},
    {100, VK_OEM_102, 0x56, 0, 0, 0, false},
    {101, VK_APPS, 0x5D | kExtendedKey, 0, 0, 0, false},
    // Modifiers.
    {224, VK_LCONTROL, 0x1D, 0, 0, 0, false},
    {225, VK_LSHIFT, 0x2A, 0, 0, 0, false},
    {226, VK_LMENU, 0x38, 0, 0, 0, false},
    {227, VK_LWIN, 0x5B | kExtendedKey, 0, 0, 0, false},
    {228, VK_RCONTROL, 0x1D | kExtendedKey, 0, 0, 0, false},
    {229, VK_RSHIFT, 0x36, 0, 0, 0, false},
    {230, VK_RMENU, 0x38 | kExtendedKey, 0, 0, 0, false},
    {231, VK_RWIN, 0x5C | kExtendedKey, 0, 0, 0, false},
});

}  // namespace

// Gives a view of the one constant table, so the rows and pointers to them stay valid for the
// whole run and nobody frees them. Row order is part of the contract: KeyOfVirtualKey takes the
// first match, so Enter (usage 40) must stay before the keypad's Enter (88), and usage 49 before
// usage 50.
std::span<const KeyRow> KeyTable() {
  return kKeys;
}

// Searches the rows one by one. Each usage occurs in one row only, so order does not matter here.
// The table is not sorted by usage, since 50 comes after 99, so a binary search would miss rows.
const KeyRow* KeyOfUsage(int usbUsage) {
  // The projection compares only the usbUsage field: 40 stops at the main Enter row, 88 at the
  // keypad's, though both carry VK_RETURN.
  const auto row = std::ranges::find(kKeys, usbUsage, &KeyRow::usbUsage);
  // The end iterator points at no row, so it is tested before it is dereferenced. Usage 0, for
  // example, matches nothing and gives null.
  return row == kKeys.end() ? nullptr : &*row;
}

// Turns a generic modifier into its left key, then takes the first row with that virtual key. Two
// virtual keys have two rows: VK_RETURN gives usage 40 with scan code 0x1C, not the keypad's
// 0x11C, and VK_OEM_5 gives usage 49, not 50. To reach the second row, go through KeyOfUsage.
const KeyRow* KeyOfVirtualKey(int virtualKey) {
  // The table holds only the left and right modifier codes, so without this step a search for a
  // generic one would end in null.
  switch (virtualKey) {
    // VK_SHIFT becomes VK_LSHIFT and so finds usage 225 with scan code 0x2A. Right Shift, usage
    // 229, is found only by its own code.
    case VK_SHIFT:
      virtualKey = VK_LSHIFT;
      break;
    case VK_CONTROL:
      virtualKey = VK_LCONTROL;
      break;
    // VK_MENU is Alt. It finds the left key with scan code 0x38, while VK_RMENU passes through
    // unchanged and finds 0x138, the extended one.
    case VK_MENU:
      virtualKey = VK_LMENU;
      break;
    default:
      break;
  }
  // The search runs from the front and stops at the first match, which is what puts main keys
  // ahead of the later rows that share their code.
  const auto row = std::ranges::find(kKeys, virtualKey, &KeyRow::virtualKey);
  // Null means that no row has this code, so callers must test the result before reading a field.
  return row == kKeys.end() ? nullptr : &*row;
}

}  // namespace platform
