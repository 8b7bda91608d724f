// sprite.cpp - a sprite on the screen.
//
// Cuts rectangles out of one sprite sheet and draws them: a wallpaper tiled from one sprite, a
// candle put together from three sprites with their hot spots on one point, a halo drawn with
// additive blending, and the window drawn whole, rotated and mirrored. Esc quits.
#include <cmath>
#include <cstdio>

#include "bexCore.h"
#include "bexSprite.h"
#include "platform/desktop.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// A sprite of the sheet with its hot spot at (hotX, hotY) of its rectangle.
TbexSprite Cut(const ComPtr<IDirect3DTexture8>& sheet, int x, int y, int w, int h, int hotX,
               int hotY) {
  TbexSprite sprite(sheet, x, y, w, h);
  sprite.hotSpotX = hotX;
  sprite.hotSpotY = hotY;
  return sprite;
}

}  // namespace

int main() {
  if (!platform::InstallDesktopDrivers()) return 1;
  EngineCreate(kWidth, kHeight, true);
  Engine->Sys_SetCaption("Bex example: sprite");
  // The art is in examples.rez, next to the program: run it from its folder.
  if (!Engine->Sys_Startup() || !Engine->Res_AddPack("examples.rez")) {
    std::fprintf(stderr, "sprite: could not start; sprite.log says why\n");
    if (Engine->hWnd) Engine->Sys_Finish();
    EngineFree();
    return 1;
  }
  {
    const ComPtr<IDirect3DTexture8> sheet = Engine->Tex_LoadImage("objects.png", true, 0, false);
    TbexSprite tile = Cut(sheet, 40, 56, 62, 49, 0, 0);
    TbexSprite candle = Cut(sheet, 0, 0, 76, 47, 31, 0);
    TbexSprite base = Cut(sheet, 40, 112, 63, 26, 32, -46);
    TbexSprite flame = Cut(sheet, 103, 6, 14, 21, 7, 18);
    TbexSprite window = Cut(sheet, 121, 34, 135, 103, 67, 51);
    TbexSprite halo(Engine->Tex_LoadImage("halo.png", true, 0, false), 0, 0, 256, 256);
    halo.hotSpotX = 128;
    halo.hotSpotY = 138;
    halo.SetBlend(BM_STANDARD & ~BM_ALPHA);  // additive: light adds to what is below
    halo.SetColor(0x60FFC060);
    tile.SetColor(0xFF9080A0);  // vertex colours tint the texture: a dimmer, cooler wall
    window.SetFlipX(true);

    float time = 0;
    Engine->OnFrame = [&](float dt, bool& stop) {
      time += dt;
      TbexInputRec event;
      while (Engine->Inp_NextEvent(event)) {
        if (event.kind == EV_KEY_DOWN && event.key == VK_ESCAPE) stop = true;
      }
    };
    Engine->OnRender = [&] {
      if (!Engine->Gfx_BeginScene(nullptr)) return;
      Engine->Gfx_ClearTarget(0xFF000000);
      for (int y = 0; y < kHeight; y += 49) {
        for (int x = 0; x < kWidth; x += 62) tile.Render(static_cast<float>(x), y);
      }
      window.RenderTransformed(500, 110, -0.08f, 1.0f, 0.0f);
      const float flicker = 1.0f + 0.05f * std::sin(time * 9.0f);
      halo.RenderTransformed(200, 200, 0, 1.3f * flicker, 0);
      candle.Render(200, 200);
      base.Render(200, 200);
      flame.RenderTransformed(200, 200, 0.05f * std::sin(time * 5.0f), flicker, 0);
      // The same candle, drawn again smaller and further away.
      halo.RenderTransformed(360, 250, 0, 0.7f, 0);
      candle.RenderTransformed(360, 250, 0, 0.55f, 0);
      base.RenderTransformed(360, 250, 0, 0.55f, 0);
      flame.RenderTransformed(360, 250, 0, 0.55f, 0);
      Engine->Gfx_FinishScene();
    };
    Engine->Sys_RunLoop();
  }
  Engine->Sys_Finish();
  EngineFree();
  return 0;
}
