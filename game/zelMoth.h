// zelMoth.h - the moth: an animated sprite that flies straight at the nearest lit flame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bexSprite.h"
#include "zelFire.h"

constexpr std::uint8_t MOTH_FLYING = 0;
constexpr std::uint8_t MOTH_BURNING = 1;
constexpr std::uint8_t MOTH_DEAD = 2;
constexpr std::uint8_t MOTH_ESCAPED = 3;

using TFireObjectList = std::vector<std::unique_ptr<TFireObject>>;

class TMoth : public TbexTimedAnimation {
 public:
  // A flying moth at the left edge, heading for the nearest lit object of `objects`, which must
  // outlive it.
  TMoth(const TFireObjectList& objects, float baseSpeed);
  void Animate(float dt) override;
  // Draws the moth at its position unless it has escaped.
  void Render();

  float x = 20;
  float y = 0;
  const TFireObjectList& objects;
  float jitterTime = 0;
  float speed = 0;
  std::uint8_t state = MOTH_FLYING;
};
