// The sdl window system: SDL windows behind window records, and SDL events as window messages.
// Runs on SDL's offscreen video driver, with events pushed into SDL's queue as a desktop would.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/sdl.h"

namespace {

// A plain window procedure has no access to the fixture, so the record is a global shared by the
// tests; Drain empties it before each test body runs.
std::vector<MSG> sent;  // messages that reached the window procedure synchronously

// Records the message and still hands it to the default procedure, which later has to validate
// WM_PAINT. Time and point stay zero because no test compares them.
LRESULT RecordingProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  sent.push_back(MSG{wnd, message, wParam, lParam, 0, {}});
  return Win().DefWindowProc(wnd, message, wParam, lParam);
}

constexpr DWORD kCaptionStyle = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU;

class SdlEventsTest : public ::testing::Test {
 protected:
  // The driver variable has to be set before Install, since SDL picks its video driver when video
  // starts. Drain comes last so that the messages of window creation don't show up in a test.
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_TRUE(platform::sdl::Install());
    WNDCLASSA wc{};
    // Without this class style a window gets no double-click messages.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "SDLTEST";
    ASSERT_TRUE(Win().RegisterClass(wc));
    // This is the outer size. The frame and caption take 6 pixels of width and 25 of height, which
    // leaves a client area of 800 x 600.
    wnd = Win().CreateWindowEx(0, "SDLTEST", "Test window", kCaptionStyle, 100, 50, 806, 625,
                               nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(wnd);
    native = platform::sdl::NativeWindow(wnd);
    ASSERT_TRUE(native);
    Drain();
  }

  // Also runs when SetUp stopped at a failed assertion, hence the check of wnd. The window goes
  // before its class, because a class with a living window can't be unregistered.
  void TearDown() override {
    if (wnd) Win().DestroyWindow(wnd);
    Win().UnregisterClass("SDLTEST", nullptr);
    platform::sdl::Uninstall();
  }

  // Removes every pending message and forgets what was sent.
  void Drain() {
    // Dispatching lets WM_PAINT be validated; merely removing it would leave the window invalid
    // and the loop would not end. The record is cleared afterwards because dispatching adds to it.
    MSG msg{};
    while (Win().PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) Win().DispatchMessage(&msg);
    sent.clear();
  }

  // The posted messages that the pushed events became, in order (WM_PAINT left out).
  std::vector<MSG> Posted() {
    // Peeking is what turns the pushed SDL events into messages. Messages other than WM_PAINT are
    // not dispatched, so they do not appear in sent as well.
    std::vector<MSG> posted;
    MSG msg{};
    while (Win().PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_PAINT) {
        Win().DispatchMessage(&msg);
        continue;
      }
      posted.push_back(msg);
    }
    return posted;
  }

  // The position (scancode) and the layout's key (sym) are separate, so a test can press a key
  // whose two values disagree.
  void Key(bool down, SDL_Scancode scancode, SDL_Keycode sym, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SDL_GetWindowID(native);
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = sym;
    SDL_PushEvent(&e);
  }

  // clicks is SDL's running count of quick clicks, from which the double-click messages are
  // derived.
  void Button(bool down, Uint8 button, Uint8 clicks, int x, int y) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = SDL_GetWindowID(native);
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = clicks;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
  }

  void WindowEvent(Uint8 event) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(native);
    e.window.event = event;
    SDL_PushEvent(&e);
  }

  // LPARAM can be wider than 32 bits and is signed; cutting it to 32 unsigned bits lets a value
  // with the top bit set, such as 0xC01E0001, compare equal.
  static std::uint32_t Bits(LPARAM lParam) { return static_cast<std::uint32_t>(lParam); }

  HWND wnd = nullptr;
  SDL_Window* native = nullptr;
};

