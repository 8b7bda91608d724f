// Input events: from window messages to event records, the running values, the cursor.
#include "headless_engine.h"

namespace {

// Brings each test to the same starting point: a started engine with an empty event queue. A test
// can then assert exact event counts, because what TakeEvents returns was caused by the test
// itself. The parameterised fixtures further down inherit this set-up and add just their case
// type.
class InputTest : public HeadlessEngine {
 protected:
  void SetUp() override {
    HeadlessEngine::SetUp();
    ASSERT_TRUE(Engine->Sys_Startup());
    // Pumping must come before the discard. Messages still waiting after startup would otherwise
    // turn into events at the test's own first Pump and upset its counts and indexes.
    Pump();
    Engine->Inp_DiscardEvents();
  }
  // Screen point of a client point of the engine's window.
  static POINT Screen(int x, int y) {
    // ClientToScreen converts p in place, so the result follows the window's real position and a
    // test can compare it directly with the system cursor.
    POINT p{x, y};
    Win().ClientToScreen(Engine->hWnd, &p);
    return p;
  }
};

// Builds the lParam of a key message: a repeat count of 1 in the low word, the scan code from bit
// 16, and bit 30 for a key that was already down. KeyParam(0x1E, true) gives 0x00000001 |
// 0x001E0000 | 0x40000000 = 0x401E0001. The bits are assembled unsigned and then pass through a
// signed 32-bit value, so that widening to LPARAM extends the sign as it does for a real message.
constexpr LPARAM KeyParam(int scan, bool repeat) {
  return static_cast<LPARAM>(static_cast<std::int32_t>(
      1u | (static_cast<std::uint32_t>(scan) << 16) | (repeat ? 1u << 30 : 0u)));
}

// One message and the single record it must produce. The values in expected stand in the order
// kind, key, flags, charCode, wheelDelta, x, y. The name becomes part of the test's name, so it
// has to be unique within the table and made of letters, digits or underscores.
struct MessageCase {
  const char* name;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  TbexInputRec expected;
};

class MessageTableTest : public InputTest, public ::testing::WithParamInterface<MessageCase> {};

// Every row of the message table, sent with the mouse last reported at (30, 40).
TEST_P(MessageTableTest, GivesItsEvent) {
  const MessageCase& c = GetParam();
  // Leaves (30, 40) as the last known position and then throws the move's own event away. Rows
  // that expect 30, 40 thereby prove that the engine filled in the remembered position, since
  // their messages carry no position or a different one.
  platform::headless::Send(WM_MOUSEMOVE, 0, MAKELPARAM(30, 40));
  Engine->Inp_DiscardEvents();

  // Send delivers the message at once, so its event can be taken without a Pump in between. The
  // result 0 is what a window procedure returns for a message it has handled.
  EXPECT_EQ(platform::headless::Send(c.message, c.wParam, c.lParam), 0);
  const std::vector<TbexInputRec> events = TakeEvents();
  // An assertion that ends the test, because events[0] is read right after it and would be out of
  // bounds on an empty list.
  ASSERT_EQ(events.size(), 1u);
  const TbexInputRec& e = events[0];
  EXPECT_EQ(e.kind, c.expected.kind);
  EXPECT_EQ(e.key, c.expected.key);
  EXPECT_EQ(e.flags, c.expected.flags);
  EXPECT_EQ(e.charCode, c.expected.charCode);
  EXPECT_EQ(e.wheelDelta, c.expected.wheelDelta);
  EXPECT_EQ(e.x, c.expected.x);
  EXPECT_EQ(e.y, c.expected.y);
}

// Wheel messages carry screen coordinates, while button and move messages carry client ones. The
// client area starts at (560, 249) on the screen, so sending (660, 299) must give an event at
// (100, 50). An engine that skipped the conversion would fail the wheel rows.
const POINT kWheelAt{560 + 100, 249 + 50};  // client (100, 50) of the centred 800 x 600 window

// Bit 30 gives EVF_REPEAT for a key going down but not for one coming up: both key-up rows set it
// and expect flags 0. LPARAM{INT32_MIN} adds bit 31, which marks a release. Moves are clamped to
// 0..799 by 0..599, so (-5, 700) becomes (0, 599). The wheel delta is divided by 120 and cut
// towards zero: 60 gives 0 and -300 gives -2, where rounding down would give -3. A turn of less
// than a notch still produces an event, with wheelDelta 0.
INSTANTIATE_TEST_SUITE_P(
    Messages, MessageTableTest,
    ::testing::Values(MessageCase{"KeyDown",
                                  WM_KEYDOWN,
                                  'A',
                                  KeyParam(0x1E, false),
                                  {EV_KEY_DOWN, 'A', 0, 'a', 0, 30, 40}},
                      MessageCase{"KeyDownRepeat",
                                  WM_KEYDOWN,
                                  'A',
                                  KeyParam(0x1E, true),
                                  {EV_KEY_DOWN, 'A', EVF_REPEAT, 'a', 0, 30, 40}},
                      MessageCase{"SysKeyDown",
                                  WM_SYSKEYDOWN,
                                  VK_RETURN,
                                  KeyParam(0x1C, false),
                                  {EV_KEY_DOWN, VK_RETURN, 0, '\r', 0, 30, 40}},
                      MessageCase{"KeyUp",
                                  WM_KEYUP,
                                  'A',
                                  KeyParam(0x1E, true) | LPARAM{INT32_MIN},
                                  {EV_KEY_UP, 'A', 0, 'a', 0, 30, 40}},
                      MessageCase{"SysKeyUp",
                                  WM_SYSKEYUP,
                                  VK_F4,
                                  KeyParam(0x3E, true),
                                  {EV_KEY_UP, VK_F4, 0, 0, 0, 30, 40}},
                      MessageCase{"LeftDown",
                                  WM_LBUTTONDOWN,
                                  0,
                                  MAKELPARAM(10, 20),
                                  {EV_BUTTON_DOWN, VK_LBUTTON, 0, 0, 0, 10, 20}},
                      MessageCase{"RightDown",
                                  WM_RBUTTONDOWN,
                                  0,
                                  MAKELPARAM(10, 20),
                                  {EV_BUTTON_DOWN, VK_RBUTTON, 0, 0, 0, 10, 20}},
                      MessageCase{"MiddleDown",
                                  WM_MBUTTONDOWN,
                                  0,
                                  MAKELPARAM(10, 20),
                                  {EV_BUTTON_DOWN, VK_MBUTTON, 0, 0, 0, 10, 20}},
                      MessageCase{"LeftDouble",
                                  WM_LBUTTONDBLCLK,
                                  0,
                                  MAKELPARAM(10, 20),
                                  {EV_BUTTON_DOWN, VK_LBUTTON, EVF_REPEAT, 0, 0, 10, 20}},
                      MessageCase{"RightDouble",
                                  WM_RBUTTONDBLCLK,
                                  0,
                                  MAKELPARAM(10, 20),
                                  {EV_BUTTON_DOWN, VK_RBUTTON, EVF_REPEAT, 0, 0, 10, 20}},
                      MessageCase{"MiddleDouble",
                                  WM_MBUTTONDBLCLK,
                                  0,
                                  MAKELPARAM(10, 20),
                                  {EV_BUTTON_DOWN, VK_MBUTTON, EVF_REPEAT, 0, 0, 10, 20}},
                      // A release reports the last mouse position, not its own.
                      MessageCase{"LeftUp",
                                  WM_LBUTTONUP,
                                  0,
                                  MAKELPARAM(10, 20),
                                  {EV_BUTTON_UP, VK_LBUTTON, 0, 0, 0, 30, 40}},
                      MessageCase{"RightUp",
                                  WM_RBUTTONUP,
                                  0,
                                  MAKELPARAM(10, 20),
                                  {EV_BUTTON_UP, VK_RBUTTON, 0, 0, 0, 30, 40}},
                      MessageCase{"MiddleUp",
                                  WM_MBUTTONUP,
                                  0,
                                  MAKELPARAM(10, 20),
                                  {EV_BUTTON_UP, VK_MBUTTON, 0, 0, 0, 30, 40}},
                      MessageCase{"Move",
                                  WM_MOUSEMOVE,
                                  0,
                                  MAKELPARAM(123, 456),
                                  {EV_MOUSE_MOVE, 0, 0, 0, 0, 123, 456}},
                      MessageCase{"MoveClamped",
                                  WM_MOUSEMOVE,
                                  0,
                                  MAKELPARAM(-5, 700),
                                  {EV_MOUSE_MOVE, 0, 0, 0, 0, 0, 599}},
                      MessageCase{"MoveClampedHigh",
                                  WM_MOUSEMOVE,
                                  0,
                                  MAKELPARAM(800, -1),
                                  {EV_MOUSE_MOVE, 0, 0, 0, 0, 799, 0}},
                      MessageCase{"WheelAway",
                                  WM_MOUSEWHEEL,
                                  MAKEWPARAM(0, 120),
                                  MAKELPARAM(kWheelAt.x, kWheelAt.y),
                                  {EV_WHEEL, 0, 0, 0, 1, 100, 50}},
                      MessageCase{"WheelToward",
                                  WM_MOUSEWHEEL,
                                  MAKEWPARAM(0, -120),
                                  MAKELPARAM(kWheelAt.x, kWheelAt.y),
                                  {EV_WHEEL, 0, 0, 0, -1, 100, 50}},
                      MessageCase{"WheelFine",
                                  WM_MOUSEWHEEL,
                                  MAKEWPARAM(0, 60),
                                  MAKELPARAM(kWheelAt.x, kWheelAt.y),
                                  {EV_WHEEL, 0, 0, 0, 0, 100, 50}},
                      MessageCase{"WheelTwoNotchesBack",
                                  WM_MOUSEWHEEL,
                                  MAKEWPARAM(0, -300),
                                  MAKELPARAM(kWheelAt.x, kWheelAt.y),
                                  {EV_WHEEL, 0, 0, 0, -2, 100, 50}}),
    [](const auto& info) { return std::string(info.param.name); });

// The record starts with a different value in each field, none of them zero, so clearing it or
// copying a stale event into it would show in the fields checked.
TEST_F(InputTest, NextEventOnAnEmptyQueueLeavesTheRecordAlone) {
  TbexInputRec record{7, 8, 9, 10, 11, 12.5f, 13.5f};
  EXPECT_FALSE(Engine->Inp_NextEvent(record));
  EXPECT_EQ(record.kind, 7);
  EXPECT_EQ(record.key, 8);
  EXPECT_EQ(record.y, 13.5f);
}

// Fifty moves must give fifty records; successive moves are not merged into the latest one. Since
// y is sent as twice x, the final 49 and 98 also show that the running position follows the last
// move with its axes in the right order.
TEST_F(InputTest, EventsComeOutInTheOrderTheyArrived) {
  for (int x = 0; x < 50; ++x) platform::headless::Send(WM_MOUSEMOVE, 0, MAKELPARAM(x, 2 * x));
  const std::vector<TbexInputRec> events = TakeEvents();
  ASSERT_EQ(events.size(), 50u);
  for (int x = 0; x < 50; ++x) EXPECT_EQ(events[x].x, static_cast<float>(x));
  EXPECT_EQ(Engine->mouseX, 49);
  EXPECT_EQ(Engine->mouseY, 98);
}

// Three presses without a release in between act as auto-repeat. The first has flags 0, the next
// two have EVF_REPEAT, and the release makes the fourth event with the flag gone again.
TEST_F(InputTest, HeldKeyRepeatsUntilReleased) {
  for (int i = 0; i < 3; ++i) platform::headless::KeyDown('A');
  platform::headless::KeyUp('A');
  Pump();
  const std::vector<TbexInputRec> events = TakeEvents();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].flags, 0);
  EXPECT_EQ(events[1].flags, EVF_REPEAT);
  EXPECT_EQ(events[2].flags, EVF_REPEAT);
  EXPECT_EQ(events[3].kind, EV_KEY_UP);
  EXPECT_EQ(events[3].flags, 0);
}

