// Multi-frame sprites and timed animations: the frame grid, SetFrame, and the frame sequences
// that Play, Update, Stop and Resume produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bexSprite.h"
#include "sprite_textures.h"

namespace {

using spritetest::EngineTest;
using spritetest::MakeTexture;

using AnimationTest = EngineTest;

// The texel rectangle a quad shows, read back from its upright texture coordinates.
struct Cell {
  float x;
  float y;
  bool operator==(const Cell&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Cell& cell) {
  return out << "(" << cell.x << ", " << cell.y << ")";
}

Cell ShownCell(const TbexSprite& sprite) {
  // Top-left corner of the unmirrored rectangle: the smallest u and v of the quad.
  float u = sprite.quad.vertices[0].u, v = sprite.quad.vertices[0].v;
  for (const TbexQuadVertex& vertex : sprite.quad.vertices) {
    u = std::min(u, vertex.u);
    v = std::min(v, vertex.v);
  }
  return {u * sprite.texWidth, v * sprite.texHeight};
}

// Frames shown after Play and then one Update per step.
struct SequenceCase {
  const char* name;
  bool looped;
  bool wrapAround;
  bool reversed;
  float step;  // in frame times of 0.25 s
  int updates;
  std::vector<int> frames;  // after each Update
  bool activeAtEnd;
};

TEST_F(AnimationTest, PlayAndUpdateShowTheseFrames) {
  const SequenceCase cases[] = {
      // The first Update after Play only starts the clock.
      {"looped, wrapping", true, true, false, 1, 8, {0, 1, 2, 0, 1, 2, 0, 1}, true},
      {"looped, wrapping, half steps", true, true, false, 0.5f, 8, {0, 0, 1, 1, 2, 2, 0, 0}, true},
      {"looped, wrapping, reversed", true, true, true, 1, 7, {2, 1, 0, 2, 1, 0, 2}, true},
      {"once forward", false, true, false, 1, 6, {0, 1, 2, 2, 2, 2}, false},
      {"once reversed", false, true, true, 1, 6, {2, 1, 0, 0, 0, 0}, false},
      {"once forward, not wrapping", false, false, false, 1, 5, {0, 1, 2, 2, 2}, false},
      // To and fro: each end is shown once more before the turn.
      {"to and fro", true, false, false, 1, 12, {0, 1, 2, 2, 1, 0, 0, 1, 2, 2, 1, 0}, true},
      {"to and fro, reversed", true, false, true, 1, 9, {2, 1, 0, 0, 1, 2, 2, 1, 0}, true},
      // Two frames per step: the far end's turn keeps its own arithmetic (2 + 2 past the end).
      {"looped, wrapping, double steps", true, true, false, 2, 5, {0, 2, 1, 0, 2}, true},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    TbexTimedAnimation animation(MakeTexture(256, 64), 3, 0, 0, 32, 32);
    animation.looped = c.looped;
    animation.wrapAround = c.wrapAround;
    animation.reversed = c.reversed;
    animation.Play();
    std::vector<int> frames;
    for (int i = 0; i < c.updates; ++i) {
      animation.Update(c.step * animation.frameTime);
      frames.push_back(animation.frame);
      EXPECT_EQ(ShownCell(animation), (Cell{32.0f * animation.frame, 0})) << "update " << i;
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(animation.active, c.activeAtEnd);
  }
}

// With updates of 0.1 s and frames of 0.25 s: frame 0 for three updates, frame 1 from the fourth.
TEST_F(AnimationTest, UnevenStepsGatherTowardTheNextFrame) {
  TbexTimedAnimation animation(MakeTexture(256, 64), 3, 0, 0, 32, 32);
  animation.Play();
  std::vector<int> frames;
  for (int i = 0; i < 12; ++i) {
    animation.Update(0.1f);
    frames.push_back(animation.frame);
  }
  EXPECT_EQ(frames, (std::vector<int>{0, 0, 0, 1, 1, 2, 2, 2, 0, 0, 1, 1}));
}

TEST_F(AnimationTest, LongStepAdvancesSeveralFramesAndKeepsTheRest) {
  TbexTimedAnimation animation(MakeTexture(256, 64), 5, 0, 0, 32, 32);
  animation.Play();
  EXPECT_EQ(animation.elapsed, -1);
  animation.Update(0.3f);  // starts the clock; the step itself is not counted
  EXPECT_EQ(animation.elapsed, 0);
  animation.Update(2.5f * animation.frameTime);
  EXPECT_EQ(animation.frame, 2);
  EXPECT_DOUBLE_EQ(animation.elapsed, 0.5 * animation.frameTime);
  animation.Update(0.5f * animation.frameTime);
  EXPECT_EQ(animation.frame, 3);
}

TEST_F(AnimationTest, ElapsedGathersInDoublePrecision) {
  // 1000 steps of 0.00025 s reach the frame time of 0.25 s in double precision; a sum kept in
  // single precision stays at 0.2499977 and the frame would not change.
  TbexTimedAnimation animation(MakeTexture(256, 64), 3, 0, 0, 32, 32);
  animation.Play();
  animation.Update(0);
  for (int i = 0; i < 999; ++i) animation.Update(0.00025f);
  EXPECT_EQ(animation.frame, 0);
  animation.Update(0.00025f);
  EXPECT_EQ(animation.frame, 1);
  EXPECT_NEAR(animation.elapsed, 0, 1e-7);
}

TEST_F(AnimationTest, ResumeBeforeAnyPlayAdvancesNothing) {
  TbexTimedAnimation animation(MakeTexture(256, 64), 3, 0, 0, 32, 32);
  EXPECT_FALSE(animation.active);
  EXPECT_EQ(animation.direction, 0);
  animation.Resume();
  EXPECT_TRUE(animation.active);
  animation.Update(0.3f);
  EXPECT_EQ(animation.frame, 0);
  EXPECT_NEAR(animation.elapsed, 0.05, 1e-6);  // drained all the same
  animation.Update(1.0f);
  EXPECT_EQ(animation.frame, 0);
  EXPECT_NEAR(animation.elapsed, 0.05, 1e-6);
}

TEST_F(AnimationTest, StopFreezesAndResumeGoesOnWhereItStopped) {
  TbexTimedAnimation animation(MakeTexture(256, 64), 4, 0, 0, 32, 32);
  animation.looped = true;
  animation.wrapAround = false;
  animation.Play();
  for (float step : {0.1f, 0.25f, 0.25f, 0.25f, 0.25f, 0.1f}) animation.Update(step);
  ASSERT_EQ(animation.frame, 3);
  ASSERT_EQ(animation.direction, -1);
  const double elapsed = animation.elapsed;
  animation.Stop();
  animation.Update(10);
  EXPECT_EQ(animation.frame, 3);
  EXPECT_EQ(animation.elapsed, elapsed);
  animation.Resume();
  EXPECT_EQ(animation.elapsed, elapsed);
  animation.Update(0.15f);
  EXPECT_EQ(animation.frame, 2);
  EXPECT_EQ(animation.direction, -1);
}

TEST_F(AnimationTest, ConstructionDefaults) {
  TbexTimedAnimation animation(MakeTexture(256, 64), 3, 3, 15, 32, 32);
  EXPECT_EQ(animation.frame, 0);
  EXPECT_EQ(animation.frameCount, 3);
  EXPECT_FALSE(animation.active);
  EXPECT_EQ(animation.direction, 0);
  EXPECT_TRUE(animation.looped);
  EXPECT_TRUE(animation.wrapAround);
  EXPECT_FALSE(animation.reversed);
  EXPECT_EQ(animation.frameTime, 0.25f);
  EXPECT_EQ(animation.elapsed, 0);
  EXPECT_EQ(ShownCell(animation), (Cell{3, 15}));
}

// A subclass that counts its steps, as the game's moth extends Animate.
class CountingAnimation : public TbexTimedAnimation {
 public:
  using TbexTimedAnimation::TbexTimedAnimation;
  void Animate(float dt) override {
    ++steps;
    TbexTimedAnimation::Animate(dt);
  }
  int steps = 0;
};

TEST_F(AnimationTest, UpdateReachesTheMostDerivedAnimateOnlyWhileActive) {
  auto counting = std::make_unique<CountingAnimation>(MakeTexture(256, 64), 3, 0, 0, 32, 32);
  TbexBaseAnimation& animation = *counting;
  animation.Update(0.25f);
  EXPECT_EQ(counting->steps, 0);
  animation.Play();  // the timed animation's Play: restarts the clock
  EXPECT_EQ(counting->elapsed, -1);
  animation.Update(0.25f);
  animation.Update(0.25f);
  EXPECT_EQ(counting->steps, 2);
  EXPECT_EQ(animation.frame, 1);
  animation.Stop();
  animation.Update(0.25f);
  EXPECT_EQ(counting->steps, 2);
}

TEST_F(AnimationTest, SetFrameReducesModuloTheFrameCount) {
  struct Case {
    int from;
    int n;
    int expected;
  };
  const Case cases[] = {{0, -1, 2}, {0, 4, 1}, {1, 3, 0}, {0, -3, 0}, {0, -4, 2}, {2, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " SetFrame(" << c.n << ")");
    TbexMultiFrameSprite strip(MakeTexture(256, 64), 3, 64, 0, 32, 32);
    strip.SetFrame(c.from);
    strip.SetFrame(c.n);
    EXPECT_EQ(strip.frame, c.expected);
    EXPECT_EQ(ShownCell(strip), (Cell{64.0f + 32.0f * c.expected, 0}));
  }
}

TEST_F(AnimationTest, SetFrameWithTheCurrentFrameChangesNothing) {
  TbexMultiFrameSprite strip(MakeTexture(256, 64), 3, 0, 0, 32, 32);
  strip.SetFrame(1);
  strip.quad.vertices[0].u = 0.75f;  // a mark that a recomputation would overwrite
  strip.SetFrame(1);
  EXPECT_EQ(strip.quad.vertices[0].u, 0.75f);
  strip.SetFrame(4);  // the same frame by another number is shown anew
  EXPECT_EQ(strip.quad.vertices[0].u, 32.0f / 256.0f);
}

TEST_F(AnimationTest, FramesWrapToTheNextRowOfTheGrid) {
  // 256 texels wide from texX 64: six 32-wide frames per row; rows are the frame height apart.
  TbexMultiFrameSprite strip(MakeTexture(256, 128), 8, 64, 10, 32, 24);
  const Cell expected[] = {{64, 10},  {96, 10},  {128, 10}, {160, 10},
                           {192, 10}, {224, 10}, {64, 34},  {96, 34}};
  for (int f = 7; f >= 0; --f) {
    strip.SetFrame(f);
    EXPECT_EQ(ShownCell(strip), expected[f]) << "frame " << f;
    EXPECT_EQ(strip.quad.vertices[2].u, (expected[f].x + 32) / 256.0f);
    EXPECT_EQ(strip.quad.vertices[2].v, (expected[f].y + 24) / 128.0f);
  }
}

TEST_F(AnimationTest, MirroringIsKeptAcrossFrames) {
  TbexMultiFrameSprite strip(MakeTexture(128, 64), 3, 0, 0, 32, 32);
  strip.SetFlipX(true);
  strip.SetFrame(1);
  EXPECT_TRUE(strip.flipX);
  EXPECT_FALSE(strip.flipY);
  EXPECT_EQ(strip.quad.vertices[0].u, 64.0f / 128.0f);  // left corner shows the right edge
  EXPECT_EQ(strip.quad.vertices[1].u, 32.0f / 128.0f);
  EXPECT_EQ(strip.quad.vertices[0].v, 0.0f);

  strip.SetFlipY(true);
  strip.SetFrame(2);
  EXPECT_TRUE(strip.flipX);
  EXPECT_TRUE(strip.flipY);
  EXPECT_EQ(strip.quad.vertices[0].u, 96.0f / 128.0f);
  EXPECT_EQ(strip.quad.vertices[0].v, 32.0f / 64.0f);
  EXPECT_EQ(strip.quad.vertices[2].u, 64.0f / 128.0f);
  EXPECT_EQ(strip.quad.vertices[2].v, 0.0f);

  strip.SetFlipX(false);
  strip.SetFlipY(false);
  EXPECT_EQ(ShownCell(strip), (Cell{64, 0}));
  EXPECT_EQ(strip.quad.vertices[0].u, 64.0f / 128.0f);
}

TEST_F(AnimationTest, FrameWiderThanTheRoomLeftStaysInOneColumn) {
  // Outside the documented use (the first frame must fit): no division by zero, frames stack.
  TbexMultiFrameSprite strip(MakeTexture(64, 256), 3, 48, 0, 32, 32);
  strip.SetFrame(2);
  EXPECT_EQ(ShownCell(strip), (Cell{48, 64}));
}

}  // namespace
