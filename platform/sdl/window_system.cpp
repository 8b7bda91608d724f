// window_system.cpp - the sdl window system: SDL windows behind the window records, SDL events as
// window messages, SDL's clock.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>

#include "keys.h"
#include "platform/drivers.h"
#include "platform/sdl.h"
#include "window_core.h"

namespace platform::sdl {

namespace {

// What was last applied to an SDL window, so a record change touches only what changed.
struct NativeState {
  SDL_Window* window = nullptr;
  std::string title;
  POINT position{};
  int width = 0;
  int height = 0;
  bool bordered = true;
  bool visible = false;
  bool minimized = false;
};

class SdlDesktop : public WindowCore {
 public:
  std::uint32_t extraFlags = 0;

  ~SdlDesktop() override {
    for (auto& [wnd, native] : natives_) SDL_DestroyWindow(native.window);
  }

  SDL_Window* Native(HWND wnd) const {
    auto it = natives_.find(wnd);
    return it == natives_.end() ? nullptr : it->second.window;
  }

  std::string GetModuleFileName() override { return RunningExecutablePath(); }

  BOOL GetCursorPos(POINT* point) override {
    if (!point) return FALSE;
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    *point = {x, y};
    return TRUE;
  }

  BOOL SetCursorPos(int x, int y) override {
    if (SDL_WarpMouseGlobal(x, y) == 0) return TRUE;
    // Without global warping, warp inside the window under the point (or the newest window).
    HWND wnd = WindowFromPoint({x, y});
    if (!wnd) wnd = TopWindow();
    const Window* window = FindWindow(wnd);
    SDL_Window* native = Native(wnd);
    if (!window || !native) return FALSE;
    const POINT origin = ClientOrigin(*window);
    SDL_WarpMouseInWindow(native, x - origin.x, y - origin.y);
    return TRUE;
  }

  DWORD timeGetTime() override { return SDL_GetTicks(); }
  void Sleep(DWORD ms) override { SDL_Delay(ms); }

 protected:
  DesktopMetrics Metrics() override {
    DesktopMetrics metrics;
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
      metrics.screenWidth = mode.w;
      metrics.screenHeight = mode.h;
    }
    return metrics;
  }

  bool NativeCreate(HWND wnd, const Window& record) override {
    const NativeState wanted = Wanted(wnd, record);
    Uint32 flags = SDL_WINDOW_HIDDEN | extraFlags;
    if (!wanted.bordered) flags |= SDL_WINDOW_BORDERLESS;
    SDL_Window* window = SDL_CreateWindow(wanted.title.c_str(), wanted.position.x,
                                          wanted.position.y, wanted.width, wanted.height, flags);
    if (!window) {
      std::fprintf(stderr, "sdl: cannot create a window: %s\n", SDL_GetError());
      return false;
    }
    NativeState& state = natives_[wnd];
    state = wanted;
    state.window = window;
    state.visible = false;
    state.minimized = false;
    byId_[SDL_GetWindowID(window)] = wnd;
    return true;
  }

  void NativeDestroy(HWND wnd) override {
    auto it = natives_.find(wnd);
    if (it == natives_.end()) return;
    byId_.erase(SDL_GetWindowID(it->second.window));
    SDL_DestroyWindow(it->second.window);
    natives_.erase(it);
  }

