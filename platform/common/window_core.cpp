// window_core.cpp - classes, windows, the message queue, focus, capture, cursor, keyboard.
#include "window_core.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// Keeps a Win32-style window system in memory: classes, windows, a message queue, focus, capture
// and key states, with the real desktop reached through the Native hooks, PumpEvents and Metrics.
// Input enters through KeyTransition and the Mouse methods, which update inputKeys_ and queue
// messages with a snapshot of it. PeekMessage hands messages out and copies the snapshot to
// threadKeys_, and DispatchMessage calls the window's procedure. A procedure may destroy windows
// while it runs, so a Window pointer must not be used after a SendMessage; look the handle up
// again.
constexpr LONG HTBORDER = 18;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;
// Bit 8 lies outside the scan code byte; KeyLParam moves it to bit 24 of a key message's lParam.
constexpr int kExtendedKey = 0x100;

// A key state byte holds two separate facts: bit 7 says the key is down, bit 0 is its toggle (Caps
// Lock, Num Lock). 0x81 is both held and toggled.
bool Held(const BYTE state[256], int key) {
  return (state[key] & 0x80) != 0;
}
bool Toggled(const BYTE state[256], int key) {
  return (state[key] & 0x01) != 0;
}

// The characters of the digit row and the punctuation keys, without and with Shift.
struct KeyChars {
  int virtualKey;
  char plain;
  char shifted;
};
constexpr std::array<KeyChars, 21> kUsKeys{{
    {'0', '0', ')'},          {'1', '1', '!'},          {'2', '2', '@'},
    {'3', '3', '#'},          {'4', '4', '$'},          {'5', '5', '%'},
    {'6', '6', '^'},          {'7', '7', '&'},          {'8', '8', '*'},
    {'9', '9', '('},          {VK_OEM_1, ';', ':'},     {VK_OEM_PLUS, '=', '+'},
    {VK_OEM_COMMA, ',', '<'}, {VK_OEM_MINUS, '-', '_'}, {VK_OEM_PERIOD, '.', '>'},
    {VK_OEM_2, '/', '?'},     {VK_OEM_3, '`', '~'},     {VK_OEM_4, '[', '{'},
    {VK_OEM_5, '\\', '|'},    {VK_OEM_6, ']', '}'},     {VK_OEM_7, '\'', '"'},
}};

// The character a key gives on the US layout, 0 for none.
int UsLayoutChar(int key, const BYTE state[256]) {
  // Reads the generic modifiers, so the state must have them set along with the left or right key;
  // KeyTransition sees to that.
  const bool shift = Held(state, VK_SHIFT);
  const bool ctrl = Held(state, VK_CONTROL);
  if (ctrl && Held(state, VK_MENU)) return 0;  // Ctrl+Alt (AltGr) types nothing on this layout
  if (key >= 'A' && key <= 'Z') {
    // Ctrl wins over Shift and Caps Lock: A gives 1 and Z gives 26.
    if (ctrl) return key - 'A' + 1;
    // Shift and Caps Lock cancel each other: with both, A types 'a'; with just one of them it
    // types 'A'.
    const bool upper = shift != Toggled(state, VK_CAPITAL);
    return upper ? key : key - 'A' + 'a';
  }
  // This branch returns for every key, so with Ctrl held the digits, Tab and the keypad give 0 and
  // never reach the tables below.
  if (ctrl) {
    switch (key) {
      case VK_OEM_4:
      case VK_ESCAPE:
        return 0x1B;
      case VK_OEM_5:
        return 0x1C;
      case VK_OEM_6:
        return 0x1D;
      case VK_RETURN:
        return '\n';
      case VK_BACK:
        return 0x7F;
      case VK_SPACE:
        return ' ';
      default:
        return 0;
    }
  }
  for (const KeyChars& k : kUsKeys)
    if (k.virtualKey == key) return shift ? k.shifted : k.plain;
  switch (key) {
    case VK_SPACE:
      return ' ';
    case VK_RETURN:
      return '\r';
    case VK_BACK:
      return '\b';
    case VK_TAB:
      return '\t';
    case VK_ESCAPE:
      return 0x1B;
    case VK_MULTIPLY:
      return '*';
    case VK_ADD:
      return '+';
    case VK_SUBTRACT:
      return '-';
    case VK_DIVIDE:
      return '/';
    default:
      break;
  }
  // Keypad digits depend on the toggle bit of Num Lock, not on its being held: VK_NUMPAD0 + 5
  // gives '5' when it is on and 0 when it is off. The keypad operators above do not depend on it.
  if (Toggled(state, VK_NUMLOCK)) {
    if (key >= VK_NUMPAD0 && key <= VK_NUMPAD0 + 9) return '0' + (key - VK_NUMPAD0);
    if (key == VK_DECIMAL) return '.';
  }
  return 0;
}

}  // namespace

