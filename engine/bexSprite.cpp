// bexSprite.cpp - sprites, multi-frame sprites and timed animations.
//
// Positions are worked out in double precision from the single-precision fields and rounded to
// single once per value; texture coordinates are worked out in single precision throughout.
//
// A draw is the engine's hot path (every sprite and glyph, every frame), so the x and y of a
// position are worked out side by side in one register pair, and the quad goes into the batch as
// six whole 16-byte blocks built in registers: the positions from the arithmetic, the rest
// loaded from the sprite's quad at offsets the draw never writes, so no load waits on a store.
// Without SSE2 (the 32-bit Windows build) the same arithmetic runs on plain doubles.
#include "bexSprite.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bexCore.h"

namespace {

constexpr float kSpriteDepth = 0.5f;
constexpr D3DCOLOR kOpaqueWhite = 0xFFFFFFFF;

void SwapTexCoords(TbexQuadVertex& a, TbexQuadVertex& b) {
  std::swap(a.u, b.u);
  std::swap(a.v, b.v);
}

// An (x, y) pair in double precision and one in single precision. Each operation is the same
// IEEE operation on both halves, so a pair gives bit for bit what two scalar expressions give.
#if defined(__SSE2__)
struct Doubles {
  __m128d xy;
};
struct Floats {
  __m128 xy;  // x, y in the low half
};

Doubles Widen(float x, float y) {
  return {_mm_cvtps_pd(_mm_setr_ps(x, y, 0, 0))};
}
Doubles Widen(std::int32_t x, std::int32_t y) {
  return {_mm_cvtepi32_pd(_mm_setr_epi32(x, y, 0, 0))};
}
Doubles Widen(Floats f) {
  return {_mm_cvtps_pd(f.xy)};
}
Floats Narrow(Doubles d) {
  return {_mm_cvtpd_ps(d.xy)};
}
Doubles operator+(Doubles a, Doubles b) {
  return {_mm_add_pd(a.xy, b.xy)};
}
Doubles operator-(Doubles a, Doubles b) {
  return {_mm_sub_pd(a.xy, b.xy)};
}
Doubles operator*(Doubles a, Doubles b) {
  return {_mm_mul_pd(a.xy, b.xy)};
}
Doubles operator-(Doubles a) {
  return {_mm_xor_pd(a.xy, _mm_set1_pd(-0.0))};  // exact, the sign of zero included
}
// (x, y) from the x of `a` and the y of `b`.
Floats Join(Floats a, Floats b) {
  return {_mm_move_ss(b.xy, a.xy)};
}
// (a.x, a.x) and (a.y, a.y).
Doubles BothX(Doubles a) {
  return {_mm_unpacklo_pd(a.xy, a.xy)};
}
Doubles BothY(Doubles a) {
  return {_mm_unpackhi_pd(a.xy, a.xy)};
}
// (-a.x, a.y).
Doubles NegateX(Doubles a) {
  return {_mm_xor_pd(a.xy, _mm_setr_pd(-0.0, 0.0))};
}
// (a.y, a.x).
Doubles Swapped(Doubles a) {
  return {_mm_shuffle_pd(a.xy, a.xy, 1)};
}

// Writes the four corners' positions into `v` and, when `slot` is not null, the whole quad into
// the batch. Two vertices are 48 bytes, three blocks: (x0 y0 z0 c0) (u0 v0 x1 y1) (z1 c1 u1 v1).
void WritePair(const TbexQuadVertex* v, TbexQuadVertex* slot, Floats a, Floats b) {
  const __m128 block0 = _mm_loadh_pi(a.xy, reinterpret_cast<const __m64*>(&v[0].z));
  const __m128 block1 =
      _mm_loadl_pi(_mm_movelh_ps(b.xy, b.xy), reinterpret_cast<const __m64*>(&v[0].u));
  const __m128 block2 = _mm_loadu_ps(&v[1].z);
  auto* out = reinterpret_cast<float*>(slot);
  _mm_storeu_ps(out, block0);
  _mm_storeu_ps(out + 4, block1);
  _mm_storeu_ps(out + 8, block2);
}

void WriteQuad(TbexQuadVertex* v, TbexQuadVertex* slot, Floats p0, Floats p1, Floats p2,
               Floats p3) {
  _mm_storel_pi(reinterpret_cast<__m64*>(&v[0].x), p0.xy);
  _mm_storel_pi(reinterpret_cast<__m64*>(&v[1].x), p1.xy);
  _mm_storel_pi(reinterpret_cast<__m64*>(&v[2].x), p2.xy);
  _mm_storel_pi(reinterpret_cast<__m64*>(&v[3].x), p3.xy);
  if (!slot) return;
  WritePair(v, slot, p0, p1);
  WritePair(v + 2, slot + 2, p2, p3);
}
#else
struct Doubles {
  double x, y;
};
struct Floats {
  float x, y;
};

Doubles Widen(float x, float y) {
  return {x, y};
}
Doubles Widen(std::int32_t x, std::int32_t y) {
  return {static_cast<double>(x), static_cast<double>(y)};
}
Doubles Widen(Floats f) {
  return {f.x, f.y};
}
Floats Narrow(Doubles d) {
  return {static_cast<float>(d.x), static_cast<float>(d.y)};
}
Doubles operator+(Doubles a, Doubles b) {
  return {a.x + b.x, a.y + b.y};
}
Doubles operator-(Doubles a, Doubles b) {
  return {a.x - b.x, a.y - b.y};
}
Doubles operator*(Doubles a, Doubles b) {
  return {a.x * b.x, a.y * b.y};
}
Doubles operator-(Doubles a) {
  return {-a.x, -a.y};
}
Floats Join(Floats a, Floats b) {
  return {a.x, b.y};
}
Doubles BothX(Doubles a) {
  return {a.x, a.x};
}
Doubles BothY(Doubles a) {
  return {a.y, a.y};
}
Doubles NegateX(Doubles a) {
  return {-a.x, a.y};
}
Doubles Swapped(Doubles a) {
  return {a.y, a.x};
}

void WriteQuad(TbexQuadVertex* v, TbexQuadVertex* slot, Floats p0, Floats p1, Floats p2,
               Floats p3) {
  const Floats corners[4] = {p0, p1, p2, p3};
  for (int i = 0; i < 4; ++i) {
    v[i].x = corners[i].x;
    v[i].y = corners[i].y;
  }
  if (slot) std::memcpy(slot, v, 4 * sizeof(TbexQuadVertex));
}
#endif

// An upright rectangle: vertex 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left.
void WriteRectangle(TbexQuadVertex* v, TbexQuadVertex* slot, Floats topLeft, Floats bottomRight) {
  WriteQuad(v, slot, topLeft, Join(bottomRight, topLeft), bottomRight, Join(topLeft, bottomRight));
}

// The position of the corner at offset `corner` from the hot spot at `at`, turned by the angle
// whose cosine and sine are `cosSin`: (x + tx c - ty s, y + tx s + ty c).
Floats Turned(Doubles at, Floats corner, Doubles cosSin) {
  const Doubles t = Widen(corner);
  return Narrow(at + BothX(t) * cosSin + NegateX(BothY(t) * Swapped(cosSin)));
}

}  // namespace

