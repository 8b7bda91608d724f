// The whole game on the headless desktop: states, input through the window procedure, winning
// and losing levels, a scripted player through all ten levels, captured frames, and failures.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "bexZipPack.h"
#include "zel_test_player.h"
#include "zel_test_support.h"

namespace {

using zeltest::GameFixture;
using zeltest::GameTest;
namespace fs = std::filesystem;

POINT CursorInClient() {
  const POINT screen = headless::CursorPos();
  const RECT client = headless::Window().client;
  return {screen.x - client.left, screen.y - client.top};
}

// Puts a moth where the window catches it in its next update.
void SendToWindow(TMoth& moth) {
  moth.x = 795;
  moth.y = 150;
}

// A burning moth one step short of the bottom of the screen.
void AboutToDie(TMoth& moth) {
  moth.state = MOTH_BURNING;
  moth.x = 20;
  moth.y = 599.9f;
}

TEST_F(GameTest, StartsOnTheTitleWithNoLevelBuilt) {
  EXPECT_EQ(game->state, STATE_TITLE);
  EXPECT_EQ(game->level, 1);
  EXPECT_TRUE(game->objects.empty());
  EXPECT_TRUE(game->moths.empty());
  EXPECT_EQ(headless::Window().title, "Zelmora");
  // Every picture is loaded once: another load finds the cached texture.
  EXPECT_EQ(Engine->Tex_LoadImage("objects.png", true, 0, false).Get(),
            game->tileSprite->quad.texture.Get());
  RunFrames(10);
  EXPECT_EQ(game->state, STATE_TITLE);
}

TEST_F(GameTest, APressWithoutReleaseDoesNothing) {
  // Title: the press alone, then the release.
  headless::MoveMouse(200, 200);
  headless::ButtonDown();
  RunFrames(3);
  EXPECT_EQ(game->state, STATE_TITLE);
  headless::ButtonUp();
  RunFrames(1);
  EXPECT_EQ(game->state, STATE_GET_READY);
  RunUntil([&] { return game->state == STATE_PLAYING; }, 200);
  // Playing: only the release toggles the lighter.
  headless::ButtonDown();
  RunFrames(1);
  EXPECT_FALSE(game->lighter->lit);
  headless::ButtonUp();
  RunFrames(1);
  EXPECT_TRUE(game->lighter->lit);
  // Lost: the press waits, the release replays the same level.
  AboutToDie(*game->moths[0]);
  RunFrames(1);
  ASSERT_EQ(game->state, STATE_LOST);
  const TFireObject* oldLighter = game->lighter;
  headless::ButtonDown();
  RunFrames(2);
  EXPECT_EQ(game->state, STATE_LOST);
  EXPECT_EQ(game->lighter, oldLighter);
  headless::ButtonUp();
  RunFrames(1);
  EXPECT_EQ(game->state, STATE_GET_READY);
  EXPECT_EQ(game->level, 1);
  EXPECT_FALSE(game->lighter->lit);
  EXPECT_EQ(game->lighter->gas->level, 1);
}

TEST_F(GameTest, EscapeFirstHidesTheClickOfItsFrame) {
  headless::MoveMouse(400, 300);
  headless::KeyPress(VK_ESCAPE);
  headless::Click();
  EXPECT_EQ(RunFrames(5), 1);
  EXPECT_TRUE(stopped());
  EXPECT_EQ(game->state, STATE_TITLE);
  EXPECT_TRUE(game->objects.empty());
}

TEST_F(GameTest, AClickBeforeEscapeInOneFrameStillCounts) {
  headless::MoveMouse(400, 300);
  headless::Click();
  headless::KeyPress(VK_ESCAPE);
  EXPECT_EQ(RunFrames(5), 1);
  EXPECT_TRUE(stopped());
  EXPECT_EQ(game->state, STATE_GET_READY);
  EXPECT_EQ(game->objects.size(), 6u);
}

TEST_F(GameTest, NothingMovesDuringGetReadyAndPlayStartsWithTheCursorOnTheLighter) {
  ClickAndFrame(100, 100);
  ASSERT_EQ(game->state, STATE_GET_READY);
  game->BuildLevel(10);  // five moths to watch
  std::vector<std::pair<float, float>> starts;
  for (const auto& moth : game->moths) starts.push_back({moth->x, moth->y});
  // Mouse moves and clicks all the while, up to the frame that ends the pause.
  RunFrames(
      200, 16,
      [&](int frame) {
        zeltest::SendMouseMove(50 + frame, 500 - frame);
        zeltest::SendClick(50 + frame, 500 - frame);
      },
      [&] { return game->state != STATE_GET_READY; });
  EXPECT_EQ(game->state, STATE_PLAYING);
  EXPECT_GE(game->readyTime, 1.5f);
  EXPECT_LT(game->readyTime, 1.5f + 0.017f);
  // The frame that began play moved and lit nothing yet: its events came during get-ready.
  EXPECT_EQ(game->lighter->x, 400);
  EXPECT_EQ(game->lighter->y, 300);
  const POINT cursor = CursorInClient();
  EXPECT_EQ(cursor.x, 400);
  EXPECT_EQ(cursor.y, 300);
  for (std::size_t i = 0; i < game->moths.size(); ++i) {
    EXPECT_EQ(game->moths[i]->x, starts[i].first);
    EXPECT_EQ(game->moths[i]->y, starts[i].second);
    EXPECT_EQ(game->moths[i]->frame, 0);
  }
  for (const auto& object : game->objects) EXPECT_EQ(object->flicker, -1);
  // Now the mouse carries the lighter.
  RunFrames(1, 16, [](int) { zeltest::SendMouseMove(120, 130); });
  EXPECT_EQ(game->lighter->x, 120);
  EXPECT_EQ(game->lighter->y, 130);
}

TEST_F(GameTest, TwoMothsDyingInOneFrameLoseOnce) {
  game->level = 3;
  StartPlaying();
  ASSERT_EQ(game->moths.size(), 2u);
  AboutToDie(*game->moths[0]);
  AboutToDie(*game->moths[1]);
  RunFrames(1);
  EXPECT_EQ(game->moths[0]->state, MOTH_DEAD);
  EXPECT_EQ(game->moths[1]->state, MOTH_DEAD);
  EXPECT_EQ(game->state, STATE_LOST);
  EXPECT_EQ(game->level, 3);
  // The lost level keeps its objects until the replay builds anew.
  EXPECT_EQ(game->moths.size(), 2u);
  RunFrames(5);
  EXPECT_EQ(game->state, STATE_LOST);
}

TEST_F(GameTest, ADeathWhileTheOthersEscapedLoses) {
  game->level = 3;
  StartPlaying();
  SendToWindow(*game->moths[0]);
  AboutToDie(*game->moths[1]);
  RunFrames(1);
  EXPECT_EQ(game->moths[0]->state, MOTH_ESCAPED);
  EXPECT_EQ(game->moths[1]->state, MOTH_DEAD);
  EXPECT_EQ(game->state, STATE_LOST);
  EXPECT_EQ(game->level, 3);
}

TEST_F(GameTest, WinningLevel9ShowsLevel10ThenTheTitleAndLevel1) {
  game->level = 9;
  StartPlaying();
  for (auto& moth : game->moths) SendToWindow(*moth);
  RunFrames(1);
  EXPECT_EQ(game->state, STATE_GET_READY);
  EXPECT_EQ(game->level, 10);
  EXPECT_EQ(game->moths.size(), 5u);
  EXPECT_EQ(game->objects.size(), 10u);
  RunUntil([&] { return game->state == STATE_PLAYING; }, 200);
  for (auto& moth : game->moths) SendToWindow(*moth);
  RunFrames(1);
  EXPECT_EQ(game->state, STATE_TITLE);
  EXPECT_EQ(game->level, 1);
  // The old level stays until the next click builds level 1.
  EXPECT_EQ(game->moths.size(), 5u);
  ClickAndFrame();
  EXPECT_EQ(game->state, STATE_GET_READY);
  EXPECT_EQ(game->level, 1);
  EXPECT_EQ(game->moths.size(), 1u);
}

TEST_F(GameTest, AltEnterSwitchesTheDisplayBothWays) {
  ASSERT_TRUE(Engine->windowed);
  for (bool windowed : {false, true}) {
    headless::KeyDown(VK_MENU);
    headless::KeyPress(VK_RETURN);
    headless::KeyUp(VK_MENU);
    RunFrames(2);
    EXPECT_EQ(Engine->windowed, windowed);
    EXPECT_EQ(softdev::CurrentDevice().params.Windowed != 0, windowed);
  }
  headless::KeyPress(VK_RETURN);  // without Alt: nothing
  RunFrames(1);
  EXPECT_TRUE(Engine->windowed);
  EXPECT_EQ(game->state, STATE_TITLE);
}

// The scripted player: drives the game only through mouse messages, once per frame.
class PlayerTest : public GameTest {
 protected:
  static constexpr DWORD kStepMs = 100;

