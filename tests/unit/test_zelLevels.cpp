// Levels: the level table, random candle places, and the rectangle tests that keep candles apart.
#include <gtest/gtest.h>

#include <cmath>

#include "bexUtils.h"
#include "zel_game_fixture.h"

namespace {

using zeltest::GameTest;

TEST(BoundsTest, PointsOnTheEdgesCountAsInside) {
  const TbexBounds b{10, 20, 30, 40};
  struct Case {
    float x, y;
    bool inside;
  } cases[] = {{10, 30, true},      {20, 40, true},      {15, 35, true},     {9.99f, 35, false},
               {20.01f, 35, false}, {15, 29.99f, false}, {15, 40.01f, false}};
  for (const Case& c : cases) EXPECT_EQ(PointInBounds(b, c.x, c.y), c.inside) << c.x << ", " << c.y;
}

// The box around a candle point, as the level build uses it.
TbexBounds Candle(float x, float y) {
  return {x - 35, x - 35 + 84, y - 32, y - 32 + 106};
}

TEST(BoundsTest, CandlesTouchingAtTheirEdgesOverlap) {
  struct Case {
    float x, y;
    bool overlap;
  } cases[] = {
      {284, 100, true},      // 84 across: the edges touch
      {284.5f, 100, false},  // just clear across
      {200, 206, true},      // 106 down: the edges touch
      {200, 207, false},     // clear down
      {116, 100, true},      // touching from the left
      {250, 150, true},      // a corner inside
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BoundsOverlap(Candle(200, 100), Candle(c.x, c.y)), c.overlap) << c.x << ", " << c.y;
    EXPECT_EQ(BoundsOverlap(Candle(c.x, c.y), Candle(200, 100)), c.overlap) << c.x << ", " << c.y;
  }
}

TEST(BoundsTest, OnlyTheCornersOfTheFirstRectangleAreTested) {
  // A thin cross: neither rectangle has a corner inside the other.
  const TbexBounds tall{10, 20, 0, 100};
  const TbexBounds wide{0, 100, 40, 50};
  EXPECT_FALSE(BoundsOverlap(tall, wide));
  EXPECT_FALSE(BoundsOverlap(wide, tall));
  // A rectangle inside another: only the inner one's corners hit.
  const TbexBounds outer{0, 100, 0, 100};
  const TbexBounds inner{10, 20, 10, 20};
  EXPECT_TRUE(BoundsOverlap(inner, outer));
  EXPECT_FALSE(BoundsOverlap(outer, inner));
}

TEST_F(GameTest, LevelsFollowTheTable) {
  const int candles[] = {0, 4, 5, 4, 5, 6, 5, 6, 7, 8, 8};
  const int moths[] = {0, 1, 1, 2, 2, 3, 3, 3, 4, 4, 5};
  for (int level = 1; level <= 10; ++level) {
    SCOPED_TRACE(level);
    game->BuildLevel(level);
    EXPECT_EQ(game->level, level);
    ASSERT_EQ(game->objects.size(), static_cast<std::size_t>(candles[level] + 2));
    for (int i = 0; i < candles[level]; ++i) {
      EXPECT_NE(dynamic_cast<TCandle*>(game->objects[i].get()), nullptr);
      EXPECT_TRUE(game->objects[i]->lit);
    }
    auto* window = dynamic_cast<TWindow*>(game->objects[candles[level]].get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->x, 800);
    EXPECT_EQ(window->y, 150);
    EXPECT_TRUE(window->lit);
    EXPECT_EQ(window->halo, nullptr);
    ASSERT_EQ(game->lighter, game->objects.back().get());
    EXPECT_EQ(game->lighter->x, 400);
    EXPECT_EQ(game->lighter->y, 300);
    EXPECT_FALSE(game->lighter->lit);
    EXPECT_EQ(game->lighter->gas->level, 1);
    ASSERT_EQ(game->moths.size(), static_cast<std::size_t>(moths[level]));
    for (const auto& moth : game->moths) {
      EXPECT_EQ(&moth->objects, &game->objects);
      EXPECT_EQ(moth->x, 20);
      EXPECT_EQ(moth->state, MOTH_FLYING);
      EXPECT_GE(moth->speed, 38);
      EXPECT_LT(moth->speed, 42);
    }
  }
}

TEST_F(GameTest, ARebuiltLevelIsNew) {
  game->BuildLevel(3);
  const float firstX = game->objects[0]->x;
  const float mothY = game->moths[0]->y;
  game->lighter->SetLit(true);
  game->lighter->Update(10);
  game->BuildLevel(3);
  EXPECT_NE(game->objects[0]->x, firstX);
  EXPECT_NE(game->moths[0]->y, mothY);
  EXPECT_EQ(game->lighter->gas->level, 1);
  EXPECT_FALSE(game->lighter->lit);
}

// Many seeded builds of one level: every candle inside its range, none overlapping another. The
// build must also end every time (placement that runs out of room starts over).
class LevelBuilds : public GameTest, public ::testing::WithParamInterface<int> {};

TEST_P(LevelBuilds, CandlesStayInsideTheirRangeAndApart) {
  const int level = GetParam();
  Randomize(static_cast<std::uint32_t>(level) * 7919u);
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
  for (int build = 0; build < 10000; ++build) {
    game->BuildLevel(level);
    const int candles = CANDLES_PER_LEVEL[level];
    ASSERT_EQ(game->objects.size(), static_cast<std::size_t>(candles + 2));
    for (int i = 0; i < candles; ++i) {
      const TFireObject& a = *game->objects[i];
      ASSERT_GE(a.x, 150);
      ASSERT_LT(a.x, 650);
      ASSERT_GE(a.y, 75);
      ASSERT_LT(a.y, 515);
      minX = std::min(minX, a.x);
      maxX = std::max(maxX, a.x);
      minY = std::min(minY, a.y);
      maxY = std::max(maxY, a.y);
      for (int j = 0; j < i; ++j) {
        const TFireObject& b = *game->objects[j];
        ASSERT_TRUE(std::fabs(a.x - b.x) > 84 || std::fabs(a.y - b.y) > 106)
            << "build " << build << ": (" << a.x << ", " << a.y << ") and (" << b.x << ", " << b.y
            << ")";
      }
    }
  }
  // The draws cover the whole range.
  EXPECT_LT(minX, 151);
  EXPECT_GT(maxX, 649);
  EXPECT_LT(minY, 76);
  EXPECT_GT(maxY, 514);
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, LevelBuilds, ::testing::Range(1, 11));

// With a single draw per candle every taken place starts the level's placement over; builds
// still end with every candle apart, and differ from builds that may retry in place.
TEST_F(GameTest, PlacementStartsOverWhenItsTriesRunOut) {
  auto places = [&](std::uint32_t seed) {
    Randomize(seed);
    game->BuildLevel(10);
    std::vector<std::pair<float, float>> at;
    for (int i = 0; i < CANDLES_PER_LEVEL[10]; ++i)
      at.emplace_back(game->objects[i]->x, game->objects[i]->y);
    return at;
  };
  int startedOver = 0;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    const auto retried = places(seed);
    TZelGame::placementTries = 1;
    const auto restarted = places(seed);
    TZelGame::placementTries = 1000;
    startedOver += retried != restarted;
    for (std::size_t i = 0; i < restarted.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        ASSERT_TRUE(std::fabs(restarted[i].first - restarted[j].first) > 84 ||
                    std::fabs(restarted[i].second - restarted[j].second) > 106);
  }
  EXPECT_GT(startedOver, 0);
}

}  // namespace
