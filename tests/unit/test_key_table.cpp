// The keyboard table, row by row, against SDL's own knowledge of its keys: each row's usage is a
// key SDL names, the sdl window system turns it into the row's virtual key and scan code, the
// window core reports that scan code for the virtual key, and a key that SDL's US map gives a
// character types that character.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "key_table.h"
#include "keys.h"
#include "platform/sdl.h"
#include "window_core.h"

namespace {

using platform::KeyRow;

// SDL's key map needs its video subsystem; the offscreen driver gives it without a display.
class KeyTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_TRUE(platform::sdl::Install());
  }
  void TearDown() override { platform::sdl::Uninstall(); }
};

// What the key types with no modifier held and Num Lock on.
int Typed(const KeyRow& row) {
  BYTE state[256]{};
  state[VK_NUMLOCK] = 0x01;
  WORD typed = 0;
  const int count = Win().ToAscii(static_cast<UINT>(row.virtualKey),
                                  static_cast<UINT>(row.scanCode), state, &typed, 0);
  return count == 1 ? typed : 0;
}

TEST_F(KeyTableTest, EveryRowAgreesWithSdlAndTheWindowCore) {
  std::map<int, int> keyOfScanCode;
  for (const KeyRow& row : platform::KeyTable()) {
    SCOPED_TRACE("USB usage " + std::to_string(row.usbUsage));
    EXPECT_EQ(platform::KeyOfUsage(row.usbUsage), &row) << "a second row for one usage";
    EXPECT_NE(row.virtualKey, 0);
    EXPECT_NE(row.scanCode, 0);

    const auto scancode = static_cast<SDL_Scancode>(row.usbUsage);
    // SDL names every key but the ISO one beside left Shift, which it leaves to the layout.
    if (scancode != SDL_SCANCODE_NONUSBACKSLASH) {
      EXPECT_STRNE(SDL_GetScancodeName(scancode), "") << "SDL has no such key";
    }
    const SDL_Keycode sdlKey = SDL_GetKeyFromScancode(scancode);
    const platform::sdl::WindowsKey windows = platform::sdl::WindowsKeyOf(scancode, sdlKey);
    EXPECT_EQ(windows.virtualKey, row.virtualKey);
    EXPECT_EQ(windows.scanCode, row.scanCode);

    // One scan code, one virtual key (the ISO key beside Enter shares the US backslash's).
    const auto known = keyOfScanCode.emplace(row.scanCode, row.virtualKey).first;
    EXPECT_EQ(known->second, row.virtualKey) << "scan code " << row.scanCode;

    // A virtual key stands for its first row: its scan code and its characters.
    const KeyRow* first = platform::KeyOfVirtualKey(row.virtualKey);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(platform::ScanCodeOfKey(row.virtualKey), first->scanCode);
    EXPECT_EQ(Typed(row), first->plain);
    if (first == &row && sdlKey > 0 && sdlKey < SDLK_DELETE) {
      EXPECT_EQ(row.plain, sdlKey);
    }
  }
}

// The generic modifier keys have no row of their own: they report the left key's scan code.
TEST_F(KeyTableTest, GenericModifiersAreTheLeftKeys) {
  EXPECT_EQ(platform::ScanCodeOfKey(VK_SHIFT), platform::ScanCodeOfKey(VK_LSHIFT));
  EXPECT_EQ(platform::ScanCodeOfKey(VK_CONTROL), platform::ScanCodeOfKey(VK_LCONTROL));
  EXPECT_EQ(platform::ScanCodeOfKey(VK_MENU), platform::ScanCodeOfKey(VK_LMENU));
  EXPECT_EQ(platform::ScanCodeOfKey(0xFF), 0);
  EXPECT_EQ(platform::KeyOfUsage(SDL_SCANCODE_F13), nullptr);
}

}  // namespace
