// window_core.h - the window-system behaviour both backends share.
//
// WindowCore implements the Windows semantics the engine relies on: the class registry, window
// records (style, extended style, outer rectangle, text, visibility), the thread's message queue
// with PeekMessage / DispatchMessage / SendMessage / PostQuitMessage, the default window
// procedure, focus, capture, cursor shape, client/screen mapping from the dialog-frame and caption
// metrics, WindowFromPoint, the keyboard state and ToAscii for the US layout.
//
// A backend subclasses it and supplies the desktop: screen size and frame metrics, the clock,
// the executable's path, the cursor position, and the native side of windows and events. Input
// from the backend enters through the helpers below (KeyTransition, MouseMoveTo, MouseButton,
// MouseWheel), which build the messages with the wParam and lParam Windows would give them.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <string>

#include "platform/win32.h"

namespace platform {

// The metrics of a desktop: screen size, dialog frame and caption height.
struct DesktopMetrics {
  int screenWidth = 1920;
  int screenHeight = 1080;
  int dialogFrameX = 3;
  int dialogFrameY = 3;
  int captionHeight = 19;
};

// The three mouse buttons, by their virtual-key codes.
enum class MouseButtonId { kLeft = VK_LBUTTON, kRight = VK_RBUTTON, kMiddle = VK_MBUTTON };

// The scan code (Windows set 1) of a virtual key on a US keyboard; bit 8 marks an extended key.
int ScanCodeOfKey(int virtualKey);

// The path of the running executable, read from the process.
std::string RunningExecutablePath();

class WindowCore : public WindowSystem {
 public:
  WindowCore();
  ~WindowCore() override;

  HINSTANCE GetModuleHandle() override;

  ATOM RegisterClass(const WNDCLASSA& wc) override;
  BOOL UnregisterClass(const char* className, HINSTANCE instance) override;
  HWND CreateWindowEx(DWORD exStyle, const char* className, const char* title, DWORD style, int x,
                      int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                      void* param) override;
  BOOL DestroyWindow(HWND wnd) override;
  BOOL ShowWindow(HWND wnd, int cmd) override;
  BOOL SetWindowText(HWND wnd, const char* text) override;
  LONG GetWindowLong(HWND wnd, int index) override;
  LONG SetWindowLong(HWND wnd, int index, LONG value) override;
  BOOL SetWindowPos(HWND wnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) override;
  BOOL GetWindowRect(HWND wnd, RECT* rect) override;
  BOOL GetClientRect(HWND wnd, RECT* rect) override;
  BOOL ClientToScreen(HWND wnd, POINT* point) override;
  BOOL ScreenToClient(HWND wnd, POINT* point) override;
  HWND WindowFromPoint(POINT point) override;
  int GetSystemMetrics(int index) override;

  BOOL PeekMessage(MSG* msg, HWND wnd, UINT filterMin, UINT filterMax, UINT remove) override;
  LRESULT DispatchMessage(const MSG* msg) override;
  LRESULT SendMessage(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) override;
  void PostQuitMessage(int exitCode) override;
  LRESULT DefWindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) override;

  HWND SetFocus(HWND wnd) override;
  HWND GetFocus() override;
  HWND SetCapture(HWND wnd) override;
  BOOL ReleaseCapture() override;
  HWND GetCapture() override;
  HCURSOR LoadCursor(HINSTANCE instance, const char* name) override;
  HICON LoadIcon(HINSTANCE instance, const char* name) override;
  HBRUSH GetStockBrush(int id) override;
  HCURSOR SetCursor(HCURSOR cursor) override;

  BOOL GetKeyboardState(BYTE state[256]) override;
  int ToAscii(UINT virtualKey, UINT scanCode, const BYTE state[256], WORD* chars,
              UINT flags) override;

  UINT timeBeginPeriod(UINT periodMs) override;
  UINT timeEndPeriod(UINT periodMs) override;

  // Posts a message to a window's queue (the window need not be the engine's).
  void PostMessage(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);
  // Marks a window as needing a repaint: WM_PAINT arrives once the queue is empty.
  void InvalidateWindow(HWND wnd);