// Maps a virtual key to its set 1 scan code, with kExtendedKey added where two keys share a code.
// Generic modifiers give the left key's code. An unlisted key, such as VK_SNAPSHOT, gives 0.
// VK_RETURN always gives the main key's 0x1C, so a caller that means the keypad's Enter has to
// pass its own scan code to KeyTransition.
int ScanCodeOfKey(int key) {
  // Letters in the order of the keyboard's rows, matched by index with kLetterScans: 'A' is at
  // index 10, which holds 0x1E. The two lists must be changed together.
  static constexpr char kLetters[] = "QWERTYUIOPASDFGHJKLZXCVBNM";
  static constexpr int kLetterScans[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                                         0x19, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                                         0x26, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32};
  if (key >= 'A' && key <= 'Z') return kLetterScans[std::strchr(kLetters, key) - kLetters];
  // '1' to '9' run from 0x02 to 0x0A. '0' comes after '9' on the keyboard, so it is handled apart
  // as 0x0B.
  if (key >= '1' && key <= '9') return 0x02 + (key - '1');
  // Only F1 to F10 are consecutive, 0x3B to 0x44; F11 and F12 have the separate codes 0x57 and
  // 0x58 below.
  if (key >= VK_F1 && key < VK_F1 + 10) return 0x3B + (key - VK_F1);
  // Indexed by digit, but the codes follow the keypad's layout: 7 8 9 start at 0x47, 4 5 6 at
  // 0x4B, 1 2 3 at 0x4F, and 0 is 0x52.
  static constexpr int kNumpadScans[] = {0x52, 0x4F, 0x50, 0x51, 0x4B,
                                         0x4C, 0x4D, 0x47, 0x48, 0x49};
  if (key >= VK_NUMPAD0 && key <= VK_NUMPAD0 + 9) return kNumpadScans[key - VK_NUMPAD0];
  switch (key) {
    case '0':
      return 0x0B;
    case VK_ESCAPE:
      return 0x01;
    case VK_OEM_MINUS:
      return 0x0C;
    case VK_OEM_PLUS:
      return 0x0D;
    case VK_BACK:
      return 0x0E;
    case VK_TAB:
      return 0x0F;
    case VK_OEM_4:
      return 0x1A;
    case VK_OEM_6:
      return 0x1B;
    case VK_RETURN:
      return 0x1C;
    case VK_CONTROL:
    case VK_LCONTROL:
      return 0x1D;
    case VK_RCONTROL:
      return 0x1D | kExtendedKey;
    case VK_OEM_1:
      return 0x27;
    case VK_OEM_7:
      return 0x28;
    case VK_OEM_3:
      return 0x29;
    case VK_SHIFT:
    case VK_LSHIFT:
      return 0x2A;
    case VK_OEM_5:
      return 0x2B;
    case VK_OEM_COMMA:
      return 0x33;
    case VK_OEM_PERIOD:
      return 0x34;
    case VK_OEM_2:
      return 0x35;
    case VK_RSHIFT:
      return 0x36;
    case VK_MULTIPLY:
      return 0x37;
    case VK_MENU:
    case VK_LMENU:
      return 0x38;
    case VK_RMENU:
      return 0x38 | kExtendedKey;
    case VK_SPACE:
      return 0x39;
    case VK_CAPITAL:
      return 0x3A;
    case VK_NUMLOCK:
      return 0x45 | kExtendedKey;
    case VK_PAUSE:
      return 0x45;
    case VK_SCROLL:
      return 0x46;
    case VK_SUBTRACT:
      return 0x4A;
    case VK_ADD:
      return 0x4E;
    case VK_DECIMAL:
      return 0x53;
    case VK_F1 + 10:
      return 0x57;
    case VK_F12:
      return 0x58;
    case VK_DIVIDE:
      return 0x35 | kExtendedKey;
    case VK_HOME:
      return 0x47 | kExtendedKey;
    case VK_UP:
      return 0x48 | kExtendedKey;
    case VK_PRIOR:
      return 0x49 | kExtendedKey;
    case VK_LEFT:
      return 0x4B | kExtendedKey;
    case VK_RIGHT:
      return 0x4D | kExtendedKey;
    case VK_END:
      return 0x4F | kExtendedKey;
    case VK_DOWN:
      return 0x50 | kExtendedKey;
    case VK_NEXT:
      return 0x51 | kExtendedKey;
    case VK_INSERT:
      return 0x52 | kExtendedKey;
    case VK_DELETE:
      return 0x53 | kExtendedKey;
    case VK_LWIN:
      return 0x5B | kExtendedKey;
    case VK_RWIN:
      return 0x5C | kExtendedKey;
    default:
      return 0;
  }
}