// Alt's own key-down already carries EVF_ALT, so the flag reflects the key state with the current
// key included. Flags are compared whole, which also rules out a stray EVF_REPEAT on either event.
TEST_F(InputTest, AltEnterGivesTwoKeyDownsWithTheAltFlag) {
  platform::headless::KeyDown(VK_MENU);
  platform::headless::KeyDown(VK_RETURN);
  Pump();
  const std::vector<TbexInputRec> events = TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, EV_KEY_DOWN);
  EXPECT_EQ(events[0].key, VK_MENU);
  EXPECT_EQ(events[0].flags, EVF_ALT);
  EXPECT_EQ(events[1].kind, EV_KEY_DOWN);
  EXPECT_EQ(events[1].key, VK_RETURN);
  EXPECT_EQ(events[1].flags, EVF_ALT);
}

// The three events are the move, the key-down and the key-up. The key messages have no position of
// their own, so 250 and 125 on the last two come from the move before them. Index 1 is the
// key-down.
TEST_F(InputTest, KeyEventsCarryTheLastMousePosition) {
  platform::headless::MoveMouse(250, 125);
  platform::headless::KeyPress(VK_SPACE);
  Pump();
  const std::vector<TbexInputRec> events = TakeEvents();
  ASSERT_EQ(events.size(), 3u);
  for (const TbexInputRec& e : events) {
    EXPECT_EQ(e.x, 250);
    EXPECT_EQ(e.y, 125);
  }
  EXPECT_EQ(events[1].charCode, ' ');
}