  // What a window looks like to the tests and the backends.
  struct Window {
    std::string className;
    WNDPROC proc = nullptr;
    UINT classStyle = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};  // outer rectangle in screen coordinates
    std::string text;
    bool visible = false;
    bool needsPaint = false;
  };
  const Window* FindWindow(HWND wnd) const;
  // The most recently created window that still exists, or null.
  HWND TopWindow() const;
  bool ClassExists(const std::string& name) const { return classes_.count(name) != 0; }
  HCURSOR CurrentCursor() const { return cursor_; }
  bool ApplicationActive() const { return appActive_; }
  // The client area's top-left corner in screen coordinates.
  POINT ClientOrigin(const Window& window);

  // Input entry points for the backends.
  // A key going down or up: updates the keyboard state and posts WM_(SYS)KEYDOWN/UP with the
  // scan code in bits 16-23, the extended bit, the Alt context bit and the previous-state bit.
  // scanCode (bit 8: extended) replaces the US keyboard's scan code of the key when given.
  void KeyTransition(int virtualKey, bool down, int scanCode = -1);
  // Sets the held and toggled bits of a key at once, for the devices and the thread (lock keys
  // known from the desktop).
  void SetKeyState(int virtualKey, bool held, bool toggled);
  // The cursor moved to a screen point: WM_SETCURSOR to the window under it, then WM_MOUSEMOVE
  // in client coordinates to the capture window or the window under the cursor.
  void MouseMoveTo(POINT screen);
  // A button changed with the cursor at a screen point; doubleClick turns a press into the DBLCLK
  // message when the window's class asks for double clicks.
  void MouseButton(MouseButtonId button, bool down, bool doubleClick, POINT screen);
  // A wheel turn of delta units (120 per notch, positive away from the user) at a screen point.
  void MouseWheel(int delta, POINT screen);
  // Sets only the toggled bit of a key (the desktop's lock state).
  void SetKeyToggled(int virtualKey, bool toggled);
  // The application gained or lost the activation: WM_ACTIVATEAPP to every window.
  void SetApplicationActive(bool active);

 protected:
  // The desktop, supplied by the backend.
  virtual DesktopMetrics Metrics() = 0;
  // Called by PeekMessage when the queue holds nothing for it: the backend turns its native
  // events into messages here (or a test scripts its input).
  virtual void PumpEvents() {}
  // The time stamp of a message; a backend with a scripted clock reads it without side effects.
  virtual DWORD MessageTime() { return timeGetTime(); }
  // Called when PeekMessage is about to report an empty queue.
  virtual void OnQueueEmpty() {}
  // The native side of a window follows its record.
  virtual bool NativeCreate(HWND, const Window&) { return true; }
  virtual void NativeDestroy(HWND) {}
  virtual void NativeUpdate(HWND, const Window&) {}
  virtual void NativeCursorShown(bool) {}

  Window* Find(HWND wnd);

 private:
  struct WindowClass {
    WNDCLASSA wc;
    std::string name;
  };
  // The lParam of a key message: repeat count, scan code, extended, context and state bits.
  LPARAM KeyLParam(int scanCode, bool down, bool wasDown, bool altHeld) const;
  HWND TargetOfMouse(POINT screen);
  void PostMouse(HWND wnd, UINT message, POINT screen);
  WPARAM MouseKeyState() const;

  std::map<std::string, WindowClass> classes_;
  std::map<HWND, Window> windows_;
  using KeyStates = std::array<BYTE, 256>;
  // A posted message; input messages carry the key states as they stood after their input, and
  // the thread's key states become those when the message is removed, as on Windows.
  struct QueuedMessage {
    MSG msg;
    bool carriesKeys;
    KeyStates keys;
  };
  void PostInput(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);

  std::deque<QueuedMessage> queue_;
  KeyStates inputKeys_{};   // as the input devices report them
  KeyStates threadKeys_{};  // as of the last input message removed from the queue
  std::uintptr_t nextHandle_ = 0x100;
  bool quitPosted_ = false;
  int quitCode_ = 0;
  bool appActive_ = false;
  HWND focus_ = nullptr;
  HWND capture_ = nullptr;
  HCURSOR cursor_;
};

}  // namespace platform