TEST_F(SdlEventsTest, WindowHasTheClientSizeTitleAndBorderOfItsRecord) {
  int w = 0, h = 0;
  SDL_GetWindowSize(native, &w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  EXPECT_STREQ(SDL_GetWindowTitle(native), "Test window");
  EXPECT_FALSE(SDL_GetWindowFlags(native) & SDL_WINDOW_BORDERLESS);
  EXPECT_TRUE(SDL_GetWindowFlags(native) & SDL_WINDOW_SHOWN);

  Win().SetWindowText(wnd, "Zelmora");
  EXPECT_STREQ(SDL_GetWindowTitle(native), "Zelmora");

  // Full screen: a popup without caption over the drawing area.
  Win().SetWindowLong(wnd, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
  // Without a caption there is no frame to subtract, so the outer size 640 x 480 is also the size
  // of the SDL window.
  Win().SetWindowPos(wnd, HWND_TOPMOST, 0, 0, 640, 480, SWP_FRAMECHANGED);
  SDL_GetWindowSize(native, &w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);

  const HWND popup = Win().CreateWindowEx(WS_EX_TOPMOST, "SDLTEST", "", WS_POPUP | WS_VISIBLE, 0, 0,
                                          320, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(popup);
  EXPECT_TRUE(SDL_GetWindowFlags(platform::sdl::NativeWindow(popup)) & SDL_WINDOW_BORDERLESS);
  Win().DestroyWindow(popup);
  // The lookup by a destroyed handle must give null and not a stale SDL window.
  EXPECT_EQ(platform::sdl::NativeWindow(popup), nullptr);
}

TEST_F(SdlEventsTest, KeysBecomeKeyMessagesWithScanCodesAndRepeatBits) {
  Key(true, SDL_SCANCODE_A, SDLK_a);
  Key(true, SDL_SCANCODE_A, SDLK_a, true);
  Key(false, SDL_SCANCODE_A, SDLK_a);
  Key(true, SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER);
  Key(true, SDL_SCANCODE_Q, SDLK_a);  // an AZERTY keyboard: the key at Q types "a"
  const std::vector<MSG> posted = Posted();
  ASSERT_EQ(posted.size(), 5u);
  EXPECT_EQ(posted[0].message, WM_KEYDOWN);
  EXPECT_EQ(posted[0].wParam, WPARAM{'A'});
  // The low word is the repeat count 1, and bits 16 to 23 hold scan code 0x1E. Bit 30 means the
  // key was down before and bit 31 that it is being released, so a repeat gives 0x401E0001 and a
  // release 0xC01E0001.
  EXPECT_EQ(Bits(posted[0].lParam), 0x001E0001u);
  EXPECT_EQ(Bits(posted[1].lParam), 0x401E0001u);  // auto-repeat: the key was down
  EXPECT_EQ(posted[2].message, WM_KEYUP);
  EXPECT_EQ(Bits(posted[2].lParam), 0xC01E0001u);
  EXPECT_EQ(posted[3].wParam, WPARAM{VK_RETURN});
  // The keypad's Enter shares scan code 0x1C with the main one; bit 24 tells them apart, giving
  // 0x011C in the high word.
  EXPECT_EQ(Bits(posted[3].lParam), 0x011C0001u);  // extended
  EXPECT_EQ(posted[4].wParam, WPARAM{'A'});
  EXPECT_EQ(Bits(posted[4].lParam) >> 16 & 0xFF, 0x10u);  // the scan code of the position
}

TEST_F(SdlEventsTest, KeysWhileAltIsHeldAreSystemKeys) {
  Key(true, SDL_SCANCODE_LALT, SDLK_LALT);
  Key(true, SDL_SCANCODE_RETURN, SDLK_RETURN);
  Key(false, SDL_SCANCODE_RETURN, SDLK_RETURN);
  Key(false, SDL_SCANCODE_LALT, SDLK_LALT);
  Key(true, SDL_SCANCODE_F4, SDLK_F4);
  const std::vector<MSG> posted = Posted();
  ASSERT_EQ(posted.size(), 5u);
  EXPECT_EQ(posted[0].message, WM_SYSKEYDOWN);
  EXPECT_EQ(posted[0].wParam, WPARAM{VK_MENU});
  EXPECT_EQ(posted[1].message, WM_SYSKEYDOWN);
  EXPECT_EQ(posted[1].wParam, WPARAM{VK_RETURN});
  EXPECT_TRUE(Bits(posted[1].lParam) & (1u << 29));  // Alt's context bit
  EXPECT_EQ(posted[2].message, WM_SYSKEYUP);
  EXPECT_EQ(posted[3].message, WM_SYSKEYUP);
  EXPECT_EQ(posted[4].message, WM_KEYDOWN);  // Alt released again
  BYTE state[256];
  Win().GetKeyboardState(state);
  // Bit 0x80 means down. The state follows the messages taken from the queue: Alt was released, F4
  // was not.
  EXPECT_FALSE(state[VK_MENU] & 0x80);
  EXPECT_TRUE(state[VK_F4] & 0x80);
}

// SDL counts on through 1, 2, 3, while a window expects down, double, down. Even counts therefore
// become double clicks, and the middle button's count of 2 is one at once.
TEST_F(SdlEventsTest, ButtonsBecomeButtonMessagesAndEverySecondClickADoubleClick) {
  Button(true, SDL_BUTTON_LEFT, 1, 10, 20);
  Button(false, SDL_BUTTON_LEFT, 1, 10, 20);
  Button(true, SDL_BUTTON_LEFT, 2, 10, 20);
  Button(false, SDL_BUTTON_LEFT, 2, 10, 20);
  Button(true, SDL_BUTTON_LEFT, 3, 10, 20);
  Button(true, SDL_BUTTON_RIGHT, 1, 799, 599);
  Button(true, SDL_BUTTON_MIDDLE, 2, 0, 0);
  Button(true, SDL_BUTTON_X1, 1, 0, 0);  // no message for the extra buttons
  const std::vector<MSG> posted = Posted();
  // Eight events were pushed; the extra button accounts for the missing one.
  ASSERT_EQ(posted.size(), 7u);
  const UINT expected[] = {WM_LBUTTONDOWN, WM_LBUTTONUP,   WM_LBUTTONDBLCLK, WM_LBUTTONUP,
                           WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDBLCLK};
  for (std::size_t i = 0; i < posted.size(); ++i) EXPECT_EQ(posted[i].message, expected[i]) << i;
  EXPECT_EQ(GET_X_LPARAM(posted[0].lParam), 10);
  EXPECT_EQ(GET_Y_LPARAM(posted[0].lParam), 20);
  EXPECT_EQ(GET_X_LPARAM(posted[5].lParam), 799);
  EXPECT_EQ(GET_Y_LPARAM(posted[5].lParam), 599);
}

TEST_F(SdlEventsTest, MotionSetsTheCursorShapeAndMovesInClientCoordinates) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = SDL_GetWindowID(native);
  e.motion.x = 123;
  e.motion.y = 456;
  SDL_PushEvent(&e);
  const std::vector<MSG> posted = Posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].message, WM_MOUSEMOVE);
  EXPECT_EQ(GET_X_LPARAM(posted[0].lParam), 123);
  EXPECT_EQ(GET_Y_LPARAM(posted[0].lParam), 456);
  // WM_SETCURSOR is sent straight to the procedure, not posted, so it is found in the record and
  // not among the posted messages.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].message, WM_SETCURSOR);
  EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(sent[0].lParam)), HTCLIENT);
}