// shift and ctrl are keys held down during the press, while capsOn and numLockOn are the switched
// states of lock keys that are not being held. A charCode of 0 means that the key yields no
// character.
struct CharCase {
  const char* name;
  int key;
  bool shift, capsOn, ctrl, numLockOn;
  int charCode;
};

class CharacterTest : public InputTest, public ::testing::WithParamInterface<CharCase> {};

TEST_P(CharacterTest, FollowsTheUsLayout) {
  const CharCase& c = GetParam();
  // Both lock states are set in every case, on or off, so that no case depends on what the
  // keyboard state was before. The second argument keeps the key itself up.
  platform::headless::SetKeyState(VK_CAPITAL, false, c.capsOn);
  platform::headless::SetKeyState(VK_NUMLOCK, false, c.numLockOn);
  // Modifiers go down before the key under test and nothing is released. The tested key's press is
  // therefore the last event, which is why events.back() is the one to check, and why lastKey and
  // lastChar hold its values rather than the modifier's.
  if (c.shift) platform::headless::KeyDown(VK_SHIFT);
  if (c.ctrl) platform::headless::KeyDown(VK_CONTROL);
  platform::headless::KeyDown(c.key);
  Pump();
  const std::vector<TbexInputRec> events = TakeEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().charCode, c.charCode);
  EXPECT_EQ(Engine->lastChar, c.charCode);
  EXPECT_EQ(Engine->lastKey, c.key);
}

