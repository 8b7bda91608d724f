// fullscreen_probe.cpp - a windowed Direct3D 8 device reset to full screen and back, twice, with
// nothing of the engine: the window class and styles, the presentation parameters, the style
// changes and the frame loop are the engine's, written out in plain Win32 and Direct3D 8 calls.
// It shows a fault of Wine's Direct3D 8 on its own: on a 24-bit X screen, a device reset from
// the windowed swap effect COPY to the full-screen FLIP invalidates the window on every Present,
// so WM_PAINT (which draws and presents again) takes every pass of the loop and no frame runs.
// With one swap effect for both modes it does not happen.
//
// Two runs, each on a window of its own (a window keeps the pixel format its first device gave
// it): "copy", full screen with the windowed swap effect, then "flip", the engine's parameters.
// Each phase runs for 0.6 s and prints one line: the frames the loop ran (passes with no message
// waiting), the WM_PAINT messages it dispatched, the window's pixel format and its rectangle.
#include <d3d8.h>
#include <windows.h>

#include <cstdio>

namespace {

IDirect3DDevice8* device = nullptr;

void DrawFrame() {
  device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(40, 90, 160), 1.0f, 0);
  device->BeginScene();
  device->EndScene();
  device->Present(nullptr, nullptr, nullptr, nullptr);
}

LRESULT CALLBACK WindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT && device) DrawFrame();
  return DefWindowProcA(wnd, message, wParam, lParam);
}

// Pumps messages as the engine's frame loop does: one message per pass, a frame when none waits.
void RunPhase(const char* run, const char* phase, HWND wnd) {
  int frames = 0;
  int paints = 0;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 600) {
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_PAINT) ++paints;
      DispatchMessageA(&msg);
      continue;
    }
    DrawFrame();
    ++frames;
    Sleep(1);
  }
  HDC dc = GetDC(wnd);
  const int format = GetPixelFormat(dc);
  ReleaseDC(wnd, dc);
  RECT r;
  GetWindowRect(wnd, &r);
  std::printf("%s %s: frames %d paints %d pixel format %d window %ld,%ld %ldx%ld\n", run, phase,
              frames, paints, format, r.left, r.top, r.right - r.left, r.bottom - r.top);
  std::fflush(stdout);
}

void ApplyStyle(HWND wnd, bool windowed, const RECT& windowRect) {
  const RECT fullRect{0, 0, 800, 600};
  const RECT& r = windowed ? windowRect : fullRect;
  SetWindowLongA(wnd, GWL_STYLE, windowed ? 0x90CA0000 : 0x90000000);
  LONG exStyle = GetWindowLongA(wnd, GWL_EXSTYLE);
  exStyle = windowed ? exStyle & ~WS_EX_TOPMOST : exStyle | WS_EX_TOPMOST;
  SetWindowLongA(wnd, GWL_EXSTYLE, exStyle);
  SetWindowPos(wnd, windowed ? HWND_NOTOPMOST : HWND_TOPMOST, r.left, r.top, r.right - r.left,
               r.bottom - r.top, SWP_FRAMECHANGED);
}

// The engine's preference: 32-bit formats before 16-bit ones, with alpha before without; 0 for
// formats it never takes.
int FormatScore(D3DFORMAT format) {
  static constexpr D3DFORMAT kByPreference[] = {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
                                                D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
  for (int i = 0; i < 5; ++i)
    if (kByPreference[i] == format) return i + 1;
  return 0;
}

// The engine's full-screen format: the best of the 800 x 600 modes; UNKNOWN if there is none.
D3DFORMAT FullScreenFormat(IDirect3D8* d3d) {
  D3DFORMAT best = D3DFMT_UNKNOWN;
  for (UINT i = 0; i < d3d->GetAdapterModeCount(D3DADAPTER_DEFAULT); ++i) {
    D3DDISPLAYMODE mode{};
    d3d->EnumAdapterModes(D3DADAPTER_DEFAULT, i, &mode);
    if (mode.Width == 800 && mode.Height == 600 && FormatScore(mode.Format) > FormatScore(best))
      best = mode.Format;
  }
  return best;
}

// One run on a new window: windowed, then full screen and back twice. False if a step failed.
bool Run(const char* run, IDirect3D8* d3d, D3DSWAPEFFECT fullScreenSwapEffect) {
  const int w = 2 * GetSystemMetrics(SM_CXDLGFRAME) + 800;
  const int h = 2 * GetSystemMetrics(SM_CYDLGFRAME) + 600 + GetSystemMetrics(SM_CYCAPTION);
  const int left = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
  const RECT windowRect{left, top, left + w, top + h};
  HWND wnd = CreateWindowExA(0, "FULLSCREEN_PROBE", "Probe", 0x90CA0000, left, top, w, h, nullptr,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!wnd) return false;
  ShowWindow(wnd, SW_SHOW);

  D3DDISPLAYMODE desktop{};
  d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &desktop);
  D3DPRESENT_PARAMETERS windowed{};
  windowed.BackBufferWidth = 800;
  windowed.BackBufferHeight = 600;
  windowed.BackBufferFormat = desktop.Format;
  windowed.BackBufferCount = 1;
  windowed.SwapEffect = D3DSWAPEFFECT_COPY;
  windowed.hDeviceWindow = wnd;
  windowed.Windowed = TRUE;
  D3DPRESENT_PARAMETERS fullscreen = windowed;
  fullscreen.BackBufferFormat = FullScreenFormat(d3d);
  fullscreen.SwapEffect = fullScreenSwapEffect;
  fullscreen.Windowed = FALSE;
  fullscreen.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  std::printf("%s: desktop format %d, full-screen format %d\n", run, desktop.Format,
              fullscreen.BackBufferFormat);
  if (fullscreen.BackBufferFormat == D3DFMT_UNKNOWN) return false;

  if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, wnd,
                               D3DCREATE_SOFTWARE_VERTEXPROCESSING, &windowed, &device)))
    return false;
  ApplyStyle(wnd, true, windowRect);
  RunPhase(run, "windowed", wnd);
  for (int round = 1; round <= 2; ++round) {
    std::printf("%s reset to full screen: 0x%08lx\n", run, device->Reset(&fullscreen));
    ApplyStyle(wnd, false, windowRect);
    RunPhase(run, "full screen", wnd);
    std::printf("%s reset to windowed: 0x%08lx\n", run, device->Reset(&windowed));
    ApplyStyle(wnd, true, windowRect);
    RunPhase(run, "windowed", wnd);
  }
  device->Release();
  device = nullptr;
  DestroyWindow(wnd);
  return true;
}

}  // namespace

int main() {
  WNDCLASSA wc{};
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = "FULLSCREEN_PROBE";
  if (!RegisterClassA(&wc)) return 2;
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  if (!d3d) return 3;
  const bool ran = Run("copy", d3d, D3DSWAPEFFECT_COPY) && Run("flip", d3d, D3DSWAPEFFECT_FLIP);
  d3d->Release();
  return ran ? 0 : 4;
}
