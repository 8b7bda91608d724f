// bexUtils.cpp - the random generator and the rectangle tests.
#include "bexUtils.h"

#include <random>

namespace {
std::mt19937_64& Generator() {
  static std::mt19937_64 generator(0x5EEDu);
  return generator;
}
}  // namespace

void Randomize(std::uint32_t seed) {
  Generator().seed(seed);
}

double Random() {
  // 53 random bits give every double in [0, 1) at an even spacing.
  return static_cast<double>(Generator()() >> 11) * 0x1.0p-53;
}

std::int32_t Random(std::int32_t n) {
  if (n <= 0) return 0;
  return static_cast<std::int32_t>(Random() * n);
}

bool PointInBounds(const TbexBounds& bounds, float x, float y) {
  return bounds.left <= x && x <= bounds.right && bounds.top <= y && y <= bounds.bottom;
}

bool BoundsOverlap(const TbexBounds& a, const TbexBounds& b) {
  return PointInBounds(b, a.left, a.top) || PointInBounds(b, a.right, a.top) ||
         PointInBounds(b, a.left, a.bottom) || PointInBounds(b, a.right, a.bottom);
}
