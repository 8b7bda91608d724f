// A soak run of the whole game: 50,000 frames with 500 display-mode switches, 100 device losses
// and 1,000 level builds, after which memory and the live display objects are where they were
// after the warm-up, and the log holds nothing but its start-up lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "zel_long_run.h"

namespace {

using zeltest::GameTest;
using zeltest::Live;
using zeltest::LiveCounts;
using zeltest::ResidentBytes;

TEST_F(GameTest, SoakKeepsMemoryAndDisplayObjectsSteady) {
  // The events, not the frames between them, are what the run soaks: 50,000 frames keep every
  // count and keep the run to minutes on a two-core machine.
  constexpr int kFrames = 50000;
  constexpr int kWarmUp = kFrames / 10;
  constexpr int kSwitchEvery = kFrames / 500;  // display-mode switches
  constexpr int kLossEvery = kFrames / 100;    // device losses and recoveries
  constexpr int kBuildEvery = kFrames / 1000;  // level builds
  constexpr DWORD kStepMs = 20;
  int switches = 0, losses = 0, builds = 0;
  bool reactivate = false;
  long residentAtWarmUp = 0;
  LiveCounts liveAtWarmUp{};

  platform::headless::OnIdle([&] {
    platform::headless::Advance(kStepMs);
    if (reactivate) {  // the loss of the last frame: the user comes back to the game
      reactivate = false;
      platform::soft::AllowReset(true);
      platform::headless::SetActive(true);
    }
  });
  int frame = 0;
  TZelGame* self = game.get();
  Engine->OnFrame = [&](float dt, bool& stop) {
    ++frame;
    if (frame % kBuildEvery == 0) {
      self->BuildLevel(1 + (builds++ % 10));
      if (frame == kWarmUp) {
        residentAtWarmUp = ResidentBytes();
        liveAtWarmUp = Live();
      }
    }
    if (frame % kSwitchEvery == 0) {
      Engine->Sys_SetWindowed(!Engine->windowed);
      ++switches;
    }
    if (frame % kLossEvery == kLossEvery / 2) {
      platform::soft::LoseDevice();
      platform::headless::SetActive(false);
      reactivate = true;
      ++losses;
    }
    // A cheap player: clicks the pictures away, sweeps the lighter round the room and switches
    // it every second, so moths escape, burn and levels are lost and replayed.
    if (self->state == STATE_TITLE || self->state == STATE_LOST) {
      if (frame % 25 == 0) zeltest::SendClick(400, 300);
    } else if (self->state == STATE_PLAYING) {
      const double angle = frame * 0.01;
      zeltest::SendMouseMove(400 + static_cast<int>(300 * std::cos(angle)),
                             300 + static_cast<int>(200 * std::sin(angle)));
      if (frame % 50 == 0) zeltest::SendClick(400, 300);
    }
    self->OnFrame(stop, dt);
    if (frame % (kFrames / 10) == 0) {
      std::printf("soak: %d of %d frames\n", frame, kFrames);
      std::fflush(stdout);
    }
    if (frame >= kFrames) stop = true;
  };
  Engine->Sys_RunLoop();
  platform::headless::OnIdle({});

  EXPECT_EQ(frame, kFrames);
  EXPECT_EQ(switches, 500);
  EXPECT_EQ(losses, 100);
  EXPECT_EQ(builds, 1000);
  // The last build stands at the last frame, in the windowed mode the run began in.
  EXPECT_TRUE(Engine->windowed);
  EXPECT_EQ(Live(), liveAtWarmUp);
  const long growth = ResidentBytes() - residentAtWarmUp;
  std::printf("soak: resident memory grew by %ld bytes after warm-up\n", growth);
  EXPECT_LT(growth, 1 << 20);
  // Nothing but the start-up lines: switches, losses and builds log nothing.
  std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  lines.erase(lines.begin());  // the date line
  EXPECT_EQ(lines, kStartupLines);
}

}  // namespace
