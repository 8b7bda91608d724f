// input_events.cpp - input events shown on the screen.
//
// Every event the engine queues (keys, buttons, double clicks, mouse moves, wheel turns) is
// taken in OnFrame with Inp_NextEvent and listed, newest first, with its kind, key, character,
// flags and position; mouse moves are counted instead of listed. The lighter's flame follows
// the cursor and burns while a button is held. Esc quits.
#include <cstdio>
#include <deque>
#include <string>

#include "bexCore.h"
#include "bexFont.h"
#include "bexSprite.h"
#include "platform/desktop.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr std::size_t kShownEvents = 9;

const char* KindName(std::int32_t kind) {
  switch (kind) {
    case EV_KEY_DOWN:
      return "key down";
    case EV_KEY_UP:
      return "key up";
    case EV_BUTTON_DOWN:
      return "button down";
    case EV_BUTTON_UP:
      return "button up";
    case EV_MOUSE_MOVE:
      return "mouse move";
    case EV_WHEEL:
      return "wheel";
    default:
      return "?";
  }
}

// Everything but the kind, which has a column of its own.
std::string Describe(const TbexInputRec& event) {
  char line[128];
  const int shown = event.charCode & 0xFF;
  const bool printable = shown >= 0x20 && shown < 0x7F;
  std::snprintf(line, sizeof line, "key %d   char %c   flags %02X   at %.0f, %.0f", event.key,
                printable ? shown : '-', event.flags, event.x, event.y);
  std::string text = line;
  if (event.kind == EV_WHEEL) text += "  notches " + std::to_string(event.wheelDelta);
  if (event.flags & EVF_REPEAT) text += event.kind == EV_BUTTON_DOWN ? "  double" : "  repeat";
  return text;
}

}  // namespace

int main() {
  if (!platform::InstallDesktopDrivers()) return 1;
  EngineCreate(kWidth, kHeight, true);
  Engine->Sys_SetCaption("Bex example: input events");
  // The art is in examples.rez, next to the program: run it from its folder.
  if (!Engine->Sys_Startup() || !Engine->Res_AddPack("examples.rez")) {
    std::fprintf(stderr, "input_events: could not start; input_events.log says why\n");
    if (Engine->hWnd) Engine->Sys_Finish();
    EngineFree();
    return 1;
  }
  {
    const ComPtr<IDirect3DTexture8> sheet = Engine->Tex_LoadImage("objects.png", true, 0, false);
    TbexSprite flame(sheet, 86, 6, 12, 20);
    flame.hotSpotX = 5;
    flame.hotSpotY = 19;
    TbexSprite halo(Engine->Tex_LoadImage("halo.png", true, 0, false), 0, 0, 256, 256);
    halo.hotSpotX = 128;
    halo.hotSpotY = 138;
    halo.SetBlend(BM_STANDARD & ~BM_ALPHA);
    halo.SetColor(0x50FFB050);
    TbexFont font("arial30b.fnt");

    struct Line {
      const char* kind;
      std::string details;
    };
    std::deque<Line> shown;
    int moves = 0;
    int wheelTotal = 0;
    Engine->OnFrame = [&](float, bool& stop) {
      TbexInputRec event;
      while (Engine->Inp_NextEvent(event)) {
        if (event.kind == EV_KEY_DOWN && event.key == VK_ESCAPE) stop = true;
        if (event.kind == EV_MOUSE_MOVE) {
          ++moves;
          continue;
        }
        if (event.kind == EV_WHEEL) wheelTotal += event.wheelDelta;
        shown.push_front({KindName(event.kind), Describe(event)});
        if (shown.size() > kShownEvents) shown.pop_back();
      }
    };
    Engine->OnRender = [&] {
      if (!Engine->Gfx_BeginScene(nullptr)) return;
      Engine->Gfx_ClearTarget(0xFF101820);
      if (Engine->mouseCaptured) {
        halo.RenderTransformed(Engine->mouseX, Engine->mouseY, 0, 0.8f, 0);
      }
      flame.RenderTransformed(Engine->mouseX, Engine->mouseY, 0, 1.5f, 0);

      font.scale = 0.7f;
      font.SetColor(0xFFFFC850);
      font.Render("Input events, newest first", 20, 14);
      font.scale = 0.45f;
      float y = 56;
      for (const Line& line : shown) {
        font.SetColor(y == 56 ? 0xFFFFFFFF : 0xFFB0B8C8);
        font.Render(line.kind, 20, y);
        font.Render(line.details, 150, y);
        y += 24;
      }
      font.SetColor(0xFF80C8FF);
      char status[96];
      std::snprintf(status, sizeof status, "cursor %.0f,%.0f   moves %d   wheel %d   %s",
                    Engine->mouseX, Engine->mouseY, moves, wheelTotal,
                    Engine->mouseCaptured ? "button held" : "");
      font.Render(status, 20, 330);
      Engine->Gfx_FinishScene();
    };
    Engine->Sys_RunLoop();
  }
  Engine->Sys_Finish();
  EngineFree();
  return 0;
}
