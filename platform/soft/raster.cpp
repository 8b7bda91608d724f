// raster.cpp - scan conversion, texture sampling, texture stage and blending of the software
// device.
#include "raster.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "shade.h"
#include "texels.h"

namespace platform::soft {

namespace {

using std::int64_t;
using std::uint16_t;
using std::uint32_t;
using texels::Address;
using texels::Lerp;

constexpr int64_t kSub = 256;                   // sub-pixel steps per pixel for positions
constexpr float kGuardBand = 32768.0f;          // a triangle with a vertex farther out is dropped
constexpr double kTexelTolerance = 1.0 / 1024;  // a texel position this close is exact
constexpr uint32_t kWhite = 0xFFFFFFFF;

// Per-pixel helpers: inlined into the span loops whatever the optimiser's size estimate.
#define BEX_SOFT_INLINE [[gnu::always_inline]] inline

// std::llround (halves away from zero) inlined: it runs several times per quad and per row.
// Values beyond +-2^62, and NaN, come out as +-2^62, which every caller rejects or cannot reach.
BEX_SOFT_INLINE int64_t RoundToInt(double x) {
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  if (!(x > -kLimit)) x = -kLimit;
  if (!(x < kLimit)) x = kLimit;
  const auto whole = static_cast<int64_t>(x);              // toward zero
  const double fraction = x - static_cast<double>(whole);  // exact
  return whole + (fraction >= 0.5) - (fraction <= -0.5);
}

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
int64_t CeilDiv(int64_t a, int64_t b) {
  return -FloorDiv(-a, b);
}

constexpr uint32_t Alpha(uint32_t c) {
  return c >> 24;
}
constexpr uint32_t Channel(uint32_t c, int shift) {
  return (c >> shift) & 0xFF;
}
constexpr uint32_t Mul8(uint32_t a, uint32_t b) {
  return (a * b + 127) / 255;
}

BEX_SOFT_INLINE uint32_t Modulate(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    out |= Mul8(Channel(a, shift), Channel(b, shift)) << shift;
  }
  return out;
}

BEX_SOFT_INLINE uint32_t AddSaturated(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    out |= std::min<uint32_t>(255, Channel(a, shift) + Channel(b, shift)) << shift;
  }
  return out;
}

// One texture-stage operation on whole ARGB values; DISABLE passes the current colour on.
uint32_t StageOp(DWORD op, uint32_t arg1, uint32_t arg2, uint32_t current) {
  switch (op) {
    case D3DTOP_SELECTARG1:
      return arg1;
    case D3DTOP_SELECTARG2:
      return arg2;
    case D3DTOP_MODULATE:
      return Modulate(arg1, arg2);
    case D3DTOP_ADD:
      return AddSaturated(arg1, arg2);
    default:
      return current;
  }
}

bool Compare(DWORD func, uint32_t value, uint32_t ref) {
  switch (func) {
    case D3DCMP_NEVER:
      return false;
    case D3DCMP_LESS:
      return value < ref;
    case D3DCMP_EQUAL:
      return value == ref;
    case D3DCMP_LESSEQUAL:
      return value <= ref;
    case D3DCMP_GREATER:
      return value > ref;
    case D3DCMP_NOTEQUAL:
      return value != ref;
    case D3DCMP_GREATEREQUAL:
      return value >= ref;
    default:
      return true;
  }
}

uint32_t BlendFactor(DWORD blend, uint32_t srcAlpha) {
  switch (blend) {
    case D3DBLEND_ONE:
      return 255;
    case D3DBLEND_SRCALPHA:
      return srcAlpha;
    case D3DBLEND_INVSRCALPHA:
      return 255 - srcAlpha;
    default:
      return 0;
  }
}

// Floor of a texel-space position, with huge values brought into a range where the integer
// conversion is defined (non-finite ones never get here).
BEX_SOFT_INLINE int64_t FloorToInt(double position) {
  position = std::clamp(position, -1e15, 1e15);
  const auto i = static_cast<int64_t>(position);
  return position < static_cast<double>(i) ? i - 1 : i;
}

