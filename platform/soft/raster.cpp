// raster.cpp - scan conversion, texture sampling, texture stage and blending of the software
// device.
#include "raster.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace soft {

namespace {

using std::int64_t;
using std::uint16_t;
using std::uint32_t;

constexpr int64_t kSub = 256;                   // sub-pixel steps per pixel for positions
constexpr float kGuardBand = 32768.0f;          // a triangle with a vertex farther out is dropped
constexpr double kTexelTolerance = 1.0 / 1024;  // a texel position this close is exact
constexpr uint32_t kWhite = 0xFFFFFFFF;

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

uint32_t Modulate(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    out |= Mul8(Channel(a, shift), Channel(b, shift)) << shift;
  }
  return out;
}

uint32_t AddSaturated(uint32_t a, uint32_t b) {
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

// Texel index along one axis after addressing. Positions are floored doubles, so huge or
// non-finite coordinates are brought into range before the integer conversion.
int Address(double position, int size, DWORD mode) {
  if (!std::isfinite(position)) position = 0;
  if (mode == D3DTADDRESS_CLAMP) return static_cast<int>(std::clamp(position, 0.0, size - 1.0));
  position = std::fmod(position, static_cast<double>(size));
  int i = static_cast<int>(position);
  if (i < 0) i += size;
  return i >= size ? i - size : i;
}

uint32_t SamplePoint(const LevelView& level, DWORD addressU, DWORD addressV, double u, double v) {
  const int x = Address(std::floor(u * level.width), level.width, addressU);
  const int y = Address(std::floor(v * level.height), level.height, addressV);
  return level.argb[static_cast<std::size_t>(y) * level.width + x];
}

// Splits a texel-space position into its lower texel and an 8-bit weight for the next one.
// Weights round to the nearest 1/256, so a position within 1/512 of a texel centre reads that
// texel alone.
std::pair<double, uint32_t> SplitWeight(double position) {
  double base = std::floor(position);
  uint32_t weight = static_cast<uint32_t>(std::lround((position - base) * 256));
  if (weight == 256) {
    base += 1;
    weight = 0;
  }
  return {base, weight};
}

uint32_t SampleLinear(const LevelView& level, DWORD addressU, DWORD addressV, double u, double v) {
  const auto [sx, wx] = SplitWeight(u * level.width - 0.5);
  const auto [sy, wy] = SplitWeight(v * level.height - 0.5);
  const int x0 = Address(sx, level.width, addressU);
  const int x1 = Address(sx + 1, level.width, addressU);
  const int y0 = Address(sy, level.height, addressV);
  const int y1 = Address(sy + 1, level.height, addressV);
  const uint32_t* row0 = level.argb + static_cast<std::size_t>(y0) * level.width;
  const uint32_t* row1 = level.argb + static_cast<std::size_t>(y1) * level.width;
  const uint32_t c00 = row0[x0], c10 = row0[x1], c01 = row1[x0], c11 = row1[x1];
  const uint32_t w00 = (256 - wx) * (256 - wy), w10 = wx * (256 - wy);
  const uint32_t w01 = (256 - wx) * wy, w11 = wx * wy;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t sum = Channel(c00, shift) * w00 + Channel(c10, shift) * w10 +
                         Channel(c01, shift) * w01 + Channel(c11, shift) * w11;
    out |= ((sum + 32768) >> 16) << shift;
  }
  return out;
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

struct Rasterizer::Sampling {
  const LevelView* level = nullptr;  // null: no texture
  bool linear = false;
};

Rasterizer::Rasterizer(const ColourTarget& colour, const DepthTarget& depth, const DrawState& state)
    : colour_(colour), depth_(depth), state_(state) {
  if (!depth_.values) state_.depthTest = false;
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

// The per-pixel end of the pipeline: texture stage, alpha test, depth test, blending, write.
namespace {

struct PixelWriter {
  const DrawState& state;
  bool depthTest;
  bool opaque;

  uint32_t Shade(uint32_t texel, uint32_t diffuse) const {
    const auto arg = [&](DWORD which) { return which == D3DTA_TEXTURE ? texel : diffuse; };
    const uint32_t colour =
        StageOp(state.colorOp, arg(state.colorArg1), arg(state.colorArg2), diffuse);
    const uint32_t alpha =
        StageOp(state.alphaOp, arg(state.alphaArg1), arg(state.alphaArg2), diffuse);
    return (alpha & 0xFF000000) | (colour & 0x00FFFFFF);
  }

  void Write(uint32_t* target, uint16_t* depth, uint16_t z, uint32_t colour) const {
    if (state.alphaTest && !Compare(state.alphaFunc, Alpha(colour), state.alphaRef & 0xFF)) {
      return;
    }
    if (depthTest) {
      if (!Compare(state.depthFunc, z, *depth)) return;
      if (state.depthWrite) *depth = z;
    }
    if (state.alphaBlend) {
      const uint32_t srcAlpha = Alpha(colour);
      const uint32_t fs = BlendFactor(state.srcBlend, srcAlpha);
      const uint32_t fd = BlendFactor(state.destBlend, srcAlpha);
      const uint32_t dst = *target;
      uint32_t out = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t sum = Channel(colour, shift) * fs + Channel(dst, shift) * fd;
        out |= std::min<uint32_t>(255, (sum + 127) / 255) << shift;
      }
      colour = out;
    }
    *target = opaque ? (colour | 0xFF000000) : colour;
  }
};

}  // namespace

void Rasterizer::Span(int y, int x0, int x1, uint32_t diffuse, uint16_t depth,
                      const uint32_t* texels) {
  const PixelWriter writer{state_, state_.depthTest, colour_.opaque};
  uint32_t* target = colour_.pixels + static_cast<std::size_t>(y) * colour_.width;
  uint16_t* depthRow =
      depth_.values ? depth_.values + static_cast<std::size_t>(y) * depth_.width : nullptr;
  for (int x = x0; x <= x1; ++x) {
    const uint32_t texel = texels ? texels[x - x0] : kWhite;
    writer.Write(target + x, depthRow ? depthRow + x : nullptr, depth,
                 writer.Shade(texel, diffuse));
  }
}

void Rasterizer::Triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
  const ScreenVertex* v[3] = {&a, &b, &c};
  int64_t px[3], py[3];
  for (int i = 0; i < 3; ++i) {
    if (!(std::fabs(v[i]->x) <= kGuardBand && std::fabs(v[i]->y) <= kGuardBand)) return;
    px[i] = std::llround(static_cast<double>(v[i]->x) * kSub);
    py[i] = std::llround(static_cast<double>(v[i]->y) * kSub);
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
  const bool flatColour = v[0]->colour == v[1]->colour && v[0]->colour == v[2]->colour;
  Plane pc[4];
  for (int ch = 0; ch < 4; ++ch) {
    pc[ch] = plane(Channel(v[0]->colour, 8 * ch), Channel(v[1]->colour, 8 * ch),
                   Channel(v[2]->colour, 8 * ch));
  }

  Sampling sampling;
  if (state_.levels && state_.levelCount > 0) {
    const double w = state_.levels[0].width, h = state_.levels[0].height;
    const double alongX = std::hypot(pu.dx * w, pv.dx * h);
    const double alongY = std::hypot(pu.dy * w, pv.dy * h);
    sampling = ChooseLevel(std::max(alongX, alongY));
  }

  const PixelWriter writer{state_, state_.depthTest, colour_.opaque};
  const int64_t rowFirst = std::max<int64_t>(0, CeilDiv(*std::min_element(py, py + 3), kSub));
  const int64_t rowLast =
      std::min<int64_t>(colour_.height - 1, FloorDiv(*std::max_element(py, py + 3), kSub));
  for (int64_t row = rowFirst; row <= rowLast; ++row) {
    int64_t first = 0, last = colour_.width - 1;
    bool empty = false;
    for (const Edge& e : edges) {
      // Edge function at pixel x of this row: a * kSub * x + k.
      const int64_t k = e.a * -e.xa + e.b * (row * kSub - e.ya);
      if (e.a > 0) {
        first = std::max(first, CeilDiv(e.threshold - k, kSub * e.a));
      } else if (e.a < 0) {
        last = std::min(last, FloorDiv(k - e.threshold, -kSub * e.a));
      } else if (k < e.threshold) {
        empty = true;
      }
    }
    if (empty || first > last) continue;

    const double y = static_cast<double>(row);
    uint32_t* target = colour_.pixels + row * colour_.width;
    uint16_t* depthRow = depth_.values ? depth_.values + row * depth_.width : nullptr;
    for (int64_t col = first; col <= last; ++col) {
      const double x = static_cast<double>(col);
      const double z = pz.At(x, y, x0, y0);
      if (!InDepthRange(z)) continue;
      uint32_t diffuse = v[0]->colour;
      if (!flatColour) {
        float channel[4];
        for (int ch = 0; ch < 4; ++ch) channel[ch] = float(pc[ch].At(x, y, x0, y0));
        diffuse = PackColour(channel);
      }
      uint32_t texel = kWhite;
      if (sampling.level) {
        const double u = pu.At(x, y, x0, y0), tv = pv.At(x, y, x0, y0);
        texel = sampling.linear
                    ? SampleLinear(*sampling.level, state_.addressU, state_.addressV, u, tv)
                    : SamplePoint(*sampling.level, state_.addressU, state_.addressV, u, tv);
      }
      writer.Write(target + col, depthRow ? depthRow + col : nullptr, DepthValue(z),
                   writer.Shade(texel, diffuse));
    }
  }
}

bool Rasterizer::Rectangle(const ScreenVertex& q0, const ScreenVertex& q1, const ScreenVertex& q2,
                           const ScreenVertex& q3) {
  const ScreenVertex* q[4] = {&q0, &q1, &q2, &q3};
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
    px[i] = std::llround(static_cast<double>(q[i]->x) * kSub);
    py[i] = std::llround(static_cast<double>(q[i]->y) * kSub);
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
    texelX = std::llround(sFirst);
    texelY = std::llround(tFirst);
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
  for (int64_t row = rowFirst; row <= rowLast; ++row) {
    const uint32_t* texels =
        level ? level->argb + (texelY + row - rowFirst) * level->width + texelX : nullptr;
    Span(static_cast<int>(row), static_cast<int>(colFirst), static_cast<int>(colLast), q0.colour,
         depth, texels);
  }
  return true;
}

}  // namespace soft