// For letters, Shift and Caps Lock cancel out: both together give 'q'. Digits ignore Caps Lock, so
// '7' with both still gives '&'. Ctrl with C gives control code 3, the letter's place in the
// alphabet. The numpad 5 yields '5' with Num Lock on and no character with it off.
INSTANTIATE_TEST_SUITE_P(
    Layout, CharacterTest,
    ::testing::Values(CharCase{"Lower", 'Q', false, false, false, false, 'q'},
                      CharCase{"Shift", 'Q', true, false, false, false, 'Q'},
                      CharCase{"CapsLock", 'Q', false, true, false, false, 'Q'},
                      CharCase{"ShiftCapsLock", 'Q', true, true, false, false, 'q'},
                      CharCase{"Digit", '7', false, false, false, false, '7'},
                      CharCase{"ShiftDigit", '7', true, true, false, false, '&'},
                      CharCase{"Slash", VK_OEM_2, true, false, false, false, '?'},
                      CharCase{"Control", 'C', false, false, true, false, 3},
                      CharCase{"Escape", VK_ESCAPE, false, false, false, false, 27},
                      CharCase{"Arrow", VK_LEFT, false, false, false, false, 0},
                      CharCase{"NumpadNumLock", VK_NUMPAD0 + 5, false, false, false, true, '5'},
                      CharCase{"NumpadNoNumLock", VK_NUMPAD0 + 5, false, false, false, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct LockCase {
  const char* name;
  int key;
  std::int32_t flag;
};

class LockFlagTest : public InputTest, public ::testing::WithParamInterface<LockCase> {};

// The switched state and the held state are set against each other, so confusing them fails both
// halves. Events 0 and 1 are the press and release of A with the lock on but its key up: flag
// clear. Event 2 is the lock key going down, which also switches the lock off. Events 3 and 4 are
// A again with the key held: flag set.
TEST_P(LockFlagTest, IsSetOnlyWhileTheLockKeyIsHeld) {
  const LockCase& c = GetParam();
  platform::headless::SetKeyState(c.key, false, true);  // the lock is on
  platform::headless::KeyPress('A');
  platform::headless::KeyDown(c.key);  // now held (and switched off)
  platform::headless::KeyPress('A');
  Pump();
  const std::vector<TbexInputRec> events = TakeEvents();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].flags & c.flag, 0);
  EXPECT_EQ(events[1].flags & c.flag, 0);
  EXPECT_EQ(events[3].flags & c.flag, c.flag);
  EXPECT_EQ(events[4].flags & c.flag, c.flag);
}

INSTANTIATE_TEST_SUITE_P(Locks, LockFlagTest,
                         ::testing::Values(LockCase{"Caps", VK_CAPITAL, EVF_CAPSLOCK},
                                           LockCase{"Scroll", VK_SCROLL, EVF_SCROLLLOCK},
                                           LockCase{"Num", VK_NUMLOCK, EVF_NUMLOCK}),
                         [](const auto& info) { return std::string(info.param.name); });

// The left and right variants are pressed, yet the event names the general VK_SHIFT, so hosts need
// not tell the two sides apart. The four events are Shift down, Ctrl down, Z down and Z up; index
// 2 is the Z press with both modifiers held.
TEST_F(InputTest, ModifierFlagsFollowTheHeldKeys) {
  platform::headless::KeyDown(VK_LSHIFT);
  platform::headless::KeyDown(VK_RCONTROL);
  platform::headless::KeyPress('Z');
  Pump();
  const std::vector<TbexInputRec> events = TakeEvents();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].key, VK_SHIFT);
  EXPECT_EQ(events[2].flags, EVF_SHIFT | EVF_CTRL);
}

