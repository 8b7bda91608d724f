// resources.cpp - textures, surfaces and buffers of the OpenGL device: a CPU copy of their
// bytes that LockRect and Lock hand out, and the GL objects that drawing uses.
#include <algorithm>
#include <cstring>

#include "gl_objects.h"
#include "platform/texels.h"

namespace platform::gl {

namespace {

bool HasAlpha(D3DFORMAT f) {
  return f == D3DFMT_A8R8G8B8 || f == D3DFMT_A1R5G5B5 || f == D3DFMT_A4R4G4B4 || f == D3DFMT_DXT3 ||
         f == D3DFMT_DXT5 || f == D3DFMT_DXT1;
}

// One texel of 32-bit ARGB in an uncompressed colour format.
std::uint32_t Pack(D3DFORMAT f, std::uint32_t argb) {
  const std::uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF,
                      b = argb & 0xFF;
  switch (f) {
    case D3DFMT_X8R8G8B8:
      return argb | 0xFF000000u;
    case D3DFMT_R5G6B5:
      return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    case D3DFMT_X1R5G5B5:
      return 0x8000u | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case D3DFMT_A1R5G5B5:
      return ((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case D3DFMT_A4R4G4B4:
      return ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
    default:
      return argb;
  }
}

// Writes rows of ARGB texels (top first) into `dst` in `format`, tightly packed.
void FromArgb32(D3DFORMAT format, const std::uint32_t* src, UINT width, UINT height,
                std::uint8_t* dst) {
  const UINT bytes = texels::Pitch(format, 1);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    const std::uint32_t v = Pack(format, src[i]);
    std::memcpy(dst + i * bytes, &v, bytes);  // little-endian: the low bytes hold the texel
  }
}

}  // namespace

bool IsColorFormat(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
      return true;
    default:
      return false;
  }
}

// ---- GlObject

GlObject::GlObject(Device* device, bool defaultPool) : device_(device), defaultPool_(defaultPool) {
  device_->Register(this);
}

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

void Surface::DropGl() {
  if (kind_ == Kind::kBackBuffer) glDeleteTextures(1, &name_);
  if (kind_ == Kind::kDepth) glDeleteRenderbuffers(1, &name_);
  name_ = 0;
}

void Surface::Allocate(UINT width, UINT height, D3DFORMAT format) {
  if (!device_) return;
  device_->MakeCurrent();
  DropGl();
  width_ = width;
  height_ = height;
  format_ = format;
  if (kind_ == Kind::kBackBuffer) {
    glGenTextures(1, &name_);
    glBindTexture(GL_TEXTURE_2D, name_);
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
  desc->Size =
      kind_ == Kind::kDepth ? width_ * height_ * 2 : texels::Pitch(format_, width_) * height_;
  desc->Width = width_;
  desc->Height = height_;
  return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (kind_ == Kind::kTextureLevel) return texture_->LockRect(level_, locked, rect, flags);
  if (kind_ == Kind::kDepth || !locked || locked_ || !device_) return D3DERR_INVALIDCALL;
  const int pitch = static_cast<int>(texels::Pitch(format_, width_));
  if (rect &&
      (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
       static_cast<UINT>(rect->right) > width_ || static_cast<UINT>(rect->bottom) > height_))
    return D3DERR_INVALIDCALL;
  std::vector<std::uint32_t> argb(std::size_t{width_} * height_);
  device_->ReadColor(name_, 0, width_, height_, argb.data());
  lockBits_.resize(static_cast<std::size_t>(pitch) * height_);
  FromArgb32(format_, argb.data(), width_, height_, lockBits_.data());
  locked_ = true;
  lockReadOnly_ = (flags & D3DLOCK_READONLY) != 0;
  locked->Pitch = pitch;
  locked->pBits = lockBits_.data();
  if (rect)
    locked->pBits = lockBits_.data() + static_cast<std::size_t>(rect->top) * pitch +
                    static_cast<std::size_t>(rect->left) * texels::Pitch(format_, 1);
  return D3D_OK;
}

HRESULT Surface::UnlockRect() {
  if (kind_ == Kind::kTextureLevel) return texture_->UnlockRect(level_);
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  if (!lockReadOnly_ && device_) {
    std::vector<std::uint32_t> argb(std::size_t{width_} * height_);
    texels::ToArgb32(format_, lockBits_.data(), static_cast<int>(texels::Pitch(format_, width_)),
                     width_, height_, argb.data());
    device_->WriteColor(name_, 0, width_, height_, argb.data());
  }
  lockBits_ = {};
  return D3D_OK;
}

// ---- Texture

Texture::Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage,
                 D3DFORMAT format, D3DPOOL pool)
    : GlObject(device, pool == D3DPOOL_DEFAULT), usage_(usage), format_(format), pool_(pool) {
  ++LiveObjects().textures;
  for (UINT i = 0; i < levels; ++i)
    levels_.push_back(Level{std::max(1u, width >> i), std::max(1u, height >> i), {}});
}

Texture::~Texture() {
  Forget();
  --LiveObjects().textures;
}

void Texture::DropGl() {
  glDeleteTextures(1, &name_);
  name_ = 0;
}

HRESULT Texture::Create() {
  glGetError();
  glGenTextures(1, &name_);
  glBindTexture(GL_TEXTURE_2D, name_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels_.size()) - 1);
  if (!HasAlpha(format_)) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
  const bool renderTarget = (usage_ & D3DUSAGE_RENDERTARGET) != 0;
  for (UINT i = 0; i < levels_.size(); ++i) {
    Level& l = levels_[i];
    glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), GL_RGBA8, static_cast<GLsizei>(l.width),
                 static_cast<GLsizei>(l.height), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    if (!renderTarget) {
      // Texels start as zeros, as the CPU copy does. A texture is nearly always filled before it
      // is drawn, so GL gets them with the first unlock or draw instead of twice.
      l.bits.assign(std::size_t{texels::Pitch(format_, l.width)} * texels::Rows(format_, l.height),
                    0);
      l.stale = true;
    }
  }
  return glGetError() == GL_NO_ERROR ? D3D_OK : E_OUTOFMEMORY;
}