TEST_F(SdlEventsTest, WheelTurnsComeInUnitsOf120) {
  struct Turn {
    float y;
    bool flipped;
    int delta;
  };
  for (const Turn& turn :
       {Turn{1, false, 120}, Turn{-1, false, -120}, Turn{0.5f, false, 60}, Turn{2, true, -240}}) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = SDL_GetWindowID(native);
    // The whole-number field loses the half turn (0.5 becomes 0), so a delta of 60 can come only
    // from preciseY.
    e.wheel.y = static_cast<Sint32>(turn.y);
    e.wheel.preciseY = turn.y;
    e.wheel.direction = turn.flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    SDL_PushEvent(&e);
    const std::vector<MSG> posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, WM_MOUSEWHEEL);
    // The delta is a signed value in the high word; without the cast -120 would read as 65416.
    EXPECT_EQ(static_cast<std::int16_t>(HIWORD(posted[0].wParam)), turn.delta) << turn.y;
  }
}

TEST_F(SdlEventsTest, WindowEventsBecomeActivationPaintAndClose) {
  WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  WindowEvent(SDL_WINDOWEVENT_CLOSE);
  MSG msg{};
  std::vector<MSG> posted;
  while (Win().PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) posted.push_back(msg);
  std::vector<WPARAM> activations;
  // Activation is sent, not posted: 0 for the lost focus, then 1 for the regained one.
  for (const MSG& m : sent)
    if (m.message == WM_ACTIVATEAPP) activations.push_back(m.wParam);
  EXPECT_EQ(activations, (std::vector<WPARAM>{0, 1}));
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted[0].message, WM_SYSCOMMAND);
  EXPECT_EQ(posted[0].wParam, SC_CLOSE);

  sent.clear();
  WindowEvent(SDL_WINDOWEVENT_EXPOSED);
  ASSERT_TRUE(Win().PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_PAINT);
  // Peeking at WM_PAINT does not validate the window. Until this dispatch the message would keep
  // coming back.
  Win().DispatchMessage(&msg);  // the default procedure validates
  EXPECT_FALSE(Win().PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(SdlEventsTest, ClockCountsMilliseconds) {
  const DWORD start = Win().timeGetTime();
  Win().Sleep(20);
  // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF6 to 10 is still 20.
  EXPECT_GE(Win().timeGetTime() - start, 20u);
}

}  // namespace
