// bexCoreLoop.cpp - the window procedure, activation changes and the frame loop.
#include "bexCore.h"

namespace {

// Feeds window messages and elapsed time into the engine. EngineWindowProc translates keyboard and
// mouse messages into Inp_QueueEvent calls and passes focus changes to Sys_ActivationChanged,
// which resets the device when focus returns. Sys_RunLoop empties the message queue before it
// considers a frame, then waits for the minimum frame time, runs OnFrame and OnRender, and
// discards the input of that frame. It needs a window and an OnFrame handler before it will start.
constexpr std::int32_t ScanCodeOf(LPARAM lParam) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(lParam) >> 16) & 0xFF);
}

// Bit 30 of a key message tells that the key was already down before it.
constexpr bool IsRepeat(LPARAM lParam) {
  return (static_cast<std::uint32_t>(lParam) & (1u << 30)) != 0;
}

void QueueMouse(TbexCore& engine, std::int32_t kind, std::int32_t key, std::int32_t flags,
                LPARAM lParam) {
  engine.Inp_QueueEvent(kind, key, 0, flags, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
}

// The button of a mouse message, by its offset from the left button's message of that kind.
std::int32_t ButtonOf(UINT message) {
  // The message numbers run left, right, middle, with down, up and double-click together for each
  // button, so testing from the top works for all three kinds. WM_RBUTTONUP lies below
  // WM_MBUTTONDOWN but above WM_RBUTTONDOWN and gives VK_RBUTTON.
  if (message >= WM_MBUTTONDOWN) return VK_MBUTTON;
  if (message >= WM_RBUTTONDOWN) return VK_RBUTTON;
  return VK_LBUTTON;
}

// A close request: true when the host lets the window close (or does not care).
bool CloseAllowed(TbexCore& engine) {
  return !engine.OnCloseQuery || engine.OnCloseQuery();
}

}  // namespace

LRESULT CALLBACK EngineWindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  TbexCore* engine = Engine;
  if (!engine) return Win().DefWindowProc(wnd, message, wParam, lParam);
  TbexCore& e = *engine;
  switch (message) {
    case WM_CREATE:
      return 0;
    case WM_DESTROY:
      Win().PostQuitMessage(0);
      return 0;
    case WM_PAINT:
      if (e.OnRender) e.OnRender();
      // The default handler validates the window; without it Windows would keep sending WM_PAINT.
      return Win().DefWindowProc(wnd, message, wParam, lParam);
    case WM_ACTIVATEAPP: {
      // Without the d3d interface the engine counts as inactive here, so a loss of focus is
      // ignored. Once it exists, a message that repeats the current state does not trigger another
      // device reset.
      const bool current = e.d3d && e.active;
      const bool gained = wParam != 0;
      if (current != gained) e.Sys_ActivationChanged(gained);
      return 0;
    }
    case WM_SETCURSOR:
      if (e.active && LOWORD(static_cast<std::uintptr_t>(lParam)) == HTCLIENT && e.hideMouse)
        Win().SetCursor(nullptr);
      else
        Win().SetCursor(Win().LoadCursor(nullptr, IDC_ARROW));
      return 0;
    case WM_SYSKEYDOWN:
      if (wParam == static_cast<WPARAM>(VK_F4)) {
        if (!CloseAllowed(e)) return 0;
        // The default handler turns Alt+F4 into a WM_SYSCOMMAND close, so the host is asked again
        // there before the window goes.
        return Win().DefWindowProc(wnd, message, wParam, lParam);
      }
      [[fallthrough]];
    case WM_KEYDOWN:
      e.Inp_QueueEvent(EV_KEY_DOWN, static_cast<std::int32_t>(wParam), ScanCodeOf(lParam),
                       IsRepeat(lParam) ? EVF_REPEAT : 0, 0, 0);
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      e.Inp_QueueEvent(EV_KEY_UP, static_cast<std::int32_t>(wParam), ScanCodeOf(lParam), 0, 0, 0);
      return 0;
    case WM_SYSCOMMAND:
      if (wParam == SC_CLOSE) {
        if (!CloseAllowed(e)) return 0;
        const LRESULT result = Win().DefWindowProc(wnd, message, wParam, lParam);
        e.active = false;
        return result;
      }
      return Win().DefWindowProc(wnd, message, wParam, lParam);
    case WM_MOUSEMOVE:
      QueueMouse(e, EV_MOUSE_MOVE, 0, 0, lParam);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      Win().SetFocus(e.hWnd);
      QueueMouse(e, EV_BUTTON_DOWN, ButtonOf(message), 0, lParam);
      return 0;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
      // Windows sends the double-click in place of the second button-down, so it is queued as a
      // press to keep presses and releases paired.
      QueueMouse(e, EV_BUTTON_DOWN, ButtonOf(message), EVF_REPEAT, lParam);
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      QueueMouse(e, EV_BUTTON_UP, ButtonOf(message), 0, lParam);
      return 0;
    case WM_MOUSEWHEEL:
      // Whole notches; a finer report than one notch gives 0.
      QueueMouse(e, EV_WHEEL, static_cast<std::int16_t>(HIWORD(wParam)) / WHEEL_DELTA, 0, lParam);
      return 0;
    default:
      return Win().DefWindowProc(wnd, message, wParam, lParam);
  }
}