  void NativeUpdate(HWND wnd, const Window& record) override {
    auto it = natives_.find(wnd);
    if (it == natives_.end()) return;
    NativeState& state = it->second;
    const NativeState wanted = Wanted(wnd, record);
    if (wanted.title != state.title) SDL_SetWindowTitle(state.window, wanted.title.c_str());
    if (wanted.bordered != state.bordered)
      SDL_SetWindowBordered(state.window, wanted.bordered ? SDL_TRUE : SDL_FALSE);
    if (wanted.width != state.width || wanted.height != state.height)
      SDL_SetWindowSize(state.window, wanted.width, wanted.height);
    if (wanted.position.x != state.position.x || wanted.position.y != state.position.y)
      SDL_SetWindowPosition(state.window, wanted.position.x, wanted.position.y);
    if (wanted.visible != state.visible) {
      if (wanted.visible)
        SDL_ShowWindow(state.window);
      else
        SDL_HideWindow(state.window);
    }
    if (wanted.minimized != state.minimized) {
      if (wanted.minimized)
        SDL_MinimizeWindow(state.window);
      else
        SDL_RestoreWindow(state.window);
    }
    SDL_Window* window = state.window;
    state = wanted;
    state.window = window;
  }

  void NativeCursorShown(bool shown) override { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }

  void PumpEvents() override {
    SDL_Event event;
    while (SDL_PollEvent(&event)) Translate(event);
  }

 private:
  NativeState Wanted(HWND wnd, const Window& record) {
    NativeState wanted;
    RECT client{};
    GetClientRect(wnd, &client);
    wanted.title = record.text;
    wanted.position = ClientOrigin(record);
    // SDL cannot make an empty window; a zero size waits for the display device to set one.
    wanted.width = std::max<int>(client.right, 1);
    wanted.height = std::max<int>(client.bottom, 1);
    wanted.bordered = (record.style & WS_CAPTION) == WS_CAPTION;
    wanted.visible = record.visible;
    wanted.minimized = (record.style & WS_MINIMIZE) != 0;
    return wanted;
  }

  HWND HandleOf(Uint32 windowId) const {
    auto it = byId_.find(windowId);
    return it == byId_.end() ? nullptr : it->second;
  }

  // A client point of an SDL window in screen coordinates.
  POINT ScreenPoint(HWND wnd, int x, int y) {
    POINT point{x, y};
    if (!ClientToScreen(wnd, &point)) GetCursorPos(&point);
    return point;
  }

  void SyncLockToggles() {
    const SDL_Keymod mod = SDL_GetModState();
    SetKeyToggled(VK_CAPITAL, (mod & KMOD_CAPS) != 0);
    SetKeyToggled(VK_NUMLOCK, (mod & KMOD_NUM) != 0);
    SetKeyToggled(VK_SCROLL, (mod & KMOD_SCROLL) != 0);
  }

  // The desktop moved a window: its record follows, and nothing is applied back.
  void WindowMoved(HWND wnd, int x, int y) {
    Window* record = Find(wnd);
    auto it = natives_.find(wnd);
    if (!record || it == natives_.end()) return;
    const POINT origin = ClientOrigin(*record);
    const LONG dx = x - origin.x, dy = y - origin.y;
    record->rect = {record->rect.left + dx, record->rect.top + dy, record->rect.right + dx,
                    record->rect.bottom + dy};
    it->second.position = {x, y};
  }

