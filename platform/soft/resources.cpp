// resources.cpp - textures, surfaces and buffers of the software device.
#include <algorithm>
#include <cstring>

#include "device.h"
#include "platform/device_facts.h"

namespace platform::soft {

// IUnknown has no call that only reads the count, so this takes a reference and drops it again;
// Release returns the count that is left, the same as before the call. The object must still be
// alive.
ULONG RefCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// ---- ColourStore ----

ColourStore::ColourStore(const DeviceCore* core, D3DFORMAT format, UINT width, UINT height)
    : core_(core),
      format_(format),
      width_(width),
      height_(height),
      bits_(platform::facts::LevelBytes(format, width, height)),
      argb_(std::size_t{width} * height, platform::facts::HasAlpha(format) ? 0u : 0xFF000000u) {}

// Recorded work that reads or writes the pixels runs while the store, and the texture or surface
// that owns it, is whole.
ColourStore::~ColourStore() {
  Settle();
}

// Runs the open recording only if this store was marked with its epoch. FrameRecording::Run raises
// the epoch when it finishes, so marks left from an earlier recording stop matching and need no
// clearing. A store without a core has no recording to run.
void ColourStore::Settle() {
  FrameRecording* recording = core_ ? core_->recording : nullptr;
  if (recording && recording->started() && recordedIn_ == recording->epoch()) recording->Run();
}

// The level is held twice: bits_ in the texture's own format, which the caller locks, and argb_,
// which the rasterizer reads and writes. Only one lock can be open at a time, and a refused call
// returns before any recorded work is run.
HRESULT ColourStore::Lock(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!locked || locked_) return D3DERR_INVALIDCALL;
  if (rect && !platform::facts::IsLockRect(format_, width_, height_, *rect))
    return D3DERR_INVALIDCALL;
  // This has to come before the stale test: recorded draws may still have to write argb_, and a
  // conversion made earlier would hand out bits without them.
  Settle();
  if (bitsStale_) {
    platform::facts::FromArgb32(format_, argb_.data(), width_, height_, bits_.data());
    bitsStale_ = false;
  }
  const UINT pitch = platform::facts::Pitch(format_, width_);
  locked->Pitch = static_cast<int>(pitch);
  // With a rectangle the pointer starts at its top-left texel, but the pitch remains that of the
  // whole level, so the caller steps rows the same way in both cases.
  locked->pBits = bits_.data() + (rect ? platform::facts::TexelOffset(format_, pitch,
                                                                      static_cast<UINT>(rect->left),
                                                                      static_cast<UINT>(rect->top))
                                       : 0);
  locked_ = true;
  lockedReadOnly_ = (flags & D3DLOCK_READONLY) != 0;
  return D3D_OK;
}

HRESULT ColourStore::Unlock() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  // Draws recorded while the lock was held read the texels from before it.
  Settle();
  // A writable lock converts the whole level back, even if only a rectangle was locked. After a
  // read-only lock argb_ is left as it was, so anything written to the bits does not reach the
  // rasterizer.
  if (!lockedReadOnly_) {
    platform::facts::ToArgb32(format_, bits_.data(),
                              static_cast<int>(platform::facts::Pitch(format_, width_)), width_,
                              height_, argb_.data());
  }
  return D3D_OK;
}

// For drawing into the store: pixels will change in argb_ only, so bits_ is marked stale and the
// next Lock rebuilds it.
ColourTarget ColourStore::Target() {
  bitsStale_ = true;
  return Pixels();
}

// Same target without the stale mark. Writes made through it show up in a later Lock only if the
// mark is already set.
ColourTarget ColourStore::Pixels() {
  return ColourTarget{argb_.data(), static_cast<int>(width_), static_cast<int>(height_),
                      !platform::facts::HasAlpha(format_)};
}

// The view points into argb_ and copies nothing. A recorded draw keeps that pointer until the run,
// so the store must settle before its texels change or go away.
LevelView ColourStore::View() const {
  return LevelView{argb_.data(), static_cast<int>(width_), static_cast<int>(height_)};
}

