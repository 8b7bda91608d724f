// raster.h - the software rasterizer: textured, coloured triangles into a 32-bit ARGB target.
//
// Follows Direct3D 8's rules: pixel (i, j) is covered when its centre, screen point (i, j), lies
// inside the triangle, with the top-left fill rule for centres exactly on an edge (vertex
// positions are snapped to 1/256 pixel, so the rule is decided in exact integer arithmetic).
// Colour and texture coordinates are interpolated affinely (the engine draws with w = 1).
// Texel i of a level of size n has its centre at (i + 0.5) / n; addressing wraps or clamps.
//
// A Rasterizer is made per draw call with the resolved state and draws triangles one by one.
// Upright rectangles whose texels map one to one onto pixels take a blitting fast path that
// gives the same pixels as the triangle path. Without a depth test and with constant depth (all
// 2-D drawing) a triangle's rows step their texel positions in 32.32 fixed point and are shaded
// four or eight pixels at a time (shade.h); that matches the per-pixel double arithmetic except
// where a position falls within about 1e-7 texel of a rounding boundary.
#pragma once

#include <array>
#include <cstdint>

#include "platform/d3d8.h"

namespace platform::soft {

struct ColourTarget {
  std::uint32_t* pixels = nullptr;  // width * height, row after row
  int width = 0;
  int height = 0;
  bool opaque = false;  // the format has no alpha: stored alpha is always 0xFF
};

struct DepthTarget {
  std::uint16_t* values = nullptr;  // null: no depth buffer; else width * height
  int width = 0;
};

// One mip level of a texture, as ARGB.
struct LevelView {
  const std::uint32_t* argb = nullptr;
  int width = 0;
  int height = 0;
};

// The device state a draw call uses, with Direct3D's values.
struct DrawState {
  const LevelView* levels = nullptr;  // null or levelCount 0: no texture (opaque white)
  int levelCount = 0;
  DWORD magFilter = D3DTEXF_POINT;
  DWORD minFilter = D3DTEXF_POINT;
  DWORD mipFilter = D3DTEXF_NONE;
  DWORD addressU = D3DTADDRESS_WRAP;
  DWORD addressV = D3DTADDRESS_WRAP;
  DWORD colorOp = D3DTOP_MODULATE;
  DWORD colorArg1 = D3DTA_TEXTURE;
  DWORD colorArg2 = D3DTA_CURRENT;
  DWORD alphaOp = D3DTOP_SELECTARG1;
  DWORD alphaArg1 = D3DTA_TEXTURE;
  DWORD alphaArg2 = D3DTA_CURRENT;
  bool alphaBlend = false;
  DWORD srcBlend = D3DBLEND_ONE;
  DWORD destBlend = D3DBLEND_ZERO;
  bool alphaTest = false;
  DWORD alphaFunc = D3DCMP_ALWAYS;
  DWORD alphaRef = 0;
  bool depthTest = false;  // only with a depth buffer
  bool depthWrite = true;
  DWORD depthFunc = D3DCMP_LESSEQUAL;
  DWORD cullMode = D3DCULL_CCW;
};

// A vertex in screen space: x, y in pixels (pixel centres on integers), z in 0..1.
struct ScreenVertex {
  float x;
  float y;
  float z;
  std::uint32_t colour;
  float u;
  float v;
};

class Rasterizer {
 public:
  Rasterizer(const ColourTarget& colour, const DepthTarget& depth, const DrawState& state);

  // Limits the rows written to first..last (within the target). Which primitives take the
  // rectangle path is decided over the whole target, so a frame drawn band by band, each band
  // with its own rows, gets exactly the pixels of one pass over all rows.
  void LimitRows(int first, int last);

  void Triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c);
  // Draws the quad of triangles (q0, q1, q2) and (q2, q3, q0) when it is an upright rectangle
  // of one colour and depth whose texels map one to one onto its pixels; false (nothing drawn)
  // otherwise.
  bool Rectangle(const ScreenVertex& q0, const ScreenVertex& q1, const ScreenVertex& q2,
                 const ScreenVertex& q3);

  // The per-pixel end of the pipeline, resolved once per draw call: which specialised
  // texture-stage and blending code applies, and the alpha test as a table.
  enum class StageMode { kModulate, kAdd, kGeneric };
  enum class BlendMode { kOff, kAlpha, kAdditive, kGeneric };
  struct PixelState {
    StageMode stage = StageMode::kGeneric;
    BlendMode blend = BlendMode::kGeneric;
    bool opaque = false;
    bool depthTest = false;
    bool depthWrite = true;
    DWORD depthFunc = D3DCMP_LESSEQUAL;
    std::array<bool, 256> alphaPasses{};
    // The alpha test as passLow <= alpha <= passHigh when the passing values form one range
    // (every comparison but NOTEQUAL); the vector code needs that.
    bool alphaRange = false;
    int passLow = 0;
    int passHigh = 255;
  };
  // Shades and writes count pixels (texels, diffuse colours, target), four at a time.
  using VectorRun = void (*)(const PixelState& p, std::uint32_t* target,
                             const std::uint32_t* texels, const std::uint32_t* diffuse, int count);

 private:
  struct Sampling;
  Sampling ChooseLevel(double texelsPerPixel) const;
  // Shades and writes pixels x0..x1 of row y; texels null reads the texture as white.
  void Span(int y, int x0, int x1, std::uint32_t diffuse, std::uint16_t depth,
            const std::uint32_t* texels);

  ColourTarget colour_;
  DepthTarget depth_;
  DrawState state_;
  PixelState pixel_;
  VectorRun runs_[2][2] = {};  // [textured][flat colour]; null: per-pixel code only
  int rowMin_ = 0;
  int rowMax_ = 0;
};

}  // namespace platform::soft