std::string RunningExecutablePath() {
  std::vector<char> buffer(4096);
  // readlink adds no terminating zero, so the string is built from the returned length. Failure
  // gives -1 and so an empty path.
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Starting with the arrow, not null, means the pointer counts as shown, so the first
// SetCursor(nullptr) reaches NativeCursorShown.
WindowCore::WindowCore() : cursor_(LoadCursor(nullptr, IDC_ARROW)) {}

WindowCore::~WindowCore() = default;

HINSTANCE WindowCore::GetModuleHandle() {
  return reinterpret_cast<HINSTANCE>(std::uintptr_t{0x400000});
}

ATOM WindowCore::RegisterClass(const WNDCLASSA& wc) {
  if (!wc.lpszClassName || !wc.lpfnWndProc) return 0;
  const std::string name = wc.lpszClassName;
  if (classes_.count(name)) return 0;  // already registered
  WindowClass& entry = classes_[name];
  entry.wc = wc;
  entry.name = name;
  // Points the stored class at its own copy of the name, so the caller's string may go away after
  // the call. The entry must therefore stay at its address while the class is registered.
  entry.wc.lpszClassName = entry.name.c_str();
  entry.wc.lpszMenuName = nullptr;
  return static_cast<ATOM>(0xC000 + classes_.size());
}

BOOL WindowCore::UnregisterClass(const char* className, HINSTANCE) {
  if (!className) return FALSE;
  auto it = classes_.find(className);
  if (it == classes_.end()) return FALSE;
  for (const auto& [handle, window] : windows_)
    if (window.className == it->first) return FALSE;  // windows of the class still exist
  classes_.erase(it);
  return TRUE;
}

// Records the window, creates its native side, then sends WM_CREATE, so the procedure can already
// use the handle. Returns null for an unknown class, a failed native creation, a WM_CREATE answer
// of -1, or a window that its own procedure destroyed along the way.
HWND WindowCore::CreateWindowEx(DWORD exStyle, const char* className, const char* title,
                                DWORD style, int x, int y, int width, int height, HWND, HMENU,
                                HINSTANCE, void*) {
  if (!className) return nullptr;
  auto cls = classes_.find(className);
  if (cls == classes_.end()) return nullptr;
  Window window;
  window.className = cls->first;
  window.proc = cls->second.wc.lpfnWndProc;
  window.classStyle = cls->second.wc.style;
  // Visibility is kept in the visible field alone. WS_VISIBLE is stripped here and put back by
  // GetWindowLong, so the two cannot disagree.
  window.style = style & ~WS_VISIBLE;
  window.exStyle = exStyle;
  window.rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
  window.text = title ? title : "";
  const HWND wnd = reinterpret_cast<HWND>(nextHandle_++);
  windows_[wnd] = window;
  if (!NativeCreate(wnd, window)) {
    // No message has been sent yet, so dropping the record is enough. After WM_CREATE the full
    // DestroyWindow is needed, to let the procedure clean up.
    windows_.erase(wnd);
    return nullptr;
  }
  if (SendMessage(wnd, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(wnd);
    return nullptr;
  }
  // A window created visible is shown and activated before creation returns.
  if ((style & WS_VISIBLE) && Find(wnd)) {
    ShowWindow(wnd, SW_SHOW);
    SetApplicationActive(true);
    // Activation gives the focus to the top window only if nothing has it, so the new window asks
    // for it explicitly, provided the messages before have not destroyed it.
    if (Find(wnd)) SetFocus(wnd);
  }
  return Find(wnd) ? wnd : nullptr;
}

// Hides the window, tells its procedure, then drops every trace of it. The record stays until both
// destroy messages have been sent, because SendMessage finds the procedure through it.
BOOL WindowCore::DestroyWindow(HWND wnd) {
  Window* window = Find(wnd);
  if (!window) return FALSE;
  window->visible = false;
  NativeUpdate(wnd, *window);
  // Destroying the application's last window hands the activation to someone else.
  if (appActive_ && windows_.size() == 1) SetApplicationActive(false);
  SendMessage(wnd, WM_DESTROY, 0, 0);
  SendMessage(wnd, WM_NCDESTROY, 0, 0);
  // Cleared without a WM_KILLFOCUS or WM_CAPTURECHANGED; what matters is that no later input is
  // aimed at a dead handle.
  if (focus_ == wnd) focus_ = nullptr;
  if (capture_ == wnd) capture_ = nullptr;
  NativeDestroy(wnd);
  windows_.erase(wnd);
  // Queued messages for the window would otherwise still be handed out. A WM_QUIT posted during
  // WM_DESTROY survives, as it is kept in quitPosted_ and not in the queue.
  std::erase_if(queue_, [wnd](const QueuedMessage& queued) { return queued.msg.hwnd == wnd; });
  return TRUE;
}

// Returns whether the window was visible before, not whether the call worked. WM_SHOWWINDOW is
// sent only when visibility changes, and last, since the procedure may destroy the window.
BOOL WindowCore::ShowWindow(HWND wnd, int cmd) {
  Window* window = Find(wnd);
  if (!window) return FALSE;
  const bool wasVisible = window->visible;
  switch (cmd) {
    case SW_HIDE:
      window->visible = false;
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
      window->style |= WS_MINIMIZE;
      // SW_MINIMIZE leaves a hidden window hidden, while SW_SHOWMINIMIZED makes it visible as
      // well.
      window->visible = cmd == SW_SHOWMINIMIZED || window->visible;
      break;
    default:
      window->style &= ~WS_MINIMIZE;
      window->visible = true;
      break;
  }
  const bool nowVisible = window->visible;
  if (nowVisible && !wasVisible) window->needsPaint = true;
  NativeUpdate(wnd, *window);
  if (nowVisible != wasVisible) SendMessage(wnd, WM_SHOWWINDOW, nowVisible ? 1 : 0, 0);
  return wasVisible ? TRUE : FALSE;
}

BOOL WindowCore::SetWindowText(HWND wnd, const char* text) {
  if (!Find(wnd)) return FALSE;
  // Goes through the window's procedure, which may handle the text itself; DefWindowProc is what
  // stores it. Null becomes "" because that handler builds a string straight from the pointer.
  return SendMessage(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

LONG WindowCore::GetWindowLong(HWND wnd, int index) {
  const Window* window = Find(wnd);
  if (!window) return 0;
  const DWORD style = window->style | (window->visible ? WS_VISIBLE : 0);
  if (index == GWL_STYLE) return static_cast<LONG>(style);
  if (index == GWL_EXSTYLE) return static_cast<LONG>(window->exStyle);
  return 0;
}

LONG WindowCore::SetWindowLong(HWND wnd, int index, LONG value) {
  Window* window = Find(wnd);
  if (!window) return 0;
  // Read before the change, and through GetWindowLong, so that the returned style includes
  // WS_VISIBLE.
  const LONG old = GetWindowLong(wnd, index);
  if (index == GWL_STYLE) {
    window->style = static_cast<DWORD>(value) & ~WS_VISIBLE;
    window->visible = (static_cast<DWORD>(value) & WS_VISIBLE) != 0;
  } else if (index == GWL_EXSTYLE) {
    window->exStyle = static_cast<DWORD>(value);
  } else {
    return 0;
  }
  NativeUpdate(wnd, *window);
  return old;
}

BOOL WindowCore::SetWindowPos(HWND wnd, HWND insertAfter, int x, int y, int cx, int cy,
                              UINT flags) {
  Window* window = Find(wnd);
  if (!window) return FALSE;
  RECT& r = window->rect;
  // Both flags compare with the old rectangle, so they must be worked out before it is changed. A
  // call that leaves place and size as they were sends no WM_MOVE or WM_SIZE.
  const bool moved = !(flags & SWP_NOMOVE) && (x != r.left || y != r.top);
  const bool sized = !(flags & SWP_NOSIZE) && (cx != r.right - r.left || cy != r.bottom - r.top);
  if (!(flags & SWP_NOMOVE)) {
    // The rectangle stores edges, so a move has to carry the right and bottom along to keep the
    // size.
    const LONG w = r.right - r.left, h = r.bottom - r.top;
    r = {x, y, x + w, y + h};
  }
  if (!(flags & SWP_NOSIZE)) {
    r.right = r.left + std::max(cx, 0);
    r.bottom = r.top + std::max(cy, 0);
  }
  if (!(flags & SWP_NOZORDER)) {
    if (insertAfter == HWND_TOPMOST) window->exStyle |= WS_EX_TOPMOST;
    if (insertAfter == HWND_NOTOPMOST) window->exStyle &= ~WS_EX_TOPMOST;
  }
  if (sized || (flags & SWP_FRAMECHANGED)) window->needsPaint = true;
  NativeUpdate(wnd, *window);
  RECT client{};
  GetClientRect(wnd, &client);
  if (sized) SendMessage(wnd, WM_SIZE, 0, MAKELPARAM(client.right, client.bottom));
  // The WM_SIZE handler may have destroyed the window, so window and r are not touched from here
  // on and the record is looked up afresh.
  if (moved && Find(wnd)) {
    const POINT origin = ClientOrigin(*Find(wnd));
    SendMessage(wnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
  }
  return TRUE;
}

BOOL WindowCore::GetWindowRect(HWND wnd, RECT* rect) {
  const Window* window = Find(wnd);
  if (!window || !rect) return FALSE;
  *rect = window->rect;
  return TRUE;
}

// The screen position of the client area's top left corner: the window's corner plus the frame and
// the caption. ClientToScreen and ScreenToClient both use it, which keeps them exact inverses.
POINT WindowCore::ClientOrigin(const Window& window) {
  const DesktopMetrics m = Metrics();
  POINT origin{window.rect.left, window.rect.top};
  if (window.style & WS_DLGFRAME) {
    origin.x += m.dialogFrameX;
    origin.y += m.dialogFrameY;
  }
  // WS_CAPTION is two bits, one of them WS_DLGFRAME, so a plain non-zero test would take a framed
  // window without a caption for one with it.
  if ((window.style & WS_CAPTION) == WS_CAPTION) origin.y += m.captionHeight;
  return origin;
}

// The client area in its own coordinates, so left and top are 0. The frame counts on both sides,
// the caption once: with a frame of 3 and a caption of 20, a 400 by 300 window has 394 by 274. It
// must agree with ClientOrigin.
BOOL WindowCore::GetClientRect(HWND wnd, RECT* rect) {
  const Window* window = Find(wnd);
  if (!window || !rect) return FALSE;
  const DesktopMetrics m = Metrics();
  LONG w = window->rect.right - window->rect.left;
  LONG h = window->rect.bottom - window->rect.top;
  if (window->style & WS_DLGFRAME) {
    w -= 2 * m.dialogFrameX;
    h -= 2 * m.dialogFrameY;
  }
  if ((window->style & WS_CAPTION) == WS_CAPTION) h -= m.captionHeight;
  *rect = {0, 0, std::max<LONG>(w, 0), std::max<LONG>(h, 0)};
  return TRUE;
}

BOOL WindowCore::ClientToScreen(HWND wnd, POINT* point) {
  const Window* window = Find(wnd);
  if (!window || !point) return FALSE;
  const POINT origin = ClientOrigin(*window);
  point->x += origin.x;
  point->y += origin.y;
  return TRUE;
}

BOOL WindowCore::ScreenToClient(HWND wnd, POINT* point) {
  const Window* window = Find(wnd);
  if (!window || !point) return FALSE;
  const POINT origin = ClientOrigin(*window);
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

HWND WindowCore::WindowFromPoint(POINT point) {
  // The newest visible window is on top.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    const RECT& r = it->second.rect;
    if (it->second.visible && point.x >= r.left && point.x < r.right && point.y >= r.top &&
        point.y < r.bottom)
      return it->first;
  }
  return nullptr;
}

int WindowCore::GetSystemMetrics(int index) {
  const DesktopMetrics m = Metrics();
  switch (index) {
    case SM_CXSCREEN:
      return m.screenWidth;
    case SM_CYSCREEN:
      return m.screenHeight;
    case SM_CXDLGFRAME:
      return m.dialogFrameX;
    case SM_CYDLGFRAME:
      return m.dialogFrameY;
    case SM_CYCAPTION:
      return m.captionHeight;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
    default:
      return 0;
  }
}

// Looks in order at the queue, a posted quit and windows that need painting, so WM_QUIT and
// WM_PAINT come only when no queued message matches. Without PM_REMOVE the message stays and the
// key state is left alone.
BOOL WindowCore::PeekMessage(MSG* msg, HWND wnd, UINT filterMin, UINT filterMax, UINT remove) {
  const auto matches = [&](HWND target, UINT message) {
    if (wnd && target != wnd) return false;
    return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
  };
  if (queue_.empty()) PumpEvents();
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (!matches(it->msg.hwnd, it->msg.message)) continue;
    *msg = it->msg;
    if (remove & PM_REMOVE) {
      // GetKeyboardState thus shows the keys as they were when this input happened, even if later
      // events have already changed inputKeys_.
      if (it->carriesKeys) threadKeys_ = it->keys;
      queue_.erase(it);
    }
    return TRUE;
  }
  if (quitPosted_ && !wnd && matches(nullptr, WM_QUIT)) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, MessageTime(), {}};
    if (remove & PM_REMOVE) quitPosted_ = false;
    return TRUE;
  }
  // WM_PAINT is synthesised while a window is invalid and stays until the window is validated.
  for (const auto& [handle, window] : windows_) {
    if (window.needsPaint && window.visible && matches(handle, WM_PAINT)) {
      *msg = MSG{handle, WM_PAINT, 0, 0, MessageTime(), {}};
      return TRUE;
    }
  }
  OnQueueEmpty();
  return FALSE;
}

LRESULT WindowCore::DispatchMessage(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT WindowCore::SendMessage(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const Window* window = Find(wnd);
  if (!window) return 0;
  // Copies the procedure's address out first, so nothing here reads the record once the call has
  // begun.
  const WNDPROC proc = window->proc;  // the record may go away while the procedure runs
  return proc(wnd, message, wParam, lParam);
}

void WindowCore::PostQuitMessage(int exitCode) {
  // Only a flag, so messages already queued are still delivered before the quit.
  quitPosted_ = true;
  quitCode_ = exitCode;
}

void WindowCore::PostMessage(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  POINT cursor{};
  GetCursorPos(&cursor);
  queue_.push_back({MSG{wnd, message, wParam, lParam, MessageTime(), cursor}, false, {}});
}

void WindowCore::PostInput(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  PostMessage(wnd, message, wParam, lParam);
  // The entry PostMessage has just added is at the back. Its snapshot holds the state after the
  // event, since callers update inputKeys_ first.
  queue_.back().carriesKeys = true;
  queue_.back().keys = inputKeys_;
}

void WindowCore::InvalidateWindow(HWND wnd) {
  if (Window* window = Find(wnd)) window->needsPaint = true;
}

// Closing passes through a chain in which the procedure can step in at each link: Alt+F4 sends
// WM_SYSCOMMAND with SC_CLOSE, that sends WM_CLOSE, and only the default answer to WM_CLOSE
// destroys the window.
LRESULT WindowCore::DefWindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SYSKEYDOWN:
      if (wParam == static_cast<WPARAM>(VK_F4)) SendMessage(wnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SYSCOMMAND:
      // Win32 keeps the low four bits of a system command for its own use, so they are masked off
      // before comparing.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          SendMessage(wnd, WM_CLOSE, 0, 0);
          break;
        case SC_MINIMIZE:
          ShowWindow(wnd, SW_MINIMIZE);
          break;
        case SC_RESTORE:
          ShowWindow(wnd, SW_RESTORE);
          break;
        default:
          break;
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(wnd);
      return 0;
    case WM_PAINT:
      // This is what stops PeekMessage from making WM_PAINT again; a procedure that handles the
      // message has to pass it on here or it will keep coming.
      if (Window* window = Find(wnd)) window->needsPaint = false;
      return 0;
    case WM_SETTEXT:
      if (Window* window = Find(wnd)) {
        window->text = reinterpret_cast<const char*>(lParam);
        NativeUpdate(wnd, *window);
        return TRUE;
      }
      return FALSE;
    case WM_SETCURSOR:
      SetCursor(LoadCursor(nullptr, IDC_ARROW));
      return 0;
    default:
      return 0;
  }
}

HWND WindowCore::SetFocus(HWND wnd) {
  if (wnd && !Find(wnd)) return nullptr;
  const HWND previous = focus_;
  if (previous == wnd) return previous;
  // Set before the messages go out, so a handler that calls GetFocus sees the new window, and one
  // that calls SetFocus again is not overwritten afterwards.
  focus_ = wnd;
  if (previous) SendMessage(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(wnd), 0);
  if (wnd) SendMessage(wnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

HWND WindowCore::GetFocus() {
  return focus_;
}

HWND WindowCore::SetCapture(HWND wnd) {
  const HWND previous = capture_;
  capture_ = Find(wnd) ? wnd : nullptr;
  return previous;
}

BOOL WindowCore::ReleaseCapture() {
  const HWND previous = capture_;
  // Cleared before the message, so the handler already finds no capture.
  capture_ = nullptr;
  if (previous) SendMessage(previous, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND WindowCore::GetCapture() {
  return capture_;
}

// Stock cursors and icons are known by their number; it serves as the handle.
HCURSOR WindowCore::LoadCursor(HINSTANCE, const char* name) {
  return reinterpret_cast<HCURSOR>(const_cast<char*>(name));
}

HICON WindowCore::LoadIcon(HINSTANCE, const char* name) {
  return reinterpret_cast<HICON>(const_cast<char*>(name));
}

HBRUSH WindowCore::GetStockBrush(int id) {
  return reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(0x1000 + id));
}

HCURSOR WindowCore::SetCursor(HCURSOR cursor) {
  const HCURSOR previous = cursor_;
  cursor_ = cursor;
  // The native side hears only of changes between a cursor and none; swapping one cursor for
  // another does not reach it.
  if ((previous == nullptr) != (cursor == nullptr)) NativeCursorShown(cursor != nullptr);
  return previous;
}

BOOL WindowCore::GetKeyboardState(BYTE state[256]) {
  std::memcpy(state, threadKeys_.data(), threadKeys_.size());
  return TRUE;
}

int WindowCore::ToAscii(UINT virtualKey, UINT, const BYTE state[256], WORD* chars, UINT) {
  if (!chars || virtualKey > 255) return 0;
  const int ch = UsLayoutChar(static_cast<int>(virtualKey), state);
  if (ch == 0) return 0;
  *chars = static_cast<WORD>(ch);
  return 1;
}

UINT WindowCore::timeBeginPeriod(UINT) {
  // Zero is the multimedia timer's success code; the requested period is not used.
  return 0;
}

UINT WindowCore::timeEndPeriod(UINT) {
  return 0;
}

const WindowCore::Window* WindowCore::FindWindow(HWND wnd) const {
  auto it = windows_.find(wnd);
  return it == windows_.end() ? nullptr : &it->second;
}

WindowCore::Window* WindowCore::Find(HWND wnd) {
  auto it = windows_.find(wnd);
  return it == windows_.end() ? nullptr : &it->second;
}

HWND WindowCore::TopWindow() const {
  // Handles count upwards, so the last entry is the newest window. Unlike WindowFromPoint, this
  // ignores visibility.
  return windows_.empty() ? nullptr : windows_.rbegin()->first;
}

// The generic key (VK_SHIFT, VK_CONTROL, VK_MENU) behind a left or right one.
static int GenericKey(int key) {
  switch (key) {
    case VK_LSHIFT:
    case VK_RSHIFT:
      return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
      return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
      return VK_MENU;
    default:
      return key;
  }
}

// Packs a key message's lParam: repeat count in the low word, scan code in bits 16 to 23, extended
// flag in 24, Alt in 29, previous state in 30, release in 31. For A (0x1E) a first press gives
// 0x001E0001, a repeat 0x401E0001 and a release 0xC01E0001.
LPARAM WindowCore::KeyLParam(int scan, bool down, bool wasDown, bool altHeld) const {
  std::uint32_t l = 1;  // repeat count
  l |= static_cast<std::uint32_t>(scan & 0xFF) << 16;
  if (scan & kExtendedKey) l |= 1u << 24;
  if (altHeld) l |= 1u << 29;
  if (wasDown || !down) l |= 1u << 30;
  if (!down) l |= 1u << 31;
  return static_cast<LPARAM>(static_cast<std::int32_t>(l));
}

// Updates inputKeys_ for the key and its generic form, then posts the message with the generic key
// as wParam. Key codes outside 1 to 255 are ignored. A negative scanCode means it is looked up
// from the key. The state changes even when there is no window to tell.
void WindowCore::KeyTransition(int key, bool down, int scanCode) {
  if (key <= 0 || key > 255) return;
  const int generic = GenericKey(key);
  const bool wasDown = Held(inputKeys_.data(), generic);
  // The message describes the key as the system sees it: Alt is held during its own release.
  const bool altHeld = Held(inputKeys_.data(), VK_MENU) || (down && generic == VK_MENU);
  // F10, and keys pressed with Alt but without Ctrl, make WM_SYSKEY messages. Ctrl is read before
  // this key's own change.
  const bool system = generic == VK_F10 || (altHeld && !Held(inputKeys_.data(), VK_CONTROL));
  const auto setHeld = [this](int k, bool held) {
    // An auto-repeat finds the key already held, so holding Caps Lock down does not flip it again
    // and again.
    if (held && !Held(inputKeys_.data(), k)) inputKeys_[k] ^= 0x01;  // each press flips the toggle
    inputKeys_[k] = static_cast<BYTE>((inputKeys_[k] & 0x01) | (held ? 0x80 : 0));
  };
  setHeld(key, down);
  if (generic != key) {
    const int other = (key == VK_LSHIFT)     ? VK_RSHIFT
                      : (key == VK_RSHIFT)   ? VK_LSHIFT
                      : (key == VK_LCONTROL) ? VK_RCONTROL
                      : (key == VK_RCONTROL) ? VK_LCONTROL
                      : (key == VK_LMENU)    ? VK_RMENU
                                             : VK_LMENU;
    // The generic key stays down while either side is held: releasing left Shift with right Shift
    // still pressed leaves VK_SHIFT held.
    setHeld(generic, down || Held(inputKeys_.data(), other));
  }
  const LPARAM lParam =
      KeyLParam(scanCode >= 0 ? scanCode : ScanCodeOfKey(key), down, wasDown, altHeld);
  const UINT message =
      down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  const HWND target = focus_ ? focus_ : TopWindow();
  if (target) PostInput(target, message, static_cast<WPARAM>(generic), lParam);
}

// Writes both key arrays and posts nothing, so GetKeyboardState shows the change at once.
// SetKeyToggled does the same but keeps the held bit.
void WindowCore::SetKeyState(int key, bool held, bool toggled) {
  if (key < 0 || key > 255) return;
  inputKeys_[key] = threadKeys_[key] = static_cast<BYTE>((held ? 0x80 : 0) | (toggled ? 0x01 : 0));
}

void WindowCore::SetKeyToggled(int key, bool toggled) {
  if (key < 0 || key > 255) return;
  for (KeyStates* states : {&inputKeys_, &threadKeys_})
    (*states)[key] = static_cast<BYTE>(((*states)[key] & 0x80) | (toggled ? 0x01 : 0));
}

WPARAM WindowCore::MouseKeyState() const {
  WPARAM mk = 0;
  if (Held(inputKeys_.data(), VK_LBUTTON)) mk |= MK_LBUTTON;
  if (Held(inputKeys_.data(), VK_RBUTTON)) mk |= MK_RBUTTON;
  if (Held(inputKeys_.data(), VK_MBUTTON)) mk |= MK_MBUTTON;
  if (Held(inputKeys_.data(), VK_SHIFT)) mk |= MK_SHIFT;
  if (Held(inputKeys_.data(), VK_CONTROL)) mk |= MK_CONTROL;
  return mk;
}

HWND WindowCore::TargetOfMouse(POINT screen) {
  return capture_ ? capture_ : WindowFromPoint(screen);
}

void WindowCore::PostMouse(HWND wnd, UINT message, POINT screen) {
  POINT client = screen;
  ScreenToClient(wnd, &client);
  PostInput(wnd, message, MouseKeyState(), MAKELPARAM(client.x, client.y));
}

// Without capture, the window under the pointer first gets WM_SETCURSOR with the part that was
// hit, and WM_MOUSEMOVE only inside the client area. With capture, the moves go to the capturing
// window wherever the pointer is, so client coordinates can be negative or beyond its size.
void WindowCore::MouseMoveTo(POINT screen) {
  const HWND target = TargetOfMouse(screen);
  if (!target) return;
  POINT client = screen;
  ScreenToClient(target, &client);
  RECT area{};
  GetClientRect(target, &area);
  const bool inClient =
      client.x >= 0 && client.y >= 0 && client.x < area.right && client.y < area.bottom;
  if (!capture_) {
    LONG hit = HTBORDER;
    if (inClient)
      hit = HTCLIENT;
    else if (client.y < 0 && client.x >= 0 && client.x < area.right &&
             (FindWindow(target)->style & WS_CAPTION) == WS_CAPTION &&
             client.y >= -Metrics().captionHeight)
      hit = HTCAPTION;
    SendMessage(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                MAKELPARAM(hit, WM_MOUSEMOVE));
    if (!inClient || !Find(target)) return;  // frame and caption get no client mouse messages
  }
  PostMouse(target, WM_MOUSEMOVE, screen);
}

void WindowCore::MouseButton(MouseButtonId button, bool down, bool doubleClick, POINT screen) {
  const HWND target = TargetOfMouse(screen);
  const int key = static_cast<int>(button);
  // Recorded before any return, so a button released outside every window does not remain held.
  // The enum's value is the index into the key array that MouseKeyState reads.
  inputKeys_[key] = static_cast<BYTE>((inputKeys_[key] & 0x01) | (down ? 0x80 : 0));
  if (!target) return;
  if (!capture_) {
    POINT client = screen;
    ScreenToClient(target, &client);
    RECT area{};
    GetClientRect(target, &area);
    if (client.x < 0 || client.y < 0 || client.x >= area.right || client.y >= area.bottom)
      return;  // a press on the frame or caption is the system's
  }
  UINT base = WM_LBUTTONDOWN;
  if (button == MouseButtonId::kRight) base = WM_RBUTTONDOWN;
  if (button == MouseButtonId::kMiddle) base = WM_MBUTTONDOWN;
  // Win32 numbers each button's messages in a row: down, up, double click. For the left button
  // that is 0x201, 0x202 and 0x203.
  UINT message = down ? base : base + 1;
  // Only classes with CS_DBLCLKS get the double click message; others see a second ordinary press.
  if (down && doubleClick && (FindWindow(target)->classStyle & CS_DBLCLKS)) message = base + 2;
  PostMouse(target, message, screen);
}

void WindowCore::MouseWheel(int delta, POINT screen) {
  const HWND target = focus_ ? focus_ : TopWindow();
  if (!target) return;
  // The wheel follows the focus, not the pointer, and its position stays in screen coordinates,
  // unlike the other mouse messages. The distance goes in the high word, the held keys in the low
  // one.
  PostInput(target, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<int>(MouseKeyState()), delta),
            MAKELPARAM(screen.x, screen.y));
}

void WindowCore::SetApplicationActive(bool active) {
  if (appActive_ == active) return;
  appActive_ = active;
  // The handles are copied because a procedure may create or destroy windows during the loop;
  // SendMessage ignores a handle that has gone.
  std::vector<HWND> handles;
  for (const auto& entry : windows_) handles.push_back(entry.first);
  for (HWND wnd : handles) SendMessage(wnd, WM_ACTIVATEAPP, active ? 1 : 0, 0);
  // The focus moves after every window has heard of the change. Activation keeps a focus that a
  // handler has already set; deactivation always takes it away, which sends WM_KILLFOCUS.
  if (active && !focus_) SetFocus(TopWindow());
  if (!active) SetFocus(nullptr);
}

}  // namespace platform
