// win32.h - the window-system and clock interface of the platform layer.
//
// The engine was written against the Windows window system and multimedia timer. On Windows the
// types, messages and codes are the system's own, from <windows.h>; elsewhere this header
// declares, in our own words, the names, numbers and codes the engine uses. Either way one driver
// object stands behind the calls: win32 (the real API), sdl (a real Linux desktop) or headless (a
// virtual desktop for tests). A driver is installed once at start-up (platform/drivers.h); the
// engine calls it through Win(). A backend reaches the engine only through the window procedure.
//
// On Windows the A/W macros of <windows.h> also rename the methods below that share a name with
// a system call (CreateWindowEx becomes CreateWindowExA, and so on). Every translation unit sees
// the same macros through this header, so callers and drivers agree; a driver reaches the real
// call with the same name and the global scope, ::CreateWindowEx.
#pragma once

#include <cstdint>
#include <string>

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The multimedia timer, which the lean <windows.h> leaves out.
#include <mmsystem.h>

#else

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = std::int32_t;
using ATOM = std::uint16_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Macros as Windows has them, so that a host header defining them too (jpeglib.h, glib.h), before
// or after this one, agrees with them.
#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef WINAPI
#define WINAPI
#endif

// Opaque handles; a driver gives them meaning.
struct HWND__;
struct HINSTANCE__;
struct HCURSOR__;
struct HICON__;
struct HBRUSH__;
struct HMENU__;
using HWND = HWND__*;
using HINSTANCE = HINSTANCE__*;
using HCURSOR = HCURSOR__*;
using HICON = HICON__*;
using HBRUSH = HBRUSH__*;
using HMENU = HMENU__*;

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

struct POINT {
  LONG x;
  LONG y;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const char* lpszMenuName;
  const char* lpszClassName;
};

// Messages.
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_CAPTURECHANGED = 0x0215;

// WM_SYSCOMMAND codes and hit-test codes.
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_RESTORE = 0xF120;
constexpr LONG HTCLIENT = 1;
constexpr LONG HTCAPTION = 2;
constexpr int WHEEL_DELTA = 120;

// PeekMessage.
constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_OWNDC = 0x0020;

// Window styles and extended styles.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;

// GetWindowLong / SetWindowLong indices.
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;

// SetWindowPos.
inline const HWND HWND_TOP = reinterpret_cast<HWND>(0);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_FRAMECHANGED = 0x0020;

// ShowWindow.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

// GetSystemMetrics.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXDLGFRAME = 7;
constexpr int SM_CYDLGFRAME = 8;
constexpr int SM_CYCAPTION = 4;

// Stock resources, identified by number in the name pointer as LoadCursor/LoadIcon take them.
inline const char* const IDC_ARROW = reinterpret_cast<const char*>(std::uintptr_t{32512});
inline const char* const IDI_APPLICATION = reinterpret_cast<const char*>(std::uintptr_t{32512});
constexpr int BLACK_BRUSH = 4;

// Virtual-key codes.
constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_PAUSE = 0x13;
constexpr int VK_CAPITAL = 0x14;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_SNAPSHOT = 0x2C;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_LWIN = 0x5B;
constexpr int VK_RWIN = 0x5C;
constexpr int VK_APPS = 0x5D;
constexpr int VK_NUMPAD0 = 0x60;
constexpr int VK_MULTIPLY = 0x6A;
constexpr int VK_ADD = 0x6B;
constexpr int VK_SUBTRACT = 0x6D;
constexpr int VK_DECIMAL = 0x6E;
constexpr int VK_DIVIDE = 0x6F;
constexpr int VK_F1 = 0x70;
constexpr int VK_F4 = 0x73;
constexpr int VK_F10 = 0x79;
constexpr int VK_F12 = 0x7B;
constexpr int VK_NUMLOCK = 0x90;
constexpr int VK_SCROLL = 0x91;
constexpr int VK_LSHIFT = 0xA0;
constexpr int VK_RSHIFT = 0xA1;
constexpr int VK_LCONTROL = 0xA2;
constexpr int VK_RCONTROL = 0xA3;
constexpr int VK_LMENU = 0xA4;
constexpr int VK_RMENU = 0xA5;
constexpr int VK_OEM_1 = 0xBA;       // ;:
constexpr int VK_OEM_PLUS = 0xBB;    // =+
constexpr int VK_OEM_COMMA = 0xBC;   // ,<
constexpr int VK_OEM_MINUS = 0xBD;   // -_
constexpr int VK_OEM_PERIOD = 0xBE;  // .>
constexpr int VK_OEM_2 = 0xBF;       // /?
constexpr int VK_OEM_3 = 0xC0;       // `~
constexpr int VK_OEM_4 = 0xDB;       // [{
constexpr int VK_OEM_5 = 0xDC;       // \|
constexpr int VK_OEM_6 = 0xDD;       // ]}
constexpr int VK_OEM_7 = 0xDE;       // '"
constexpr int VK_OEM_102 = 0xE2;     // <> beside left Shift on ISO keyboards

