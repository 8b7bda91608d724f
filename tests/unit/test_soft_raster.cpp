// Tests of the software rasterizer's fast kernels against its plain code, pixel for pixel: the
// vector samplers against the per-pixel fixed-point sampler, the vector shading runs against the
// per-pixel pipeline (the one a depth test takes), and the arithmetic they share.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "raster.h"
#include "shade.h"
#include "texels.h"

namespace {

using platform::soft::ColourTarget;
using platform::soft::DepthTarget;
using platform::soft::DrawState;
using platform::soft::LevelView;
using platform::soft::Rasterizer;
using platform::soft::ScreenVertex;
namespace texels = platform::soft::texels;

enum class Alphas { kTransparent, kOpaque, kPartial, kMixed };

const char* Name(Alphas alphas) {
  switch (alphas) {
    case Alphas::kTransparent:
      return "transparent";
    case Alphas::kOpaque:
      return "opaque";
    case Alphas::kPartial:
      return "partial";
    case Alphas::kMixed:
      return "mixed";
  }
  return "?";
}

// Random texels whose alphas are all 0, all 255, all in between, or any of the three.
std::vector<std::uint32_t> RandomTexels(int count, Alphas alphas, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint32_t> texels(static_cast<std::size_t>(count));
  for (std::uint32_t& texel : texels) {
    std::uint32_t alpha = 0;
    const auto partial = [&] { return static_cast<std::uint32_t>(1 + random() % 254); };
    switch (alphas) {
      case Alphas::kTransparent:
        break;
      case Alphas::kOpaque:
        alpha = 255;
        break;
      case Alphas::kPartial:
        alpha = partial();
        break;
      case Alphas::kMixed:
        alpha = std::array<std::uint32_t, 3>{0, 255, partial()}[random() % 3];
        break;
    }
    texel = (alpha << 24) | (random() & 0xFFFFFF);
  }
  return texels;
}

// Runs check with the AVX2 kernels, where the processor has them, then with the SSE2 ones.
template <class Check>
void ForEachKernelWidth(const Check& check) {
  bool& wide = platform::soft::shade::wide::Enabled();
  const bool supported = wide;
  for (const bool useWide : {true, false}) {
    if (useWide && !supported) continue;
    SCOPED_TRACE(useWide ? "AVX2" : "SSE2");
    wide = useWide;
    check();
    if (::testing::Test::HasFatalFailure()) break;
  }
  wide = supported;
}

std::int64_t Fixed(double texelPosition) {
  return std::llround(texelPosition * 4294967296.0);
}

TEST(SoftRasterArithmetic, DivisionBy255RoundsEveryProductOfTwoBytes) {
  for (int x = 0; x <= 255 * 255; x += 8) {
    alignas(16) std::uint16_t lanes[8];
    for (int i = 0; i < 8; ++i) lanes[i] = static_cast<std::uint16_t>(std::min(x + i, 255 * 255));
    const __m128i result =
        platform::soft::shade::Div255(_mm_load_si128(reinterpret_cast<const __m128i*>(lanes)));
    alignas(16) std::uint16_t out[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), result);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(out[i], (lanes[i] + 127) / 255) << lanes[i];
  }
}

// A row of bilinear texels from a start position and a step per pixel, in texels.
struct SampleCase {
  const char* name;
  double s, ds, t, dt;
  int count;
  DWORD address = D3DTADDRESS_CLAMP;
};

