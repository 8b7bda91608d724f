// resources.cpp - textures, surfaces and buffers of the software device.
#include <algorithm>
#include <cstring>

#include "device.h"
#include "platform/texels.h"

namespace platform::soft {

namespace {

constexpr bool IsPowerOfTwo(UINT n) {
  return n != 0 && (n & (n - 1)) == 0;
}

UINT FullChainLength(UINT width, UINT height) {
  UINT levels = 1;
  for (UINT side = std::max(width, height); side > 1; side >>= 1) ++levels;
  return levels;
}

// Narrows an 8-bit channel to `bits` bits, to the nearest value.
std::uint32_t Narrow(std::uint32_t channel, int bits) {
  return (channel * ((1u << bits) - 1) + 127) / 255;
}

// Writes ARGB pixels in the layout of a render-target format.
void StoreArgb(D3DFORMAT format, const std::uint32_t* src, UINT count, std::uint8_t* dst) {
  for (UINT i = 0; i < count; ++i) {
    const std::uint32_t c = src[i];
    const std::uint32_t a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    std::uint32_t packed = 0;
    switch (format) {
      case D3DFMT_R5G6B5:
        packed = (Narrow(r, 5) << 11) | (Narrow(g, 6) << 5) | Narrow(b, 5);
        break;
      case D3DFMT_X1R5G5B5:
        packed = 0x8000 | (Narrow(r, 5) << 10) | (Narrow(g, 5) << 5) | Narrow(b, 5);
        break;
      case D3DFMT_A1R5G5B5:
        packed =
            (a >= 128 ? 0x8000 : 0) | (Narrow(r, 5) << 10) | (Narrow(g, 5) << 5) | Narrow(b, 5);
        break;
      default:  // A8R8G8B8, X8R8G8B8
        std::memcpy(dst + 4 * i, &c, 4);
        continue;
    }
    dst[2 * i] = static_cast<std::uint8_t>(packed);
    dst[2 * i + 1] = static_cast<std::uint8_t>(packed >> 8);
  }
}

bool HasAlpha(D3DFORMAT format) {
  return format == D3DFMT_A8R8G8B8 || format == D3DFMT_A1R5G5B5 || format == D3DFMT_A4R4G4B4 ||
         platform::texels::IsCompressed(format);
}

}  // namespace

bool IsRenderTargetFormat(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
      return true;
    default:
      return false;
  }
}

ULONG RefCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// ---- ColourStore ----

ColourStore::ColourStore(D3DFORMAT format, UINT width, UINT height)
    : format_(format),
      width_(width),
      height_(height),
      bits_(std::size_t{platform::texels::Pitch(format, width)} *
            platform::texels::Rows(format, height)),
      argb_(std::size_t{width} * height, HasAlpha(format) ? 0u : 0xFF000000u) {}

HRESULT ColourStore::Lock(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!locked || locked_) return D3DERR_INVALIDCALL;
  RECT area{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
  if (rect) {
    if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
        rect->right > area.right || rect->bottom > area.bottom) {
      return D3DERR_INVALIDCALL;
    }
    if (platform::texels::IsCompressed(format_) && (rect->left % 4 != 0 || rect->top % 4 != 0)) {
      return D3DERR_INVALIDCALL;
    }
    area = *rect;
  }
  if (bitsStale_) {
    StoreArgb(format_, argb_.data(), width_ * height_, bits_.data());
    bitsStale_ = false;
  }
  const UINT pitch = platform::texels::Pitch(format_, width_);
  const std::size_t offset =
      std::size_t{platform::texels::Rows(format_, static_cast<UINT>(area.top))} * pitch +
      platform::texels::Pitch(format_, static_cast<UINT>(area.left));
  locked->Pitch = static_cast<int>(pitch);
  locked->pBits = bits_.data() + offset;
  locked_ = true;
  lockedReadOnly_ = (flags & D3DLOCK_READONLY) != 0;
  return D3D_OK;
}