TEST_F(InputTest, DoubleClickGivesDownUpRepeatedDownUp) {
  platform::headless::MoveMouse(200, 100);
  platform::headless::DoubleClick();
  Pump();
  std::vector<TbexInputRec> events = TakeEvents();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].kind, EV_MOUSE_MOVE);
  // The move is events[0], so entry i of these arrays belongs to events[i + 1]. The second press
  // arrives as a double-click message and is reported as an ordinary button-down marked
  // EVF_REPEAT, with its own release following.
  const std::int32_t kinds[] = {EV_BUTTON_DOWN, EV_BUTTON_UP, EV_BUTTON_DOWN, EV_BUTTON_UP};
  const std::int32_t flags[] = {0, 0, EVF_REPEAT, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i + 1].kind, kinds[i]) << i;
    EXPECT_EQ(events[i + 1].key, VK_LBUTTON) << i;
    EXPECT_EQ(events[i + 1].flags, flags[i]) << i;
    EXPECT_EQ(events[i + 1].x, 200) << i;
  }
}

TEST_F(InputTest, ClicksFurtherApartThanTheDoubleClickTimeAreSingle) {
  platform::headless::MoveMouse(200, 100);
  platform::headless::Click();
  // One millisecond past the limit is enough to make the next click a fresh press. Without the
  // pause the second press would count as a double click and carry EVF_REPEAT.
  platform::headless::Advance(platform::headless::config().doubleClickTime + 1);
  platform::headless::Click();
  Pump();
  for (const TbexInputRec& e : TakeEvents()) EXPECT_EQ(e.flags & EVF_REPEAT, 0);
}

// The engine's flag and the platform's capture window are checked side by side, since the two have
// to agree. The right button is still down when the left one is released, and that release already
// ends the capture.
TEST_F(InputTest, PressCapturesAndReleaseFreesTheMouse) {
  platform::headless::MoveMouse(100, 100);
  platform::headless::ButtonDown(platform::headless::Button::kRight);
  Pump();
  EXPECT_TRUE(Engine->mouseCaptured);
  EXPECT_EQ(platform::headless::Capture(), Engine->hWnd);
  // Releasing one of two held buttons already releases the capture.
  platform::headless::ButtonDown(platform::headless::Button::kLeft);
  platform::headless::ButtonUp(platform::headless::Button::kLeft);
  Pump();
  EXPECT_FALSE(Engine->mouseCaptured);
  EXPECT_EQ(platform::headless::Capture(), nullptr);
}