// ---- TbexSprite ----------------------------------------------------------------------------

TbexSprite::TbexSprite(ComPtr<IDirect3DTexture8> texture, std::int32_t texX, std::int32_t texY,
                       std::int32_t width, std::int32_t height)
    : height(static_cast<float>(height)),
      width(static_cast<float>(width)),
      texX(static_cast<float>(texX)),
      texY(static_cast<float>(texY)) {
  if (texture) {
    texWidth = static_cast<float>(Engine->Tex_Width(texture.Get()));
    texHeight = static_cast<float>(Engine->Tex_Height(texture.Get()));
  }
  quad.texture = std::move(texture);
  for (TbexQuadVertex& vertex : quad.vertices) vertex = {0, 0, kSpriteDepth, kOpaqueWhite, 0, 0};
  MapRectangle(this->texX, this->texY);
  quad.blendMode = BM_STANDARD;
}

void TbexSprite::MapRectangle(float left, float top) {
  const float uLeft = left / texWidth;
  const float uRight = (left + width) / texWidth;
  const float vTop = top / texHeight;
  const float vBottom = (top + height) / texHeight;
  TbexQuadVertex* v = quad.vertices;
  v[0].u = uLeft;
  v[0].v = vTop;
  v[1].u = uRight;
  v[1].v = vTop;
  v[2].u = uRight;
  v[2].v = vBottom;
  v[3].u = uLeft;
  v[3].v = vBottom;
}

