// resources.cpp - textures, surfaces and buffers of the OpenGL device: the GL objects that
// drawing uses, and the bytes that LockRect and Lock hand out. Buffers keep a CPU copy; texture
// levels are read back from GL into a buffer that lives only while they are locked.
#include <algorithm>
#include <cstring>

#include "device.h"

namespace platform::gl {

namespace {

// Frees a lock buffer's memory: `bytes = {}` would only empty it and keep its capacity.
void Free(std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t>().swap(bytes);
}

}  // namespace

// ---- GlObject

GlObject::GlObject(Device* device, bool defaultPool) : device_(device), defaultPool_(defaultPool) {
  // A device keeps a list of its GL objects. Forget takes this one off again, so an object has to
  // be created with a live device.
  device_->Register(this);
}

// Called from the destructors of Surface, Texture and Buffer and not left to the base class,
// because DropGl is the derived class's own and can no longer be reached once that part is
// destroyed. A second call does nothing, as device_ is null by then. GL names are deleted only
// when the context can be made current; the object leaves the device's list either way.
void GlObject::Forget() {
  if (!device_) return;
  if (device_->MakeCurrent()) DropGl();
  device_->Unregister(this);
  device_ = nullptr;
}

// ---- Surface

Surface::Surface(Device* device, Kind kind, UINT width, UINT height, D3DFORMAT format,
                 bool defaultPool)
    : GlObject(device, defaultPool), kind_(kind), width_(width), height_(height), format_(format) {
  ++LiveObjects().surfaces;
  Allocate(width, height, format);
}

// A view of one texture level. It allocates nothing and has no GL name of its own: GetDesc,
// LockRect, UnlockRect and colorTexture all pass on to texture_ with level_.
Surface::Surface(Device* device, Texture* texture, UINT level)
    : GlObject(device, false),
      kind_(Kind::kTextureLevel),
      width_(texture->LevelWidth(level)),
      height_(texture->LevelHeight(level)),
      format_(texture->format()),
      texture_(texture),
      level_(level) {
  ++LiveObjects().surfaces;
}

Surface::~Surface() {
  Forget();
  --LiveObjects().surfaces;
}

// The kind decides which delete call fits, since textures and renderbuffers have separate name
// spaces in GL. A texture level matches neither line, so the texture's own name is left alone.
// Name 0 is ignored by GL, which makes this harmless on a surface without storage.
void Surface::DropGl() {
  if (kind_ == Kind::kBackBuffer) glDeleteTextures(1, &name_);
  if (kind_ == Kind::kDepth) glDeleteRenderbuffers(1, &name_);
  name_ = 0;
}

// Gives the surface new storage and drops the old, so the former contents are lost. The size and
// format are stored first because GetDesc and the locks work from them.
void Surface::Allocate(UINT width, UINT height, D3DFORMAT format, bool inWindow) {
  if (!device_) return;
  device_->MakeCurrent();
  DropGl();
  width_ = width;
  height_ = height;
  format_ = format;
  // Only a back buffer can be in the window. It then gets no texture, and name_ stays 0 after
  // DropGl.
  inWindow_ = kind_ == Kind::kBackBuffer && inWindow;
  if (kind_ == Kind::kBackBuffer && !inWindow_) {
    glGenTextures(1, &name_);
    glBindTexture(GL_TEXTURE_2D, name_);
    // The default minifying filter expects mipmaps. Limiting the texture to level 0 makes it
    // complete with the single level given below.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  } else if (kind_ == Kind::kDepth) {
    glGenRenderbuffers(1, &name_);
    glBindRenderbuffer(GL_RENDERBUFFER, name_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, static_cast<GLsizei>(width),
                          static_cast<GLsizei>(height));
  }
}

// A depth surface is never a colour target, and a texture level is one only if its texture was
// created with that usage.
bool Surface::IsRenderTarget() const {
  if (kind_ == Kind::kBackBuffer) return true;
  return kind_ == Kind::kTextureLevel && (texture_->usage() & D3DUSAGE_RENDERTARGET) != 0;
}

GLuint Surface::colorTexture() const {
  return kind_ == Kind::kTextureLevel ? texture_->name() : name_;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  if (kind_ == Kind::kTextureLevel) return texture_->GetLevelDesc(level_, desc);
  *desc = D3DSURFACE_DESC{};
  desc->Format = format_;
  desc->Type = D3DRTYPE_SURFACE;
  desc->Usage = kind_ == Kind::kDepth ? D3DUSAGE_DEPTHSTENCIL : D3DUSAGE_RENDERTARGET;
  desc->Pool = D3DPOOL_DEFAULT;
  // Depth storage is 16 bits, hence 2 bytes a texel: 640 x 480 gives 614400. Colour sizes come
  // from the pitch of the format.
  desc->Size = kind_ == Kind::kDepth ? width_ * height_ * 2
                                     : platform::facts::Pitch(format_, width_) * height_;
  desc->Width = width_;
  desc->Height = height_;
  return D3D_OK;
}

// Reads the whole surface back and converts it to the surface's format, even when `rect` is given;
// the rectangle only moves pBits to its top left texel. The pitch remains that of a full row. One
// lock at a time is allowed, and depth surfaces can't be locked.
HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (kind_ == Kind::kTextureLevel) return texture_->LockRect(level_, locked, rect, flags);
  if (kind_ == Kind::kDepth || !locked || locked_ || !device_) return D3DERR_INVALIDCALL;
  const UINT pitch = platform::facts::Pitch(format_, width_);
  if (rect && !platform::facts::IsLockRect(format_, width_, height_, *rect))
    return D3DERR_INVALIDCALL;
  std::vector<std::uint32_t> argb(std::size_t{width_} * height_);
  device_->ReadColor(name_, 0, width_, height_, argb.data());
  lockBits_.resize(std::size_t{pitch} * height_);
  platform::facts::FromArgb32(format_, argb.data(), width_, height_, lockBits_.data());
  locked_ = true;
  lockReadOnly_ = (flags & D3DLOCK_READONLY) != 0;
  locked->Pitch = static_cast<int>(pitch);
  locked->pBits = lockBits_.data() + (rect ? platform::facts::TexelOffset(
                                                 format_, pitch, static_cast<UINT>(rect->left),
                                                 static_cast<UINT>(rect->top))
                                           : 0);
  return D3D_OK;
}