TEST(SoftRasterSampling, VectorSamplersGiveThePerPixelTexels) {
  ForEachKernelWidth([&] {
    constexpr int kWidth = 64, kHeight = 40;
    // Weights change where a position's fraction crosses an odd multiple of 1/512.
    const double boundary = 10 + 0.5 / 256;
    const SampleCase cases[] = {
        {"one texel a pixel, whole positions", 2, 1, 3, 0, 50},
        {"one texel a pixel, fractional", 3.3, 1, 5.7, 0, 50},
        {"one texel a pixel, tails", 0.6, 1, 0.2, 0, 7},
        {"one pixel", 20.9, 1, 30.1, 0, 1},
        {"drift over a weight boundary", boundary - 1e-5, 1 + 1e-6, 4.5, 0, 53},
        {"drift back over a weight boundary", boundary + 5e-6, 1 - 1e-6, 4.5, 0, 53},
        {"drift too large for one weight", 1.1, 1 + 1e-3, 8.25, 0, 60},
        {"magnified", 4.1, 0.37, 9.6, 0, 61},
        {"minified", 0.3, 1.9, 2.2, 0, 30},
        {"mirrored", 60.4, -1, 2.5, 0, 55},
        {"rotated", 5.2, 0.6, 3.7, 0.8, 40},
        {"quarter turn down", 30.3, 0, 0.6, 1, 38},
        {"quarter turn up", 12.7, 0, 37.4, -1, 36},
        {"over both edges, clamped", -3.2, 1, 10.5, 0, 71},
        {"over both edges, wrapped", -3.2, 1, -0.5, 0, 71, D3DTADDRESS_WRAP},
        {"above the top row, clamped", 0.7, 1, -0.3, 0, 60},
        {"below the bottom row, clamped", 2.1, 1, 39.4, 0, 58},
        {"far below, clamped, magnified", 1.5, 0.4, 90.2, 0, 61},
        {"below the bottom row, wrapped", 0.25, 1, 39.5, 0, 63, D3DTADDRESS_WRAP},
        {"far outside, wrapped", 1000.75, 1, -333.3, 0.25, 45, D3DTADDRESS_WRAP},
    };
    for (const Alphas alphas :
         {Alphas::kTransparent, Alphas::kOpaque, Alphas::kPartial, Alphas::kMixed}) {
      const std::vector<std::uint32_t> pixels = RandomTexels(kWidth * kHeight, alphas, 7);
      const LevelView level{pixels.data(), kWidth, kHeight};
      for (const SampleCase& c : cases) {
        for (const bool alphaOnly : {false, true}) {
          SCOPED_TRACE(std::string(c.name) + ", " + Name(alphas) +
                       (alphaOnly ? ", alpha only" : ""));
          std::vector<std::uint32_t> expected(static_cast<std::size_t>(c.count));
          std::vector<std::uint32_t> actual(expected.size());
          texels::SampleAddressed<true>(level, c.address, c.address, Fixed(c.s), Fixed(c.ds),
                                        Fixed(c.t), Fixed(c.dt), expected.data(), c.count);
          texels::SampleFixed<true>(level, c.address, c.address, alphaOnly, Fixed(c.s), Fixed(c.ds),
                                    Fixed(c.t), Fixed(c.dt), actual.data(), c.count);
          for (int i = 0; i < c.count; ++i) {
            const std::uint32_t mask = alphaOnly ? 0xFF000000u : 0xFFFFFFFFu;
            ASSERT_EQ(actual[i] & mask, expected[i] & mask) << "pixel " << i;
          }
        }
      }
    }
  });
}

// A draw through the Rasterizer, on the fast path or, with a depth test that always passes, on
// the per-pixel one.
struct Canvas {
  static constexpr int kWidth = 96, kHeight = 64;
  std::vector<std::uint32_t> pixels;
  std::vector<std::uint16_t> depth = std::vector<std::uint16_t>(kWidth * kHeight);
  bool opaque;

  Canvas(bool opaque, std::uint32_t seed) : opaque(opaque) {
    pixels = RandomTexels(kWidth * kHeight, Alphas::kMixed, seed);
    if (opaque) {
      for (std::uint32_t& p : pixels) p |= 0xFF000000;
    }
  }

  // The engine's quad: triangles (q0, q1, q2) and (q2, q3, q0), the rectangle path first.
  void Quad(DrawState state, bool perPixel, const ScreenVertex (&q)[4]) {
    Rasterizer rasterizer(Target(), Depth(state, perPixel), state);
    if (!rasterizer.Rectangle(q[0], q[1], q[2], q[3])) {
      rasterizer.Triangle(q[0], q[1], q[2]);
      rasterizer.Triangle(q[2], q[3], q[0]);
    }
  }
  void Triangle(DrawState state, bool perPixel, const ScreenVertex (&v)[3]) {
    Rasterizer(Target(), Depth(state, perPixel), state).Triangle(v[0], v[1], v[2]);
  }