void TbexSprite::Render(float x, float y) {
  // The batch is asked for first, so that its fields are not read behind the stores below.
  TbexQuadVertex* slot = Engine->Gfx_QueueQuad(quad.texture, quad.blendMode);
  const Doubles at = Widen(x, y);
  const Doubles hotSpot = Widen(hotSpotX, hotSpotY);
  const Floats topLeft = Narrow(at - hotSpot);
  const Floats bottomRight = Narrow(at + Widen(width, height) - hotSpot);
  WriteRectangle(quad.vertices, slot, topLeft, bottomRight);
}

void TbexSprite::RenderTransformed(float x, float y, float rotation, float hScale, float vScale) {
  if (vScale == 0) vScale = hScale;
  TbexQuadVertex* slot = Engine->Gfx_QueueQuad(quad.texture, quad.blendMode);
  const Doubles at = Widen(x, y);
  const Doubles hotSpot = Widen(hotSpotX, hotSpotY);
  const Doubles scale = Widen(hScale, vScale);
  // The corner offsets from the hot spot: (tx1, ty1) top-left, (tx2, ty2) bottom-right.
  const Floats offset1 = Narrow(-hotSpot * scale);
  const Floats offset2 = Narrow((Widen(width, height) - hotSpot) * scale);
  if (rotation == 0) {
    WriteRectangle(quad.vertices, slot, Narrow(at + Widen(offset1)), Narrow(at + Widen(offset2)));
    return;
  }
  const Doubles cosSin = Widen(static_cast<float>(std::cos(double{rotation})),
                               static_cast<float>(std::sin(double{rotation})));
  WriteQuad(quad.vertices, slot, Turned(at, offset1, cosSin),
            Turned(at, Join(offset2, offset1), cosSin), Turned(at, offset2, cosSin),
            Turned(at, Join(offset1, offset2), cosSin));
}

void TbexSprite::SetColor(D3DCOLOR color, std::int32_t index) {
  if (index >= 0 && index <= 3) {
    quad.vertices[index].color = color;
    return;
  }
  for (TbexQuadVertex& vertex : quad.vertices) vertex.color = color;
}

void TbexSprite::SetBlend(std::int32_t mode) {
  quad.blendMode = mode;
}

void TbexSprite::SetFlipX(bool flip) {
  if (flip == flipX) return;
  SwapTexCoords(quad.vertices[0], quad.vertices[1]);
  SwapTexCoords(quad.vertices[3], quad.vertices[2]);
  flipX = !flipX;
}

void TbexSprite::SetFlipY(bool flip) {
  if (flip == flipY) return;
  SwapTexCoords(quad.vertices[0], quad.vertices[3]);
  SwapTexCoords(quad.vertices[1], quad.vertices[2]);
  flipY = !flipY;
}

// ---- TbexMultiFrameSprite ------------------------------------------------------------------

TbexMultiFrameSprite::TbexMultiFrameSprite(ComPtr<IDirect3DTexture8> texture,
                                           std::int32_t frameCount, std::int32_t texX,
                                           std::int32_t texY, std::int32_t width,
                                           std::int32_t height)
    : TbexSprite(std::move(texture), texX, texY, width, height), frameCount(frameCount) {}