// Writes the whole surface back, not just the locked rectangle, which works because LockRect
// filled lockBits_ with all of it. A read-only lock skips the write, so changes made to its bytes
// are dropped.
HRESULT Surface::UnlockRect() {
  if (kind_ == Kind::kTextureLevel) return texture_->UnlockRect(level_);
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  if (!lockReadOnly_ && device_) {
    std::vector<std::uint32_t> argb(std::size_t{width_} * height_);
    platform::facts::ToArgb32(format_, lockBits_.data(),
                              static_cast<int>(platform::facts::Pitch(format_, width_)), width_,
                              height_, argb.data());
    device_->WriteColor(name_, 0, width_, height_, argb.data());
  }
  Free(lockBits_);
  return D3D_OK;
}

// ---- Texture

Texture::Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage,
                 D3DFORMAT format, D3DPOOL pool)
    : GlObject(device, pool == D3DPOOL_DEFAULT), usage_(usage), format_(format), pool_(pool) {
  ++LiveObjects().textures;
  // Level sizes are fixed here and GL storage follows in Create, which can report failure where a
  // constructor can't.
  for (UINT i = 0; i < levels; ++i)
    levels_.push_back(
        Level{platform::facts::LevelSide(width, i), platform::facts::LevelSide(height, i), {}});
}

Texture::~Texture() {
  Forget();
  --LiveObjects().textures;
}

void Texture::DropGl() {
  glDeleteTextures(1, &name_);
  name_ = 0;
}

// Saves the texels that only GL holds before the texture loses its device. Levels that already
// have bits need no reading, and blank ones are known to be zeros. ReadBack works through device_
// and name_, so this has to come before the base class's part.
void Texture::Orphan(bool current) {
  // Render targets live in the default pool: their pixels go with the device, as in Direct3D.
  if (current && !(usage_ & D3DUSAGE_RENDERTARGET))
    for (UINT i = 0; i < levels_.size(); ++i)
      if (levels_[i].bits.empty() && !levels_[i].blank) ReadBack(i);
  GlObject::Orphan(current);
}

