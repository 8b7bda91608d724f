// zelGeneral.cpp - the game object: construction, states, frame and render functions, levels.
#include "zelGeneral.h"

#include <cstdio>
#include <exception>

#include "bexCore.h"
#include "bexUtils.h"

namespace {

constexpr float kGetReadySeconds = 1.5f;
constexpr std::int32_t kLastLevel = 10;
constexpr std::uint32_t kLevelCaptionColor = 0xFF5050FF;
constexpr std::uint32_t kGetReadyColor = 0xFFFF4040;
constexpr float kBackgroundTop = 50;
constexpr float kScreenWidth = 800;
constexpr float kScreenHeight = 600;

ComPtr<IDirect3DTexture8> LoadTexture(const char* name) {
  return Engine->Tex_LoadImage(name, true, 0, false);
}

// The box around a candle point that other candles must stay out of.
TbexBounds CandleBounds(float x, float y) {
  TbexBounds b;
  // The box is 84 by 106: for (200, 100) it runs from 165 to 249 across and from 68 to 174 down.
  b.left = x - 35;
  b.right = b.left + 84;
  b.top = y - 32;
  b.bottom = b.top + 106;
  return b;
}

}  // namespace

std::unique_ptr<TZelGame> TZelGame::Create() {
  // The game is made before the engine because the callbacks below keep its raw pointer. Returning
  // the unique_ptr moves ownership, not the object, so that pointer stays valid. A failed start or
  // an exception destroys the game, and its destructor frees the engine.
  std::unique_ptr<TZelGame> game(new TZelGame());
  EngineCreate(800, 600, true);
  TZelGame* self = game.get();
  Engine->OnFrame = [self](float dt, bool& stop) { self->OnFrame(stop, dt); };
  Engine->OnRender = [self] { self->OnRender(); };
  Engine->Sys_SetCaption("Zelmora");
  // Without a started engine there is no game: nothing is loaded, and the engine object goes
  // with the half-built game so that nothing is left allocated when the program ends.
  try {
    if (!Engine->Sys_Startup()) return nullptr;
    Engine->Res_AddPack(GAME_PACK_NAME);
    game->tileSprite = std::make_unique<TbexSprite>(LoadTexture("objects.png"), 40, 56, 62, 49);
    game->titleSprite = std::make_unique<TbexSprite>(LoadTexture("title.jpg"), 0, 0, 800, 600);
    game->lostSprite = std::make_unique<TbexSprite>(LoadTexture("lost.jpg"), 0, 0, 800, 600);
    game->font = std::make_unique<TbexFont>("arial30b.fnt");
    game->song = Engine->Snd_StreamLoad("zelsong.ogg");
  } catch (const std::exception& error) {
    // The half-built game takes the engine with it: report while the log can still be written.
    ShutDownAfterError(error.what());
    throw;
  }
  game->level = 1;
  game->SetState(STATE_TITLE);
  return game;
}

void TZelGame::ShutDownAfterError(const char* what) {
  if (!Engine) return;
  // A log that cannot take the error line (the caller still reports the error on standard
  // error) must not keep the engine from shutting down.
  try {
    Engine->Sys_WriteLogFmt("Error: %s", what);
  } catch (const std::exception&) {
  }
  try {
    // An exception leaving here would replace the one Create is about to rethrow, so it is
    // swallowed.
    if (Engine->hWnd) Engine->Sys_Finish();
  } catch (const std::exception&) {
  }
}

TZelGame::~TZelGame() {
  // Sprites, font and level objects must go before EngineFree. Left to themselves, the members
  // would be destroyed after this body, with the engine already gone.
  tileSprite.reset();
  titleSprite.reset();
  lostSprite.reset();
  font.reset();
  lighter = nullptr;
  objects.clear();
  moths.clear();
  EngineFree();
}

void TZelGame::Run() {
  Engine->Sys_RunLoop();
  Engine->Sys_Finish();
}

void TZelGame::SetState(std::uint8_t newState) {
  // Setting the current state again does nothing. Entering STATE_GET_READY builds from the level
  // field, so callers change level first; after a loss it is unchanged and the same level is built
  // anew.
  if (newState == state) return;
  state = newState;
  if (state == STATE_GET_READY) {
    readyTime = 0;
    BuildLevel(level);
  }
}

