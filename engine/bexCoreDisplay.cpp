// bexCoreDisplay.cpp - the display device: start-up, mode choice, windowed/full-screen switching,
// recovery of a lost device and release.
#include "bexCore.h"
#include "platform/d3dx8.h"

// Chooses a display format, creates the Direct3D 8 device and carries it through mode switches,
// resets and release. Gfx_Startup prepares one set of present parameters for a window and one for
// full screen; presentParams holds the copy in force, which both CreateDevice and Reset receive.
// Sys_SetWindowed exchanges that copy and resets the device, and a reset drops the buffers and
// surfaces first and rebuilds them afterwards. FormatScore ranks the formats and its result also
// indexes this name table, so the two must keep the same order.
const char* const FormatNames[6] = {"UNKNOWN",  "R5G6B5",   "X1R5G5B5",
                                    "A1R5G5B5", "X8R8G8B8", "A8R8G8B8"};

// A higher score is the preferred format: 1 to 3 are the 16-bit formats, 4 and 5 the 32-bit ones,
// 0 is anything else. Gfx_Startup and Sys_SetWindowed both depend on that split.
int FormatScore(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_R5G6B5:
      return 1;
    case D3DFMT_X1R5G5B5:
      return 2;
    case D3DFMT_A1R5G5B5:
      return 3;
    case D3DFMT_X8R8G8B8:
      return 4;
    case D3DFMT_A8R8G8B8:
      return 5;
    default:
      return 0;
  }
}

namespace {

D3DPRESENT_PARAMETERS MakePresentParams(const TbexCore& core, bool windowed, D3DFORMAT format) {
  D3DPRESENT_PARAMETERS p{};
  p.BackBufferWidth = static_cast<UINT>(core.width);
  p.BackBufferHeight = static_cast<UINT>(core.height);
  p.BackBufferFormat = format;
  p.BackBufferCount = 1;
  p.MultiSampleType = D3DMULTISAMPLE_NONE;
  // With vsyncMode -1 a window waits for the retrace through its swap effect, because Direct3D 8
  // wants the presentation interval left at zero there; full screen uses the interval instead.
  if (windowed)
    p.SwapEffect = core.vsyncMode == -1 ? D3DSWAPEFFECT_COPY_VSYNC : D3DSWAPEFFECT_COPY;
  else
    p.SwapEffect = D3DSWAPEFFECT_FLIP;
  p.hDeviceWindow = core.hWnd;
  p.Windowed = windowed ? TRUE : FALSE;
  p.EnableAutoDepthStencil = core.zBuffer ? TRUE : FALSE;
  p.AutoDepthStencilFormat = core.zBuffer ? D3DFMT_D16 : D3DFMT_UNKNOWN;
  p.Flags = 0;
  p.FullScreen_RefreshRateInHz = D3DPRESENT_RATE_DEFAULT;
  if (!windowed)
    p.FullScreen_PresentationInterval =
        core.vsyncMode == -1 ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
  return p;
}

}  // namespace

bool TbexCore::Gfx_Startup() {
  d3d = ComPtr<IDirect3D8>::Attach(Direct3DCreate8(D3D_SDK_VERSION));
  if (!d3d) {
    Sys_WriteLog("Can't create D3D interface");
    return false;
  }

  // A failed query gives no information rather than garbage.
  D3DADAPTER_IDENTIFIER8 id{};
  if (FAILED(d3d->GetAdapterIdentifier(D3DADAPTER_DEFAULT, D3DENUM_NO_WHQL_LEVEL, &id))) id = {};
  id.Driver[MAX_DEVICE_IDENTIFIER_STRING - 1] = '\0';
  id.Description[MAX_DEVICE_IDENTIFIER_STRING - 1] = '\0';
  Sys_WriteLogFmt("D3D Driver : %s", id.Driver);
  Sys_WriteLogFmt("Description: %s", id.Description);
  // The low half of the version packs two 16-bit numbers: 0x000A0258 is logged as 10.600.
  const auto versionLow = static_cast<std::uint32_t>(id.DriverVersion.QuadPart & 0xFFFFFFFF);
  Sys_WriteLogFmt("Version: %d.%d", static_cast<int>(versionLow >> 16),
                  static_cast<int>(versionLow & 0xFFFF));

  D3DDISPLAYMODE desktop{};
  if (FAILED(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &desktop)) ||
      desktop.Format == D3DFMT_UNKNOWN) {
    // The unknown format marks windowed mode as unavailable: a full-screen start may go on without
    // it, but Sys_SetWindowed will then refuse to switch.
    desktop.Format = D3DFMT_UNKNOWN;
    Sys_WriteLog("Can't determine desktop video mode");
    if (windowed) return false;
  }
  presentParamsWindowed = MakePresentParams(*this, true, desktop.Format);

  D3DFORMAT best = D3DFMT_UNKNOWN;
  const UINT modeCount = d3d->GetAdapterModeCount(D3DADAPTER_DEFAULT);
  for (UINT i = 0; i < modeCount; ++i) {
    D3DDISPLAYMODE mode{};
    if (FAILED(d3d->EnumAdapterModes(D3DADAPTER_DEFAULT, i, &mode))) continue;
    if (mode.Width != static_cast<UINT>(width) || mode.Height != static_cast<UINT>(height))
      continue;
    // At colorDepth 16 the 32-bit formats, scores 4 and 5, are passed over. Other depths merely
    // prefer them: if the size is offered in R5G6B5 alone, that is taken.
    if (colorDepth == 16 && FormatScore(mode.Format) > FormatScore(D3DFMT_A1R5G5B5)) continue;
    if (FormatScore(mode.Format) > FormatScore(best)) best = mode.Format;
  }
  if (best == D3DFMT_UNKNOWN) {
    Sys_WriteLog("Can't find appropriate full screen video mode");
    if (!windowed) return false;
  }
  presentParamsFullscreen = MakePresentParams(*this, false, best);
  presentParams = windowed ? presentParamsWindowed : presentParamsFullscreen;

  if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hWnd,
                               D3DCREATE_SOFTWARE_VERTEXPROCESSING, &presentParams,
                               device.ReleaseAndGetAddressOf()))) {
    device = nullptr;
    Sys_WriteLog("Can't create D3D device");
    return false;
  }

  Sys_ApplyWindowStyle();
  Sys_WriteLogFmt("Mode: %d x %d x %s", width, height,
                  FormatNames[FormatScore(presentParams.BackBufferFormat)]);

  // Both matrices must be filled before Gfx_CreateDeviceObjects, which loads them into the device.
  Gfx_BuildProjection(width, height);
  D3DXMatrixIdentity(&viewMatrix);
  if (!Gfx_CreateDeviceObjects()) return false;
  Gfx_ClearTarget(0);
  return true;
}