// The five events are the move, the press, two drag moves and the release. The point (950, -40) is
// clamped to (799, 0), and the release repeats that position. The engine then also puts the system
// cursor on the screen point of (799, 0), so that the visible cursor and the reported position
// agree once the mouse is free.
TEST_F(InputTest, ReleaseOutsideAfterADragReportsAndRestoresTheLastClampedPosition) {
  platform::headless::MoveMouse(100, 100);
  platform::headless::ButtonDown();
  Pump();  // the press captures the mouse
  platform::headless::MoveMouse(500, 300);
  platform::headless::MoveMouse(950, -40);  // beyond the right edge and above the window
  platform::headless::ButtonUp();
  Pump();
  const std::vector<TbexInputRec> events = TakeEvents();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[3].kind, EV_MOUSE_MOVE);
  EXPECT_EQ(events[3].x, 799);
  EXPECT_EQ(events[3].y, 0);
  EXPECT_EQ(events[4].kind, EV_BUTTON_UP);
  EXPECT_EQ(events[4].x, 799);
  EXPECT_EQ(events[4].y, 0);
  const POINT expected = Screen(799, 0);
  EXPECT_EQ(platform::headless::CursorPos().x, expected.x);
  EXPECT_EQ(platform::headless::CursorPos().y, expected.y);
  EXPECT_FALSE(Engine->mouseCaptured);
}

TEST_F(InputTest, PlaceCursorMovesTheSystemCursorButNotTheMousePosition) {
  platform::headless::MoveMouse(10, 10);
  Pump();
  // No Pump follows this call, so the checks below cover what Inp_PlaceCursor does by itself: it
  // moves the system cursor to the client point and leaves mouseX and mouseY at 10.
  Engine->Inp_PlaceCursor(400, 300);
  POINT expected = Screen(400, 300);
  EXPECT_EQ(platform::headless::CursorPos().x, expected.x);
  EXPECT_EQ(platform::headless::CursorPos().y, expected.y);
  EXPECT_EQ(Engine->mouseX, 10);
  EXPECT_EQ(Engine->mouseY, 10);
  // Halves go to the even neighbour.
  Engine->Inp_PlaceCursor(400.5f, 301.5f);
  // The two halves lie on opposite sides of an even number. Rounding halves up would give x = 401,
  // and cutting the fraction off would give y = 301, so (400, 302) excludes both.
  expected = Screen(400, 302);
  EXPECT_EQ(platform::headless::CursorPos().x, expected.x);
  EXPECT_EQ(platform::headless::CursorPos().y, expected.y);
}

// Wheel turns within one frame add up: 120 and 240 are one and two notches, hence 3. Each frame
// appends three values, so the second three show that key, character and wheel were reset between
// the frames. The queue is empty afterwards although the frame function never took an event.
TEST_F(InputTest, RunningValuesReturnToZeroAfterEveryFrame) {
  platform::headless::KeyDown('K');
  platform::headless::Wheel(120);
  platform::headless::Wheel(240);
  std::vector<std::int32_t> seen;
  RunFrames(2, [&](int, float) {
    seen.insert(seen.end(), {Engine->lastKey, Engine->lastChar, Engine->wheel});
  });
  EXPECT_EQ(seen, (std::vector<std::int32_t>{'K', 'k', 3, 0, 0, 0}));
  EXPECT_EQ(Engine->lastKey, 0);
  EXPECT_TRUE(Engine->events.empty());
}

// The later move and release leave lastKey at VK_RBUTTON, and lastChar stays 0 because a button
// has no character. No frame runs here, so the reset at the end of a frame cannot interfere.
TEST_F(InputTest, ButtonDownSetsLastKeyAndMovesDoNot) {
  platform::headless::Send(WM_RBUTTONDOWN, 0, MAKELPARAM(5, 5));
  platform::headless::Send(WM_MOUSEMOVE, 0, MAKELPARAM(6, 6));
  platform::headless::Send(WM_RBUTTONUP, 0, MAKELPARAM(6, 6));
  EXPECT_EQ(Engine->lastKey, VK_RBUTTON);
  EXPECT_EQ(Engine->lastChar, 0);
}

TEST_F(InputTest, EventsWaitWhileInactiveAndReachTheFirstFrameBack) {
  platform::headless::SetActive(false);
  platform::headless::MoveMouse(50, 60);
  platform::headless::KeyPress('W');
  int idles = 0;
  // While the application is inactive no frame runs, so the frame function could not end the loop.
  // The idle callback reactivates it on its third call, and the move, the press and the release of
  // W are then still queued for the first frame.
  platform::headless::OnIdle([&] {
    if (++idles == 3) platform::headless::SetActive(true);
  });
  std::vector<TbexInputRec> events;
  RunFrames(1, [&](int, float) { events = TakeEvents(); });
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, EV_MOUSE_MOVE);
  EXPECT_EQ(events[1].key, 'W');
}

}  // namespace