HRESULT Texture::Create() {
  // Clears an error left by earlier calls, so that the check at the end doesn't take it for a
  // failure of this texture.
  glGetError();
  glGenTextures(1, &name_);
  glBindTexture(GL_TEXTURE_2D, name_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  // The index of the last level, not the count: three levels give 2. Without it GL would expect a
  // full mipmap chain and treat a shorter one as incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels_.size()) - 1);
  if (!platform::facts::HasAlpha(format_))
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
  const bool renderTarget = (usage_ & D3DUSAGE_RENDERTARGET) != 0;
  for (UINT i = 0; i < levels_.size(); ++i) {
    Level& l = levels_[i];
    // Storage is 8-bit RGBA whatever format_ says, so ReadBack and Upload convert between that and
    // the texture's own format.
    glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), GL_RGBA8, static_cast<GLsizei>(l.width),
                 static_cast<GLsizei>(l.height), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    // Texels start as zeros. A texture is nearly always filled before it is drawn, so GL gets
    // them with the first unlock or draw instead of twice.
    l.blank = !renderTarget;
    if (l.blank && KeepsTexels())
      l.bits.assign(platform::facts::LevelBytes(format_, l.width, l.height), 0);
  }
  // A hint that some level may still wait for its zeros. UnlockRect clears only the level's own
  // flag, so this can stay true with nothing left to do; UploadBlank checks each level anyway.
  anyBlank_ = !renderTarget && !levels_.empty();
  return glGetError() == GL_NO_ERROR ? D3D_OK : E_OUTOFMEMORY;
}

// Replaces the level's bits with the texels from GL, in the texture's format. Once it returns,
// bits is no longer empty, which LockRect takes as a CPU copy it can hand out directly.
void Texture::ReadBack(UINT level) {
  Level& l = levels_[level];
  l.bits.assign(platform::facts::LevelBytes(format_, l.width, l.height), 0);
  // GL holds B, G, R, A bytes, which are 32-bit texels as they stand (the X byte included).
  if (format_ == D3DFMT_A8R8G8B8 || format_ == D3DFMT_X8R8G8B8) {
    device_->ReadColor(name_, level, l.width, l.height,
                       reinterpret_cast<std::uint32_t*>(l.bits.data()));
    return;
  }
  std::vector<std::uint32_t> argb(std::size_t{l.width} * l.height);
  device_->ReadColor(name_, level, l.width, l.height, argb.data());
  platform::facts::FromArgb32(format_, argb.data(), l.width, l.height, l.bits.data());
}

// Sends a full level to GL. `texels` must hold the entire level in the texture's format, and the
// context must be current. The level's flags are left to the caller.
void Texture::Upload(UINT level, const std::uint8_t* texels) {
  const Level& l = levels_[level];
  // 32-bit texels are already B, G, R, A in memory (an X byte is hidden by the alpha swizzle);
  // other formats go through ARGB.
  std::vector<std::uint32_t> argb;
  // Points either at the caller's bytes or at argb, which is declared outside the branch so that
  // it lives until the GL call below.
  const void* pixels = texels;
  if (format_ != D3DFMT_A8R8G8B8 && format_ != D3DFMT_X8R8G8B8) {
    argb.resize(std::size_t{l.width} * l.height);
    platform::facts::ToArgb32(format_, texels,
                              static_cast<int>(platform::facts::Pitch(format_, l.width)), l.width,
                              l.height, argb.data());
    pixels = argb.data();
  }
  glBindTexture(GL_TEXTURE_2D, name_);
  // Each row is width x 4 bytes, a multiple of 4 at any width (3 texels make 12), so GL assumes no
  // padding between rows.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 0, 0, static_cast<GLsizei>(l.width),
                  static_cast<GLsizei>(l.height), GL_BGRA, GL_UNSIGNED_BYTE, pixels);
}

