// virtual_desktop.cpp - the virtual desktop: metrics, clock, cursor and scripted input.
#include "platform/headless.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/drivers.h"
#include "window_core.h"

namespace platform::headless {

namespace {

// Stands in for a real desktop: window-system calls are answered from the fields of one
// HeadlessDesktop, and the free functions below steer it from outside. Install creates that object
// and hands it to the platform layer; the other functions, apart from Uninstall, reach it through
// Desk, which aborts when there is none. Time is the field `now`, which moves only by clock reads,
// Sleep and explicit calls, and also stamps messages. Input functions update the cursor and press
// history here before WindowCore receives the event.
class HeadlessDesktop : public platform::WindowCore {
 public:
  Config config;
  DWORD now = 0;
  // Sum of the Sleep requests; time passed through Advance is not included.
  DWORD slept = 0;
  // Begin calls minus end calls, so 0 when they are balanced.
  int periodDepth = 0;
  POINT cursor{0, 0};
  std::function<void()> idleHook;

  // The last press, for double-click detection.
  int lastPressKey = 0;
  DWORD lastPressTime = 0;
  POINT lastPressPoint{};

  std::string GetModuleFileName() override {
    return config.moduleFileName.empty() ? platform::RunningExecutablePath()
                                         : config.moduleFileName;
  }

  ATOM RegisterClass(const WNDCLASSA& wc) override {
    // Lets a caller provoke the failure path: 0 is what RegisterClass returns on failure.
    return config.failRegisterClass ? 0 : WindowCore::RegisterClass(wc);
  }

  HWND CreateWindowEx(DWORD exStyle, const char* className, const char* title, DWORD style, int x,
                      int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                      void* param) override {
    if (config.failCreateWindow) return nullptr;
    return WindowCore::CreateWindowEx(exStyle, className, title, style, x, y, width, height, parent,
                                      menu, instance, param);
  }

  BOOL GetCursorPos(POINT* point) override {
    if (!point) return FALSE;
    *point = cursor;
    return TRUE;
  }

  BOOL SetCursorPos(int x, int y) override {
    cursor = {x, y};
    return TRUE;
  }

  DWORD timeGetTime() override {
    // With readsPerMillisecond at 3, every third read first moves the clock on by 1 ms, so a loop
    // that only polls the time still sees it pass. At 0, reading never moves the clock.
    if (config.readsPerMillisecond > 0 && ++readsOfSameTime_ >= config.readsPerMillisecond) {
      readsOfSameTime_ = 0;
      ++now;
    }
    return now;
  }

  UINT timeBeginPeriod(UINT) override {
    ++periodDepth;
    return 0;
  }

  UINT timeEndPeriod(UINT) override {
    --periodDepth;
    return 0;
  }

  void Sleep(DWORD ms) override {
    // Returns at once; only the virtual clock moves.
    slept += ms;
    AdvanceClock(ms);
  }

  void AdvanceClock(DWORD ms) {
    now += ms;
    // Starts the count again, so the new time gets its full number of reads before the next tick.
    readsOfSameTime_ = 0;
  }

  void SetClock(DWORD ms) {
    now = ms;
    readsOfSameTime_ = 0;
  }

 protected:
  DWORD MessageTime() override { return now; }

  platform::DesktopMetrics Metrics() override {
    return {config.screenWidth, config.screenHeight, config.dialogFrameX, config.dialogFrameY,
            config.captionHeight};
  }

  void OnQueueEmpty() override {
    // Copied, so a hook may replace itself.
    if (idleHook) {
      const std::function<void()> hook = idleHook;
      hook();
    }
  }

 private:
  int readsOfSameTime_ = 0;
};

std::unique_ptr<HeadlessDesktop> desktop;

HeadlessDesktop& Desk() {
  if (!desktop) {
    std::fputs("headless: no desktop installed (platform::headless::Install)\n", stderr);
    std::abort();
  }
  return *desktop;
}

int ButtonKey(Button button) {
  switch (button) {
    case Button::kRight:
      return VK_RBUTTON;
    case Button::kMiddle:
      return VK_MBUTTON;
    default:
      return VK_LBUTTON;
  }
}

}  // namespace

Config& config() {
  return Desk().config;
}

void Install() {
  // A repeated call drops the previous desktop together with its clock, cursor, settings and idle
  // hook.
  desktop = std::make_unique<HeadlessDesktop>();
  platform::InstallWindowSystem(desktop.get());
}

void Uninstall() {
  // Withdrawn before the object is destroyed, so the platform layer is not left with a dangling
  // pointer.
  platform::InstallWindowSystem(nullptr);
  desktop.reset();
}

DWORD Now() {
  return Desk().now;
}

void Advance(DWORD ms) {
  Desk().AdvanceClock(ms);
}

void SetTime(DWORD ms) {
  Desk().SetClock(ms);
}

DWORD SleptMs() {
  return Desk().slept;
}

int TimerPeriodDepth() {
  return Desk().periodDepth;
}

void OnIdle(std::function<void()> hook) {
  Desk().idleHook = std::move(hook);
}

HWND MainWindow() {
  return Desk().TopWindow();
}

void Post(UINT message, WPARAM wParam, LPARAM lParam) {
  Desk().PostMessage(MainWindow(), message, wParam, lParam);
}

void PostTo(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Desk().PostMessage(wnd, message, wParam, lParam);
}

LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) {
  return Desk().SendMessage(MainWindow(), message, wParam, lParam);
}

