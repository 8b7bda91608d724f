// texels.h - texture addressing and sampling at texel positions in 32.32 fixed point, texel
// centres on integers. SampleAddressed is the plain per-pixel code; SampleFixed gives the same
// texels with the vector kernels of shade.h wherever a row's texels lie inside the level.
#pragma once

#include <cstddef>
#include <cstdint>

#include "raster.h"
#include "shade.h"

namespace platform::soft::texels {

using std::int64_t;
using std::uint32_t;

constexpr int kFixedShift = 32;                                   // 32.32 fixed point
constexpr int64_t kHalfWeight = int64_t{1} << (kFixedShift - 9);  // rounds weights to 1/256

// Texel index along one axis after addressing.
[[gnu::always_inline]] inline int Address(int64_t i, int size, DWORD mode) {
  if (static_cast<std::uint64_t>(i) < static_cast<std::uint64_t>(size)) return static_cast<int>(i);
  if (mode == D3DTADDRESS_CLAMP) return i < 0 ? 0 : size - 1;
  const int64_t wrapped = i % size;
  return static_cast<int>(wrapped < 0 ? wrapped + size : wrapped);
}

// (a * (256 - w) + b * w) / 256 on the red-blue or alpha-green lanes of two texels.
[[gnu::always_inline]] inline uint32_t LerpLanes(uint32_t a, uint32_t b, uint32_t w) {
  return (((a & 0xFF00FF) * (256 - w) + (b & 0xFF00FF) * w + 0x800080) >> 8) & 0xFF00FF;
}
[[gnu::always_inline]] inline uint32_t Lerp(uint32_t a, uint32_t b, uint32_t w) {
  return LerpLanes(a, b, w) | (LerpLanes(a >> 8, b >> 8, w) << 8);
}

// Texels at positions s, s + ds, ... (texel centres on integers, in fixed point), as
// raster.cpp's per-pixel SampleLinear and SamplePoint give them, through the addressing modes: the
// weight is the fraction rounded to 1/256, carrying into the index.
template <bool Linear>
inline void SampleAddressed(const LevelView& level, DWORD addressU, DWORD addressV, int64_t s,
                            int64_t ds, int64_t t, int64_t dt, uint32_t* out, int count) {
  for (int i = 0; i < count; ++i, s += ds, t += dt) {
    if constexpr (Linear) {
      const int64_t sr = s + kHalfWeight, tr = t + kHalfWeight;
      const auto wx = static_cast<uint32_t>(sr >> (kFixedShift - 8)) & 0xFF;
      const auto wy = static_cast<uint32_t>(tr >> (kFixedShift - 8)) & 0xFF;
      const int64_t sx = sr >> kFixedShift, sy = tr >> kFixedShift;
      const int x0 = Address(sx, level.width, addressU);
      const int x1 = Address(sx + 1, level.width, addressU);
      const uint32_t* row0 =
          level.argb + static_cast<std::size_t>(Address(sy, level.height, addressV)) * level.width;
      const uint32_t* row1 =
          level.argb +
          static_cast<std::size_t>(Address(sy + 1, level.height, addressV)) * level.width;
      out[i] = Lerp(Lerp(row0[x0], row0[x1], wx), Lerp(row1[x0], row1[x1], wx), wy);
    } else {
      const int x = Address(s >> kFixedShift, level.width, addressU);
      const int y = Address(t >> kFixedShift, level.height, addressV);
      out[i] = level.argb[static_cast<std::size_t>(y) * level.width + x];
    }
  }
}

// Positions first..end - 1 of s + i * ds, t + i * dt (i < count) are those whose four bilinear
// texels all lie inside the level (one stretch: positions move in a straight line); for a row
// (dt == 0), whose texel rows are addressed once for all its pixels, those whose columns do.
struct Stretch {
  int first;
  int end;
};
inline Stretch InsideStretch(const LevelView& level, int64_t s, int64_t ds, int64_t t, int64_t dt,
                             int count) {
  const auto inside = [&](int i) {
    const int64_t x = (s + ds * i + kHalfWeight) >> kFixedShift;
    const int64_t y = (t + dt * i + kHalfWeight) >> kFixedShift;
    return x >= 0 && x + 1 < level.width && (dt == 0 || (y >= 0 && y + 1 < level.height));
  };
  Stretch stretch{0, count};
  while (stretch.first < count && !inside(stretch.first)) ++stretch.first;
  while (stretch.end > stretch.first && !inside(stretch.end - 1)) --stretch.end;
  return stretch;
}

// The texel rows of a row of pixels at texel position t down, as SampleAddressed reads them.
inline shade::BilinearRows RowsAt(const LevelView& level, DWORD addressV, int64_t t) {
  const int64_t tr = t + kHalfWeight, sy = tr >> kFixedShift;
  const auto row = [&](int64_t y) {
    return level.argb + static_cast<std::size_t>(Address(y, level.height, addressV)) * level.width;
  };
  return {row(sy), row(sy + 1), static_cast<int>((tr >> (kFixedShift - 8)) & 0xFF)};
}

// The same texels; bilinear runs take the vector code for the stretch inside the level.
// AlphaOnly: the texture stage reads the texel's alpha alone, so the colour channels may be
// anything.
template <bool Linear>
inline void SampleFixed(const LevelView& level, DWORD addressU, DWORD addressV,
                        [[maybe_unused]] bool alphaOnly, int64_t s, int64_t ds, int64_t t,
                        int64_t dt, uint32_t* out, int count) {
  if constexpr (Linear) {
    const auto [first, end] = InsideStretch(level, s, ds, t, dt, count);
    SampleAddressed<true>(level, addressU, addressV, s, ds, t, dt, out, first);
    if (dt == 0) {
      shade::BilinearRowInside(level, RowsAt(level, addressV, t), s + ds * first, ds, kFixedShift,
                               alphaOnly, out + first, end - first);
    } else {
      shade::BilinearInside(level, s + ds * first, ds, t + dt * first, dt, kFixedShift, out + first,
                            end - first);
    }
    SampleAddressed<true>(level, addressU, addressV, s + ds * end, ds, t + dt * end, dt, out + end,
                          count - end);
  } else {
    SampleAddressed<false>(level, addressU, addressV, s, ds, t, dt, out, count);
  }
}

// Shades count pixels of a row (dt == 0) of bilinear texels whose alpha alone counts, with the
// flat diffuse colour: the stretch inside the level in one pass through shade::WhiteOverRow
// where that applies, everything else sampled into scratch (count long) and shaded by run.
inline void SampleAndRunAlphaOnly(const Rasterizer::PixelState& p, Rasterizer::VectorRun run,
                                  const LevelView& level, DWORD addressU, DWORD addressV, int64_t s,
                                  int64_t ds, int64_t t, uint32_t diffuse, uint32_t* target,
                                  uint32_t* scratch, int count) {
  const auto sampled = [&](int from, int to) {
    if (from >= to) return;
    SampleFixed<true>(level, addressU, addressV, true, s + ds * from, ds, t, 0, scratch, to - from);
    run(p, target + from, scratch, &diffuse, to - from);
  };
  const auto [first, end] = InsideStretch(level, s, ds, t, 0, count);
  if (first < end && shade::WhiteOverRow(p, RowsAt(level, addressV, t), s + ds * first, ds,
                                         kFixedShift, diffuse >> 24, target + first, end - first)) {
    sampled(0, first);
    sampled(end, count);
    return;
  }
  sampled(0, count);
}

}  // namespace platform::soft::texels