// Gives GL the zeros that Create put off. Clearing each level's blank flag also tells LockRect
// that from now on the texels are to be found in GL.
void Texture::UploadBlank() {
  anyBlank_ = false;
  for (UINT i = 0; i < levels_.size(); ++i) {
    Level& l = levels_[i];
    if (!l.blank) continue;
    l.blank = false;
    // A blank level can have bits already, either kept since Create or belonging to a lock that is
    // still open.
    if (!l.bits.empty()) {
      Upload(i, l.bits.data());
      continue;
    }
    // Zero bytes in the texture's own format, so that they pass through the same conversion as
    // texels an application writes.
    const std::vector<std::uint8_t> zeros(platform::facts::LevelBytes(format_, l.width, l.height));
    Upload(i, zeros.data());
  }
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (!desc || level >= levels_.size()) return D3DERR_INVALIDCALL;
  const Level& l = levels_[level];
  *desc = D3DSURFACE_DESC{};
  desc->Format = format_;
  desc->Type = D3DRTYPE_SURFACE;
  desc->Usage = usage_;
  desc->Pool = pool_;
  desc->Size = platform::facts::LevelBytes(format_, l.width, l.height);
  desc->Width = l.width;
  desc->Height = l.height;
  return D3D_OK;
}

// Each call makes a new Surface, and the caller owns its first reference. A texture without a
// device can't give one, as the surface would have nothing to register with.
HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) {
  if (!surface || level >= levels_.size() || !device_) return D3DERR_INVALIDCALL;
  *surface = new Surface(device_, this, level);
  return D3D_OK;
}

// Fills the level's bits if needed and points the caller into them. Every check that can fail
// comes before `locked` is set, so a failed call leaves the level unlocked.
HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!locked || level >= levels_.size() || levels_[level].locked) return D3DERR_INVALIDCALL;
  Level& l = levels_[level];
  if (rect && !platform::facts::IsLockRect(format_, l.width, l.height, *rect))
    return D3DERR_INVALIDCALL;
  const UINT pitch = platform::facts::Pitch(format_, l.width);
  // Draws change a render target in GL, so its texels are read anew for each lock and freed at
  // unlock.
  if (usage_ & D3DUSAGE_RENDERTARGET) {
    if (!device_) return D3DERR_INVALIDCALL;
    std::vector<std::uint32_t> argb(std::size_t{l.width} * l.height);
    device_->ReadColor(name_, level, l.width, l.height, argb.data());
    l.bits.resize(std::size_t{pitch} * l.height);
    platform::facts::FromArgb32(format_, argb.data(), l.width, l.height, l.bits.data());
  } else if (l.bits.empty()) {
    // The lock buffer: zeros for a level never written, for a lock that replaces the whole
    // level (whose old texels Direct3D leaves undefined) and for texels that went with a device
    // whose context could not be made current; otherwise the texels GL holds.
    const bool whole =
        !rect || (rect->left == 0 && rect->top == 0 && static_cast<UINT>(rect->right) == l.width &&
                  static_cast<UINT>(rect->bottom) == l.height);
    // UnlockRect uploads the full level, so the read may be skipped only if the lock covers all of
    // it. On a 64 x 64 level, a discarding lock without a rectangle starts from zeros; one of the
    // left 32 columns reads back first, or the right half would be uploaded as zeros. A read-only
    // lock always wants the old texels.
    const bool overwrite = whole && !(flags & D3DLOCK_READONLY) &&
                           ((flags & D3DLOCK_DISCARD) || (usage_ & D3DUSAGE_WRITEONLY));
    if (l.blank || overwrite || !device_) {
      l.bits.assign(platform::facts::LevelBytes(format_, l.width, l.height), 0);
    } else {
      if (!device_->MakeCurrent()) return D3DERR_INVALIDCALL;
      ReadBack(level);
    }
  }
  l.locked = true;
  l.readOnly = (flags & D3DLOCK_READONLY) != 0;
  locked->Pitch = static_cast<int>(pitch);
  locked->pBits = l.bits.data() + (rect ? platform::facts::TexelOffset(
                                              format_, pitch, static_cast<UINT>(rect->left),
                                              static_cast<UINT>(rect->top))
                                        : 0);
  return D3D_OK;
}

// Uploads the level as a whole, whatever rectangle was locked. After a read-only lock nothing is
// sent.
HRESULT Texture::UnlockRect(UINT level) {
  if (level >= levels_.size() || !levels_[level].locked) return D3DERR_INVALIDCALL;
  Level& l = levels_[level];
  l.locked = false;
  if (usage_ & D3DUSAGE_RENDERTARGET) {
    if (!l.readOnly && device_) {
      std::vector<std::uint32_t> argb(std::size_t{l.width} * l.height);
      platform::facts::ToArgb32(format_, l.bits.data(),
                                static_cast<int>(platform::facts::Pitch(format_, l.width)), l.width,
                                l.height, argb.data());
      device_->WriteColor(name_, level, l.width, l.height, argb.data());
    }
    Free(l.bits);
    return D3D_OK;
  }
  if (!l.readOnly && device_ && device_->MakeCurrent()) {
    Upload(level, l.bits.data());
    l.blank = false;
  }
  // Empty bits are the sign for the next LockRect to fetch the texels from GL, so they must be
  // freed here unless the texture keeps its copy.
  if (!KeepsTexels()) Free(l.bits);
  return D3D_OK;
}

