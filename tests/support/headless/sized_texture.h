// sized_texture.h - a texture that only knows its size, on our own declarations of the Direct3D
// interfaces (tests/support/win32/ has it on the real ones).
#pragma once

#include "platform/d3d8.h"

namespace spritetest {

// A texture of a given top-level size; the sprite code asks it for nothing else.
class SizedTexture final : public RefCounted<IDirect3DTexture8> {
 public:
  SizedTexture(UINT width, UINT height) : width_(width), height_(height) {}
  DWORD GetLevelCount() override { return 1; }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
    if (level != 0 || !desc) return D3DERR_INVALIDCALL;
    *desc = D3DSURFACE_DESC{D3DFMT_A8R8G8B8,     D3DRTYPE_SURFACE, 0,      D3DPOOL_MANAGED, 0,
                            D3DMULTISAMPLE_NONE, width_,           height_};
    return D3D_OK;
  }
  HRESULT GetSurfaceLevel(UINT, IDirect3DSurface8**) override { return D3DERR_INVALIDCALL; }
  HRESULT LockRect(UINT, D3DLOCKED_RECT*, const RECT*, DWORD) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT UnlockRect(UINT) override { return D3DERR_INVALIDCALL; }

 private:
  UINT width_;
  UINT height_;
};

}  // namespace spritetest
