// bexSprite.cpp - sprites, multi-frame sprites and timed animations.
//
// Positions are worked out in double precision from the single-precision fields and rounded to
// single once per value; texture coordinates are worked out in single precision throughout.
#include "bexSprite.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "bexCore.h"

namespace {

constexpr float kSpriteDepth = 0.5f;
constexpr D3DCOLOR kOpaqueWhite = 0xFFFFFFFF;

void SwapTexCoords(TbexQuadVertex& a, TbexQuadVertex& b) {
  std::swap(a.u, b.u);
  std::swap(a.v, b.v);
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
  const auto left = static_cast<float>(double{x} - hotSpotX);
  const auto top = static_cast<float>(double{y} - hotSpotY);
  const auto right = static_cast<float>(double{x} + width - hotSpotX);
  const auto bottom = static_cast<float>(double{y} + height - hotSpotY);
  // What Gfx_DrawQuad does, with the positions written from registers into the batch as well as
  // into the quad: a copy of the quad right after these stores would wait on each of them (wide
  // loads are not forwarded from narrow stores). The batch is asked for first, so that its
  // fields are not read behind the stores.
  TbexQuadVertex* slot = Engine->Gfx_QueueQuad(quad.texture, quad.blendMode);
  struct Position {
    float x, y;
  };
  const Position corners[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  TbexQuadVertex* v = quad.vertices;
  for (int i = 0; i < 4; ++i) std::memcpy(&v[i].x, &corners[i], sizeof(Position));
  if (!slot) return;
  for (int i = 0; i < 4; ++i) {
    std::memcpy(&slot[i].x, &corners[i], sizeof(Position));
    std::memcpy(&slot[i].z, &v[i].z, sizeof(TbexQuadVertex) - sizeof(Position));
  }
}

void TbexSprite::RenderTransformed(float x, float y, float rotation, float hScale, float vScale) {
  if (vScale == 0) vScale = hScale;
  const auto tx1 = static_cast<float>(-static_cast<double>(hotSpotX) * hScale);
  const auto ty1 = static_cast<float>(-static_cast<double>(hotSpotY) * vScale);
  const auto tx2 = static_cast<float>((double{width} - hotSpotX) * hScale);
  const auto ty2 = static_cast<float>((double{height} - hotSpotY) * vScale);
  const float corners[4][2] = {{tx1, ty1}, {tx2, ty1}, {tx2, ty2}, {tx1, ty2}};

  TbexQuadVertex* v = quad.vertices;
  if (rotation != 0) {
    const auto c = static_cast<float>(std::cos(double{rotation}));
    const auto s = static_cast<float>(std::sin(double{rotation}));
    for (int i = 0; i < 4; ++i) {
      const double tx = corners[i][0];
      const double ty = corners[i][1];
      v[i].x = static_cast<float>(x + tx * c - ty * s);
      v[i].y = static_cast<float>(y + tx * s + ty * c);
    }
  } else {
    for (int i = 0; i < 4; ++i) {
      v[i].x = static_cast<float>(double{x} + corners[i][0]);
      v[i].y = static_cast<float>(double{y} + corners[i][1]);
    }
  }
  Engine->Gfx_DrawQuad(quad);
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