void TbexMultiFrameSprite::SetFrame(std::int32_t n) {
  // A strip without frames has nothing to show (and nothing to divide by).
  if (n == frame || frameCount < 1) return;
  const bool wasFlippedX = flipX;
  const bool wasFlippedY = flipY;

  // Frames per row; a frame wider than the room left in the texture still gets a column of
  // its own rather than a division by zero.
  const float rowRoom = (texWidth - texX) / width;
  const std::int32_t perRow =
      rowRoom >= 1 && rowRoom < static_cast<float>(std::numeric_limits<std::int32_t>::max())
          ? static_cast<std::int32_t>(rowRoom)
          : 1;

  std::int32_t f = n % frameCount;
  if (f < 0) f += frameCount;
  frame = f;

  const float left = texX + static_cast<float>(f % perRow) * width;
  const float top = texY + static_cast<float>(f / perRow) * height;
  MapRectangle(left, top);

  flipX = false;
  flipY = false;
  SetFlipX(wasFlippedX);
  SetFlipY(wasFlippedY);
}

// ---- TbexBaseAnimation ---------------------------------------------------------------------

TbexBaseAnimation::TbexBaseAnimation(ComPtr<IDirect3DTexture8> texture, std::int32_t frameCount,
                                     std::int32_t texX, std::int32_t texY, std::int32_t width,
                                     std::int32_t height)
    : TbexMultiFrameSprite(std::move(texture), frameCount, texX, texY, width, height) {}

void TbexBaseAnimation::Play() {
  active = true;
}

void TbexBaseAnimation::Resume() {
  active = true;
}

void TbexBaseAnimation::Stop() {
  active = false;
}

void TbexBaseAnimation::Update(float dt) {
  if (active) Animate(dt);
}

// ---- TbexTimedAnimation --------------------------------------------------------------------

TbexTimedAnimation::TbexTimedAnimation(ComPtr<IDirect3DTexture8> texture, std::int32_t frameCount,
                                       std::int32_t texX, std::int32_t texY, std::int32_t width,
                                       std::int32_t height)
    : TbexBaseAnimation(std::move(texture), frameCount, texX, texY, width, height) {}

void TbexTimedAnimation::Play() {
  active = true;
  elapsed = -1;
  if (reversed) {
    SetFrame(frameCount - 1);
    direction = -1;
  } else {
    SetFrame(0);
    direction = +1;
  }
}

void TbexTimedAnimation::Animate(float dt) {
  // The first step after Play only starts the clock, so the first frame lasts a whole frame
  // time counted from the second step.
  if (elapsed < 0)
    elapsed = 0;
  else
    elapsed += dt;

  // Whole frame times gathered; a long step advances several frames and keeps the remainder.
  // (A frame time of 0 or less gives no steps or a bounded count, never an undefined one.)
  const double steps = elapsed / frameTime;
  if (!(steps >= 1)) return;
  const std::int64_t n = steps < static_cast<double>(std::numeric_limits<std::int32_t>::max())
                             ? static_cast<std::int64_t>(steps)
                             : std::numeric_limits<std::int32_t>::max();
  elapsed -= static_cast<double>(n) * frameTime;

  std::int64_t next = frame + direction * n;
  if (next > frameCount - 1) {
    if (!looped) {
      next = frameCount - 1;
      active = false;
    } else if (!wrapAround) {
      // Turn at the far end: a one-frame step shows the last frame once more.
      direction = -1;
      next = frameCount + next - 1;
    }
  } else if (next < 0) {
    if (!looped) {
      next = 0;
      active = false;
    } else if (!wrapAround) {
      // Turn at the start the same way: a one-frame step shows the first frame once more.
      direction = +1;
      next = -next - 1;
    }
  }

  if (frameCount < 1) return;
  // Reduced here because a long step may lie outside 32 bits; SetFrame shows the same frame
  // for any value congruent to it.
  std::int64_t reduced = next % frameCount;
  if (reduced < 0) reduced += frameCount;
  SetFrame(static_cast<std::int32_t>(reduced));
}