void Texture::Upload(UINT level) {
  Level& l = levels_[level];
  l.stale = false;
  // 32-bit texels are already B, G, R, A in memory (an X byte is hidden by the alpha swizzle);
  // other formats go through ARGB.
  std::vector<std::uint32_t> argb;
  const void* texels = l.bits.data();
  if (format_ != D3DFMT_A8R8G8B8 && format_ != D3DFMT_X8R8G8B8) {
    argb.resize(std::size_t{l.width} * l.height);
    texels::ToArgb32(format_, l.bits.data(), static_cast<int>(texels::Pitch(format_, l.width)),
                     l.width, l.height, argb.data());
    texels = argb.data();
  }
  glBindTexture(GL_TEXTURE_2D, name_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 0, 0, static_cast<GLsizei>(l.width),
                  static_cast<GLsizei>(l.height), GL_BGRA, GL_UNSIGNED_BYTE, texels);
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (!desc || level >= levels_.size()) return D3DERR_INVALIDCALL;
  const Level& l = levels_[level];
  *desc = D3DSURFACE_DESC{};
  desc->Format = format_;
  desc->Type = D3DRTYPE_SURFACE;
  desc->Usage = usage_;
  desc->Pool = pool_;
  desc->Size = texels::Pitch(format_, l.width) * texels::Rows(format_, l.height);
  desc->Width = l.width;
  desc->Height = l.height;
  return D3D_OK;
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) {
  if (!surface || level >= levels_.size() || !device_) return D3DERR_INVALIDCALL;
  *surface = new Surface(device_, this, level);
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!locked || level >= levels_.size() || levels_[level].locked) return D3DERR_INVALIDCALL;
  Level& l = levels_[level];
  if (rect &&
      (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
       static_cast<UINT>(rect->right) > l.width || static_cast<UINT>(rect->bottom) > l.height))
    return D3DERR_INVALIDCALL;
  const UINT pitch = texels::Pitch(format_, l.width);
  if (usage_ & D3DUSAGE_RENDERTARGET) {
    if (!device_) return D3DERR_INVALIDCALL;
    std::vector<std::uint32_t> argb(std::size_t{l.width} * l.height);
    device_->ReadColor(name_, level, l.width, l.height, argb.data());
    l.bits.resize(std::size_t{pitch} * l.height);
    FromArgb32(format_, argb.data(), l.width, l.height, l.bits.data());
  }
  l.locked = true;
  l.readOnly = (flags & D3DLOCK_READONLY) != 0;
  locked->Pitch = static_cast<int>(pitch);
  locked->pBits = l.bits.data();
  if (rect) {
    // Compressed levels are addressed in 4x4 blocks.
    const bool blocks = texels::IsCompressed(format_);
    const std::size_t row = blocks ? static_cast<std::size_t>(rect->top) / 4 : rect->top;
    const std::size_t column =
        blocks ? static_cast<std::size_t>(rect->left) / 4 * texels::Pitch(format_, 4)
               : static_cast<std::size_t>(rect->left) * texels::Pitch(format_, 1);
    locked->pBits = l.bits.data() + row * pitch + column;
  }
  return D3D_OK;
}