void KeyDown(int virtualKey) {
  Desk().KeyTransition(virtualKey, true);
}

void KeyUp(int virtualKey) {
  Desk().KeyTransition(virtualKey, false);
}

void KeyPress(int virtualKey) {
  KeyDown(virtualKey);
  KeyUp(virtualKey);
}

void SetKeyState(int virtualKey, bool held, bool toggled) {
  Desk().SetKeyState(virtualKey, held, toggled);
}

void MoveMouse(int x, int y) {
  POINT p{x, y};
  // Takes client coordinates: with the client area at (3, 22), the point (10, 10) becomes (13, 32)
  // on the screen. Without a window they are used as screen coordinates.
  if (HWND wnd = MainWindow()) Desk().ClientToScreen(wnd, &p);
  MoveMouseScreen(p.x, p.y);
}

void MoveMouseScreen(int x, int y) {
  HeadlessDesktop& d = Desk();
  // Stored before the event goes out, so GetCursorPos already gives the new position to whoever
  // handles it.
  d.cursor = {x, y};
  d.MouseMoveTo(d.cursor);
}

void ButtonDown(Button button) {
  HeadlessDesktop& d = Desk();
  const int key = ButtonKey(button);
  const DWORD time = d.now;
  // A double click needs the same button, within doubleClickTime, at most 2 pixels away on each
  // axis. With a limit of 500, presses at 1000 and 1200 make a pair; a third at 1300 is single
  // again because the stored key is then 0. The initial 0 likewise matches no button. The unsigned
  // subtraction stays right when the clock wraps around.
  const bool doubleClick = d.lastPressKey == key &&
                           time - d.lastPressTime <= d.config.doubleClickTime &&
                           std::abs(d.cursor.x - d.lastPressPoint.x) <= 2 &&
                           std::abs(d.cursor.y - d.lastPressPoint.y) <= 2;
  // After a double click the next press starts a new pair.
  d.lastPressKey = doubleClick ? 0 : key;
  d.lastPressTime = time;
  d.lastPressPoint = d.cursor;
  d.MouseButton(static_cast<platform::MouseButtonId>(key), true, doubleClick, d.cursor);
}

void ButtonUp(Button button) {
  HeadlessDesktop& d = Desk();
  d.MouseButton(static_cast<platform::MouseButtonId>(ButtonKey(button)), false, false, d.cursor);
}

void Click(Button button) {
  ButtonDown(button);
  ButtonUp(button);
}

void DoubleClick(Button button) {
  // Nothing here moves the clock or cursor between the clicks, so the second press meets the time
  // and distance limits in ButtonDown.
  Click(button);
  Click(button);
}

void Wheel(int delta) {
  Desk().MouseWheel(delta, Desk().cursor);
}

void CloseButton() {
  // Posted rather than sent, so the window handles it only when its message loop gets there.
  Post(WM_SYSCOMMAND, SC_CLOSE, 0);
}

void SetActive(bool active) {
  Desk().SetApplicationActive(active);
}

WindowInfo Window(HWND wnd) {
  HeadlessDesktop& d = Desk();
  // Null asks about the top window; if there is none either, the info comes back as constructed.
  if (!wnd) wnd = d.TopWindow();
  WindowInfo info;
  const platform::WindowCore::Window* window = d.FindWindow(wnd);
  if (!window) return info;
  info.exists = true;
  info.title = window->text;
  info.rect = window->rect;
  RECT client{};
  d.GetClientRect(wnd, &client);
  const POINT origin = d.ClientOrigin(*window);
  // GetClientRect measures from (0, 0), so right and bottom are the size: an origin of (103, 122)
  // and 640x480 give {103, 122, 743, 602}.
  info.client = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
  info.style = static_cast<DWORD>(d.GetWindowLong(wnd, GWL_STYLE));
  info.exStyle = window->exStyle;
  info.visible = window->visible;
  info.className = window->className;
  return info;
}

bool ClassRegistered(const std::string& name) {
  return Desk().ClassExists(name);
}

bool CursorHidden() {
  return Desk().CurrentCursor() == nullptr;
}

POINT CursorPos() {
  return Desk().cursor;
}

HWND Focus() {
  return Desk().GetFocus();
}

HWND Capture() {
  return Desk().GetCapture();
}

bool ApplicationActive() {
  return Desk().ApplicationActive();
}

}  // namespace platform::headless