BEX_SOFT_INLINE uint32_t SamplePoint(const LevelView& level, DWORD addressU, DWORD addressV,
                                     double u, double v) {
  const int x = Address(FloorToInt(u * level.width), level.width, addressU);
  const int y = Address(FloorToInt(v * level.height), level.height, addressV);
  return level.argb[static_cast<std::size_t>(y) * level.width + x];
}

// Splits a texel-space position into its lower texel and an 8-bit weight for the next one.
// Weights round to the nearest 1/256, so a position within 1/512 of a texel centre reads that
// texel alone.
BEX_SOFT_INLINE std::pair<int64_t, uint32_t> SplitWeight(double position) {
  position = std::clamp(position, -1e15, 1e15);
  int64_t base = FloorToInt(position);
  auto weight = static_cast<uint32_t>((position - static_cast<double>(base)) * 256 + 0.5);
  if (weight >= 256) {
    base += 1;
    weight = 0;
  }
  return {base, weight};
}

BEX_SOFT_INLINE uint32_t SampleLinear(const LevelView& level, DWORD addressU, DWORD addressV,
                                      double u, double v) {
  const auto [sx, wx] = SplitWeight(u * level.width - 0.5);
  const auto [sy, wy] = SplitWeight(v * level.height - 0.5);
  const int x0 = Address(sx, level.width, addressU);
  const int y0 = Address(sy, level.height, addressV);
  const uint32_t* row0 = level.argb + static_cast<std::size_t>(y0) * level.width;
  if (wx == 0 && wy == 0) return row0[x0];
  const int x1 = Address(sx + 1, level.width, addressU);
  const int y1 = Address(sy + 1, level.height, addressV);
  const uint32_t* row1 = level.argb + static_cast<std::size_t>(y1) * level.width;
  return Lerp(Lerp(row0[x0], row0[x1], wx), Lerp(row1[x0], row1[x1], wx), wy);
}

// An attribute as a plane over the screen: value(x, y) = at0 + dx * (x - x0) + dy * (y - y0).
struct Plane {
  double at0 = 0;
  double dx = 0;
  double dy = 0;
  double At(double x, double y, double x0, double y0) const {
    return at0 + dx * (x - x0) + dy * (y - y0);
  }
};

// A triangle edge as an integer edge function over sub-pixel positions; a point is inside when
// the function is at least `threshold` (0 on top and left edges, so points on them count).
struct Edge {
  int64_t a = 0;
  int64_t b = 0;
  int64_t xa = 0;
  int64_t ya = 0;
  int64_t threshold = 0;
};

uint16_t DepthValue(double z) {
  return static_cast<uint16_t>(z * 65535.0 + 0.5);
}
bool InDepthRange(double z) {
  return z >= 0.0 && z <= 1.0;
}  // false for NaN too

uint32_t PackColour(const float channel[4]) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    const float c = std::clamp(channel[i], 0.0f, 255.0f);
    out |= static_cast<uint32_t>(c + 0.5f) << (8 * i);
  }
  return out;
}

}  // namespace

