// zel_test_support.h - a fixture for whole-game tests: the real game on the headless desktop with
// the software display device.
//
// Each test gets a private temporary folder holding the game's pack under the name the game opens
// ("zelgame.rez", relative to the current directory, which the fixture points at the folder), a
// fresh virtual desktop and software driver, and the log in that folder. Sound is off. The random
// generator is seeded after start-up (which seeds it from the clock), so runs repeat.
//
// Frames run through the engine's own loop: RunFrames advances the virtual clock by a fixed step
// per frame and lets a test send input through the window procedure right before each frame.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bexCore.h"
#include "bexUtils.h"
#include "platform/drivers.h"
#include "platform/headless.h"
#include "platform/soft.h"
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
  headless::Send(WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
}
inline void SendButtonDown(int x, int y) {
  headless::Send(WM_LBUTTONDOWN, kLeftButtonHeld, MAKELPARAM(x, y));
}
inline void SendButtonUp(int x, int y) {
  headless::Send(WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}
inline void SendClick(int x, int y) {
  SendButtonDown(x, y);
  SendButtonUp(x, y);
}

class GameFixture : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kSeed = 20240607;

  void SetUp() override {
    std::random_device random;
    dir_ = fs::temp_directory_path() /
           ("zelgame-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    fs::create_directories(dir_);
    oldDir_ = fs::current_path();
    fs::current_path(dir_);
    headless::Install();
    headless::config().moduleFileName = (dir_ / "zelgame").string();
    softdev::ResetDriver();
    platform::InstallDisplaySystem(&softdev::Driver());
  }

  void TearDown() override {
    headless::OnIdle({});
    if (game) {
      if (Engine && Engine->hWnd) Engine->Sys_Finish();
      game.reset();
    }
    if (Engine) {
      if (Engine->hWnd) Engine->Sys_Finish();
      EngineFree();
    }
    platform::InstallDisplaySystem(nullptr);
    headless::Uninstall();
    std::error_code ignored;
    fs::current_path(oldDir_, ignored);
    fs::remove_all(dir_, ignored);
  }

  // Puts the game's pack (or another file) into the folder under the name the game opens.
  void ProvidePack(const fs::path& source = DistPack()) {
    fs::create_symlink(source, dir_ / "zelgame.rez");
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
    headless::OnIdle([&] {
      headless::Advance(stepMs);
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
    headless::OnIdle({});
    Engine->OnFrame = [self](float dt, bool& stop) { self->OnFrame(stop, dt); };
    return run;
  }

  // Runs frames until `done` holds after a frame or `limit` frames have run.
  int RunUntil(std::function<bool()> done, int limit, DWORD stepMs = 16) {
    return RunFrames(limit, stepMs, {}, std::move(done));
  }

  // Clicks (press and release) the left button at a client point, then runs one frame.
  void ClickAndFrame(int x = 400, int y = 300) {
    headless::MoveMouse(x, y);
    headless::Click();
    RunFrames(1);
  }

  // From the title to the start of play on level `level`'s get-ready screen and beyond it.
  void StartPlaying() {
    ClickAndFrame();
    ASSERT_EQ(game->state, STATE_GET_READY);
    RunUntil([&] { return game->state == STATE_PLAYING; }, 200);
    ASSERT_EQ(game->state, STATE_PLAYING);
  }

  std::vector<std::string> LogLines() const {
    std::ifstream in(dir_ / "zelgame.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(text, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  const fs::path& Dir() const { return dir_; }
  bool stopped() const { return stopped_; }

  std::unique_ptr<TZelGame> game;

 private:
  fs::path dir_;
  fs::path oldDir_;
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
