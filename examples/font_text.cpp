// font_text.cpp - text in a bitmap font.
//
// One font made by bexfont (a PNG of glyphs and its .fnt description) drawn at several scales,
// colours and trackings, with line breaks, a character the font lacks (drawn as "?") and a
// shadow made by drawing the same text twice. Esc quits.
#include <cmath>
#include <cstdio>

#include "bexCore.h"
#include "bexFont.h"
#include "platform/desktop.h"

namespace {
constexpr int kWidth = 640;
constexpr int kHeight = 360;
}  // namespace

int main() {
  if (!platform::InstallDesktopDrivers()) return 1;
  EngineCreate(kWidth, kHeight, true);
  Engine->Sys_SetCaption("Bex example: font");
  // The art is in examples.rez, next to the program: run it from its folder.
  if (!Engine->Sys_Startup() || !Engine->Res_AddPack("examples.rez")) {
    std::fprintf(stderr, "font_text: could not start; font_text.log says why\n");
    if (Engine->hWnd) Engine->Sys_Finish();
    EngineFree();
    return 1;
  }
  {
    TbexFont font("arial30b.fnt");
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
      Engine->Gfx_ClearTarget(0xFF15131F);

      // A title with a soft shadow: the same text, dark and offset, drawn first.
      font.scale = 1.4f;
      font.tracking = 1;
      font.SetColor(0x90000000);
      font.Render("Bitmap fonts", 27, 23);
      font.SetColor(0xFFFFC850);
      font.Render("Bitmap fonts", 24, 20);

      font.scale = 0.6f;
      font.tracking = 0;
      font.SetColor(0xFFE8E4F0);
      font.Render(
          "Glyphs are sprites cut from one texture,\n"
          "so a whole text is one draw call.\n\n\n"
          "A run of line breaks is one break.",
          24, 86);

      font.SetColor(0xFF80C8FF);
      font.Render("scale 0.4", 24, 200);
      font.scale = 0.4f;
      font.Render("The quick brown fox jumps over the lazy dog.", 150, 204);
      font.scale = 0.6f;
      font.SetColor(0xFF80FFA0);
      font.Render("tracking 6", 24, 232);
      font.tracking = 6;
      font.Render("SPACED OUT", 150, 232);
      font.tracking = 0;
      font.SetColor(0xFFFF8080);
      font.Render("no glyph", 24, 264);
      font.Render("na\xEFve caf\xE9s show \"?\"", 150, 264);

      // Colour changes per line cost one SetColor each; a pulse shows it runs every frame.
      const auto level = static_cast<std::uint32_t>(160 + 95 * std::sin(time * 4.0f));
      font.SetColor(0xFF000000 | level << 16 | level << 8 | 0xFF);
      font.scale = 0.5f;
      font.Render("Made by bexfont from Liberation Sans Bold", 24, 318);
      Engine->Gfx_FinishScene();
    };
    Engine->Sys_RunLoop();
  }
  Engine->Sys_Finish();
  EngineFree();
  return 0;
}
