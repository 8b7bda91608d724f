// bexCoreRender.cpp - the quad batch renderer: device objects and state, the pixel-exact
// projection, and the scene operations.
#include <cstring>

#include "bexCore.h"
#include "platform/d3dx8.h"

namespace {
// Four vertices and six 16-bit indices are set aside per quad; the highest index, 4 * 999 + 3 =
// 3999, fits easily in 16 bits.
constexpr UINT kVertexBufferBytes = BEX_BATCH_QUADS * 4 * sizeof(TbexQuadVertex);  // 96000
constexpr UINT kIndexBufferBytes = BEX_BATCH_QUADS * 6 * sizeof(std::uint16_t);    // 12000
}  // namespace

// Expects a live device and filled presentParams, viewMatrix and projMatrix. The first buffer
// failure is logged and returns false at once, so the render states and batch fields further down
// are then left untouched.
bool TbexCore::Gfx_CreateDeviceObjects() {
  screenSurface = nullptr;
  screenDepth = nullptr;
  // The getters hand over a reference, which the ComPtr fields keep so that Gfx_BeginScene can
  // return to the screen after drawing into a texture.
  device->GetRenderTarget(screenSurface.ReleaseAndGetAddressOf());
  device->GetDepthStencilSurface(screenDepth.ReleaseAndGetAddressOf());

  // Recreates the surfaces a target already holds, at its own size; their former contents are
  // lost. A target whose texture cannot be made is left with null, which Gfx_BeginScene refuses.
  for (auto& target : renderTargets) {
    if (!target) continue;
    if (target->texture) {
      target->texture = nullptr;
      D3DXCreateTexture(device.Get(), static_cast<UINT>(target->width),
                        static_cast<UINT>(target->height), 1, D3DUSAGE_RENDERTARGET,
                        presentParams.BackBufferFormat, D3DPOOL_DEFAULT,
                        target->texture.ReleaseAndGetAddressOf());
    }
    if (target->depthSurface) {
      target->depthSurface = nullptr;
      device->CreateDepthStencilSurface(
          static_cast<UINT>(target->width), static_cast<UINT>(target->height), D3DFMT_D16,
          D3DMULTISAMPLE_NONE, target->depthSurface.ReleaseAndGetAddressOf());
    }
  }

  if (FAILED(device->CreateVertexBuffer(kVertexBufferBytes, D3DUSAGE_WRITEONLY, BEX_QUAD_FVF,
                                        D3DPOOL_DEFAULT, vertexBuffer.ReleaseAndGetAddressOf()))) {
    vertexBuffer = nullptr;
    Sys_WriteLog("Can't create D3D vertex buffer");
    return false;
  }
  // In Direct3D 8 a vertex format code passed here selects the fixed-function pipeline, so no
  // shader object is needed.
  device->SetVertexShader(BEX_QUAD_FVF);
  device->SetStreamSource(0, vertexBuffer.Get(), sizeof(TbexQuadVertex));

  if (FAILED(device->CreateIndexBuffer(kIndexBufferBytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                       D3DPOOL_DEFAULT, indexBuffer.ReleaseAndGetAddressOf()))) {
    indexBuffer = nullptr;
    Sys_WriteLog("Can't create D3D index buffer");
    return false;
  }
  BYTE* indexBytes = nullptr;
  if (FAILED(indexBuffer->Lock(0, 0, &indexBytes, 0)) || !indexBytes) {
    Sys_WriteLog("Can't lock index buffer");
    return false;
  }
  auto* indices = reinterpret_cast<std::uint16_t*>(indexBytes);
  // Each quad becomes two triangles sharing the diagonal from corner 0 to corner 2: quad 1 gets 4,
  // 5, 6 and 6, 7, 4. The pattern never depends on the quads drawn, so it is written once here and
  // batches fill vertices alone.
  for (int i = 0; i < BEX_BATCH_QUADS; ++i) {
    const auto n = static_cast<std::uint16_t>(4 * i);
    const std::uint16_t quad[6] = {n,
                                   static_cast<std::uint16_t>(n + 1),
                                   static_cast<std::uint16_t>(n + 2),
                                   static_cast<std::uint16_t>(n + 2),
                                   static_cast<std::uint16_t>(n + 3),
                                   n};
    std::memcpy(indices + 6 * i, quad, sizeof(quad));
  }
  indexBuffer->Unlock();
  device->SetIndices(indexBuffer.Get(), 0);

  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  // With GREATEREQUAL a reference of 1 rejects just the pixels whose alpha is 0, which therefore
  // leave the depth buffer untouched too.
  device->SetRenderState(D3DRS_ALPHAREF, 1);
  device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);

  const DWORD filter = textureFilter ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
  device->SetTextureStageState(0, D3DTSS_MAGFILTER, filter);
  device->SetTextureStageState(0, D3DTSS_MINFILTER, filter);

  // These fields mirror the device: Gfx_ApplyBlend sends just the differences from curBlendMode,
  // and Gfx_StartBatch skips a texture equal to curTexture. They must restart together with the
  // states above, or later changes would be skipped wrongly.
  batchCount = 0;
  batchPrimitive = BEX_PRIMITIVE_QUADS;
  curBlendMode = BM_STANDARD;
  curTexture = nullptr;
  vertexArray = nullptr;

  device->SetTransform(D3DTS_VIEW, &viewMatrix);
  device->SetTransform(D3DTS_PROJECTION, &projMatrix);
  return true;
}

