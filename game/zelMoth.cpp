// zelMoth.cpp - the moth's flight, burning fall and escape.
#include "zelMoth.h"

#include <cmath>

#include "bexCore.h"
#include "bexUtils.h"

namespace {
// Measured from the moth's x, y to an object's x, y. The comparison is strict, so a distance of
// exactly 15 is not yet contact.
constexpr float kContactDistance = 15;
constexpr float kFallSpeed = 250;
constexpr float kScreenBottom = 600;
constexpr std::uint32_t kBurningColor = 0xFF707070;
}  // namespace

TMoth::TMoth(const TFireObjectList& objects, float baseSpeed)
    : TbexTimedAnimation(Engine->Tex_LoadImage("objects.png", true, 0, false), 3, 3, 151, 32, 32),
      objects(objects) {
  speed = static_cast<float>(Random() * 4 - 2 + baseSpeed);
  frameTime = static_cast<float>(Random() * 0.01 + 0.03);
  jitterTime = 0;
  hotSpotX = 17;
  hotSpotY = 19;
  x = 20;
  y = static_cast<float>(static_cast<std::int32_t>(Random() * 300) + 200);
  state = MOTH_FLYING;
  Play();
}

void TMoth::Animate(float dt) {
  TbexTimedAnimation::Animate(dt);

  const TFireObject* nearest = nullptr;
  // If nothing is lit, this start value stays and nearest stays null, so the contact test below
  // fails.
  double best = 1e300;
  for (const auto& object : objects) {
    if (!object->lit) continue;
    const long double dx = static_cast<long double>(object->x) - x;
    const long double dy = static_cast<long double>(object->y) - y;
    const auto d = static_cast<double>(std::sqrt(dx * dx + dy * dy));
    if (d < best) {
      best = d;
      nearest = object.get();
    }
  }

  if (best < kContactDistance) {
    // The cast gives null for anything but a window, so every other kind of lit object burns the
    // moth.
    if (dynamic_cast<const TWindow*>(nearest)) {
      state = MOTH_ESCAPED;
    } else {
      state = MOTH_BURNING;
      SetColor(kBurningColor);
    }
  }

  if (state == MOTH_FLYING) {
    jitterTime += dt;
    // Only the hot spot jitters. x and y stay as they are, so the distances measured above do not
    // shake with it. The timer restarts at zero, giving at most one change per call.
    if (jitterTime > 0.05) {
      jitterTime = 0;
      hotSpotX = 15 + Random(5);
      hotSpotY = 17 + Random(5);
    }
  }

  switch (state) {
    case MOTH_FLYING:
      // With nothing lit there is no target: the moth stays where it is.
      if (!nearest) break;
      {
        // The share of the remaining way covered in this step: speed 100, dt 0.02 and distance 50
        // give 0.04, a move of 2 units. No division by zero can happen, as a moth closer than 15
        // has already left MOTH_FLYING.
        const double k = speed * static_cast<double>(dt) / best;
        x = static_cast<float>(x + (nearest->x - x) * k);
        y = static_cast<float>(y + (nearest->y - y) * k);
        SetFlipX(x > nearest->x);
      }
      break;
    case MOTH_BURNING:
      SetFrame(2);
      SetFlipY(true);
      y += dt * kFallSpeed;
      if (y >= kScreenBottom) {
        Stop();
        SetFrame(2);
        state = MOTH_DEAD;
      }
      break;
    default:
      break;
  }
}

void TMoth::Render() {
  // A dead moth is still drawn, at the y where its fall ended.
  if (state != MOTH_ESCAPED) TbexSprite::Render(x, y);
}