// ---- SoftTexture ----

HRESULT SoftTexture::Check(const DeviceCore& core, UINT width, UINT height, UINT levels,
                           DWORD usage, D3DFORMAT format, D3DPOOL pool) {
  return platform::facts::CheckTexture(width, height, levels, usage, format, pool, kMaxSize,
                                       core.pow2Textures);
}

SoftTexture::SoftTexture(std::shared_ptr<DeviceCore> core, UINT width, UINT height, UINT levels,
                         DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : core_(std::move(core)), usage_(usage), pool_(pool) {
  // Zero is Direct3D's request for the full mip chain; it is turned into a real count first, as
  // the loop would otherwise create no level.
  if (levels == 0) levels = platform::facts::MipChainLength(width, height);
  for (UINT i = 0; i < levels; ++i) {
    levels_.push_back(std::make_unique<ColourStore>(core_.get(), format,
                                                    platform::facts::LevelSide(width, i),
                                                    platform::facts::LevelSide(height, i)));
  }
  // The destructor tests the same pool_, which keeps the shared count balanced.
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

// Each call creates a new surface object over the texture's own store, so a level locked through
// the texture is also locked for its surfaces. The output is nulled before the level check, so a
// bad level leaves null behind.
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

// A draw records views of all levels, so each one is marked and locking any of them runs the
// recording.
void SoftTexture::MarkRecorded(std::uint64_t epoch) {
  for (const auto& store : levels_) store->MarkRecorded(epoch);
}

// Rebuilds one shared list, so the returned reference shows the latest call;
// FrameRecording::AddDraw copies the entries it needs.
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

// The store takes a raw pointer from core_ and colour_ takes one from ownColour_, so the members
// must be declared in that order. Without a core the surface reports the system memory pool.
SoftSurface::SoftSurface(std::shared_ptr<DeviceCore> core, D3DFORMAT format, UINT width,
                         UINT height, DWORD usage)
    : core_(std::move(core)),
      ownColour_(std::make_unique<ColourStore>(core_.get(), format, width, height)),
      colour_(ownColour_.get()),
      width_(width),
      height_(height),
      usage_(usage),
      pool_(core_ ? D3DPOOL_DEFAULT : D3DPOOL_SYSTEMMEM) {
  ++LiveObjects().surfaces;
}

// Depth starts at 0xFFFF, the farthest 16-bit value. There is no colour store, which is how the
// other methods recognise a depth surface.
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
  // Depth takes two bytes a pixel: 640 by 480 gives 614400.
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

// No recording has to run here, because AddDraw has already copied the projected vertices and the
// indices. The flags are ignored.
template <class Interface>
HRESULT SoftBuffer<Interface>::Lock(UINT offset, UINT size, BYTE** data, DWORD) {
  if (!data) return D3DERR_INVALIDCALL;
  *data = nullptr;
  if (locked_ || offset > bytes_.size()) return D3DERR_INVALIDCALL;
  if (size == 0) size = static_cast<UINT>(bytes_.size()) - offset;  // to the end
  // Subtracting cannot wrap, since offset was checked above, whereas offset + size could. With 100
  // bytes and offset 40, size 0 becomes 60 and size 61 is refused; offset 100 with size 0 locks an
  // empty range.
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

// The template's members are defined in this source file, so both kinds are instantiated here for
// other sources to link against.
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

// The configuration can make every index buffer lock fail. The base is then not reached, so the
// buffer does not become locked, and the output is nulled as in an ordinary failure.
HRESULT SoftIndexBuffer::Lock(UINT offset, UINT size, BYTE** data, DWORD flags) {
  if (State().config.failIndexBufferLock) {
    if (data) *data = nullptr;
    return D3DERR_INVALIDCALL;
  }
  return SoftBuffer::Lock(offset, size, data, flags);
}

}  // namespace platform::soft