 private:
  ColourTarget Target() { return ColourTarget{pixels.data(), kWidth, kHeight, opaque}; }
  DepthTarget Depth(DrawState& state, bool perPixel) {
    if (!perPixel) return DepthTarget{};
    state.depthTest = true;
    state.depthFunc = D3DCMP_ALWAYS;
    state.depthWrite = false;
    return DepthTarget{depth.data(), kWidth};
  }
};

DrawState Pipeline(DWORD colourOp, int blend, DWORD alphaRef, const LevelView* level,
                   DWORD filter) {
  DrawState state;
  state.levels = level;
  state.levelCount = level ? 1 : 0;
  state.magFilter = state.minFilter = filter;
  state.addressU = state.addressV = D3DTADDRESS_CLAMP;
  state.colorOp = colourOp;
  state.colorArg2 = D3DTA_DIFFUSE;
  state.alphaOp = D3DTOP_MODULATE;
  state.alphaArg2 = D3DTA_DIFFUSE;
  state.alphaBlend = blend != 0;
  state.srcBlend = D3DBLEND_SRCALPHA;
  state.destBlend = blend == 1 ? D3DBLEND_INVSRCALPHA : D3DBLEND_ONE;
  state.alphaTest = alphaRef != 0;
  state.alphaFunc = D3DCMP_GREATEREQUAL;
  state.alphaRef = alphaRef;
  state.cullMode = D3DCULL_NONE;
  return state;
}

// A quad of w x h pixels from pixel (x, y), its texels from (u0, v0) of a level of size n x m,
// one texel a pixel: screen vertices sit half a pixel before the pixels' centres.
void OneToOne(ScreenVertex (&q)[4], double x, double y, int w, int h, std::uint32_t colour,
              const LevelView* level, double texelX = 0, double texelY = 0) {
  const double n = level ? level->width : 1, m = level ? level->height : 1;
  const auto u = [&](double dx) { return float((texelX + dx) / n); };
  const auto v = [&](double dy) { return float((texelY + dy) / m); };
  const auto x0 = float(x - 0.5), x1 = float(x - 0.5 + w), y0 = float(y - 0.5),
             y1 = float(y - 0.5 + h);
  q[0] = ScreenVertex{x0, y0, 0.5f, colour, u(0), v(0)};
  q[1] = ScreenVertex{x1, y0, 0.5f, colour, u(w), v(0)};
  q[2] = ScreenVertex{x1, y1, 0.5f, colour, u(w), v(h)};
  q[3] = ScreenVertex{x0, y1, 0.5f, colour, u(0), v(h)};
}

const char* BlendName(int blend) {
  return blend == 0 ? "no blending" : blend == 1 ? "alpha blending" : "additive blending";
}

// Every combination of stage, blending, alpha test, target and diffuse colour the vector runs
// specialise, over texels of each kind of alpha, at widths that leave every tail.
TEST(SoftRasterShading, VectorRunsGiveThePerPixelPipeline) {
  ForEachKernelWidth([&] {
    constexpr int kTexture = 48;
    const std::uint32_t diffuses[] = {0xFFFFFFFF, 0x30FFFFFF, 0x80FFFFFE, 0xC0A05010};
    for (const Alphas alphas :
         {Alphas::kTransparent, Alphas::kOpaque, Alphas::kPartial, Alphas::kMixed}) {
      const std::vector<std::uint32_t> pixels = RandomTexels(kTexture * kTexture, alphas, 11);
      const LevelView level{pixels.data(), kTexture, kTexture};
      for (const DWORD op : {D3DTOP_MODULATE, D3DTOP_ADD}) {
        for (int blend = 0; blend < 3; ++blend) {
          for (const DWORD alphaRef : {0u, 1u, 128u}) {
            for (const bool opaque : {false, true}) {
              for (const std::uint32_t diffuse : diffuses) {
                for (const bool textured : {true, false}) {
                  SCOPED_TRACE(std::string(Name(alphas)) + (op == D3DTOP_ADD ? ", add" : "") +
                               ", " + BlendName(blend) + ", alpha ref " + std::to_string(alphaRef) +
                               (opaque ? ", target without alpha" : "") + ", diffuse " +
                               std::to_string(diffuse) + (textured ? "" : ", untextured"));
                  const LevelView* texture = textured ? &level : nullptr;
                  const DrawState state = Pipeline(op, blend, alphaRef, texture, D3DTEXF_POINT);
                  Canvas fast(opaque, 3), perPixel(opaque, 3);
                  for (int w = 1; w <= 9; ++w) {
                    ScreenVertex q[4];
                    OneToOne(q, 3 + 10 * w, 2 + 3 * w, w, 3, diffuse, texture, w, 2 * w);
                    fast.Quad(state, false, q);
                    perPixel.Quad(state, true, q);
                  }
                  ScreenVertex q[4];
                  OneToOne(q, 20, 40, 37, 20, diffuse, texture, 5, 9);
                  fast.Quad(state, false, q);
                  perPixel.Quad(state, true, q);
                  // Gouraud colours across a triangle.
                  const ScreenVertex t[3] = {{4, 30, 0.5f, 0xFF00FF00, 0, 0},
                                             {70, 34, 0.5f, diffuse, 0.5f, 0.25f},
                                             {10, 60, 0.5f, 0x40FF0080, 0.25f, 0.75f}};
                  fast.Triangle(state, false, t);
                  perPixel.Triangle(state, true, t);
                  ASSERT_EQ(fast.pixels, perPixel.pixels);
                }
              }
            }
          }
        }
      }
    }
  });
}

