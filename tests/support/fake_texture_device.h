// fake_texture_device.h - a display device that only makes textures, in system memory, for the
// tests and fuzz target of the image and texture helpers. Every other call is refused.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/d3d8.h"
#include "platform/device_facts.h"

namespace faketex {

// Keeps textures in plain memory so that loading code can run without a display. FakeDevice checks
// a creation request and hands out a FakeTexture, which owns one byte buffer and one lock flag per
// level. A FakeSurface holds no texels: it forwards to its texture, so both views share the same
// buffers and locks. Public switches on the device provoke failures, and the LiveObjects counters,
// raised and lowered with each texture and surface, let tests detect leaks. FakeSurface needs this
// forward declaration, and its members are defined after FakeTexture because they call into it.
class FakeTexture;

// One level of a texture, seen as a surface; keeps its texture alive.
class FakeSurface final : public RefCounted<IDirect3DSurface8> {
 public:
  FakeSurface(FakeTexture* texture, UINT level);
  ~FakeSurface() override;
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;

 private:
  // A counted reference, taken by hand in the constructor and given back in the destructor.
  FakeTexture* texture_;
  UINT level_;
};

class FakeTexture final : public RefCounted<IDirect3DTexture8> {
 public:
  // Takes the final number of levels: the "0 means full chain" rule is resolved by the device
  // beforehand, and 0 here would make a texture with no levels.
  FakeTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
              bool failLocks)
      : width_(width),
        height_(height),
        usage_(usage),
        format_(format),
        pool_(pool),
        failLocks_(failLocks) {
    for (UINT i = 0; i < levels; ++i) {
      texels_.emplace_back(platform::facts::LevelBytes(format, LevelWidth(i), LevelHeight(i)));
    }
    locked_.resize(levels, false);
    ++LiveObjects().textures;
  }
  ~FakeTexture() override { --LiveObjects().textures; }

  DWORD GetLevelCount() override { return static_cast<DWORD>(texels_.size()); }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
    if (level >= texels_.size() || !desc) return D3DERR_INVALIDCALL;
    *desc = D3DSURFACE_DESC{format_,
                            D3DRTYPE_SURFACE,
                            usage_,
                            pool_,
                            static_cast<UINT>(texels_[level].size()),
                            D3DMULTISAMPLE_NONE,
                            LevelWidth(level),
                            LevelHeight(level)};
    return D3D_OK;
  }
  // Each call makes a new surface that the caller must release, even for a level asked for before.
  // A refused call leaves the output pointer untouched.
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) override {
    if (level >= texels_.size() || !surface) return D3DERR_INVALIDCALL;
    *surface = new FakeSurface(this, level);
    return D3D_OK;
  }
  // Locks whole levels only: a non-null rect is refused, and so is a second lock before the
  // unlock. The level is range-checked before its flag is read. The pointer leads straight into
  // the stored texels, so writes take effect at once, not at unlock.
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD) override {
    if (failLocks_ || level >= texels_.size() || !locked || rect || locked_[level]) {
      return D3DERR_INVALIDCALL;
    }
    locked_[level] = true;
    locked->Pitch = static_cast<int>(Pitch(level));
    locked->pBits = texels_[level].data();
    return D3D_OK;
  }
  HRESULT UnlockRect(UINT level) override {
    if (level >= texels_.size() || !locked_[level]) return D3DERR_INVALIDCALL;
    locked_[level] = false;
    return D3D_OK;
  }

  // Halves per level, rounding down and stopping at 1: a width of 5 gives 5, 2, 1, 1.
  UINT LevelWidth(UINT level) const { return std::max(1u, width_ >> level); }
  UINT LevelHeight(UINT level) const { return std::max(1u, height_ >> level); }
  UINT Pitch(UINT level) const { return platform::facts::Pitch(format_, LevelWidth(level)); }
  D3DFORMAT Format() const { return format_; }
  DWORD Usage() const { return usage_; }
  D3DPOOL Pool() const { return pool_; }
  bool AnyLocked() const {
    return std::find(locked_.begin(), locked_.end(), true) != locked_.end();
  }
  // Unlike the interface methods, this and Argb do not check the level, so it must be below
  // GetLevelCount(). The reference lasts only as long as the texture.
  const std::vector<std::uint8_t>& Level(UINT level) const { return texels_[level]; }
  // The level as A8R8G8B8 texels, row by row.
  std::vector<std::uint32_t> Argb(UINT level) const {
    std::vector<std::uint32_t> out(std::size_t{LevelWidth(level)} * LevelHeight(level));
    platform::facts::ToArgb32(format_, texels_[level].data(), static_cast<int>(Pitch(level)),
                              LevelWidth(level), LevelHeight(level), out.data());
    return out;
  }

 private:
  UINT width_, height_;
  DWORD usage_;
  D3DFORMAT format_;
  D3DPOOL pool_;
  // Copied from the device at creation, so changing the device's switch later affects only
  // textures made after that.
  bool failLocks_;
  std::vector<std::vector<std::uint8_t>> texels_;
  std::vector<bool> locked_;
};

