// Fire objects: candles, the window, the lighter and its gas gauge.
#include <gtest/gtest.h>

#include "zel_game_fixture.h"

namespace {

using zeltest::GameTest;

// Lights the lighter for `seconds` of updates in steps of 10 ms.
void BurnFor(TLighter& lighter, double seconds) {
  lighter.SetLit(true);
  for (int i = 0; i < static_cast<int>(seconds * 100 + 0.5) && lighter.lit; ++i)
    lighter.Update(0.01);
}

TEST_F(GameTest, TheLighterBurnsAbout33SecondsOfGasInPieces) {
  auto lighter = TLighter::Create(400, 300);
  EXPECT_FALSE(lighter->lit);
  // Eleven spells of 3 s with pauses between; the gas only goes while lit.
  for (int spell = 0; spell < 10; ++spell) {
    BurnFor(*lighter, 3);
    ASSERT_TRUE(lighter->lit) << spell;
    lighter->SetLit(false);
    for (int i = 0; i < 100; ++i) lighter->Update(0.01);
  }
  EXPECT_NEAR(lighter->gas->level, 0.1, 1e-6);
  BurnFor(*lighter, 2.9);
  EXPECT_TRUE(lighter->lit);  // 32.9 s
  BurnFor(*lighter, 0.2);
  EXPECT_FALSE(lighter->lit);  // went out by itself at 33 s
  EXPECT_EQ(lighter->gas->level, 0);
  EXPECT_EQ(lighter->gas->height, 0);
  // Empty: a click can no longer light it, and putting it out stays allowed.
  lighter->SetLit(true);
  EXPECT_FALSE(lighter->lit);
  lighter->SetLit(false);
  EXPECT_FALSE(lighter->lit);
}

TEST_F(GameTest, TheGaugeAtHalfShowsTheBottom15Rows) {
  auto lighter = TLighter::Create(100, 200);
  TGasSprite& gas = *lighter->gas;
  EXPECT_EQ(gas.height, 30);
  EXPECT_EQ(gas.hotSpotY, -20);
  gas.SetLevel(0.5);
  EXPECT_EQ(gas.height, 15);
  EXPECT_EQ(gas.hotSpotY, -35);
  Engine->Gfx_BeginScene(nullptr);
  gas.Render(lighter->x, lighter->y);
  Engine->Gfx_FinishScene();
  // On screen from y + 35 to y + 50, 23 wide from x - 4.
  EXPECT_FLOAT_EQ(gas.quad.vertices[0].y, 235);
  EXPECT_FLOAT_EQ(gas.quad.vertices[2].y, 250);
  EXPECT_FLOAT_EQ(gas.quad.vertices[0].x, 96);
  EXPECT_FLOAT_EQ(gas.quad.vertices[1].x, 119);
  // Texel rows 214 to 228 of the 256-row sheet.
  EXPECT_FLOAT_EQ(gas.quad.vertices[0].v * 256, 214);
  EXPECT_FLOAT_EQ(gas.quad.vertices[1].v * 256, 214);
  EXPECT_FLOAT_EQ(gas.quad.vertices[2].v * 256, 229);
  EXPECT_FLOAT_EQ(gas.quad.vertices[3].v * 256, 229);
}

TEST_F(GameTest, ANewCandleGlowsCalmlyAndMayFlickerAfterATenthOfASecond) {
  auto candle = TCandle::Create(300, 300);
  ASSERT_TRUE(candle->lit);
  ASSERT_NE(candle->halo, nullptr);
  EXPECT_EQ(candle->flicker, -1);
  EXPECT_EQ(candle->halo->quad.blendMode, BM_ADD_COLOR | BM_ALPHA);
  EXPECT_EQ(candle->halo->hotSpotX, 128);
  EXPECT_EQ(candle->halo->hotSpotY, 138);
  Engine->Gfx_BeginScene(nullptr);
  candle->Render();
  Engine->Gfx_FinishScene();
  EXPECT_EQ(candle->halo->quad.vertices[0].color, 0x30FFFFFFu);
  // An unsquashed flame: 21 rows from y - 18.
  EXPECT_FLOAT_EQ(candle->flameSprite->quad.vertices[0].y, 282);
  EXPECT_FLOAT_EQ(candle->flameSprite->quad.vertices[2].y, 303);
  // No chance to flicker before 0.1 s of updates; over many calm spells about 30 % flicker.
  for (int i = 0; i < 9; ++i) candle->Update(0.01);
  EXPECT_LT(candle->flicker, -1);
  int flickers = 0;
  for (int i = 0; i < 20000; ++i) {
    const bool before = candle->flicker >= 0;
    candle->Update(0.01);
    flickers += !before && candle->flicker >= 0;
  }
  // About one flicker per 0.1 s calm spell with probability 0.3: 20000 steps hold ~1850 spells.
  EXPECT_GT(flickers, 400);
  EXPECT_LT(flickers, 700);
}

TEST_F(GameTest, TheWindowHasNoHaloAndCoversTheRightEdge) {
  auto window = TWindow::Create(800, 150);
  EXPECT_EQ(window->halo, nullptr);
  EXPECT_TRUE(window->lit);
  for (int i = 0; i < 500; ++i) window->Update(0.01);  // its clock runs; the picture stays
  Engine->Gfx_BeginScene(nullptr);
  window->Render();
  Engine->Gfx_FinishScene();
  EXPECT_FLOAT_EQ(window->sprite->quad.vertices[0].x, 665);
  EXPECT_FLOAT_EQ(window->sprite->quad.vertices[0].y, 99);
  EXPECT_FLOAT_EQ(window->sprite->quad.vertices[2].x, 800);
  EXPECT_FLOAT_EQ(window->sprite->quad.vertices[2].y, 202);
}

}  // namespace