// ---- Buffer

template <class I, std::atomic<int> LiveDisplayObjects::*C>
Buffer<I, C>::Buffer(Device* device, UINT length, D3DFORMAT indexFormat, bool defaultPool)
    : GlObject(device, defaultPool), shadow_(length), indexFormat_(indexFormat) {
  ++(LiveObjects().*C);
}

template <class I, std::atomic<int> LiveDisplayObjects::*C>
Buffer<I, C>::~Buffer() {
  Forget();
  --(LiveObjects().*C);
}

template <class I, std::atomic<int> LiveDisplayObjects::*C>
HRESULT Buffer<I, C>::Create() {
  glGetError();
  glGenBuffers(1, &name_);
  // The copy target is used for uploads because binding to it leaves the vertex and index bindings
  // of draws untouched.
  glBindBuffer(GL_COPY_WRITE_BUFFER, name_);
  glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(shadow_.size()), shadow_.data(),
               GL_DYNAMIC_DRAW);
  return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_OUTOFVIDEOMEMORY;
}

template <class I, std::atomic<int> LiveDisplayObjects::*C>
void Buffer<I, C>::DropGl() {
  glDeleteBuffers(1, &name_);
  name_ = 0;
}

// Hands out a pointer into the CPU copy and notes the range as pending; GL sees nothing until
// Sync. The range is noted here because Unlock isn't told which bytes were written. Of the flags,
// only D3DLOCK_READONLY matters.
template <class I, std::atomic<int> LiveDisplayObjects::*C>
HRESULT Buffer<I, C>::Lock(UINT offset, UINT size, BYTE** data, DWORD flags) {
  const UINT length = this->length();
  // Comparing with length - offset avoids the overflow that offset + size could have, and the test
  // before it keeps the subtraction from wrapping. With length 100 and offset 60, a size of 50
  // exceeds 40 and is refused.
  if (!data || offset > length || size > length - offset) return D3DERR_INVALIDCALL;
  // Size 0 means the rest of the buffer. At offset == length that is still 0, and the lock
  // succeeds with nothing pending.
  if (size == 0) size = length - offset;
  if (!(flags & D3DLOCK_READONLY) && size > 0) {
    if (pendingBegin_ == pendingEnd_) {
      pendingBegin_ = offset;
      pendingEnd_ = offset + size;
    } else {
      // One range covers all pending writes: 0-24 and 96-120 become 0-120. The bytes between are
      // sent again from the copy, which costs time but changes nothing.
      pendingBegin_ = std::min(pendingBegin_, offset);
      pendingEnd_ = std::max(pendingEnd_, offset + size);
    }
    summaryStale_ = true;
  }
  // Locks are counted, so several may be open at once, each needing its own Unlock.
  ++locks_;
  *data = shadow_.data() + offset;
  return D3D_OK;
}

template <class I, std::atomic<int> LiveDisplayObjects::*C>
HRESULT Buffer<I, C>::Unlock() {
  if (locks_ == 0) return D3DERR_INVALIDCALL;
  --locks_;
  return D3D_OK;
}