HRESULT ColourStore::Unlock() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  if (!lockedReadOnly_) {
    platform::texels::ToArgb32(format_, bits_.data(),
                               static_cast<int>(platform::texels::Pitch(format_, width_)), width_,
                               height_, argb_.data());
  }
  return D3D_OK;
}

ColourTarget ColourStore::Target() {
  bitsStale_ = true;
  return ColourTarget{argb_.data(), static_cast<int>(width_), static_cast<int>(height_),
                      !HasAlpha(format_)};
}

LevelView ColourStore::View() const {
  return LevelView{argb_.data(), static_cast<int>(width_), static_cast<int>(height_)};
}

// ---- SoftTexture ----

HRESULT SoftTexture::Check(const DeviceCore& core, UINT width, UINT height, UINT levels,
                           DWORD usage, D3DFORMAT format, D3DPOOL pool) {
  if (width == 0 || height == 0 || width > kMaxSize || height > kMaxSize) {
    return D3DERR_INVALIDCALL;
  }
  if (core.pow2Textures && (!IsPowerOfTwo(width) || !IsPowerOfTwo(height))) {
    return D3DERR_INVALIDCALL;
  }
  if (!platform::texels::IsTextureFormat(format)) return D3DERR_INVALIDCALL;
  if (levels > FullChainLength(width, height)) return D3DERR_INVALIDCALL;
  if (usage & ~(D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY)) {
    return D3DERR_INVALIDCALL;  // depth textures included: depth lives in surfaces here
  }
  if ((usage & D3DUSAGE_RENDERTARGET) &&
      (pool != D3DPOOL_DEFAULT || !IsRenderTargetFormat(format))) {
    return D3DERR_INVALIDCALL;
  }
  if (pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

SoftTexture::SoftTexture(std::shared_ptr<DeviceCore> core, UINT width, UINT height, UINT levels,
                         DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : core_(std::move(core)), usage_(usage), pool_(pool) {
  if (levels == 0) levels = FullChainLength(width, height);
  for (UINT i = 0; i < levels; ++i) {
    levels_.push_back(
        std::make_unique<ColourStore>(format, std::max(1u, width >> i), std::max(1u, height >> i)));
  }
  if (pool_ == D3DPOOL_DEFAULT) ++core_->defaultPoolResources;
  ++LiveObjects().textures;
}

SoftTexture::~SoftTexture() {
  if (pool_ == D3DPOOL_DEFAULT) --core_->defaultPoolResources;
  --LiveObjects().textures;
}

HRESULT SoftTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (!desc || level >= levels_.size()) return D3DERR_INVALIDCALL;
  const ColourStore& store = *levels_[level];
  *desc = D3DSURFACE_DESC{store.format(),   D3DRTYPE_SURFACE,    usage_,        pool_,
                          store.byteSize(), D3DMULTISAMPLE_NONE, store.width(), store.height()};
  return D3D_OK;
}

HRESULT SoftTexture::GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  *surface = new SoftSurface(this, level);
  return D3D_OK;
}

HRESULT SoftTexture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  return levels_[level]->Lock(locked, rect, flags);
}

HRESULT SoftTexture::UnlockRect(UINT level) {
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  return levels_[level]->Unlock();
}

const std::vector<LevelView>& SoftTexture::Views() {
  views_.clear();
  for (const auto& store : levels_) views_.push_back(store->View());
  return views_;
}

// ---- SoftSurface ----

SoftSurface::SoftSurface(SoftTexture* texture, UINT level)
    : texture_(texture),
      colour_(&texture->level(level)),
      width_(colour_->width()),
      height_(colour_->height()),
      usage_(texture->usage()),
      pool_(texture->pool()) {
  ++LiveObjects().surfaces;
}

SoftSurface::SoftSurface(std::shared_ptr<DeviceCore> core, D3DFORMAT format, UINT width,
                         UINT height, DWORD usage)
    : core_(std::move(core)),
      ownColour_(std::make_unique<ColourStore>(format, width, height)),
      colour_(ownColour_.get()),
      width_(width),
      height_(height),
      usage_(usage),
      pool_(core_ ? D3DPOOL_DEFAULT : D3DPOOL_SYSTEMMEM) {
  ++LiveObjects().surfaces;
}