void TZelGame::OnFrame(bool& stop, float dt) {
  TbexInputRec event{};
  while (Engine->Inp_NextEvent(event)) {
    if (event.kind == EV_KEY_DOWN) {
      if (event.key == VK_RETURN && (event.flags & EVF_ALT))
        Engine->Sys_SetWindowed(!Engine->windowed);
      if (event.key == VK_ESCAPE) {
        stop = true;
        return;
      }
    }
    const bool leftClick = event.kind == EV_BUTTON_UP && event.key == VK_LBUTTON;
    // The state is read afresh for each event, so a click that leaves the title already changes
    // how later events of the same frame are handled.
    switch (state) {
      case STATE_TITLE:
      case STATE_LOST:
        if (leftClick) {
          // Only the title starts the song; a retry after a loss leaves it playing.
          if (state == STATE_TITLE) Engine->Snd_StreamPlay(song, true, -1);
          SetState(STATE_GET_READY);
        }
        break;
      case STATE_PLAYING:
        if (event.kind == EV_MOUSE_MOVE) {
          lighter->x = event.x;
          lighter->y = event.y;
        } else if (leftClick) {
          lighter->SetLit(!lighter->lit);
        }
        break;
      default:
        break;
    }
  }

  if (state == STATE_GET_READY) {
    readyTime += dt;
    if (readyTime >= kGetReadySeconds) {
      // BuildLevel puts the lighter at (400, 300); placing the cursor there keeps the lighter from
      // jumping at the first mouse move.
      Engine->Inp_PlaceCursor(400, 300);
      SetState(STATE_PLAYING);
    }
  } else if (state == STATE_PLAYING) {
    for (auto& object : objects) object->Update(dt);
    // The result is acted on after the loop because SetState(STATE_GET_READY) clears moths. A dead
    // moth also makes allEscaped false, so a level cannot be lost and won in the same frame.
    bool allEscaped = true;
    for (auto& moth : moths) {
      moth->Update(dt);
      if (moth->state == MOTH_DEAD) SetState(STATE_LOST);
      if (moth->state != MOTH_ESCAPED) allEscaped = false;
    }
    if (allEscaped) {
      if (level == kLastLevel) {
        SetState(STATE_TITLE);
        Engine->Snd_StreamStop(song);
        level = 1;
      } else {
        ++level;
        SetState(STATE_GET_READY);
      }
    }
  }
}

void TZelGame::OnRender() {
  Engine->Gfx_BeginScene(nullptr);
  try {
    Engine->Gfx_ClearTarget(0);
    switch (state) {
      case STATE_TITLE:
        titleSprite->Render(0, 0);
        break;
      case STATE_GET_READY:
      case STATE_PLAYING: {
        float x = 0;
        float y = kBackgroundTop;
        while (y < kScreenHeight) {
          tileSprite->Render(x, y);
          x += tileSprite->width;
          // With 62-pixel tiles a row ends after 13 of them, when x reaches 806. Rows start at 50
          // and step by 49, so 12 rows cover the height.
          if (x > kScreenWidth) {
            y += tileSprite->height;
            x = 0;
          }
        }
        for (auto& object : objects) object->Render();
        for (auto& moth : moths) moth->Render();
        char caption[32];
        std::snprintf(caption, sizeof(caption), "LEVEL %d", level);
        font->SetColor(kLevelCaptionColor);
        font->Render(caption, 5, 5);
        if (state == STATE_GET_READY) {
          font->SetColor(kGetReadyColor);
          font->Render("GET READY", 300, 275);
        }
        break;
      }
      case STATE_LOST:
        lostSprite->Render(0, 0);
        break;
      default:
        break;
    }
  } catch (...) {
    // The scene is closed on the error path too, before the exception goes on.
    Engine->Gfx_FinishScene();
    throw;
  }
  Engine->Gfx_FinishScene();
}

void TZelGame::BuildLevel(std::int32_t newLevel) {
  level = newLevel;
  lighter = nullptr;
  objects.clear();
  moths.clear();

  auto placeTaken = [this](float x, float y) {
    const TbexBounds candle = CandleBounds(x, y);
    for (const auto& object : objects)
      if (BoundsOverlap(candle, CandleBounds(object->x, object->y))) return true;
    return false;
  };

  const std::int32_t candles = CANDLES_PER_LEVEL[level];
  while (static_cast<std::int32_t>(objects.size()) < candles) {
    int tries = 0;
    float x, y;
    do {
      x = static_cast<float>(Random() * 500 + 150);
      y = static_cast<float>(Random() * 440 + 75);
    } while (placeTaken(x, y) && ++tries < placementTries);
    // Only rejected points are counted, so a free point found on the last attempt leaves tries one
    // short of the limit. At the limit all candles are dropped and placement starts over, since
    // the earlier ones may have left too little room.
    if (tries == placementTries) {
      objects.clear();
      continue;
    }
    objects.push_back(TCandle::Create(x, y));
  }

  // The window and lighter are added after the loop above, which takes the size of objects as the
  // number of candles. At 800 the window's right edge meets the screen's.
  objects.push_back(TWindow::Create(800, 150));
  auto newLighter = TLighter::Create(400, 300);
  // The plain pointer stays valid after the move below, as only ownership passes to objects. It
  // must be cleared whenever objects is.
  lighter = newLighter.get();
  objects.push_back(std::move(newLighter));

  for (std::int32_t i = 0; i < MOTHS_PER_LEVEL[level]; ++i)
    moths.push_back(std::make_unique<TMoth>(objects, 40.0f));
}
