// bexTypes.h - the records the renderer and its users share: vertices, quads, render targets.
#pragma once

#include <cstdint>

#include "platform/d3d8.h"

// One vertex in the layout of the flexible vertex format XYZ | DIFFUSE | TEX1 (0x142).
struct TbexQuadVertex {
  float x;              // screen pixels from the left edge of the target
  float y;              // screen pixels from the top edge, growing downward
  float z;              // depth 0..1 (sprites use 0.5)
  std::uint32_t color;  // ARGB
  float u;              // 0..1 across the whole texture
  float v;              // 0..1 down the whole texture
};
static_assert(sizeof(TbexQuadVertex) == 24, "the vertex buffer stride is 24 bytes");

constexpr DWORD BEX_QUAD_FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
static_assert(BEX_QUAD_FVF == 0x142);

// Blend-mode bits of a quad.
constexpr std::int32_t BM_ADD_COLOR = 1;    // colour = texture + vertex (else texture x vertex)
constexpr std::int32_t BM_ALPHA = 2;        // destination INVSRCALPHA (else ONE: additive)
constexpr std::int32_t BM_DEPTH_WRITE = 4;  // depth writes on
constexpr std::int32_t BM_STANDARD = BM_ALPHA;

// The unit of drawing: four corners (top-left, top-right, bottom-right, bottom-left for an
// upright rectangle), a texture and a blend mode. Copying a quad adds a texture reference.
struct TbexQuad {
  TbexQuadVertex vertices[4];
  ComPtr<IDirect3DTexture8> texture;
  std::int32_t blendMode = BM_STANDARD;
};
static_assert(sizeof(TbexQuad::vertices) == 96);

// A texture a scene can be drawn into, with an optional depth buffer.
struct TbexRenderTarget {
  std::int32_t width = 0;
  std::int32_t height = 0;
  ComPtr<IDirect3DTexture8> texture;
  ComPtr<IDirect3DSurface8> depthSurface;
};
