// headless.h - the headless window system: a virtual desktop for tests and benchmarks.
//
// A first-class backend, not a mock: windows, the message queue, the default window procedure,
// focus, capture and the keyboard state behave as on the sdl backend, but the desktop is virtual.
// Its screen and frame metrics are configurable, the clock moves only when the test advances it
// (or the program sleeps), the cursor is a point, and input is scripted: any message with any
// wParam and lParam, or whole key presses and clicks with the parameters Windows would give them.
//
// Usage:
//   platform::headless::Install();                          // fresh desktop, installed as the
//   window system platform::headless::config().moduleFileName = tmp / "game";   // the log goes to
//   tmp/game.log platform::headless::OnIdle([&] { platform::headless::Advance(16); });   // when
//   the queue runs dry, per frame EngineCreate(800, 600, true); Engine->Sys_Startup();
//   platform::headless::KeyPress(VK_ESCAPE); platform::headless::MoveMouse(10, 20);
//   Engine->Sys_RunLoop();
//   platform::headless::Uninstall();
//
// Positions of the mouse helpers are client coordinates of the target window (by default the
// newest window, which is the engine's); MoveMouseScreen takes screen coordinates.
#pragma once

#include <functional>
#include <string>

#include "platform/win32.h"

namespace platform::headless {

struct Config {
  int screenWidth = 1920;
  int screenHeight = 1080;
  int dialogFrameX = 3;
  int dialogFrameY = 3;
  int captionHeight = 19;
  // What GetModuleFileName answers; empty means the running executable's real path.
  std::string moduleFileName;
  // Milliseconds within which a second press counts as a double click.
  DWORD doubleClickTime = 500;
  // A program that busy-waits on the clock sees it advance 1 ms after this many reads of the same
  // value, so a loop waiting for time to pass cannot hang a test; 0 keeps the clock still.
  int readsPerMillisecond = 64;
  // Failure switches.
  bool failRegisterClass = false;
  bool failCreateWindow = false;
};

// The settings of the installed desktop; metrics are read at every call that needs them.
Config& config();

// Installs a fresh desktop (default config, no windows, empty queue, clock at 0, cursor at 0,0,
// keyboard released) as the window system. Uninstall removes it and drops everything.
void Install();
void Uninstall();

// The virtual clock, milliseconds, unsigned and wrapping.
DWORD Now();
void Advance(DWORD ms);
void SetTime(DWORD ms);
// Sum of the milliseconds slept through Sleep since Install.
DWORD SleptMs();
// timeBeginPeriod calls not yet matched by timeEndPeriod.
int TimerPeriodDepth();

// Called whenever PeekMessage is about to report an empty queue: once per pass of a frame loop
// that has dispatched everything. Empty function to remove.
void OnIdle(std::function<void()> hook);

// The newest existing window (the engine's), or null.
HWND MainWindow();

// Raw messages, to the main window unless one is named. Post queues; Send calls the procedure.
void Post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
void PostTo(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// Keyboard: each call updates the key state and posts the key message Windows would post
// (WM_SYSKEYDOWN / WM_SYSKEYUP while Alt is held; scan code, extended, context, repeat bits).
void KeyDown(int virtualKey);  // pressing a held key again is an auto-repeat
void KeyUp(int virtualKey);
void KeyPress(int virtualKey);  // down, then up
// Sets a key's held and toggled bits without a message (e.g. Caps Lock on but not held).
void SetKeyState(int virtualKey, bool held, bool toggled);

// Mouse, in client coordinates of the main window.
void MoveMouse(int x, int y);
void MoveMouseScreen(int x, int y);
enum class Button { kLeft, kRight, kMiddle };
// A press within doubleClickTime of the previous one, at most 2 pixels away, with the same button,
// is posted as the DBLCLK message (the class asks for double clicks).
void ButtonDown(Button button = Button::kLeft);
void ButtonUp(Button button = Button::kLeft);
void Click(Button button = Button::kLeft);
void DoubleClick(Button button = Button::kLeft);  // two clicks at once
void Wheel(int delta);                            // 120 per notch, positive away from the user

// The caption's close button: WM_SYSCOMMAND SC_CLOSE.
void CloseButton();
// The application gains or loses the activation (WM_ACTIVATEAPP, sent at once).
void SetActive(bool active);

// What the desktop shows.
struct WindowInfo {
  bool exists = false;
  std::string title;
  RECT rect{};      // outer rectangle, screen coordinates
  RECT client{};    // client rectangle, screen coordinates
  DWORD style = 0;  // including WS_VISIBLE while visible
  DWORD exStyle = 0;
  bool visible = false;
  std::string className;
};
WindowInfo Window(HWND wnd = nullptr);  // the main window by default
bool ClassRegistered(const std::string& name);
bool CursorHidden();
POINT CursorPos();  // screen coordinates
HWND Focus();
HWND Capture();
bool ApplicationActive();

}  // namespace platform::headless