// The glow the game draws: colour added to white, blended, one texel a pixel at positions off
// whole pixels (a quarter and five eighths, so no position sits near a rounding boundary), with
// bilinear filtering on the triangle path, also turned a quarter. Targets without alpha take the
// one-pass halo kernel; their pixels keep the alpha a clear leaves (0), which blending replaces.
TEST(SoftRasterShading, BilinearQuadsOffWholePixelsGiveThePerPixelPipeline) {
  ForEachKernelWidth([&] {
    constexpr int kTexture = 40;
    for (const Alphas alphas :
         {Alphas::kTransparent, Alphas::kOpaque, Alphas::kPartial, Alphas::kMixed}) {
      const std::vector<std::uint32_t> pixels = RandomTexels(kTexture * kTexture, alphas, 5);
      const LevelView level{pixels.data(), kTexture, kTexture};
      for (const DWORD op : {D3DTOP_ADD, D3DTOP_MODULATE}) {
        for (int blend = 0; blend < 3; ++blend) {
          for (const std::uint32_t diffuse : {0x30FFFFFFu, 0x20FFFFFEu, 0xFFFFFFFFu}) {
            for (const DWORD alphaRef : {0u, 1u, 128u}) {
              for (const bool opaque : {false, true}) {
                for (const bool quarterTurn : {false, true}) {
                  SCOPED_TRACE(std::string(Name(alphas)) + (op == D3DTOP_ADD ? ", add" : "") +
                               ", " + BlendName(blend) + ", diffuse " + std::to_string(diffuse) +
                               ", alpha ref " + std::to_string(alphaRef) +
                               (opaque ? ", target without alpha" : "") +
                               (quarterTurn ? ", quarter turn" : ""));
                  const DrawState state = Pipeline(op, blend, alphaRef, &level, D3DTEXF_LINEAR);
                  Canvas fast(opaque, 9), perPixel(opaque, 9);
                  if (opaque) {
                    for (Canvas* canvas : {&fast, &perPixel}) {
                      for (std::uint32_t& p : canvas->pixels) p &= 0x00FFFFFF;
                    }
                  }
                  ScreenVertex q[4];
                  OneToOne(q, 30.25, 10.625, kTexture, kTexture, diffuse, &level);
                  if (quarterTurn) {
                    const ScreenVertex first = q[0];
                    for (int i = 0; i < 3; ++i) {
                      q[i].u = q[i + 1].u;
                      q[i].v = q[i + 1].v;
                    }
                    q[3].u = first.u;
                    q[3].v = first.v;
                  }
                  fast.Quad(state, false, q);
                  perPixel.Quad(state, true, q);
                  // Narrower quads leave every tail of the sixteen-pixel steps.
                  for (int w = 1; w <= 17; w += 4) {
                    OneToOne(q, 2.25 + 4 * w, 54.625, w, 3, diffuse, &level, w, w);
                    fast.Quad(state, false, q);
                    perPixel.Quad(state, true, q);
                  }
                  ASSERT_EQ(fast.pixels, perPixel.pixels);
                }
              }
            }
          }
        }
      }
    }
  });
}

}  // namespace