  void Translate(const SDL_Event& event) {
    switch (event.type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const WindowsKey key = WindowsKeyOf(event.key.keysym.scancode, event.key.keysym.sym);
        if (key.virtualKey == 0) return;
        const bool lockKey = key.virtualKey == VK_CAPITAL || key.virtualKey == VK_NUMLOCK ||
                             key.virtualKey == VK_SCROLL;
        if (!lockKey) SyncLockToggles();  // a lock key's press flips its own toggle
        KeyTransition(key.virtualKey, event.type == SDL_KEYDOWN, key.scanCode);
        return;
      }
      case SDL_MOUSEMOTION: {
        const HWND wnd = HandleOf(event.motion.windowID);
        if (wnd) MouseMoveTo(ScreenPoint(wnd, event.motion.x, event.motion.y));
        return;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        MouseButtonId button;
        switch (event.button.button) {
          case SDL_BUTTON_LEFT:
            button = MouseButtonId::kLeft;
            break;
          case SDL_BUTTON_RIGHT:
            button = MouseButtonId::kRight;
            break;
          case SDL_BUTTON_MIDDLE:
            button = MouseButtonId::kMiddle;
            break;
          default:
            return;
        }
        const HWND wnd = HandleOf(event.button.windowID);
        if (!wnd) return;
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        // SDL counts clicks in a row; every second one is the double click.
        const bool doubleClick = down && event.button.clicks >= 2 && event.button.clicks % 2 == 0;
        MouseButton(button, down, doubleClick, ScreenPoint(wnd, event.button.x, event.button.y));
        return;
      }
      case SDL_MOUSEWHEEL: {
        float notches = event.wheel.preciseY;
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        const int delta = static_cast<int>(std::lround(notches * WHEEL_DELTA));
        if (delta == 0) return;
        POINT screen{};
        GetCursorPos(&screen);
        MouseWheel(delta, screen);
        return;
      }
      case SDL_WINDOWEVENT:
        TranslateWindowEvent(event.window);
        return;
      case SDL_QUIT:
        // Asked to end (a signal, a session ending): a close request like the close button's.
        if (const HWND wnd = TopWindow()) PostMessage(wnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return;
      default:
        return;
    }
  }

  void TranslateWindowEvent(const SDL_WindowEvent& event) {
    const HWND wnd = HandleOf(event.windowID);
    if (!wnd) return;
    switch (event.event) {
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        SyncLockToggles();
        SetApplicationActive(true);
        SetFocus(wnd);
        return;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        SetApplicationActive(false);
        return;
      case SDL_WINDOWEVENT_EXPOSED:
        InvalidateWindow(wnd);
        return;
      case SDL_WINDOWEVENT_CLOSE:
        PostMessage(wnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return;
      case SDL_WINDOWEVENT_MOVED:
        WindowMoved(wnd, event.data1, event.data2);
        return;
      default:
        return;
    }
  }

  std::map<HWND, NativeState> natives_;
  std::map<Uint32, HWND> byId_;
};

std::unique_ptr<SdlDesktop> desktop;
std::uint32_t pendingFlags = 0;

bool IsInvisibleDriver(std::string_view driver) {
  return driver == "offscreen" || driver == "dummy";
}

// SDL_VIDEODRIVER holds one driver name or a comma-separated list of them; SDL ignores case.
bool DriverRequested(std::string_view driver) {
  const char* requested = std::getenv("SDL_VIDEODRIVER");
  std::string_view names = requested ? requested : "";
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    const std::string_view name = names.substr(0, comma);
    if (name.size() == driver.size() &&
        SDL_strncasecmp(name.data(), driver.data(), driver.size()) == 0) {
      return true;
    }
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool Install() {
  if (desktop) return true;
  // The engine asks for closing itself; SDL must not turn the last window's close into a quit.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // Windows counts a second click as a double click within 2 pixels.
  SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS, "2");
  // Key presses of a window that just got the focus by a click still count.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;  // SDL_GetError() tells why
  // Without a display SDL falls back to drivers that show nothing and take no input: a game would
  // run unseen and could not be quit. They are used only when asked for by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && IsInvisibleDriver(driver) && !DriverRequested(driver)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_SetError(
        "no display (only SDL's %s video driver is available; set SDL_VIDEODRIVER=%s "
        "to run there)",
        driver, driver);
    return false;
  }
  desktop = std::make_unique<SdlDesktop>();
  desktop->extraFlags = pendingFlags;
  InstallWindowSystem(desktop.get());
  return true;
}

void Uninstall() {
  if (!desktop) return;
  InstallWindowSystem(nullptr);
  desktop.reset();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void SetNativeWindowFlags(std::uint32_t flags) {
  pendingFlags = flags;
  if (desktop) desktop->extraFlags = flags;
}

SDL_Window* NativeWindow(HWND wnd) {
  return desktop ? desktop->Native(wnd) : nullptr;
}

}  // namespace platform::sdl
