// zel_game_fixture.h - a fixture for whole-game tests: the real game on the headless desktop with
// the software display device.
//
// On the engine's test desktop (headless_engine.h), the test's folder holds the game's pack under
// the name the game opens ("zelgame.rez", relative to the current directory) and the log. Sound is
// off. The random generator is seeded after start-up (which seeds it from the clock), so runs
// repeat.
//
// Frames run through the engine's own loop: RunFrames advances the virtual clock by a fixed step
// per frame and lets a test send input through the window procedure right before each frame.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bexCore.h"
#include "bexUtils.h"
#include "headless_engine.h"
#include "platform/headless.h"
#include "zelGeneral.h"

namespace zeltest {

namespace fs = std::filesystem;

inline fs::path DistPack() {
  return fs::path(BEX_DIST_DIR) / "zelgame.rez";
}

// Test artefacts (captured frames) are kept here, next to the build's dist folder.
inline fs::path ArtifactDir() {
  const fs::path dir = fs::path(BEX_DIST_DIR).parent_path() / "test-artifacts";
  fs::create_directories(dir);
  return dir;
}

// The wParam bit of a mouse message while the left button is held.
constexpr WPARAM kLeftButtonHeld = 0x0001;

// Input sent straight through the engine's window procedure, so it reaches the frame that runs
// next (posted messages would wait for the following pass of the loop).
inline void SendMouseMove(int x, int y) {
  platform::headless::Send(WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
}
inline void SendButtonDown(int x, int y) {
  platform::headless::Send(WM_LBUTTONDOWN, kLeftButtonHeld, MAKELPARAM(x, y));
}
inline void SendButtonUp(int x, int y) {
  platform::headless::Send(WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}
inline void SendClick(int x, int y) {
  SendButtonDown(x, y);
  SendButtonUp(x, y);
}

class GameFixture : public HeadlessEngine {
 protected:
  static constexpr std::uint32_t kSeed = 20240607;

  GameFixture() : HeadlessEngine("zelgame") {}

  // The engine comes with the game, in CreateGame.
  void SetUp() override { PrepareDesktop(); }

  void TearDown() override {
    platform::headless::OnIdle({});
    if (game) {
      if (Engine && Engine->hWnd) Engine->Sys_Finish();
      game.reset();
    }
    HeadlessEngine::TearDown();
  }

  // Puts the game's pack (or another file) into the folder under the name the game opens.
  void ProvidePack(const fs::path& source = DistPack()) {
    fs::create_symlink(source, Dir() / "zelgame.rez");
  }

  // The game as the program entry makes it, silent and seeded.
  void CreateGame(std::uint32_t seed = kSeed) {
    EngineCreate(800, 600, true);
    Engine->useSound = false;
    game = TZelGame::Create();
    ASSERT_TRUE(game) << "the engine did not start";
    Randomize(seed);
  }

  // Runs the engine's frame loop for up to `frames` frames, each `stepMs` of virtual time.
  // `beforeFrame` (frame number from 1) runs right before each frame and may send input; `until`
  // is asked after each frame and ends the run when it holds. Returns the frames run; also stops
  // when the game itself sets the stop flag (stopped() then tells).
  int RunFrames(int frames, DWORD stepMs = 16, std::function<void(int)> beforeFrame = {},
                std::function<bool()> until = {}) {
    int run = 0;
    platform::headless::OnIdle([&] {
      platform::headless::Advance(stepMs);
      if (beforeFrame) beforeFrame(run + 1);
    });
    TZelGame* self = game.get();
    Engine->OnFrame = [&, self](float dt, bool& stop) {
      self->OnFrame(stop, dt);
      stopped_ = stop;
      ++run;
      if (run >= frames || (until && until())) stop = true;
    };
    Engine->Sys_RunLoop();
    platform::headless::OnIdle({});
    Engine->OnFrame = [self](float dt, bool& stop) { self->OnFrame(stop, dt); };
    return run;
  }

  // Runs frames until `done` holds after a frame or `limit` frames have run.
  int RunUntil(std::function<bool()> done, int limit, DWORD stepMs = 16) {
    return RunFrames(limit, stepMs, {}, std::move(done));
  }

  // Clicks (press and release) the left button at a client point, then runs one frame.
  void ClickAndFrame(int x = 400, int y = 300) {
    platform::headless::MoveMouse(x, y);
    platform::headless::Click();
    RunFrames(1);
  }

  // From the title to the start of play on level `level`'s get-ready screen and beyond it.
  void StartPlaying() {
    ClickAndFrame();
    ASSERT_EQ(game->state, STATE_GET_READY);
    RunUntil([&] { return game->state == STATE_PLAYING; }, 200);
    ASSERT_EQ(game->state, STATE_PLAYING);
  }

  bool stopped() const { return stopped_; }

  std::unique_ptr<TZelGame> game;

 private:
  bool stopped_ = false;
};

// A fixture whose game starts with the real pack.
class GameTest : public GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    ProvidePack();
    CreateGame();
  }
};

}  // namespace zeltest