  // One frame of the player: clicks away the title and lost pictures when asked, and steers
  // during play.
  void Act(bool loseOnPurpose) {
    switch (game->state) {
      case STATE_TITLE:
      case STATE_LOST:
        zeltest::SendClick(400, 300);
        break;
      case STATE_PLAYING: {
        // To lose, leave the lighter out: the moths fly into the candles.
        const zeltest::MothHerder::Move move = loseOnPurpose
                                                   ? zeltest::MothHerder::Move{false, 400, 300}
                                                   : herder.Choose(*game, kStepMs / 1000.0f);
        zeltest::SendMouseMove(static_cast<int>(move.x), static_cast<int>(move.y));
        if (move.lit != game->lighter->lit)
          zeltest::SendClick(static_cast<int>(move.x), static_cast<int>(move.y));
        break;
      }
      default:
        break;
    }
  }

  zeltest::MothHerder herder;
};

TEST_F(PlayerTest, WinsAllTenLevelsThenLosesOneAndReplaysIt) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> journey;
  int lastLevel = game->level;
  std::uint8_t lastState = game->state;
  bool wonAll = false, lost = false, replayed = false;
  bool captured = false;
  // Watches each frame's outcome: level:state at every change.
  auto watch = [&] {
    if (game->state != lastState || game->level != lastLevel) {
      journey.push_back(std::to_string(game->level) + ":" + std::to_string(game->state));
      if (lastState == STATE_PLAYING && game->state == STATE_TITLE) wonAll = true;
      if (wonAll && game->state == STATE_LOST) lost = true;
      if (lost && lastState == STATE_PLAYING && game->state == STATE_GET_READY) replayed = true;
      lastState = game->state;
      lastLevel = game->level;
    }
    return replayed;
  };
  // The frames are drawn too, but only every tenth (the pictures have tests of their own), and
  // one frame of level 10 in play is kept.
  int rendered = 0;
  bool wantCapture = false;
  const std::function<void()> render = Engine->OnRender;
  Engine->OnRender = [&] {
    if (++rendered % 10 != 0 && !wantCapture) return;
    render();
    if (wantCapture)
      captured = softdev::CapturePresentedFrame(
          (zeltest::ArtifactDir() / "game-play-level10.png").string());
    wantCapture = false;
  };
  int frames = RunFrames(
      40000, kStepMs,
      [&](int) {
        wantCapture = !captured && game->state == STATE_PLAYING && game->level == 10 &&
                      game->lighter->lit && game->lighter->x > 300;
        Act(wonAll && !lost);
      },
      watch);
  Engine->OnRender = render;
  std::string path;
  for (const auto& step : journey) path += step + " ";
  EXPECT_TRUE(wonAll) << path;
  EXPECT_TRUE(lost) << path;
  EXPECT_TRUE(replayed) << path;
  // The states as the player met them: level:state.
  EXPECT_EQ(path,
            "1:1 1:2 2:1 2:2 3:1 3:2 4:1 4:2 5:1 5:2 6:1 6:2 7:1 7:2 8:1 8:2 9:1 9:2 10:1 10:2 "
            "1:0 1:1 1:2 1:3 1:1 1:2 2:1 ");
  EXPECT_TRUE(captured);
  std::printf("whole run: %d frames, %.1f s of play, %.2f s of real time\n", frames,
              frames * kStepMs / 1000.0,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace
