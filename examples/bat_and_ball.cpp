// bat_and_ball.cpp - a complete tiny game: knock out the wall with a ball of light.
//
// The bat follows the mouse (or the arrow keys); a click or Space serves the ball. A ball that
// hits a brick knocks it out and bounces; the bat sends it back at an angle that depends on
// where it was hit; a ball lost at the bottom costs one of three lives. Clear the wall to win;
// a click then starts a new game. Esc quits.
//
// The game is a handful of plain structs advanced in OnFrame and drawn in OnRender, on sprites
// cut from the game's sprite sheet: bricks and bat are one golden strip stretched and tinted,
// the ball is the halo, small and additive.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "bexCore.h"
#include "bexFont.h"
#include "bexSprite.h"
#include "bexUtils.h"
#include "platform/desktop.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kColumns = 10;
constexpr int kRows = 4;
constexpr float kBrickWidth = 58;
constexpr float kBrickHeight = 16;
constexpr float kWallLeft = (kWidth - kColumns * (kBrickWidth + 4)) / 2 + 2;
constexpr float kWallTop = 56;
constexpr float kBatWidth = 84;
constexpr float kBatHeight = 12;
constexpr float kBatY = kHeight - 34;
constexpr float kBallRadius = 6;
constexpr float kBallSpeed = 330;  // pixels a second
constexpr float kKeySpeed = 480;   // bat speed with the arrow keys
constexpr float kStep = 1.0f / 240;
// Tints of the golden strip, hot at the top of the wall.
constexpr std::array<D3DCOLOR, kRows> kRowColours{0xFFFF5038, 0xFFFF9048, 0xFFFFC868, 0xFFFFFFFF};

enum class State { kServing, kPlaying, kWon, kLost };

struct Game {
  std::array<bool, kColumns * kRows> bricks{};
  float batX = kWidth / 2.0f;
  float ballX = 0;
  float ballY = 0;
  float ballDX = 0;
  float ballDY = 0;
  int lives = 3;
  int score = 0;
  State state = State::kServing;
  int keyDirection = 0;  // -1, 0 or +1 while an arrow key is held

  void NewGame() {
    bricks.fill(true);
    lives = 3;
    score = 0;
    state = State::kServing;
  }

  TbexBounds Brick(int i) const {
    const float x = kWallLeft + static_cast<float>(i % kColumns) * (kBrickWidth + 4);
    const float y = kWallTop + static_cast<float>(i / kColumns) * (kBrickHeight + 4);
    return {x, x + kBrickWidth, y, y + kBrickHeight};
  }

  void Serve() {
    state = State::kPlaying;
    ballX = batX;
    ballY = kBatY - kBallRadius - 1;
    // Up and a little to the side the bat last moved to.
    const float angle = -0.35f;
    ballDX = kBallSpeed * std::sin(angle);
    ballDY = -kBallSpeed * std::cos(angle);
  }

  // One small fixed step of the ball: walls, bat, bricks, the bottom edge.
  void StepBall() {
    ballX += ballDX * kStep;
    ballY += ballDY * kStep;
    if (ballX < kBallRadius || ballX > kWidth - kBallRadius) {
      ballDX = -ballDX;
      ballX = std::clamp(ballX, kBallRadius, kWidth - kBallRadius);
    }
    if (ballY < kBallRadius) {
      ballDY = std::abs(ballDY);
    }
    const TbexBounds ball{ballX - kBallRadius, ballX + kBallRadius, ballY - kBallRadius,
                          ballY + kBallRadius};
    const TbexBounds bat{batX - kBatWidth / 2, batX + kBatWidth / 2, kBatY, kBatY + kBatHeight};
    if (ballDY > 0 && (BoundsOverlap(ball, bat) || BoundsOverlap(bat, ball))) {
      // Off the bat at up to 60 degrees from upright, by where it struck.
      const float offset = std::clamp((ballX - batX) / (kBatWidth / 2), -1.0f, 1.0f);
      ballDX = kBallSpeed * std::sin(offset * 1.05f);
      ballDY = -kBallSpeed * std::cos(offset * 1.05f);
    }
    for (int i = 0; i < kColumns * kRows; ++i) {
      const TbexBounds brick = Brick(i);
      if (!bricks[i] || !(BoundsOverlap(ball, brick) || BoundsOverlap(brick, ball))) continue;
      bricks[i] = false;
      score += 10 * (kRows - i / kColumns);
      // Bounce off the side the ball went in least deep.
      const float inX = std::min(ball.right - brick.left, brick.right - ball.left);
      const float inY = std::min(ball.bottom - brick.top, brick.bottom - ball.top);
      (inX < inY ? ballDX : ballDY) *= -1;
      break;
    }
    if (std::none_of(bricks.begin(), bricks.end(), [](bool b) { return b; })) {
      state = State::kWon;
    } else if (ballY > kHeight + kBallRadius) {
      state = --lives > 0 ? State::kServing : State::kLost;
    }
  }

  void Update(float dt) {
    batX = std::clamp(batX + static_cast<float>(keyDirection) * kKeySpeed * dt, kBatWidth / 2,
                      kWidth - kBatWidth / 2);
    if (state != State::kPlaying) return;
    for (float left = dt; left > 0 && state == State::kPlaying; left -= kStep) StepBall();
  }
};

}  // namespace

int main() {
  if (!platform::InstallDesktopDrivers()) return 1;
  EngineCreate(kWidth, kHeight, true);
  Engine->Sys_SetCaption("Bat and ball");
  // The art is in examples.rez, next to the program: run it from its folder.
  if (!Engine->Sys_Startup() || !Engine->Res_AddPack("examples.rez")) {
    std::fprintf(stderr, "bat_and_ball: could not start; bat_and_ball.log says why\n");
    if (Engine->hWnd) Engine->Sys_Finish();
    EngineFree();
    return 1;
  }
  {
    const ComPtr<IDirect3DTexture8> sheet = Engine->Tex_LoadImage("objects.png", true, 0, false);
    TbexSprite tile(sheet, 40, 56, 62, 49);
    tile.SetColor(0xFF504860);
    TbexSprite strip(sheet, 0, 199, 23, 30);  // a golden gradient: bricks and bat
    TbexSprite ball(Engine->Tex_LoadImage("halo.png", true, 0, false), 0, 0, 256, 256);
    ball.hotSpotX = 128;
    ball.hotSpotY = 128;
    ball.SetBlend(BM_STANDARD & ~BM_ALPHA);
    TbexFont font("arial30b.fnt");

    Game game;
    game.NewGame();
    Engine->OnFrame = [&](float dt, bool& stop) {
      TbexInputRec event;
      while (Engine->Inp_NextEvent(event)) {
        if (event.kind == EV_KEY_DOWN && event.key == VK_ESCAPE) stop = true;
        if (event.kind == EV_MOUSE_MOVE) game.batX = event.x;
        if ((event.kind == EV_KEY_DOWN || event.kind == EV_KEY_UP) &&
            (event.key == VK_LEFT || event.key == VK_RIGHT)) {
          const int direction = event.key == VK_LEFT ? -1 : 1;
          if (event.kind == EV_KEY_DOWN) game.keyDirection = direction;
          if (event.kind == EV_KEY_UP && game.keyDirection == direction) game.keyDirection = 0;
        }
        const bool go = (event.kind == EV_BUTTON_UP && event.key == VK_LBUTTON) ||
                        (event.kind == EV_KEY_DOWN && event.key == VK_SPACE);
        if (!go) continue;
        if (game.state == State::kServing) {
          game.Serve();
        } else if (game.state == State::kWon || game.state == State::kLost) {
          game.NewGame();
        }
      }
      game.Update(dt);
    };
    Engine->OnRender = [&] {
      if (!Engine->Gfx_BeginScene(nullptr)) return;
      Engine->Gfx_ClearTarget(0xFF000000);
      for (int y = 0; y < kHeight; y += 49) {
        for (int x = 0; x < kWidth; x += 62) tile.Render(static_cast<float>(x), y);
      }
      for (int i = 0; i < kColumns * kRows; ++i) {
        if (!game.bricks[i]) continue;
        const TbexBounds brick = game.Brick(i);
        strip.SetColor(kRowColours[i / kColumns]);
        strip.RenderTransformed(brick.left, brick.top, 0, kBrickWidth / 23, kBrickHeight / 30);
      }
      strip.SetColor(0xFFFFFFFF);
      strip.RenderTransformed(game.batX - kBatWidth / 2, kBatY, 0, kBatWidth / 23, kBatHeight / 30);
      const bool ballShown = game.state == State::kPlaying || game.state == State::kServing;
      const float ballX = game.state == State::kPlaying ? game.ballX : game.batX;
      const float ballY = game.state == State::kPlaying ? game.ballY : kBatY - kBallRadius - 1;
      if (ballShown) {
        ball.SetColor(0xA0FFB040);  // a warm glow round a white-hot core
        ball.RenderTransformed(ballX, ballY, 0, 0.16f, 0);
        ball.SetColor(0xFFFFFFE0);
        ball.RenderTransformed(ballX, ballY, 0, 0.06f, 0);
      }

      font.scale = 0.5f;
      font.SetColor(0xFFFFE0A0);
      char status[48];
      std::snprintf(status, sizeof status, "SCORE %d", game.score);
      font.Render(status, 16, 14);
      std::snprintf(status, sizeof status, "LIVES %d", game.lives);
      font.Render(status, kWidth - 100, 14);
      const char* message = game.state == State::kServing ? "Click to serve"
                            : game.state == State::kWon   ? "You cleared the wall! Click to play"
                            : game.state == State::kLost  ? "Game over. Click to play again"
                                                          : nullptr;
      if (message) {
        font.scale = 0.7f;
        font.SetColor(0xFFFFFFFF);
        font.Render(message, 150, 200);
      }
      Engine->Gfx_FinishScene();
    };
    Engine->Sys_RunLoop();
  }
  Engine->Sys_Finish();
  EngineFree();
  return 0;
}