// Brings GL up to date for a draw that reads bytes begin to end, and leaves later pending bytes
// for later draws. It needs a current context. The upload starts at pendingBegin_ even if `begin`
// lies further on, so that what remains is still a single range.
template <class I, std::atomic<int> LiveDisplayObjects::*C>
void Buffer<I, C>::Sync(UINT begin, UINT end) {
  if (!name_ || begin >= pendingEnd_ || end <= pendingBegin_) return;
  const UINT uploadEnd = std::min(end, pendingEnd_);
  glBindBuffer(GL_COPY_WRITE_BUFFER, name_);
  if (pendingBegin_ == 0) {
    // A rewrite from the start, as a batch makes: fresh storage spares waiting for the draws
    // that still read the old bytes. Everything past the upload is then to be given again.
    glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(shadow_.size()), nullptr,
                 GL_DYNAMIC_DRAW);
    glBufferSubData(GL_COPY_WRITE_BUFFER, 0, uploadEnd, shadow_.data());
    // For a buffer of 4000 bytes with 0-1000 pending, Sync(200, 600) uploads 0-600 and leaves
    // 600-4000 pending: the new storage has lost the bytes past 1000 as well.
    pendingBegin_ = uploadEnd;
    pendingEnd_ = length();
  } else {
    glBufferSubData(GL_COPY_WRITE_BUFFER, pendingBegin_, uploadEnd - pendingBegin_,
                    shadow_.data() + pendingBegin_);
    pendingBegin_ = uploadEnd;
  }
  // An empty range is stored as 0, 0, which makes the first test in Sync return at once. Left at
  // 500, 500 it would let Sync(0, 1000) through.
  if (pendingBegin_ >= pendingEnd_) pendingBegin_ = pendingEnd_ = 0;
}

// Reads from the CPU copy, so no GL read is needed. memcpy takes the value from plain bytes
// without alignment or aliasing trouble.
template <class I, std::atomic<int> LiveDisplayObjects::*C>
std::uint32_t Buffer<I, C>::Index(UINT i) const {
  const std::uint8_t* at = shadow_.data() + std::size_t{i} * indexSize();
  if (indexSize() == 4) {
    std::uint32_t wide = 0;
    std::memcpy(&wide, at, 4);
    return wide;
  }
  std::uint16_t narrow = 0;
  std::memcpy(&narrow, at, 2);
  return narrow;
}

// Records the lowest and highest index of each full block, so that IndexRange needn't visit every
// index on each draw. Indices after the last full block are left out; IndexRange reads those
// singly.
template <class I, std::atomic<int> LiveDisplayObjects::*C>
void Buffer<I, C>::SummariseIndices() {
  const UINT indices = length() / indexSize();
  const UINT blocks = indices / kIndexBlock;
  // Starting from the largest value and from 0, the first index of a block replaces both.
  blockLowest_.assign(blocks, UINT32_MAX);
  blockHighest_.assign(blocks, 0);
  for (UINT i = 0; i < blocks * kIndexBlock; ++i) {
    const std::uint32_t index = Index(i);
    blockLowest_[i / kIndexBlock] = std::min(blockLowest_[i / kIndexBlock], index);
    blockHighest_[i / kIndexBlock] = std::max(blockHighest_[i / kIndexBlock], index);
  }
  summaryStale_ = false;
}

// Finds the lowest and highest index a draw uses. The caller must keep start + count inside the
// buffer. A count of 0 yields UINT32_MAX and 0, a lowest above the highest.
template <class I, std::atomic<int> LiveDisplayObjects::*C>
void Buffer<I, C>::IndexRange(UINT start, UINT count, std::uint32_t* lowest,
                              std::uint32_t* highest) {
  if (summaryStale_) SummariseIndices();
  std::uint32_t lo = UINT32_MAX, hi = 0;
  const UINT end = start + count;
  UINT i = start;
  auto take = [&](std::uint32_t index) {
    lo = std::min(lo, index);
    hi = std::max(hi, index);
  };
  // Single steps up to a block boundary, then whole blocks, then single steps again. If blocks
  // held 64 indices, start 50 and count 200 would read 50-63 singly, take two blocks for 64-191
  // and read 192-249 singly.
  for (; i < end && i % kIndexBlock != 0; ++i) take(Index(i));
  for (; i + kIndexBlock <= end; i += kIndexBlock) {
    lo = std::min(lo, blockLowest_[i / kIndexBlock]);
    hi = std::max(hi, blockHighest_[i / kIndexBlock]);
  }
  for (; i < end; ++i) take(Index(i));
  *lowest = lo;
  *highest = hi;
}

// The member bodies are in this source file, so both kinds of buffer are instantiated here for the
// rest of the program to link to. The second argument picks the live counter each one keeps.
template class Buffer<IDirect3DVertexBuffer8, &LiveDisplayObjects::vertexBuffers>;
template class Buffer<IDirect3DIndexBuffer8, &LiveDisplayObjects::indexBuffers>;

}  // namespace platform::gl