inline FakeSurface::FakeSurface(FakeTexture* texture, UINT level)
    : texture_(texture), level_(level) {
  texture_->AddRef();
  ++LiveObjects().surfaces;
}
// This may drop the last reference and destroy the texture, so texture_ must not be used after it.
inline FakeSurface::~FakeSurface() {
  texture_->Release();
  --LiveObjects().surfaces;
}
inline HRESULT FakeSurface::GetDesc(D3DSURFACE_DESC* desc) {
  return texture_->GetLevelDesc(level_, desc);
}
// The lock flag belongs to the texture's level, so a level locked here cannot be locked through
// the texture or another surface until it is unlocked.
inline HRESULT FakeSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  return texture_->LockRect(level_, locked, rect, flags);
}
inline HRESULT FakeSurface::UnlockRect() {
  return texture_->UnlockRect(level_);
}

// Makes textures in any texel format, with the full chain for 0 levels. With `pow2` set it
// reports D3DPTEXTURECAPS_POW2 and refuses other sizes, as such hardware does.
class FakeDevice final : public RefCounted<IDirect3DDevice8> {
 public:
  // Read on each call, so a test can change it between loads on the same device.
  bool pow2 = false;
  bool failCreate = false;
  bool failLocks = false;
  // Counts successful creations only and does not fall when textures are released.
  int texturesCreated = 0;

  // The 16384 values equal the largest width and height CreateTexture accepts; change them
  // together.
  HRESULT GetDeviceCaps(D3DCAPS8* caps) override {
    *caps = D3DCAPS8{D3DDEVTYPE_HAL, 0, pow2 ? D3DPTEXTURECAPS_POW2 : 0u, 16384, 16384};
    return D3D_OK;
  }
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                        D3DPOOL pool, IDirect3DTexture8** texture) override {
    // The output is cleared before any other refusal, so a failed call leaves null instead of a
    // stale pointer.
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (failCreate) return D3DERR_OUTOFVIDEOMEMORY;
    if (width == 0 || height == 0 || width > 16384 || height > 16384 ||
        !platform::facts::IsTextureFormat(format)) {
      return D3DERR_INVALIDCALL;
    }
    if (pow2 && (!IsPowerOfTwo(width) || !IsPowerOfTwo(height))) return D3DERR_INVALIDCALL;
    UINT chain = 1;
    // Counts levels down to 1 x 1, with the longer side deciding: 5 x 3 goes to 2 x 1 and then 1 x
    // 1, so chain ends at 3. The halving must agree with LevelWidth and LevelHeight, which size
    // the buffers.
    for (UINT w = width, h = height; w > 1 || h > 1; ++chain) {
      w = std::max(1u, w / 2);
      h = std::max(1u, h / 2);
    }
    if (levels > chain) return D3DERR_INVALIDCALL;
    ++texturesCreated;
    *texture = new FakeTexture(width, height, levels == 0 ? chain : levels, usage, format, pool,
                               failLocks);
    return D3D_OK;
  }

  HRESULT TestCooperativeLevel() override { return D3D_OK; }
  // From here on the calls fail without touching their output pointers, so code that strays beyond
  // making textures gets an error instead of a silent success.
  HRESULT Reset(D3DPRESENT_PARAMETERS*) override { return D3DERR_INVALIDCALL; }
  HRESULT Present(const RECT*, const RECT*, HWND, const void*) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer8**) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer8**) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT CreateDepthStencilSurface(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE,
                                    IDirect3DSurface8**) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT SetRenderTarget(IDirect3DSurface8*, IDirect3DSurface8*) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT GetRenderTarget(IDirect3DSurface8**) override { return D3DERR_INVALIDCALL; }
  HRESULT GetDepthStencilSurface(IDirect3DSurface8**) override { return D3DERR_INVALIDCALL; }
  HRESULT BeginScene() override { return D3DERR_INVALIDCALL; }
  HRESULT EndScene() override { return D3DERR_INVALIDCALL; }
  HRESULT Clear(DWORD, const RECT*, DWORD, D3DCOLOR, float, DWORD) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return D3DERR_INVALIDCALL; }
  HRESULT GetRenderState(D3DRENDERSTATETYPE, DWORD*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetTexture(DWORD, IDirect3DBaseTexture8*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD*) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT SetVertexShader(DWORD) override { return D3DERR_INVALIDCALL; }
  HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer8*, UINT) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT SetIndices(IDirect3DIndexBuffer8*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, UINT, UINT, UINT, UINT) override {
    return D3DERR_INVALIDCALL;
  }

 private:
  // Clearing the lowest set bit leaves 0 only for a single bit: 8 & 7 is 0, but 6 & 5 is 4. Zero
  // would pass too, so CreateTexture rejects empty sizes first.
  static bool IsPowerOfTwo(UINT v) { return (v & (v - 1)) == 0; }
};

}  // namespace faketex