// Releases the device objects of the batch: surfaces, render targets, index and vertex buffer.
// A vertex buffer still locked by an open scene is unlocked first, so the scene ends cleanly.
static void ReleaseDeviceObjects(TbexCore& core) {
  // A render target still bound would keep its default-pool texture alive through the device
  // and make the reset fail: the screen is bound again first.
  if (core.curTarget && core.device && core.screenSurface)
    core.device->SetRenderTarget(core.screenSurface.Get(), core.screenDepth.Get());
  core.screenSurface = nullptr;
  core.screenDepth = nullptr;
  core.Gfx_FreeRenderTargets();
  if (core.indexBuffer) {
    // The device holds its own reference to a bound buffer, so it is unbound first; a default-pool
    // buffer that stays alive makes Reset fail.
    core.device->SetIndices(nullptr, 0);
    core.indexBuffer = nullptr;
  }
  if (core.vertexBuffer) {
    if (core.vertexArray) {
      core.vertexBuffer->Unlock();
      core.vertexArray = nullptr;
    }
    core.device->SetStreamSource(0, nullptr, sizeof(TbexQuadVertex));
    core.vertexBuffer = nullptr;
  }
}

void TbexCore::Gfx_Release() {
  ReleaseDeviceObjects(*this);
  // The renderer's stage-0 reference goes with the device, so no texture outlives it there.
  curTexture = nullptr;
  device = nullptr;
  d3d = nullptr;
}

void TbexCore::Gfx_ResetDevice() {
  if (!device) return;
  // A device that is still lost cannot be reset yet, so its objects are kept. Any other answer,
  // even a healthy one, leads to a full reset, which Sys_SetWindowed relies on.
  if (device->TestCooperativeLevel() == D3DERR_DEVICELOST) return;
  ReleaseDeviceObjects(*this);
  device->Reset(&presentParams);
  // When re-creation fails the buffers stay missing and Gfx_BeginScene refuses to open scenes
  // until a later reset succeeds; Gfx_CreateDeviceObjects has logged the reason.
  Gfx_CreateDeviceObjects();
}

void TbexCore::Sys_ApplyWindowStyle() {
  const RECT& r = windowed ? windowRect : fullscreenRect;
  Win().SetWindowLong(hWnd, GWL_STYLE, static_cast<LONG>(windowed ? windowStyle : fullscreenStyle));
  LONG exStyle = Win().GetWindowLong(hWnd, GWL_EXSTYLE);
  if (windowed)
    exStyle &= ~static_cast<LONG>(WS_EX_TOPMOST);
  else
    exStyle |= static_cast<LONG>(WS_EX_TOPMOST);
  Win().SetWindowLong(hWnd, GWL_EXSTYLE, exStyle);
  // New style bits do not reach the window frame until SWP_FRAMECHANGED makes Windows recompute
  // it.
  Win().SetWindowPos(hWnd, windowed ? HWND_NOTOPMOST : HWND_TOPMOST, r.left, r.top,
                     r.right - r.left, r.bottom - r.top, SWP_FRAMECHANGED);
}

void TbexCore::Sys_SetWindowed(bool requested) {
  // A locked vertex buffer means a scene is open, and a reset would tear it down, so the request
  // is dropped.
  if (vertexArray) return;
  // Before start-up only the flag is recorded; Gfx_Startup reads it to pick the first mode.
  if (!device || requested == windowed) {
    windowed = requested;
    return;
  }
  if (presentParamsWindowed.BackBufferFormat == D3DFMT_UNKNOWN ||
      presentParamsFullscreen.BackBufferFormat == D3DFMT_UNKNOWN)
    return;
  if (OnDeactivate) OnDeactivate();
  if (windowed) Win().GetWindowRect(hWnd, &windowRect);
  windowed = requested;
  presentParams = windowed ? presentParamsWindowed : presentParamsFullscreen;
  colorDepth = FormatScore(presentParams.BackBufferFormat) >= 4 ? 32 : 16;
  Gfx_ResetDevice();
  Sys_ApplyWindowStyle();
  if (OnActivate) OnActivate();
}
