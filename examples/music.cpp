// music.cpp - music streamed from a resource pack.
//
// The song is an Ogg Vorbis entry of the pack; Snd_StreamLoad takes it whole into memory and
// the sound library decodes it from there while it plays. A click or Space starts it looping
// (from the start each time), S stops it. Without a working sound library the engine runs
// silent and says so in its log; the example says so on the screen. Esc quits.
#include <cmath>
#include <cstdio>

#include "bexCore.h"
#include "bexFont.h"
#include "bexSprite.h"
#include "platform/desktop.h"

namespace {
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr std::int32_t kVolume = 1;  // the library's full volume
}  // namespace

int main() {
  if (!platform::InstallDesktopDrivers()) return 1;
  EngineCreate(kWidth, kHeight, true);
  Engine->Sys_SetCaption("Bex example: music");
  // The art is in examples.rez, next to the program: run it from its folder.
  if (!Engine->Sys_Startup() || !Engine->Res_AddPack("examples.rez")) {
    std::fprintf(stderr, "music: could not start; music.log says why\n");
    if (Engine->hWnd) Engine->Sys_Finish();
    EngineFree();
    return 1;
  }
  {
    // 0 when sound is off or the song cannot be streamed; the log says which.
    const std::uint32_t song = Engine->Snd_StreamLoad("zelsong.ogg");
    const ComPtr<IDirect3DTexture8> sheet = Engine->Tex_LoadImage("objects.png", true, 0, false);
    TbexSprite candle(sheet, 0, 0, 76, 47);
    candle.hotSpotX = 31;
    TbexSprite base(sheet, 40, 112, 63, 26);
    base.hotSpotX = 32;
    base.hotSpotY = -46;
    TbexSprite flame(sheet, 103, 6, 14, 21);
    flame.hotSpotX = 7;
    flame.hotSpotY = 18;
    TbexSprite halo(Engine->Tex_LoadImage("halo.png", true, 0, false), 0, 0, 256, 256);
    halo.hotSpotX = 128;
    halo.hotSpotY = 138;
    halo.SetBlend(BM_STANDARD & ~BM_ALPHA);
    TbexFont font("arial30b.fnt");

    bool playing = false;
    float playedFor = 0;
    Engine->OnFrame = [&](float dt, bool& stop) {
      if (playing) playedFor += dt;
      TbexInputRec event;
      while (Engine->Inp_NextEvent(event)) {
        if (event.kind == EV_KEY_DOWN && event.key == VK_ESCAPE) stop = true;
        const bool play = (event.kind == EV_KEY_DOWN && event.key == VK_SPACE) ||
                          (event.kind == EV_BUTTON_UP && event.key == VK_LBUTTON);
        if (play && song && Engine->Snd_StreamPlay(song, true, kVolume)) {
          playing = true;
          playedFor = 0;
        }
        if (event.kind == EV_KEY_DOWN && event.key == 'S' && playing) {
          Engine->Snd_StreamStop(song);
          playing = false;
        }
      }
    };
    Engine->OnRender = [&] {
      if (!Engine->Gfx_BeginScene(nullptr)) return;
      Engine->Gfx_ClearTarget(0xFF120E18);
      // The candle burns brighter with the music, in time with its 100 beats a minute.
      const float beat = playing ? 0.5f + 0.5f * std::cos(playedFor * 3.1416f * 100 / 60) : 0;
      halo.SetColor(0xFF000000 | static_cast<std::uint32_t>(60 + 120 * beat) << 16 |
                    static_cast<std::uint32_t>(40 + 80 * beat) << 8 | 0x20);
      halo.RenderTransformed(470, 200, 0, 1.2f + 0.3f * beat, 0);
      candle.Render(470, 200);
      base.Render(470, 200);
      flame.RenderTransformed(470, 200, 0, 1.0f + 0.3f * beat, 0);

      font.scale = 0.8f;
      font.SetColor(0xFFFFC850);
      font.Render("Music from a pack", 30, 30);
      font.scale = 0.5f;
      font.SetColor(0xFFE0DCE8);
      font.Render("zelsong.ogg, streamed from examples.rez", 30, 80);
      char state[64];
      if (!song) {
        std::snprintf(state, sizeof state, "No sound: the log says why");
      } else if (playing) {
        std::snprintf(state, sizeof state, "Playing, looped: %d:%04.1f",
                      static_cast<int>(playedFor) / 60, std::fmod(playedFor, 60.0f));
      } else {
        std::snprintf(state, sizeof state, "Stopped");
      }
      font.scale = 0.6f;
      font.SetColor(playing ? 0xFF90FFA0 : 0xFFFF9080);
      font.Render(state, 30, 150);
      font.scale = 0.45f;
      font.SetColor(0xFF9890A8);
      font.Render("Click or Space: play from the start\nS: stop\nEsc: quit", 30, 250);
      Engine->Gfx_FinishScene();
    };
    Engine->Sys_RunLoop();
  }
  Engine->Sys_Finish();
  EngineFree();
  return 0;
}