HRESULT Texture::UnlockRect(UINT level) {
  if (level >= levels_.size() || !levels_[level].locked) return D3DERR_INVALIDCALL;
  Level& l = levels_[level];
  l.locked = false;
  if (usage_ & D3DUSAGE_RENDERTARGET) {
    if (!l.readOnly && device_) {
      std::vector<std::uint32_t> argb(std::size_t{l.width} * l.height);
      texels::ToArgb32(format_, l.bits.data(), static_cast<int>(texels::Pitch(format_, l.width)),
                       l.width, l.height, argb.data());
      device_->WriteColor(name_, level, l.width, l.height, argb.data());
    }
    l.bits = {};
  } else if (!l.readOnly && device_) {
    device_->MakeCurrent();
    Upload(level);
  }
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

template <class I, std::atomic<int> LiveDisplayObjects::*C>
HRESULT Buffer<I, C>::Lock(UINT offset, UINT size, BYTE** data, DWORD flags) {
  const UINT length = this->length();
  if (!data || offset > length || size > length - offset) return D3DERR_INVALIDCALL;
  if (size == 0) size = length - offset;
  if (!(flags & D3DLOCK_READONLY) && size > 0) {
    if (dirtyBegin_ == dirtyEnd_) {
      dirtyBegin_ = offset;
      dirtyEnd_ = offset + size;
    } else {
      dirtyBegin_ = std::min(dirtyBegin_, offset);
      dirtyEnd_ = std::max(dirtyEnd_, offset + size);
    }
  }
  ++locks_;
  *data = shadow_.data() + offset;
  return D3D_OK;
}

template <class I, std::atomic<int> LiveDisplayObjects::*C>
HRESULT Buffer<I, C>::Unlock() {
  if (locks_ == 0) return D3DERR_INVALIDCALL;
  if (--locks_ > 0 || dirtyBegin_ == dirtyEnd_) return D3D_OK;
  if (device_) {
    device_->MakeCurrent();
    glBindBuffer(GL_COPY_WRITE_BUFFER, name_);
    glBufferSubData(GL_COPY_WRITE_BUFFER, dirtyBegin_, dirtyEnd_ - dirtyBegin_,
                    shadow_.data() + dirtyBegin_);
  }
  dirtyBegin_ = dirtyEnd_ = 0;
  return D3D_OK;
}

template class Buffer<IDirect3DVertexBuffer8, &LiveDisplayObjects::vertexBuffers>;
template class Buffer<IDirect3DIndexBuffer8, &LiveDisplayObjects::indexBuffers>;

}  // namespace platform::gl
