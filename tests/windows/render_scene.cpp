// render_scene.cpp - one frame of the quad renderer, written to a PNG file, on the system's
// display device: the real Direct3D 8 on Windows, the software device on Linux. The Wine test
// compares the two pictures.
//
// The frame: texels mapped one to one (a 62 x 49 cut of the sprite sheet at 0,50), the blend
// modes (alpha, additive, colour added) with vertex colours, and 1500 small quads of one texture,
// more than one batch holds, so that a batch ends inside them.
//
// Usage: render_scene SHEET.png OUT.png
#include <cstdio>
#include <string>
#include <vector>

#include "bexCore.h"
#include "platform/desktop.h"
#include "platform/drivers.h"

#ifdef _WIN32
#include "image_decode.h"
#else
#include "platform/headless.h"
#include "platform/soft.h"
#endif

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// A quad of the sheet's texels (u0, v0)-(u0 + w, v0 + h) drawn at (x, y), unscaled.
TbexQuad SheetQuad(const ComPtr<IDirect3DTexture8>& sheet, float x, float y, float u0, float v0,
                   float w, float h, std::uint32_t color, std::int32_t blendMode) {
  const float size = static_cast<float>(Engine->Tex_Width(sheet.Get()));
  TbexQuad quad;
  quad.texture = sheet;
  quad.blendMode = blendMode;
  const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    const float dx = corners[i][0] * w;
    const float dy = corners[i][1] * h;
    quad.vertices[i] = {x + dx, y + dy, 0.5f, color, (u0 + dx) / size, (v0 + dy) / size};
  }
  return quad;
}

void DrawScene(const ComPtr<IDirect3DTexture8>& sheet) {
  Engine->Gfx_BeginScene(nullptr);
  Engine->Gfx_ClearTarget(0xFF203040);
  Engine->Gfx_DrawQuad(SheetQuad(sheet, 0, 50, 0, 0, 62, 49, 0xFFFFFFFF, BM_STANDARD));
  Engine->Gfx_DrawQuad(SheetQuad(sheet, 70, 50, 0, 0, 62, 49, 0xC0FF8040, BM_ALPHA));
  Engine->Gfx_DrawQuad(SheetQuad(sheet, 140, 50, 0, 0, 62, 49, 0xFF604020, 0));
  Engine->Gfx_DrawQuad(
      SheetQuad(sheet, 210, 50, 0, 0, 62, 49, 0xFF303030, BM_ALPHA | BM_ADD_COLOR));
  for (int i = 0; i < 1500; ++i) {
    const float x = static_cast<float>(4 * (i % 75));
    const float y = static_cast<float>(120 + 4 * (i / 75));
    Engine->Gfx_DrawQuad(SheetQuad(sheet, x, y, static_cast<float>(i % 64), 8, 3, 3,
                                   0xFF000000 | (0x10203 * static_cast<std::uint32_t>(i % 80)),
                                   BM_STANDARD));
  }
  Engine->Gfx_FinishScene();
}

#ifdef _WIN32
// The back buffer as the last Present showed it (windowed, the device presents by copying, so
// the picture stays there), copied to a surface in system memory that can be read.
bool CaptureFrame(const std::string& path) {
  ComPtr<IDirect3DSurface8> backBuffer;
  ComPtr<IDirect3DSurface8> copy;
  D3DSURFACE_DESC desc{};
  if (FAILED(Engine->device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO,
                                           backBuffer.ReleaseAndGetAddressOf())) ||
      FAILED(backBuffer->GetDesc(&desc)) ||
      FAILED(Engine->device->CreateImageSurface(desc.Width, desc.Height, desc.Format,
                                                copy.ReleaseAndGetAddressOf())) ||
      FAILED(Engine->device->CopyRects(backBuffer.Get(), nullptr, 0, copy.Get(), nullptr)))
    return false;
  D3DLOCKED_RECT locked{};
  if (FAILED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return false;
  std::vector<std::uint32_t> pixels(std::size_t{kWidth} * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch);
    for (int x = 0; x < kWidth; ++x) pixels[std::size_t(y) * kWidth + x] = row[x] | 0xFF000000;
  }
  copy->UnlockRect();
  return platform::image::WritePng(path, pixels.data(), kWidth, kHeight);
}
#else
bool CaptureFrame(const std::string& path) {
  return platform::soft::CapturePresentedFrame(path);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: render_scene SHEET.png OUT.png\n");
    return 2;
  }
#ifdef _WIN32
  platform::InstallDesktopDrivers();
#else
  platform::headless::Install();
  platform::InstallDisplaySystem(&platform::soft::Driver());
#endif
  EngineCreate(kWidth, kHeight, true);
  Engine->useSound = false;
  Engine->runWhenInactive = true;  // no window manager need give it the focus
  int status = 1;
  if (Engine->Sys_Startup()) {
    const ComPtr<IDirect3DTexture8> sheet = Engine->Tex_LoadImage(argv[1], false, 0, false);
    // Ten frames through the engine's own loop, so that the window is on the screen when the
    // last presented one is read.
    int frames = 0;
    Engine->OnRender = [&] { DrawScene(sheet); };
    Engine->OnFrame = [&](float, bool& stop) {
      if (++frames <= 10) return;
      status = sheet && CaptureFrame(argv[2]) ? 0 : 1;
      stop = true;
    };
    Engine->Sys_RunLoop();
    Engine->Sys_Finish();
  }
  EngineFree();
  return status;
}
