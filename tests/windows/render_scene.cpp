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
#include <filesystem>
#include <string>

#include "bexCore.h"
#include "engine_platform.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: render_scene SHEET.png OUT.png\n");
    return 2;
  }
  testplatform::Install(std::filesystem::absolute(argv[0]));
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
      status = sheet && testplatform::CapturePresentedFrame(argv[2]) ? 0 : 1;
      stop = true;
    };
    Engine->Sys_RunLoop();
    Engine->Sys_Finish();
  }
  EngineFree();
  testplatform::Uninstall();
  return status;
}