// Maps pixel coordinates with y pointing down to clip space. The half-pixel shift is there because
// Direct3D 8 puts pixel centres on whole coordinates: a corner at (10, 10) lands at (9.5, 9.5),
// the outer corner of pixel (10, 10), so texels meet pixels one to one. For height 600, y = 0
// becomes 600.5 before the orthographic step.
void TbexCore::Gfx_BuildProjection(std::int32_t targetWidth, std::int32_t targetHeight) {
  D3DMATRIX scale, translate, ortho, st;
  D3DXMatrixScaling(&scale, 1.0f, -1.0f, 1.0f);
  D3DXMatrixTranslation(&translate, -0.5f, static_cast<float>(targetHeight) + 0.5f, 0.0f);
  D3DXMatrixOrthoOffCenterLH(&ortho, 0.0f, static_cast<float>(targetWidth), 0.0f,
                             static_cast<float>(targetHeight), 0.0f, 1.0f);
  D3DXMatrixMultiply(&st, &scale, &translate);
  D3DXMatrixMultiply(&projMatrix, &st, &ortho);
}

// A non-null vertexArray is the mark of an open scene, here and in the other scene methods. After
// true, the scene is closed by Gfx_FinishScene; after false, there is nothing to finish.
bool TbexCore::Gfx_BeginScene(TbexRenderTarget* target) {
  if (vertexArray) {
    Sys_WriteLog("Gfx_BeginScene: Scene is already being rendered.");
    return false;
  }
  // Without a device or its buffers (a failed reset) there is nothing to draw with; the scene
  // stays closed until a later reset succeeds.
  if (!device || !vertexBuffer) return false;

  // Drawing to the same target again keeps its projection and view matrices; a switch rebuilds the
  // first and resets the second to identity.
  if (target != curTarget) {
    ComPtr<IDirect3DSurface8> colour;
    IDirect3DSurface8* depth = nullptr;
    if (target) {
      if (target->texture) target->texture->GetSurfaceLevel(0, colour.ReleaseAndGetAddressOf());
      depth = target->depthSurface.Get();
    } else {
      colour = screenSurface;
      depth = screenDepth.Get();
    }
    // curTarget changes only after this succeeds, so a failed switch is tried again by the next
    // call.
    if (!colour || FAILED(device->SetRenderTarget(colour.Get(), depth))) {
      Sys_WriteLog("Gfx_BeginScene: Can't set render target.");
      return false;
    }
    const bool depthOn = target ? static_cast<bool>(target->depthSurface) : zBuffer;
    device->SetRenderState(D3DRS_ZENABLE, depthOn ? D3DZB_TRUE : D3DZB_FALSE);
    if (target)
      Gfx_BuildProjection(target->width, target->height);
    else
      Gfx_BuildProjection(width, height);
    device->SetTransform(D3DTS_PROJECTION, &projMatrix);
    D3DXMatrixIdentity(&viewMatrix);
    device->SetTransform(D3DTS_VIEW, &viewMatrix);
    curTarget = target;
  }

  device->BeginScene();
  BYTE* vertices = nullptr;
  vertexBuffer->Lock(0, 0, &vertices, 0);
  vertexArray = reinterpret_cast<TbexQuadVertex*>(vertices);
  if (!vertexArray) {
    // Nothing to write the quads into: close the device's scene again and report no scene.
    device->EndScene();
    return false;
  }
  return true;
}