void TbexCore::Sys_ActivationChanged(bool gained) {
  active = gained;
  if (gained) {
    Gfx_ResetDevice();
    if (OnActivate) OnActivate();
  } else if (OnDeactivate) {
    OnDeactivate();
  }
}

void TbexCore::Sys_RunLoop() {
  if (!hWnd) {
    Sys_WriteLog("Engine was not started!");
    return;
  }
  if (!OnFrame) {
    Sys_WriteLog("Frame function is not assigned!");
    return;
  }
  bool stop = false;
  while (!stop) {
    MSG msg{};
    if (Win().PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) stop = true;
      // TranslateMessage is not needed, because Inp_QueueEvent gets characters from ToAscii.
      Win().DispatchMessage(&msg);
      continue;
    }

    POINT cursor{};
    Win().GetCursorPos(&cursor);
    RECT client{};
    Win().GetClientRect(hWnd, &client);
    POINT topLeft{client.left, client.top};
    POINT bottomRight{client.right, client.bottom};
    Win().ClientToScreen(hWnd, &topLeft);
    Win().ClientToScreen(hWnd, &bottomRight);
    const bool inside = cursor.x >= topLeft.x && cursor.x < bottomRight.x &&
                        cursor.y >= topLeft.y && cursor.y < bottomRight.y;
    // WindowFromPoint rules out a spot covered by another window. A captured mouse counts as over
    // the window wherever it is.
    mouseOver = mouseCaptured || (inside && Win().WindowFromPoint(cursor) == hWnd);

    if (!active && !runWhenInactive) continue;

    do {
      deltaMs = Win().timeGetTime() - lastTime;
    } while (deltaMs < 1);

    if (deltaMs < minFrameTime) {
      // Sleep can overrun, so it is used only while more than 3 ms remain. With minFrameTime 16
      // the loop sleeps at 12 ms elapsed but spins from 13. lastTime stays unchanged, so the wait
      // adds up.
      if (minFrameTime > 0 && deltaMs + 3 < minFrameTime) Win().Sleep(1);
      continue;
    }

    deltaTime = static_cast<float>(deltaMs) / 1000.0f;
    // Compared in double: the single 0.2f lies above 0.2, so 200 ms and more are a stall.
    if (deltaTime > 0.2)
      deltaTime = minFrameTime > 0 ? static_cast<float>(minFrameTime) / 1000.0f : 0.01f;
    totalTime += deltaTime;
    lastTime = Win().timeGetTime();
    if (lastTime - fpsTime >= 1000) {
      fps = frameCount;
      frameCount = 0;
      fpsTime = lastTime;
    } else {
      ++frameCount;
    }

    OnFrame(deltaTime, stop);
    if (OnRender) OnRender();
    Inp_DiscardEvents();
    if (!windowed && vsyncMode == -1) Win().Sleep(1);
  }
}
