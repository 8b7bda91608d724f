// render_target.cpp - a render target drawn into, then used as a texture.
//
// Each frame first draws a small night scene (the window and a moth circling in front of it)
// into a 256 x 256 render target, then draws that target's texture on the screen as a framed
// picture and as smaller, tinted, turning copies. Render targets are records the host adds to
// the engine's list; a device reset (a switch to full screen) disposes them, so the example
// makes its target again whenever it is gone. Esc quits.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "bexCore.h"
#include "bexSprite.h"
#include "platform/d3dx8.h"
#include "platform/desktop.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kTargetSize = 256;

// The engine's render target made by this program, made again after a device reset.
TbexRenderTarget* Target(TbexRenderTarget* last) {
  const auto& targets = Engine->renderTargets;
  if (std::any_of(targets.begin(), targets.end(), [&](const auto& t) { return t.get() == last; })) {
    return last;
  }
  auto target = std::make_unique<TbexRenderTarget>();
  target->width = kTargetSize;
  target->height = kTargetSize;
  if (FAILED(D3DXCreateTexture(Engine->device.Get(), kTargetSize, kTargetSize, 1,
                               D3DUSAGE_RENDERTARGET, Engine->presentParams.BackBufferFormat,
                               D3DPOOL_DEFAULT, target->texture.ReleaseAndGetAddressOf()))) {
    return nullptr;
  }
  Engine->renderTargets.push_back(std::move(target));
  return Engine->renderTargets.back().get();
}

}  // namespace

int main() {
  if (!platform::InstallDesktopDrivers()) return 1;
  EngineCreate(kWidth, kHeight, true);
  Engine->Sys_SetCaption("Bex example: render target");
  // The art is in examples.rez, next to the program: run it from its folder.
  if (!Engine->Sys_Startup() || !Engine->Res_AddPack("examples.rez")) {
    std::fprintf(stderr, "render_target: could not start; render_target.log says why\n");
    if (Engine->hWnd) Engine->Sys_Finish();
    EngineFree();
    return 1;
  }
  {
    const ComPtr<IDirect3DTexture8> sheet = Engine->Tex_LoadImage("objects.png", true, 0, false);
    TbexSprite tile(sheet, 40, 56, 62, 49);
    TbexSprite window(sheet, 121, 34, 135, 103);
    window.hotSpotX = 67;
    window.hotSpotY = 51;
    TbexTimedAnimation moth(sheet, 3, 3, 151, 32, 32);
    moth.hotSpotX = 16;
    moth.hotSpotY = 16;
    moth.frameTime = 0.08f;
    moth.Play();

    TbexRenderTarget* target = nullptr;
    TbexSprite picture(nullptr, 0, 0, kTargetSize, kTargetSize);
    float time = 0;
    Engine->OnFrame = [&](float dt, bool& stop) {
      time += dt;
      moth.Update(dt);
      TbexInputRec event;
      while (Engine->Inp_NextEvent(event)) {
        if (event.kind == EV_KEY_DOWN && event.key == VK_ESCAPE) stop = true;
      }
    };
    Engine->OnRender = [&] {
      TbexRenderTarget* now = Target(target);
      if (now != target) {
        target = now;
        picture = TbexSprite(target ? target->texture : nullptr, 0, 0, kTargetSize, kTargetSize);
        picture.hotSpotX = kTargetSize / 2;
        picture.hotSpotY = kTargetSize / 2;
      }
      // Into the target: the window in a lit wall, a moth flying round in front of it.
      if (target && Engine->Gfx_BeginScene(target)) {
        Engine->Gfx_ClearTarget(0xFF000000);
        tile.SetColor(0xFFC0A8B8);
        for (int y = 0; y < kTargetSize; y += 49) {
          for (int x = 0; x < kTargetSize; x += 62) tile.Render(static_cast<float>(x), y);
        }
        window.RenderTransformed(128, 124, 0, 1.6f, 0);
        const float angle = time * 2.0f;
        moth.SetFlipX(std::cos(angle) > 0);
        moth.RenderTransformed(128 + 80 * std::sin(angle), 150 + 30 * std::cos(angle), 0, 1.5f, 0);
        Engine->Gfx_FinishScene();
      }
      // On the screen: the target's texture as a picture on the wall, and as turning copies.
      if (!Engine->Gfx_BeginScene(nullptr)) return;
      Engine->Gfx_ClearTarget(0xFF000000);
      tile.SetColor(0xFF706878);
      for (int y = 0; y < kHeight; y += 49) {
        for (int x = 0; x < kWidth; x += 62) tile.Render(static_cast<float>(x), y);
      }
      picture.SetColor(0x90000000);
      picture.RenderTransformed(240, 190, 0, 1.06f, 0);  // a shadow on the wall
      picture.SetColor(0xFFFFFFFF);
      picture.RenderTransformed(230, 180, 0, 1.06f, 0);
      const D3DCOLOR tints[] = {0xFFFFB080, 0xFF80FFB0, 0xFFA0A0FF};
      for (int i = 0; i < 3; ++i) {
        picture.SetColor(tints[i]);
        picture.RenderTransformed(510, 70.0f + 110.0f * static_cast<float>(i),
                                  0.3f * std::sin(time + static_cast<float>(i)), 0.36f, 0);
      }
      Engine->Gfx_FinishScene();
    };
    Engine->Sys_RunLoop();
  }
  Engine->Sys_Finish();
  EngineFree();
  return 0;
}