// Acts on the device at once, while quads wait in the batch: quads queued before this call but not
// yet flushed are drawn over the cleared surface. The depth flag is passed only with a depth
// buffer present, since Direct3D rejects it otherwise.
void TbexCore::Gfx_ClearTarget(D3DCOLOR color) {
  if (!device) return;
  const bool depth = curTarget ? static_cast<bool>(curTarget->depthSurface) : zBuffer;
  device->Clear(0, nullptr, depth ? (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER) : D3DCLEAR_TARGET, color,
                1.0f, 0);
}

void TbexCore::Gfx_DrawQuad(const TbexQuad& quad) {
  if (TbexQuadVertex* slot = Gfx_QueueQuad(quad.texture, quad.blendMode))
    std::memcpy(slot, quad.vertices, sizeof(quad.vertices));
}

TbexQuadVertex* TbexCore::Gfx_StartBatch(const ComPtr<IDirect3DTexture8>& texture,
                                         std::int32_t blendMode) {
  // Outside a scene there is no locked buffer to write to: the quad is ignored. Otherwise the
  // quad cannot join the open batch (Gfx_QueueQuad has looked): the batch is drawn first.
  if (!vertexArray) return nullptr;
  // Must precede the state changes below, because queued quads are drawn with whatever states the
  // device has at the draw call.
  Gfx_FlushBatch(false);
  batchPrimitive = BEX_PRIMITIVE_QUADS;
  if (blendMode != curBlendMode) Gfx_ApplyBlend(blendMode);
  if (texture.Get() != curTexture.Get()) {
    device->SetTexture(0, texture.Get());
    curTexture = texture;
  }
  // The flush may have failed to lock the buffer again.
  if (!vertexArray) return nullptr;
  // The slot is counted before it is filled, so the caller has to write all four vertices.
  return vertexArray + 4 * batchCount++;
}

// Draws the queued quads and, within a scene, locks the buffer again from its start. An empty
// batch is skipped mid-scene, but at the end the buffer must still be unlocked.
void TbexCore::Gfx_FlushBatch(bool endOfScene) {
  if (batchCount == 0 && !endOfScene) return;
  vertexBuffer->Unlock();
  vertexArray = nullptr;
  // For 250 quads this passes 1000 vertices and 500 triangles.
  if (batchCount > 0)
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(4 * batchCount), 0,
                                 static_cast<UINT>(2 * batchCount));
  batchCount = 0;
  if (!endOfScene) {
    BYTE* vertices = nullptr;
    vertexBuffer->Lock(0, 0, &vertices, 0);
    vertexArray = reinterpret_cast<TbexQuadVertex*>(vertices);
    // A failed re-lock ends the scene here: later quads are ignored, nothing is presented.
    if (!vertexArray) device->EndScene();
  }
}

// Does nothing without an open scene, including one that a failed lock in Gfx_FlushBatch has
// ended. Render targets are not presented; their picture stays in the texture.
void TbexCore::Gfx_FinishScene() {
  if (!vertexArray) return;
  Gfx_FlushBatch(true);
  device->EndScene();
  if (!curTarget) device->Present(nullptr, nullptr, nullptr, nullptr);
  vertexArray = nullptr;
}

// The XOR leaves set just the bits that differ, so unchanged states cost no device call. Any
// queued quads must be flushed first, as Gfx_StartBatch does. Dropping BM_ALPHA turns the
// destination factor to ONE, which adds the quad to what is behind it.
void TbexCore::Gfx_ApplyBlend(std::int32_t mode) {
  const std::int32_t changed = mode ^ curBlendMode;
  if (changed & BM_ALPHA)
    device->SetRenderState(D3DRS_DESTBLEND,
                           (mode & BM_ALPHA) ? D3DBLEND_INVSRCALPHA : D3DBLEND_ONE);
  if (changed & BM_DEPTH_WRITE)
    device->SetRenderState(D3DRS_ZWRITEENABLE, (mode & BM_DEPTH_WRITE) ? TRUE : FALSE);
  if (changed & BM_ADD_COLOR)
    device->SetTextureStageState(0, D3DTSS_COLOROP,
                                 (mode & BM_ADD_COLOR) ? D3DTOP_ADD : D3DTOP_MODULATE);
  curBlendMode = mode;
}
