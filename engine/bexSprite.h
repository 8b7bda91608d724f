// bexSprite.h - sprites, multi-frame sprites and timed animations.
//
// A sprite is a rectangle cut out of a texture, drawn as one quad with its hot spot at a screen
// position, optionally rotated and scaled. It keeps its quad between draws: texture coordinates,
// colours, depth and blend mode are prepared once, and a draw only rewrites the four positions
// and copies the quad into the open batch (as Engine->Gfx_DrawQuad would). So one sprite can be
// drawn many times per frame, and drawing allocates nothing.
//
// Use (inside Gfx_BeginScene / Gfx_FinishScene):
//   TbexSprite tile(Engine->Tex_LoadImage("objects.png", true, 0, false), 0, 0, 64, 64);
//   tile.hotSpotX = 32;
//   tile.Render(100, 100);
//   tile.RenderTransformed(200, 100, 0.5f, 2.0f, 0.0f);  // vScale 0 = same as hScale
//
// A multi-frame sprite shows one frame of a grid of equal frames that starts at (texX, texY);
// rows hold as many frames as fit in the texture's width. A timed animation steps through the
// frames at a fixed frame time: forward or backward, once, looped, or to and fro.
#pragma once

#include <cstdint>

#include "bexTypes.h"
#include "platform/d3d8.h"

class TbexSprite {
 public:
  // The rectangle of width x height texels at (texX, texY) of `texture` (which may be null:
  // the texture then counts as 1 x 1, so the coordinates equal the rectangle's values).
  TbexSprite(ComPtr<IDirect3DTexture8> texture, std::int32_t texX, std::int32_t texY,
             std::int32_t width, std::int32_t height);

  // Draws with the hot spot at (x, y), unrotated, at scale 1. Only while a scene is open.
  void Render(float x, float y);
  // Draws scaled about the hot spot, rotated about it (radians, clockwise on screen) and placed
  // with the hot spot at (x, y). A vScale of 0 means the same as hScale.
  void RenderTransformed(float x, float y, float rotation, float hScale, float vScale);
  // Index 0..3 sets that vertex's colour (top-left, top-right, bottom-right, bottom-left); any
  // other index sets all four.
  void SetColor(D3DCOLOR color, std::int32_t index = -1);
  void SetBlend(std::int32_t mode);
  // Mirror the texture left-right / top-bottom on whatever coordinates the quad holds, so the
  // two combine and a call with the opposite value undoes one.
  void SetFlipX(bool flip);
  void SetFlipY(bool flip);

  float height;
  float width;
  bool flipX = false;
  bool flipY = false;
  std::int32_t hotSpotX = 0;
  std::int32_t hotSpotY = 0;
  TbexQuad quad;
  float texX;
  float texY;
  float texWidth = 1;
  float texHeight = 1;

 protected:
  // Sets the four texture coordinates of an upright rectangle with its top-left at (left, top).
  void MapRectangle(float left, float top);
};

class TbexMultiFrameSprite : public TbexSprite {
 public:
  // frameCount frames of width x height, the first at (texX, texY); frame 0 is shown.
  TbexMultiFrameSprite(ComPtr<IDirect3DTexture8> texture, std::int32_t frameCount,
                       std::int32_t texX, std::int32_t texY, std::int32_t width,
                       std::int32_t height);

  // Shows frame n mod frameCount (negative n counts from the end); mirroring is kept.
  void SetFrame(std::int32_t n);

  std::int32_t frame = 0;
  std::int32_t frameCount;
};

class TbexBaseAnimation : public TbexMultiFrameSprite {
 public:
  TbexBaseAnimation(ComPtr<IDirect3DTexture8> texture, std::int32_t frameCount, std::int32_t texX,
                    std::int32_t texY, std::int32_t width, std::int32_t height);
  virtual ~TbexBaseAnimation() = default;
  TbexBaseAnimation(const TbexBaseAnimation&) = default;
  TbexBaseAnimation& operator=(const TbexBaseAnimation&) = default;

  // Advances the animation by dt seconds.
  virtual void Animate(float dt) = 0;
  // Starts the animation (the base only switches it on).
  virtual void Play();
  // Switches it on again without resetting anything.
  virtual void Resume();
  // Switches it off.
  virtual void Stop();

  // Animate(dt) while active; nothing otherwise.
  void Update(float dt);

  bool active = false;
};

class TbexTimedAnimation : public TbexBaseAnimation {
 public:
  TbexTimedAnimation(ComPtr<IDirect3DTexture8> texture, std::int32_t frameCount, std::int32_t texX,
                     std::int32_t texY, std::int32_t width, std::int32_t height);

  void Animate(float dt) override;
  // Restarts from the first frame going forward, or from the last going backward when reversed.
  void Play() override;

  std::int32_t direction = 0;  // +1 forward, -1 backward, 0 before the first Play
  bool looped = true;          // go on at the end of the strip; otherwise stop there
  bool wrapAround = true;      // a looped animation jumps to the other end; otherwise it turns
  bool reversed = false;       // Play starts at the last frame going backward
  float frameTime = 0.25f;     // seconds per frame
  double elapsed = 0;          // seconds toward the next frame change; negative after Play
};
