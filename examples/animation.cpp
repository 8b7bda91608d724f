// animation.cpp - a timed animation in each of its modes.
//
// The moth's three wing beats (a strip of 32 x 32 frames on the sprite sheet) play in four rows:
// looped and wrapping around (0 1 2 0 1 2), looped to and fro (0 1 2 2 1 0), once forward and
// once backward, each stopping on its last frame. Beside each row the strip itself is drawn with
// the frame on show lit. A click or Space plays the two single runs again. Esc quits.
#include <array>
#include <cstdio>
#include <string>

#include "bexCore.h"
#include "bexFont.h"
#include "bexSprite.h"
#include "platform/desktop.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

struct Row {
  const char* label;
  bool looped;
  bool wrapAround;
  bool reversed;
};

constexpr std::array<Row, 4> kRows{{{"looped, wrapping around", true, true, false},
                                    {"looped, to and fro", true, false, false},
                                    {"once", false, true, false},
                                    {"once, reversed", false, true, true}}};

}  // namespace

int main() {
  if (!platform::InstallDesktopDrivers()) return 1;
  EngineCreate(kWidth, kHeight, true);
  Engine->Sys_SetCaption("Bex example: animation");
  // The art is in examples.rez, next to the program: run it from its folder.
  if (!Engine->Sys_Startup() || !Engine->Res_AddPack("examples.rez")) {
    std::fprintf(stderr, "animation: could not start; animation.log says why\n");
    if (Engine->hWnd) Engine->Sys_Finish();
    EngineFree();
    return 1;
  }
  {
    const ComPtr<IDirect3DTexture8> sheet = Engine->Tex_LoadImage("objects.png", true, 0, false);
    TbexFont font("arial30b.fnt");
    font.scale = 0.6f;
    std::array<TbexTimedAnimation, kRows.size()> moths{
        TbexTimedAnimation(sheet, 3, 3, 151, 32, 32), TbexTimedAnimation(sheet, 3, 3, 151, 32, 32),
        TbexTimedAnimation(sheet, 3, 3, 151, 32, 32), TbexTimedAnimation(sheet, 3, 3, 151, 32, 32)};
    for (std::size_t i = 0; i < kRows.size(); ++i) {
      moths[i].looped = kRows[i].looped;
      moths[i].wrapAround = kRows[i].wrapAround;
      moths[i].reversed = kRows[i].reversed;
      moths[i].frameTime = 0.2f;
      moths[i].hotSpotX = 16;
      moths[i].hotSpotY = 16;
      moths[i].Play();
    }
    // One frame of the strip, for the film beside each row.
    TbexMultiFrameSprite still(sheet, 3, 3, 151, 32, 32);

    Engine->OnFrame = [&](float dt, bool& stop) {
      TbexInputRec event;
      while (Engine->Inp_NextEvent(event)) {
        if (event.kind == EV_KEY_DOWN && event.key == VK_ESCAPE) stop = true;
        const bool replay = (event.kind == EV_KEY_DOWN && event.key == VK_SPACE) ||
                            (event.kind == EV_BUTTON_UP && event.key == VK_LBUTTON);
        if (replay) {
          moths[2].Play();
          moths[3].Play();
        }
      }
      for (TbexTimedAnimation& moth : moths) moth.Update(dt);
    };
    Engine->OnRender = [&] {
      if (!Engine->Gfx_BeginScene(nullptr)) return;
      Engine->Gfx_ClearTarget(0xFF1C1A2A);
      font.SetColor(0xFFF0D8A0);
      font.Render("TbexTimedAnimation", 24, 16);
      for (std::size_t i = 0; i < kRows.size(); ++i) {
        const float y = 90.0f + 68.0f * static_cast<float>(i);
        font.SetColor(moths[i].active ? 0xFFFFFFFF : 0xFF8C8898);
        font.Render(kRows[i].label, 24, y - 10);
        moths[i].RenderTransformed(330, y, 0, 1.6f, 0);
        for (int frame = 0; frame < 3; ++frame) {
          still.SetFrame(frame);
          still.SetColor(frame == moths[i].frame ? 0xFFFFFFFF : 0x50FFFFFF);
          still.Render(420.0f + 40.0f * static_cast<float>(frame), y - 16);
        }
        font.SetColor(0xFFF0D8A0);
        font.Render(std::to_string(moths[i].frame), 560, y - 10);
      }
      Engine->Gfx_FinishScene();
    };
    Engine->Sys_RunLoop();
  }
  Engine->Sys_Finish();
  EngineFree();
  return 0;
}