// Packing helpers for lParam and wParam.
constexpr WORD LOWORD(std::uintptr_t v) {
  return static_cast<WORD>(v & 0xFFFF);
}
constexpr WORD HIWORD(std::uintptr_t v) {
  return static_cast<WORD>((v >> 16) & 0xFFFF);
}
constexpr LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>(static_cast<std::int32_t>((static_cast<std::uint32_t>(hi) << 16) |
                                                       (static_cast<std::uint32_t>(lo) & 0xFFFF)));
}
constexpr WPARAM MAKEWPARAM(int lo, int hi) {
  return static_cast<WPARAM>(((static_cast<std::uint32_t>(hi) & 0xFFFF) << 16) |
                             (static_cast<std::uint32_t>(lo) & 0xFFFF));
}

#endif  // _WIN32

// The signed client coordinates of a mouse message (<windowsx.h> has them as macros).
#ifndef GET_X_LPARAM
constexpr std::int16_t GET_X_LPARAM(LPARAM l) {
  return static_cast<std::int16_t>(LOWORD(l));
}
constexpr std::int16_t GET_Y_LPARAM(LPARAM l) {
  return static_cast<std::int16_t>(HIWORD(l));
}
#endif

// The window system and clock. Every call behaves as its Windows namesake does for the uses the
// engine makes of it; the backends document where they differ.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Process and module.
  virtual HINSTANCE GetModuleHandle() = 0;
  virtual std::string GetModuleFileName() = 0;  // full path of the running executable

  // Window classes and windows.
  virtual ATOM RegisterClass(const WNDCLASSA& wc) = 0;
  virtual BOOL UnregisterClass(const char* className, HINSTANCE instance) = 0;
  virtual HWND CreateWindowEx(DWORD exStyle, const char* className, const char* title, DWORD style,
                              int x, int y, int width, int height, HWND parent, HMENU menu,
                              HINSTANCE instance, void* param) = 0;
  virtual BOOL DestroyWindow(HWND wnd) = 0;
  virtual BOOL ShowWindow(HWND wnd, int cmd) = 0;
  virtual BOOL SetWindowText(HWND wnd, const char* text) = 0;
  virtual LONG GetWindowLong(HWND wnd, int index) = 0;
  virtual LONG SetWindowLong(HWND wnd, int index, LONG value) = 0;
  virtual BOOL SetWindowPos(HWND wnd, HWND insertAfter, int x, int y, int cx, int cy,
                            UINT flags) = 0;
  virtual BOOL GetWindowRect(HWND wnd, RECT* rect) = 0;
  virtual BOOL GetClientRect(HWND wnd, RECT* rect) = 0;
  virtual BOOL ClientToScreen(HWND wnd, POINT* point) = 0;
  virtual BOOL ScreenToClient(HWND wnd, POINT* point) = 0;
  virtual HWND WindowFromPoint(POINT point) = 0;
  virtual int GetSystemMetrics(int index) = 0;

  // Messages.
  virtual BOOL PeekMessage(MSG* msg, HWND wnd, UINT filterMin, UINT filterMax, UINT remove) = 0;
  virtual LRESULT DispatchMessage(const MSG* msg) = 0;
  virtual LRESULT SendMessage(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  virtual void PostQuitMessage(int exitCode) = 0;
  virtual LRESULT DefWindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) = 0;

  // Focus, capture and cursor.
  virtual HWND SetFocus(HWND wnd) = 0;
  virtual HWND GetFocus() = 0;
  virtual HWND SetCapture(HWND wnd) = 0;
  virtual BOOL ReleaseCapture() = 0;
  virtual HWND GetCapture() = 0;
  virtual HCURSOR LoadCursor(HINSTANCE instance, const char* name) = 0;
  virtual HICON LoadIcon(HINSTANCE instance, const char* name) = 0;
  virtual HBRUSH GetStockBrush(int id) = 0;
  virtual HCURSOR SetCursor(HCURSOR cursor) = 0;  // null hides the cursor
  virtual BOOL GetCursorPos(POINT* point) = 0;
  virtual BOOL SetCursorPos(int x, int y) = 0;

  // Keyboard: 256 states, high bit held, low bit toggled; ToAscii with the US layout.
  virtual BOOL GetKeyboardState(BYTE state[256]) = 0;
  virtual int ToAscii(UINT virtualKey, UINT scanCode, const BYTE state[256], WORD* chars,
                      UINT flags) = 0;

  // Multimedia timer: milliseconds, unsigned 32-bit, wrapping.
  virtual DWORD timeGetTime() = 0;
  virtual UINT timeBeginPeriod(UINT periodMs) = 0;
  virtual UINT timeEndPeriod(UINT periodMs) = 0;
  virtual void Sleep(DWORD ms) = 0;
};

// The installed window system (platform/drivers.h installs one).
WindowSystem& Win();
