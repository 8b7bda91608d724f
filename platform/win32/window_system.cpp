// window_system.cpp - the window system on the real Win32 API and the multimedia timer.
//
// Every call goes straight to the system: messages, focus, capture, the cursor, the keyboard
// state and ToAscii are Windows' own. The names are the A/W macros of <windows.h>, so each
// method and its namesake call resolve to the same ANSI function.
#include <string>

#include "platform/win32.h"
#include "win32_backend.h"

namespace platform::win32 {

namespace {

// Forwards window, message, input and timer calls to the Win32 API through the WindowSystem
// interface, so callers holding that interface never name the system directly. The object has no
// fields of its own; what lasts between calls lives in Windows, and results come back unchanged.
// The leading :: on the calls is essential: without it a name would find the member itself, not
// the system function.
class Win32WindowSystem final : public WindowSystem {
 public:
  HINSTANCE GetModuleHandle() override { return ::GetModuleHandle(nullptr); }
  // The path comes back empty when the system cannot supply it.
  std::string GetModuleFileName() override { return ExecutablePath(); }

  ATOM RegisterClass(const WNDCLASSA& wc) override { return ::RegisterClass(&wc); }
  BOOL UnregisterClass(const char* className, HINSTANCE instance) override {
    return ::UnregisterClass(className, instance);
  }
  // Windows sends WM_NCCREATE and WM_CREATE before this returns, so the window procedure runs
  // before the caller has the handle; param reaches it in the CREATESTRUCT.
  HWND CreateWindowEx(DWORD exStyle, const char* className, const char* title, DWORD style, int x,
                      int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                      void* param) override {
    return ::CreateWindowEx(exStyle, className, title, style, x, y, width, height, parent, menu,
                            instance, param);
  }
  BOOL DestroyWindow(HWND wnd) override { return ::DestroyWindow(wnd); }
  // The result tells whether the window was visible before, not whether the call succeeded.
  BOOL ShowWindow(HWND wnd, int cmd) override { return ::ShowWindow(wnd, cmd); }
  BOOL SetWindowText(HWND wnd, const char* text) override { return ::SetWindowText(wnd, text); }
  LONG GetWindowLong(HWND wnd, int index) override { return ::GetWindowLong(wnd, index); }
  // Returns the previous value, so 0 can mean either failure or an old value of 0.
  LONG SetWindowLong(HWND wnd, int index, LONG value) override {
    return ::SetWindowLong(wnd, index, value);
  }
  BOOL SetWindowPos(HWND wnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) override {
    return ::SetWindowPos(wnd, insertAfter, x, y, cx, cy, flags);
  }
  BOOL GetWindowRect(HWND wnd, RECT* rect) override { return ::GetWindowRect(wnd, rect); }
  BOOL GetClientRect(HWND wnd, RECT* rect) override { return ::GetClientRect(wnd, rect); }
  BOOL ClientToScreen(HWND wnd, POINT* point) override { return ::ClientToScreen(wnd, point); }
  BOOL ScreenToClient(HWND wnd, POINT* point) override { return ::ScreenToClient(wnd, point); }
  HWND WindowFromPoint(POINT point) override { return ::WindowFromPoint(point); }
  int GetSystemMetrics(int index) override { return ::GetSystemMetrics(index); }

  // Returns at once with 0 when no message matches, leaving the caller's loop free to do other
  // work.
  BOOL PeekMessage(MSG* msg, HWND wnd, UINT filterMin, UINT filterMax, UINT remove) override {
    return ::PeekMessage(msg, wnd, filterMin, filterMax, remove);
  }
  LRESULT DispatchMessage(const MSG* msg) override { return ::DispatchMessage(msg); }
  LRESULT SendMessage(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) override {
    return ::SendMessage(wnd, message, wParam, lParam);
  }
  void PostQuitMessage(int exitCode) override { ::PostQuitMessage(exitCode); }
  LRESULT DefWindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) override {
    return ::DefWindowProc(wnd, message, wParam, lParam);
  }

  HWND SetFocus(HWND wnd) override { return ::SetFocus(wnd); }
  HWND GetFocus() override { return ::GetFocus(); }
  HWND SetCapture(HWND wnd) override { return ::SetCapture(wnd); }
  BOOL ReleaseCapture() override { return ::ReleaseCapture(); }
  HWND GetCapture() override { return ::GetCapture(); }
  HCURSOR LoadCursor(HINSTANCE instance, const char* name) override {
    return ::LoadCursor(instance, name);
  }
  HICON LoadIcon(HINSTANCE instance, const char* name) override {
    return ::LoadIcon(instance, name);
  }
  // GetStockObject returns a generic GDI handle and the cast checks nothing, so id must name a
  // stock brush.
  HBRUSH GetStockBrush(int id) override { return static_cast<HBRUSH>(::GetStockObject(id)); }
  HCURSOR SetCursor(HCURSOR cursor) override { return ::SetCursor(cursor); }
  BOOL GetCursorPos(POINT* point) override { return ::GetCursorPos(point); }
  BOOL SetCursorPos(int x, int y) override { return ::SetCursorPos(x, y); }

  BOOL GetKeyboardState(BYTE state[256]) override { return ::GetKeyboardState(state); }
  // A negative result means a dead key; otherwise it counts the characters written, 0 to 2.
  int ToAscii(UINT virtualKey, UINT scanCode, const BYTE state[256], WORD* chars,
              UINT flags) override {
    return ::ToAscii(virtualKey, scanCode, state, chars, flags);
  }

  // The millisecond count wraps after about 49.7 days, so compare times by unsigned subtraction:
  // from 0xFFFFFFFB to 5 gives 10.
  DWORD timeGetTime() override { return ::timeGetTime(); }
  // Each successful call needs a matching timeEndPeriod with the same period.
  UINT timeBeginPeriod(UINT periodMs) override { return ::timeBeginPeriod(periodMs); }
  UINT timeEndPeriod(UINT periodMs) override { return ::timeEndPeriod(periodMs); }
  void Sleep(DWORD ms) override { ::Sleep(ms); }
};

}  // namespace

// The object is built on the first call and shared by later ones; callers must not delete it.
WindowSystem& RealWindowSystem() {
  static Win32WindowSystem system;
  return system;
}

}  // namespace platform::win32
