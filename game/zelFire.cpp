// zelFire.cpp - candles, the lighter with its gas gauge, and the window.
#include "zelFire.h"

#include "bexCore.h"
#include "bexUtils.h"

namespace {

ComPtr<IDirect3DTexture8> Objects() { return Engine->Tex_LoadImage("objects.png", true, 0, false); }

std::unique_ptr<TbexSprite> MakeSprite(std::int32_t texX, std::int32_t texY, std::int32_t width,
                                       std::int32_t height, std::int32_t hotSpotX,
                                       std::int32_t hotSpotY) {
  auto sprite = std::make_unique<TbexSprite>(Objects(), texX, texY, width, height);
  sprite->hotSpotX = hotSpotX;
  sprite->hotSpotY = hotSpotY;
  return sprite;
}

constexpr std::uint32_t kHaloCalm = 0x30FFFFFF;
constexpr std::uint32_t kHaloFlicker = 0x20FFFFFF;

}  // namespace

TFireObject::TFireObject(float x, float y) : x(x), y(y) {}

void TFireObject::CreateHalo() {
  halo = std::make_unique<TbexSprite>(Engine->Tex_LoadImage("halo.png", true, 0, false), 0, 0,
                                      256, 256);
  halo->hotSpotX = 128;
  halo->hotSpotY = 138;
  halo->SetBlend(BM_ADD_COLOR | BM_ALPHA);
}

void TFireObject::SetLit(bool value) { lit = value; }

void TFireObject::Update(double dt) {
  if (!lit) return;
  // The sign of flicker picks the phase. Between flickers it counts down from -1; below -1.1,
  // Random() either starts a flicker at 0 or sends it back to -1 for another wait. With a dt of
  // 0.03 that draw comes on the fourth frame, at -1.12.
  if (flicker >= 0) {
    flicker = static_cast<float>(flicker + dt);
    if (flicker > 0.05) flicker = -1;
  } else {
    flicker = static_cast<float>(flicker - dt);
    if (flicker < -1.1) flicker = Random() > 0.7 ? 0 : -1;
  }
}

void TFireObject::Render() {
  if (!lit) return;
  halo->SetColor(flicker >= 0 ? kHaloFlicker : kHaloCalm);
  halo->Render(x, y);
}

void TFireObject::RenderFlame(TbexSprite& flame) {
  if (!lit) return;
  if (flicker >= 0)
    flame.RenderTransformed(x, y, 0, 1, 0.8f);
  else
    flame.Render(x, y);
}

void TCandle::Init() {
  // The three hot spots meet at (x, y), near the foot of the flame. The body hangs from there, and
  // -46 puts the base 46 pixels lower, over the last row of the 47-pixel body.
  baseSprite = MakeSprite(40, 112, 63, 26, 32, -46);
  bodySprite = MakeSprite(0, 0, 76, 47, 31, 0);
  flameSprite = MakeSprite(103, 6, 14, 21, 7, 18);
  SetLit(true);
}

void TCandle::Render() {
  TFireObject::Render();
  baseSprite->Render(x, y);
  bodySprite->Render(x, y);
  RenderFlame(*flameSprite);
}

TGasSprite::TGasSprite() : TbexSprite(Objects(), 0, 199, 23, 30) {
  hotSpotX = 4;
  hotSpotY = -20;
}

void TGasSprite::SetLevel(double value) {
  level = value;
  // Rows are cut from the top while the bottom edge stays put. At 0.5, h is 15, the top texture
  // row moves from 199 to 214 and hotSpotY becomes -35, so the picture spans y + 35 to y + 50,
  // ending where the full one does.
  const auto h = static_cast<float>(static_cast<std::int32_t>(maxHeight * value));
  const float vTop = (static_cast<float>(maxHeight) + texY - h) / texHeight;
  quad.vertices[0].v = vTop;
  quad.vertices[1].v = vTop;
  height = h;
  hotSpotY = static_cast<std::int32_t>(h - 20 - static_cast<float>(maxHeight));
}

void TLighter::Init() {
  bodySprite = MakeSprite(9, 57, 23, 54, 4, 3);
  flameSprite = MakeSprite(86, 6, 12, 20, 5, 19);
  gas = std::make_unique<TGasSprite>();
  SetLit(false);
}

void TLighter::SetLit(bool value) {
  // The exact test against 0 works because Update sets the level to 0 once it falls below 0.01.
  if (value && gas->level == 0) return;
  TFireObject::SetLit(value);
}

void TLighter::Update(double dt) {
  TFireObject::Update(dt);
  if (!lit) return;
  // A full gauge lasts about 33 seconds of burning.
  gas->SetLevel(gas->level - 0.03 * dt);
  if (gas->level < 0.01) {
    gas->SetLevel(0);
    SetLit(false);
  }
}

void TLighter::Render() {
  TFireObject::Render();
  bodySprite->Render(x, y);
  if (gas->level > 0) gas->Render(x, y);
  RenderFlame(*flameSprite);
}

void TWindow::CreateHalo() { halo = nullptr; }

void TWindow::Init() {
  // The hot spot's x equals the width, so x is the window's right edge.
  sprite = MakeSprite(121, 34, 135, 103, 135, 51);
  SetLit(true);
}

// Must not call TFireObject::Render, which uses the halo a window lacks.
void TWindow::Render() { sprite->Render(x, y); }