SoftSurface::SoftSurface(std::shared_ptr<DeviceCore> core, UINT width, UINT height,
                         bool defaultPool)
    : core_(std::move(core)),
      depth_(std::size_t{width} * height, 0xFFFF),
      width_(width),
      height_(height),
      usage_(D3DUSAGE_DEPTHSTENCIL),
      countsAsDefault_(defaultPool) {
  if (countsAsDefault_) ++core_->defaultPoolResources;
  ++LiveObjects().surfaces;
}

SoftSurface::~SoftSurface() {
  if (countsAsDefault_) --core_->defaultPoolResources;
  --LiveObjects().surfaces;
}

HRESULT SoftSurface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  const D3DFORMAT format = colour_ ? colour_->format() : D3DFMT_D16;
  const UINT size = colour_ ? colour_->byteSize() : width_ * height_ * 2;
  *desc = D3DSURFACE_DESC{format, D3DRTYPE_SURFACE,    usage_, pool_,
                          size,   D3DMULTISAMPLE_NONE, width_, height_};
  return D3D_OK;
}

HRESULT SoftSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!colour_) return D3DERR_INVALIDCALL;  // depth surfaces are not lockable
  return colour_->Lock(locked, rect, flags);
}

HRESULT SoftSurface::UnlockRect() {
  if (!colour_) return D3DERR_INVALIDCALL;
  return colour_->Unlock();
}

// ---- Buffers ----

template <class Interface>
SoftBuffer<Interface>::SoftBuffer(std::shared_ptr<DeviceCore> core, UINT length, D3DPOOL pool)
    : core_(std::move(core)), bytes_(length), pool_(pool) {
  if (pool_ == D3DPOOL_DEFAULT) ++core_->defaultPoolResources;
}

template <class Interface>
SoftBuffer<Interface>::~SoftBuffer() {
  if (pool_ == D3DPOOL_DEFAULT) --core_->defaultPoolResources;
}

template <class Interface>
HRESULT SoftBuffer<Interface>::Lock(UINT offset, UINT size, BYTE** data, DWORD) {
  if (!data) return D3DERR_INVALIDCALL;
  *data = nullptr;
  if (locked_ || offset > bytes_.size()) return D3DERR_INVALIDCALL;
  if (size == 0) size = static_cast<UINT>(bytes_.size()) - offset;  // to the end
  if (size > bytes_.size() - offset) return D3DERR_INVALIDCALL;
  *data = bytes_.data() + offset;
  locked_ = true;
  return D3D_OK;
}

template <class Interface>
HRESULT SoftBuffer<Interface>::Unlock() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  return D3D_OK;
}

template class SoftBuffer<IDirect3DVertexBuffer8>;
template class SoftBuffer<IDirect3DIndexBuffer8>;

SoftVertexBuffer::SoftVertexBuffer(std::shared_ptr<DeviceCore> core, UINT length, D3DPOOL pool)
    : SoftBuffer(std::move(core), length, pool) {
  ++LiveObjects().vertexBuffers;
}

SoftVertexBuffer::~SoftVertexBuffer() {
  --LiveObjects().vertexBuffers;
}

SoftIndexBuffer::SoftIndexBuffer(std::shared_ptr<DeviceCore> core, UINT length, D3DFORMAT format,
                                 D3DPOOL pool)
    : SoftBuffer(std::move(core), length, pool), format_(format) {
  ++LiveObjects().indexBuffers;
}

SoftIndexBuffer::~SoftIndexBuffer() {
  --LiveObjects().indexBuffers;
}

HRESULT SoftIndexBuffer::Lock(UINT offset, UINT size, BYTE** data, DWORD flags) {
  if (State().config.failIndexBufferLock) {
    if (data) *data = nullptr;
    return D3DERR_INVALIDCALL;
  }
  return SoftBuffer::Lock(offset, size, data, flags);
}

}  // namespace platform::soft
