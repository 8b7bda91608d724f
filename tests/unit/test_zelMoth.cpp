// The moth: its flight at the nearest lit flame, burning, falling, escaping.
#include <gtest/gtest.h>

#include <cmath>

#include "zel_game_fixture.h"

namespace {

// Moths over a hand-made list of fire objects, in a started engine with the game's pack.
class MothTest : public zeltest::GameTest {
 protected:
  template <class T>
  T* Add(float x, float y) {
    auto object = T::Create(x, y);
    T* raw = object.get();
    objects.push_back(std::move(object));
    return raw;
  }
  TLighter* AddLitLighter(float x, float y) {
    TLighter* lighter = Add<TLighter>(x, y);
    lighter->SetLit(true);
    return lighter;
  }
  TMoth& MothAt(float x, float y) {
    moth = std::make_unique<TMoth>(objects, 40.0f);
    moth->x = x;
    moth->y = y;
    return *moth;
  }

  TFireObjectList objects;
  std::unique_ptr<TMoth> moth;
};

TEST_F(MothTest, FliesStraightAtTheWindowAndEscapesThere) {
  Add<TWindow>(800, 150);
  TMoth& m = MothAt(20, 275);
  const double length = std::hypot(780.0, -125.0);
  const float dt = 0.02f;
  int frames = 0;
  while (m.state == MOTH_FLYING && frames < 5000) {
    m.Update(dt);
    ++frames;
    if (m.state != MOTH_FLYING) break;
    // On the straight line from the start to the window, speed * time along it.
    const double along = std::hypot(m.x - 20.0, m.y - 275.0);
    EXPECT_NEAR(along, m.speed * dt * frames, 0.05 * frames / 100 + 0.01);
    EXPECT_NEAR((m.x - 20.0) * -125.0 - (m.y - 275.0) * 780.0, 0, 0.5 * length);
    EXPECT_FALSE(m.flipX);
  }
  EXPECT_EQ(m.state, MOTH_ESCAPED);
  // Escaped in the first frame that began within 15 pixels of the window.
  EXPECT_LT(length - m.speed * dt * (frames - 1), 15 + 0.01);
  EXPECT_GE(length - m.speed * dt * (frames - 2), 15 - 0.01);
  // It stays where it met the window and keeps beating its wings, undrawn.
  const float x = m.x, y = m.y;
  m.Update(0.5f);
  EXPECT_EQ(m.state, MOTH_ESCAPED);
  EXPECT_EQ(m.x, x);
  EXPECT_EQ(m.y, y);
  EXPECT_TRUE(m.active);
}

TEST_F(MothTest, OnEqualDistancesTheEarlierObjectWins) {
  struct Case {
    bool candleFirst;
    float expectedDy;  // the moth between them moves toward the earlier one
  } cases[] = {{true, +1}, {false, -1}};
  for (const Case& c : cases) {
    objects.clear();
    if (c.candleFirst) {
      Add<TCandle>(300, 350);
      AddLitLighter(300, 250);
    } else {
      AddLitLighter(300, 250);
      Add<TCandle>(300, 350);
    }
    Add<TWindow>(800, 150);
    TMoth& m = MothAt(300, 300);
    m.Update(0.1f);
    EXPECT_EQ(m.x, 300);
    EXPECT_NEAR(m.y - 300, c.expectedDy * m.speed * 0.1f, 1e-3) << c.candleFirst;
  }
}

TEST_F(MothTest, TurnsAtOnceWhenTheLighterGoesOut) {
  Add<TCandle>(300, 500);
  Add<TWindow>(800, 150);
  TLighter* lighter = AddLitLighter(100, 300);
  TMoth& m = MothAt(50, 300);
  m.Update(0.1f);
  EXPECT_NEAR(m.x, 50 + m.speed * 0.1f, 1e-3);
  EXPECT_EQ(m.y, 300);
  lighter->SetLit(false);
  // Now the candle is nearest: one frame takes the moth straight toward it.
  const float x0 = m.x, y0 = m.y;
  m.Update(0.1f);
  const double toCandle = std::atan2(500 - y0, 300 - x0);
  EXPECT_NEAR(std::atan2(m.y - y0, m.x - x0), toCandle, 1e-4);
}

TEST_F(MothTest, BurnsWithin15PixelsOfACandleWhicheverWayItFlew) {
  struct Case {
    float dx, dy;
    bool flipped;
    std::uint8_t state;
  } cases[] = {
      {-14.9f, 0, false, MOTH_BURNING},
      {14.9f, 0, true, MOTH_BURNING},
      {0, -14.9f, false, MOTH_BURNING},
      {-15.0f, 0, false, MOTH_FLYING},
  };
  for (const Case& c : cases) {
    objects.clear();
    Add<TCandle>(300, 300);
    Add<TWindow>(800, 150);
    TMoth& m = MothAt(300 + c.dx, 300 + c.dy);
    m.SetFlipX(c.flipped);
    m.Update(0.01f);
    EXPECT_EQ(m.state, c.state) << c.dx << ", " << c.dy;
    if (c.state == MOTH_BURNING) {
      EXPECT_EQ(m.quad.vertices[0].color, 0xFF707070u);
      EXPECT_EQ(m.x, 300 + c.dx);  // a burning moth falls straight down
    }
  }
}

TEST_F(MothTest, ABurningMothFallsUpsideDownInGreyAndDiesAtTheBottom) {
  Add<TCandle>(300, 300);
  Add<TWindow>(800, 150);
  TMoth& m = MothAt(290, 300);
  const float dt = 0.01f;
  m.Update(dt);  // catches fire and falls its first step
  ASSERT_EQ(m.state, MOTH_BURNING);
  int frames = 1;
  while (m.state == MOTH_BURNING && frames < 1000) {
    m.Update(dt);
    ++frames;
    if (m.state == MOTH_BURNING) {
      EXPECT_EQ(m.frame, 2);
      EXPECT_TRUE(m.flipY);
      EXPECT_EQ(m.x, 290);
    }
  }
  ASSERT_EQ(m.state, MOTH_DEAD);
  // (600 - 300) / 250 = 1.2 s of frames.
  EXPECT_EQ(frames, 120);
  EXPECT_GE(m.y, 600);
  EXPECT_FALSE(m.active);
  EXPECT_EQ(m.frame, 2);
  // Dead is final: updates no longer run its behaviour.
  const float y = m.y;
  m.Update(1);
  EXPECT_EQ(m.y, y);
  EXPECT_EQ(m.state, MOTH_DEAD);
}

TEST_F(MothTest, AnEscapedMothIsSetAlightByTheLighter) {
  Add<TWindow>(800, 150);
  TLighter* lighter = Add<TLighter>(400, 300);
  TMoth& m = MothAt(790, 150);
  m.Update(0.01f);
  ASSERT_EQ(m.state, MOTH_ESCAPED);
  // The lit lighter, nearer than the window and within 15 pixels: the moth burns and falls.
  lighter->x = 785;
  lighter->y = 150;
  m.Update(0.01f);
  EXPECT_EQ(m.state, MOTH_ESCAPED) << "an unlit lighter is no flame";
  lighter->SetLit(true);
  m.Update(0.01f);
  EXPECT_EQ(m.state, MOTH_BURNING);
  EXPECT_GT(m.y, 150);
}

TEST_F(MothTest, WithNothingLitAFlyingMothStaysWhereItIs) {
  Add<TLighter>(400, 300);  // unlit
  TMoth& m = MothAt(100, 250);
  for (int i = 0; i < 10; ++i) m.Update(0.1f);
  EXPECT_EQ(m.state, MOTH_FLYING);
  EXPECT_EQ(m.x, 100);
  EXPECT_EQ(m.y, 250);
}

TEST_F(MothTest, MothsFlyAndBeatTheirWingsOutOfStep) {
  Add<TWindow>(800, 150);
  std::vector<std::unique_ptr<TMoth>> moths;
  for (int i = 0; i < 50; ++i) moths.push_back(std::make_unique<TMoth>(objects, 40.0f));
  int differentSpeed = 0, differentBeat = 0;
  for (const auto& m : moths) {
    EXPECT_EQ(m->x, 20);
    EXPECT_GE(m->y, 200);
    EXPECT_LE(m->y, 499);
    EXPECT_EQ(m->y, std::floor(m->y));
    EXPECT_GE(m->speed, 38);
    EXPECT_LT(m->speed, 42);
    EXPECT_GE(m->frameTime, 0.03f);
    EXPECT_LT(m->frameTime, 0.04f);
    EXPECT_EQ(m->hotSpotX, 17);
    EXPECT_EQ(m->hotSpotY, 19);
    EXPECT_EQ(m->width, 32);
    EXPECT_EQ(m->frameCount, 3);
    differentSpeed += m->speed != moths[0]->speed;
    differentBeat += m->frameTime != moths[0]->frameTime;
  }
  EXPECT_GT(differentSpeed, 40);
  EXPECT_GT(differentBeat, 40);
  // While flying the picture trembles within 15..19 and 17..21.
  for (int i = 0; i < 200; ++i) {
    moths[0]->Update(0.02f);
    EXPECT_GE(moths[0]->hotSpotX, 15);
    EXPECT_LE(moths[0]->hotSpotX, 19);
    EXPECT_GE(moths[0]->hotSpotY, 17);
    EXPECT_LE(moths[0]->hotSpotY, 21);
  }
}

}  // namespace