namespace {

using StageMode = Rasterizer::StageMode;
using BlendMode = Rasterizer::BlendMode;
using PixelState = Rasterizer::PixelState;

// round(x / 255) on the two 16-bit lanes of x, each at most 255 * 255.
constexpr uint32_t Div255Lanes(uint32_t x) {
  const uint32_t t = x + 0x00800080;
  return ((t + ((t >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
}

// Source factor SRCALPHA, destination INVSRCALPHA.
BEX_SOFT_INLINE uint32_t BlendAlpha(uint32_t src, uint32_t dst) {
  const uint32_t a = Alpha(src), ia = 255 - a;
  if (a == 255) return src;
  const uint32_t rb = Div255Lanes((src & 0xFF00FF) * a + (dst & 0xFF00FF) * ia);
  const uint32_t ag = Div255Lanes(((src >> 8) & 0xFF00FF) * a + ((dst >> 8) & 0xFF00FF) * ia);
  return rb | (ag << 8);
}

// Per-lane min(255, a + b) for lanes of at most 255.
constexpr uint32_t AddLanesSaturated(uint32_t a, uint32_t b) {
  const uint32_t sum = a + b;
  const uint32_t over = (sum >> 8) & 0x00010001;
  return (sum | (over * 0xFF)) & 0x00FF00FF;
}

// Source factor SRCALPHA, destination ONE.
BEX_SOFT_INLINE uint32_t BlendAdditive(uint32_t src, uint32_t dst) {
  const uint32_t a = Alpha(src);
  const uint32_t rb = AddLanesSaturated(Div255Lanes((src & 0xFF00FF) * a), dst & 0xFF00FF);
  const uint32_t ag =
      AddLanesSaturated(Div255Lanes(((src >> 8) & 0xFF00FF) * a), (dst >> 8) & 0xFF00FF);
  return rb | (ag << 8);
}

uint32_t BlendGeneric(const DrawState& state, uint32_t src, uint32_t dst) {
  const uint32_t fs = BlendFactor(state.srcBlend, Alpha(src));
  const uint32_t fd = BlendFactor(state.destBlend, Alpha(src));
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t sum = Channel(src, shift) * fs + Channel(dst, shift) * fd;
    out |= std::min<uint32_t>(255, (sum + 127) / 255) << shift;
  }
  return out;
}

uint32_t ShadeGeneric(const DrawState& state, uint32_t texel, uint32_t diffuse) {
  const auto arg = [&](DWORD which) { return which == D3DTA_TEXTURE ? texel : diffuse; };
  const uint32_t colour =
      StageOp(state.colorOp, arg(state.colorArg1), arg(state.colorArg2), diffuse);
  const uint32_t alpha =
      StageOp(state.alphaOp, arg(state.alphaArg1), arg(state.alphaArg2), diffuse);
  return (alpha & 0xFF000000) | (colour & 0x00FFFFFF);
}

PixelState ResolvePixelState(const DrawState& s, bool opaque, bool depthTest) {
  PixelState p;
  const bool textureAndDiffuse = s.colorArg1 == D3DTA_TEXTURE && s.colorArg2 != D3DTA_TEXTURE &&
                                 s.alphaOp == D3DTOP_MODULATE && s.alphaArg1 == D3DTA_TEXTURE &&
                                 s.alphaArg2 != D3DTA_TEXTURE;
  if (textureAndDiffuse && s.colorOp == D3DTOP_MODULATE) p.stage = StageMode::kModulate;
  if (textureAndDiffuse && s.colorOp == D3DTOP_ADD) p.stage = StageMode::kAdd;
  if (!s.alphaBlend) {
    p.blend = BlendMode::kOff;
  } else if (s.srcBlend == D3DBLEND_SRCALPHA && s.destBlend == D3DBLEND_INVSRCALPHA) {
    p.blend = BlendMode::kAlpha;
  } else if (s.srcBlend == D3DBLEND_SRCALPHA && s.destBlend == D3DBLEND_ONE) {
    p.blend = BlendMode::kAdditive;
  }
  p.opaque = opaque;
  p.depthTest = depthTest;
  p.depthWrite = s.depthWrite;
  p.depthFunc = s.depthFunc;
  for (uint32_t a = 0; a < 256; ++a) {
    p.alphaPasses[a] = !s.alphaTest || Compare(s.alphaFunc, a, s.alphaRef & 0xFF);
  }
  const auto passing = std::find(p.alphaPasses.begin(), p.alphaPasses.end(), true);
  const auto failingAfter = std::find(passing, p.alphaPasses.end(), false);
  p.alphaRange = std::find(failingAfter, p.alphaPasses.end(), true) == p.alphaPasses.end();
  p.passLow = static_cast<int>(passing - p.alphaPasses.begin());
  p.passHigh = static_cast<int>(failingAfter - p.alphaPasses.begin()) - 1;
  return p;
}

// Texture stage, alpha test, depth test, blending and the write of one pixel. `depth` is null
// when there is no depth test.
template <StageMode S, BlendMode B>
BEX_SOFT_INLINE void WritePixel(const PixelState& p, const DrawState& state, uint32_t* target,
                                uint16_t* depth, uint16_t z, uint32_t texel, uint32_t diffuse) {
  uint32_t colour;
  if constexpr (S == StageMode::kModulate) {
    colour = diffuse == kWhite ? texel : Modulate(texel, diffuse);
  } else if constexpr (S == StageMode::kAdd) {
    colour = (Modulate(texel, diffuse) & 0xFF000000) | (AddSaturated(texel, diffuse) & 0xFFFFFF);
  } else {
    colour = ShadeGeneric(state, texel, diffuse);
  }
  if (!p.alphaPasses[Alpha(colour)]) return;
  if (depth) {
    if (!Compare(p.depthFunc, z, *depth)) return;
    if (p.depthWrite) *depth = z;
  }
  if constexpr (B == BlendMode::kAlpha) {
    colour = BlendAlpha(colour, *target);
  } else if constexpr (B == BlendMode::kAdditive) {
    colour = BlendAdditive(colour, *target);
  } else if constexpr (B == BlendMode::kGeneric) {
    colour = BlendGeneric(state, colour, *target);
  }
  *target = p.opaque ? (colour | 0xFF000000) : colour;
}

// Calls fn.template operator()<S, B>() for the pipeline `p` resolved to, so that loops are
// compiled once per combination with the per-pixel choices taken out.
template <StageMode S, class Fn>
void WithBlend(const PixelState& p, Fn&& fn) {
  switch (p.blend) {
    case BlendMode::kOff:
      return fn.template operator()<S, BlendMode::kOff>();
    case BlendMode::kAlpha:
      return fn.template operator()<S, BlendMode::kAlpha>();
    case BlendMode::kAdditive:
      return fn.template operator()<S, BlendMode::kAdditive>();
    case BlendMode::kGeneric:
      return fn.template operator()<S, BlendMode::kGeneric>();
  }
}

template <class Fn>
void WithPipeline(const PixelState& p, Fn&& fn) {
  switch (p.stage) {
    case StageMode::kModulate:
      return WithBlend<StageMode::kModulate>(p, fn);
    case StageMode::kAdd:
      return WithBlend<StageMode::kAdd>(p, fn);
    case StageMode::kGeneric:
      return WithBlend<StageMode::kGeneric>(p, fn);
  }
}

}  // namespace

struct Rasterizer::Sampling {
  const LevelView* level = nullptr;  // null: no texture
  bool linear = false;
};

namespace {

using texels::kFixedShift;
constexpr double kFixedOne = 4294967296.0;
constexpr double kFixedLimit = 1 << 30;  // texel positions beyond this take the double path
constexpr int kChunk = 256;              // pixels sampled, then shaded, at a time

}  // namespace

Rasterizer::Rasterizer(const ColourTarget& colour, const DepthTarget& depth, const DrawState& state)
    : colour_(colour), depth_(depth), state_(state) {
  if (!depth_.values) state_.depthTest = false;
  pixel_ = ResolvePixelState(state_, colour_.opaque, state_.depthTest);
  if (!pixel_.depthTest) {
    runs_[0][0] = shade::ChooseRun<false, false>(pixel_);
    runs_[0][1] = shade::ChooseRun<false, true>(pixel_);
    runs_[1][0] = shade::ChooseRun<true, false>(pixel_);
    runs_[1][1] = shade::ChooseRun<true, true>(pixel_);
  }
  rowMax_ = colour_.height - 1;
}

void Rasterizer::LimitRows(int first, int last) {
  rowMin_ = std::max(first, 0);
  rowMax_ = std::min(last, colour_.height - 1);
}

Rasterizer::Sampling Rasterizer::ChooseLevel(double texelsPerPixel) const {
  Sampling sampling;
  if (!state_.levels || state_.levelCount == 0) return sampling;
  sampling.level = state_.levels;
  if (!(texelsPerPixel > 1.0 + 1e-6)) {
    sampling.linear = state_.magFilter == D3DTEXF_LINEAR;
    return sampling;
  }
  sampling.linear = state_.minFilter == D3DTEXF_LINEAR;
  if (state_.mipFilter != D3DTEXF_NONE && state_.levelCount > 1) {
    const double lod = std::log2(texelsPerPixel);
    const int nearest = static_cast<int>(std::floor(lod + 0.5));
    sampling.level += std::clamp(nearest, 0, state_.levelCount - 1);
  }
  return sampling;
}

void Rasterizer::Span(int y, int x0, int x1, uint32_t diffuse, uint16_t depth,
                      const uint32_t* texels) {
  uint32_t* target = colour_.pixels + static_cast<std::size_t>(y) * colour_.width;
  if (const VectorRun run = runs_[texels != nullptr][1]) {
    return run(pixel_, target + x0, texels, &diffuse, x1 - x0 + 1);
  }
  uint16_t* depthRow =
      pixel_.depthTest ? depth_.values + static_cast<std::size_t>(y) * depth_.width : nullptr;
  WithPipeline(pixel_, [&]<StageMode S, BlendMode B>() {
    for (int x = x0; x <= x1; ++x) {
      const uint32_t texel = texels ? texels[x - x0] : kWhite;
      WritePixel<S, B>(pixel_, state_, target + x, depthRow ? depthRow + x : nullptr, depth, texel,
                       diffuse);
    }
  });
}

void Rasterizer::Triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
  const ScreenVertex* v[3] = {&a, &b, &c};
  int64_t px[3], py[3];
  for (int i = 0; i < 3; ++i) {
    if (!(std::fabs(v[i]->x) <= kGuardBand && std::fabs(v[i]->y) <= kGuardBand)) return;
    px[i] = RoundToInt(static_cast<double>(v[i]->x) * kSub);
    py[i] = RoundToInt(static_cast<double>(v[i]->y) * kSub);
  }
  // Twice the signed area; positive for triangles that run clockwise on the screen (y down).
  int64_t area = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
  if (area == 0) return;
  if (state_.cullMode == D3DCULL_CW && area > 0) return;
  if (state_.cullMode == D3DCULL_CCW && area < 0) return;
  if (area < 0) {
    std::swap(v[1], v[2]);
    std::swap(px[1], px[2]);
    std::swap(py[1], py[2]);
    area = -area;
  }

  Edge edges[3];
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const int64_t dx = px[j] - px[i], dy = py[j] - py[i];
    const bool topOrLeft = dy < 0 || (dy == 0 && dx > 0);
    edges[i] = Edge{-dy, dx, px[i], py[i], topOrLeft ? 0 : 1};
  }

  const int64_t rowFirst = std::max<int64_t>(rowMin_, CeilDiv(*std::min_element(py, py + 3), kSub));
  const int64_t rowLast = std::min<int64_t>(rowMax_, FloorDiv(*std::max_element(py, py + 3), kSub));
  if (rowFirst > rowLast) return;

  // Attribute planes over the snapped positions.
  const double x0 = px[0] / double(kSub), y0 = py[0] / double(kSub);
  const double e1x = px[1] / double(kSub) - x0, e1y = py[1] / double(kSub) - y0;
  const double e2x = px[2] / double(kSub) - x0, e2y = py[2] / double(kSub) - y0;
  const double det = e1x * e2y - e2x * e1y;
  const auto plane = [&](double f0, double f1, double f2) {
    const double d1 = f1 - f0, d2 = f2 - f0;
    return Plane{f0, (d1 * e2y - d2 * e1y) / det, (d2 * e1x - d1 * e2x) / det};
  };
  const Plane pu = plane(v[0]->u, v[1]->u, v[2]->u);
  const Plane pv = plane(v[0]->v, v[1]->v, v[2]->v);
  const Plane pz = plane(v[0]->z, v[1]->z, v[2]->z);
  const uint32_t flat = v[0]->colour;
  const bool flatColour = flat == v[1]->colour && flat == v[2]->colour;
  Plane pc[4];
  for (int ch = 0; ch < 4; ++ch) {
    pc[ch] = plane(Channel(v[0]->colour, 8 * ch), Channel(v[1]->colour, 8 * ch),
                   Channel(v[2]->colour, 8 * ch));
  }

  // Coordinates that are not finite leave nothing to draw.
  for (const Plane* p : {&pu, &pv, &pz}) {
    if (!std::isfinite(p->at0) || !std::isfinite(p->dx) || !std::isfinite(p->dy)) return;
  }
  Sampling sampling;
  if (state_.levels && state_.levelCount > 0) {
    const double w = state_.levels[0].width, h = state_.levels[0].height;
    const double alongX = std::hypot(pu.dx * w, pv.dx * h);
    const double alongY = std::hypot(pu.dy * w, pv.dy * h);
    sampling = ChooseLevel(std::max(alongX, alongY));
  }

  // Pixels first..last of a row, or false when the row has none.
  const auto spanOf = [&](int64_t row, int64_t& first, int64_t& last) {
    first = 0;
    last = colour_.width - 1;
    for (const Edge& e : edges) {
      // Edge function at pixel x of this row: a * kSub * x + k.
      const int64_t k = e.a * -e.xa + e.b * (row * kSub - e.ya);
      if (e.a > 0) {
        first = std::max(first, CeilDiv(e.threshold - k, kSub * e.a));
      } else if (e.a < 0) {
        last = std::min(last, FloorDiv(k - e.threshold, -kSub * e.a));
      } else if (k < e.threshold) {
        return false;
      }
    }
    return first <= last;
  };
  // Constant, in-range depth without a depth test (every 2-D draw): texel positions stepped in
  // fixed point, pixels shaded four at a time; positions too far out for fixed point take the
  // per-pixel code below.
  const auto vectorRows = [&](VectorRun run) {
    const LevelView* level = sampling.level;
    // Texel space: linear filtering puts texel centres on integers.
    const double shift = sampling.linear ? 0.5 : 0.0;
    const double w = level ? level->width : 0, h = level ? level->height : 0;
    const auto fits = [](double position) { return std::fabs(position) < kFixedLimit; };
    if (level) {
      // The corners of the rows' bounding box bound every texel position the rows reach.
      for (const double y : {double(rowFirst), double(rowLast)}) {
        for (const double x : {0.0, double(colour_.width - 1)}) {
          if (!fits(pu.At(x, y, x0, y0) * w - shift) || !fits(pv.At(x, y, x0, y0) * h - shift)) {
            return false;
          }
        }
      }
    }
    const auto toFixed = [](double position) { return RoundToInt(position * kFixedOne); };
    const int64_t ds = level ? toFixed(pu.dx * w) : 0, dt = level ? toFixed(pv.dx * h) : 0;
    const auto sample = sampling.linear ? texels::SampleFixed<true> : texels::SampleFixed<false>;
    // Adding white to the texel's colour gives white whatever the texel: only its alpha counts.
    const bool alphaOnly =
        pixel_.stage == StageMode::kAdd && flatColour && (flat & 0x00FFFFFF) == 0x00FFFFFF;
    uint32_t texels[kChunk], diffuse[kChunk];
    diffuse[0] = flat;
    for (int64_t row = rowFirst; row <= rowLast; ++row) {
      int64_t first = 0, last = 0;
      if (!spanOf(row, first, last)) continue;
      const double x = static_cast<double>(first), y = static_cast<double>(row);
      int64_t s = 0, t = 0;
      if (level) {
        s = toFixed(pu.At(x, y, x0, y0) * w - shift);
        t = toFixed(pv.At(x, y, x0, y0) * h - shift);
      }
      float channel[4];
      for (int ch = 0; ch < 4; ++ch) channel[ch] = float(pc[ch].At(x, y, x0, y0));
      uint32_t* target = colour_.pixels + row * colour_.width;
      for (int64_t col = first; col <= last; col += kChunk) {
        const int count = static_cast<int>(std::min<int64_t>(kChunk, last - col + 1));
        if (level && alphaOnly && sampling.linear && dt == 0) {
          texels::SampleAndRunAlphaOnly(pixel_, run, *level, state_.addressU, state_.addressV, s,
                                        ds, t, flat, target + col, texels, count);
          s += ds * count;
          continue;
        }
        if (level) {
          sample(*level, state_.addressU, state_.addressV, alphaOnly, s, ds, t, dt, texels, count);
          s += ds * count;
          t += dt * count;
        }
        if (!flatColour) {
          for (int i = 0; i < count; ++i) {
            diffuse[i] = PackColour(channel);
            for (int ch = 0; ch < 4; ++ch) channel[ch] += float(pc[ch].dx);
          }
        }
        run(pixel_, target + col, texels, diffuse, count);
      }
    }
    return true;
  };
  const VectorRun run = runs_[sampling.level != nullptr][flatColour];
  if (run && pz.dx == 0 && pz.dy == 0 && InDepthRange(pz.at0) && vectorRows(run)) return;
  WithPipeline(pixel_, [&]<StageMode S, BlendMode B>() {
    for (int64_t row = rowFirst; row <= rowLast; ++row) {
      int64_t first = 0, last = 0;
      if (!spanOf(row, first, last)) continue;

      // Attributes at the first pixel of the span, then stepped across it.
      const double x = static_cast<double>(first), y = static_cast<double>(row);
      double u = pu.At(x, y, x0, y0), tv = pv.At(x, y, x0, y0), z = pz.At(x, y, x0, y0);
      float channel[4];
      for (int ch = 0; ch < 4; ++ch) channel[ch] = float(pc[ch].At(x, y, x0, y0));
      uint32_t* target = colour_.pixels + row * colour_.width;
      uint16_t* depthRow = pixel_.depthTest ? depth_.values + row * depth_.width : nullptr;
      for (int64_t col = first; col <= last; ++col) {
        if (InDepthRange(z)) {
          const uint32_t diffuse = flatColour ? flat : PackColour(channel);
          uint32_t texel = kWhite;
          if (sampling.level) {
            texel = sampling.linear
                        ? SampleLinear(*sampling.level, state_.addressU, state_.addressV, u, tv)
                        : SamplePoint(*sampling.level, state_.addressU, state_.addressV, u, tv);
          }
          WritePixel<S, B>(pixel_, state_, target + col, depthRow ? depthRow + col : nullptr,
                           depthRow ? DepthValue(z) : uint16_t{0}, texel, diffuse);
        }
        u += pu.dx;
        tv += pv.dx;
        z += pz.dx;
        if (!flatColour) {
          for (int ch = 0; ch < 4; ++ch) channel[ch] += float(pc[ch].dx);
        }
      }
    }
  });
}

bool Rasterizer::Rectangle(const ScreenVertex& q0, const ScreenVertex& q1, const ScreenVertex& q2,
                           const ScreenVertex& q3) {
  const ScreenVertex* q[4] = {&q0, &q1, &q2, &q3};
  // Entirely above or below the rows being drawn: nothing to draw here, whichever path.
  const float highest = std::min({q0.y, q1.y, q2.y, q3.y});
  const float lowest = std::max({q0.y, q1.y, q2.y, q3.y});
  if (lowest < float(rowMin_ - 1) || highest > float(rowMax_ + 1)) return true;
  // The loop q0-q1-q2-q3 runs along the axes, starting horizontally or vertically.
  const bool acrossFirst = q0.y == q1.y && q1.x == q2.x && q2.y == q3.y && q3.x == q0.x;
  const bool downFirst = q0.x == q1.x && q1.y == q2.y && q2.x == q3.x && q3.y == q0.y;
  if (!acrossFirst && !downFirst) return false;
  for (const ScreenVertex* p : q) {
    if (p->colour != q0.colour || p->z != q0.z) return false;
    if (!(std::fabs(p->x) <= kGuardBand && std::fabs(p->y) <= kGuardBand)) return false;
  }
  // u must vary with x only and v with y only.
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      if (q[i]->x == q[j]->x && q[i]->u != q[j]->u) return false;
      if (q[i]->y == q[j]->y && q[i]->v != q[j]->v) return false;
    }
  }

  int64_t px[4], py[4];
  for (int i = 0; i < 4; ++i) {
    px[i] = RoundToInt(static_cast<double>(q[i]->x) * kSub);
    py[i] = RoundToInt(static_cast<double>(q[i]->y) * kSub);
  }
  const int64_t area = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
  if (area == 0) return true;  // no pixel centre lies inside
  if (state_.cullMode == D3DCULL_CW && area > 0) return true;
  if (state_.cullMode == D3DCULL_CCW && area < 0) return true;
  if (!InDepthRange(q0.z)) return true;

  // Left and top edges include the centres on them, right and bottom ones do not.
  const int left = px[0] < px[2] ? 0 : 2, top = py[0] < py[2] ? 0 : 2;
  const int64_t xl = px[left], xr = px[2 - left], yt = py[top], yb = py[2 - top];
  const int64_t colFirst = std::max<int64_t>(0, CeilDiv(xl, kSub));
  const int64_t colLast = std::min<int64_t>(colour_.width - 1, CeilDiv(xr, kSub) - 1);
  const int64_t rowFirst = std::max<int64_t>(0, CeilDiv(yt, kSub));
  const int64_t rowLast = std::min<int64_t>(colour_.height - 1, CeilDiv(yb, kSub) - 1);

  if (colFirst > colLast || rowFirst > rowLast) return true;

  const LevelView* level = state_.levels && state_.levelCount > 0 ? state_.levels : nullptr;
  int64_t texelX = 0, texelY = 0;
  if (level) {
    // Texel position (texel centres on integers) at a pixel centre, per axis.
    const double left_x = xl / double(kSub), width = (xr - xl) / double(kSub);
    const double top_y = yt / double(kSub), height = (yb - yt) / double(kSub);
    const double ul = q[left]->u, ur = q[2 - left]->u, vt = q[top]->v, vb = q[2 - top]->v;
    const auto texelAtX = [&](double x) {
      return (ul + (ur - ul) * (x - left_x) / width) * level->width - 0.5;
    };
    const auto texelAtY = [&](double y) {
      return (vt + (vb - vt) * (y - top_y) / height) * level->height - 0.5;
    };
    const double sFirst = texelAtX(double(colFirst)), sLast = texelAtX(double(colLast));
    const double tFirst = texelAtY(double(rowFirst)), tLast = texelAtY(double(rowLast));
    if (!std::isfinite(sFirst) || !std::isfinite(tFirst)) return false;
    texelX = RoundToInt(sFirst);
    texelY = RoundToInt(tFirst);
    const int64_t texelXLast = texelX + (colLast - colFirst);
    const int64_t texelYLast = texelY + (rowLast - rowFirst);
    if (std::fabs(sFirst - double(texelX)) > kTexelTolerance ||
        std::fabs(sLast - double(texelXLast)) > kTexelTolerance ||
        std::fabs(tFirst - double(texelY)) > kTexelTolerance ||
        std::fabs(tLast - double(texelYLast)) > kTexelTolerance) {
      return false;
    }
    // One to one also means the single-pixel steps above are one texel each way.
    const double perPixelX = (ur - ul) * level->width / width;
    const double perPixelY = (vb - vt) * level->height / height;
    if (std::fabs(perPixelX - 1.0) > 1e-6 || std::fabs(perPixelY - 1.0) > 1e-6) return false;
    if (texelX < 0 || texelXLast >= level->width || texelY < 0 || texelYLast >= level->height) {
      return false;
    }
  }

  const uint16_t depth = DepthValue(q0.z);
  const int64_t bandFirst = std::max<int64_t>(rowFirst, rowMin_);
  const int64_t bandLast = std::min<int64_t>(rowLast, rowMax_);
  // Rows lie a target's width apart, too far for the hardware to fetch the next one ahead: ask
  // for it while this one is shaded.
  constexpr int64_t kRowsAhead = 2;
  constexpr int64_t kLinePixels = 16;
  for (int64_t row = bandFirst; row <= bandLast; ++row) {
    if (row + kRowsAhead <= bandLast) {
      const uint32_t* ahead = colour_.pixels + (row + kRowsAhead) * colour_.width;
      for (int64_t col = colFirst; col <= colLast + kLinePixels - 1; col += kLinePixels) {
        _mm_prefetch(reinterpret_cast<const char*>(ahead + std::min(col, colLast)), _MM_HINT_T0);
      }
    }
    const uint32_t* texels =
        level ? level->argb + (texelY + row - rowFirst) * level->width + texelX : nullptr;
    Span(static_cast<int>(row), static_cast<int>(colFirst), static_cast<int>(colLast), q0.colour,
         depth, texels);
  }
  return true;
}

}  // namespace platform::soft
