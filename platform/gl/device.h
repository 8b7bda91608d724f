// device.h - the objects of the OpenGL display device (internal to platform/gl).
//
// Render-target textures are drawn through one framebuffer object with rows stored top first like
// Direct3D's: clip y is flipped when drawing, so GL row r is Direct3D row r, scissor rectangles
// and read-backs need no conversion, and a render target sampled as a texture is the right way
// up. The back buffer is the window's own framebuffer when the driver can put the window origin
// at the upper left (ARB_clip_control), the window has 8 bits per channel like the textures, and
// it is the back buffer's size: the same vertices then land on the same pixels with no copy at
// Present. Otherwise the back buffer is a texture like a render target, which Present copies (and
// scales) into the window. Either way its pixels are undefined after Present, as with
// D3DSWAPEFFECT_DISCARD: read it before. Direct3D 8 puts pixel centres at integer screen
// coordinates, OpenGL at +0.5: the vertex shader moves every vertex by half a pixel so the same
// vertices cover the same pixels and sample the same texels.
#pragma once

#include <SDL.h>
#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/d3d8.h"
#include "platform/device_facts.h"
#include "screen.h"
#include "shaders.h"

namespace platform::gl {

constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;  // the only vertex format

D3DMATRIX Identity();

class Device;

// A display object owning OpenGL names. Whichever goes first, object or device, frees them: a
// texture a cache releases after the device is gone frees only its memory.
class GlObject {
 public:
  GlObject(const GlObject&) = delete;
  GlObject& operator=(const GlObject&) = delete;
  // Frees the GL names; the device's context is current.
  virtual void DropGl() = 0;
  // The device is going: keeps in memory what must outlive GL (when `current`, the device's
  // context is current and the names are freed), then forgets the device.
  virtual void Orphan(bool current) {
    if (current) DropGl();
    device_ = nullptr;
  }
  bool defaultPool() const { return defaultPool_; }

 protected:
  GlObject(Device* device, bool defaultPool);
  ~GlObject() = default;
  // Called by every destructor: frees the names while the device still exists.
  void Forget();

  Device* device_;

 private:
  bool defaultPool_;
};

class Texture;

// A colour surface (the back buffer or a level of a texture) or a depth surface.
class Surface final : public RefCounted<IDirect3DSurface8>, public GlObject {
 public:
  enum class Kind { kBackBuffer, kTextureLevel, kDepth };
  // The back buffer or a depth surface, with storage of its own.
  Surface(Device* device, Kind kind, UINT width, UINT height, D3DFORMAT format, bool defaultPool);
  // A level of a texture; keeps the texture alive.
  Surface(Device* device, Texture* texture, UINT level);
  ~Surface() override;

  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;
  void DropGl() override;

  // New storage for the back buffer or depth surface (after Reset). A back buffer `inWindow`
  // has none of its own: its pixels are the window's.
  void Allocate(UINT width, UINT height, D3DFORMAT format, bool inWindow = false);
  bool inWindow() const { return inWindow_; }
  Kind kind() const { return kind_; }
  UINT width() const { return width_; }
  UINT height() const { return height_; }
  D3DFORMAT format() const { return format_; }
  bool IsRenderTarget() const;
  GLuint colorTexture() const;
  UINT level() const { return level_; }
  GLuint renderbuffer() const { return name_; }

 private:
  Kind kind_;
  UINT width_;
  UINT height_;
  D3DFORMAT format_;
  ComPtr<Texture> texture_;  // kTextureLevel
  UINT level_ = 0;
  GLuint name_ = 0;  // texture (back buffer) or renderbuffer (depth)
  bool inWindow_ = false;
  std::vector<std::uint8_t> lockBits_;
  bool locked_ = false;
  bool lockReadOnly_ = false;
};

class Texture final : public RefCounted<IDirect3DTexture8>, public GlObject {
 public:
  Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
          D3DPOOL pool);
  ~Texture() override;
  HRESULT Create();

  DWORD GetLevelCount() override { return static_cast<DWORD>(levels_.size()); }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;
  void DropGl() override;
  // Reads the levels back into memory first, so that the texture stays lockable.
  void Orphan(bool current) override;

  GLuint name() const { return name_; }
  // Gives GL the zeros of levels never written since they were created; before drawing with it.
  void UploadStale() {
    if (anyBlank_) UploadBlank();
  }
  DWORD usage() const { return usage_; }
  D3DFORMAT format() const { return format_; }
  D3DPOOL pool() const { return pool_; }
  UINT LevelWidth(UINT level) const { return levels_[level].width; }
  UINT LevelHeight(UINT level) const { return levels_[level].height; }

 private:
  // GL holds the texels. `bits` holds them in format_ only while the level is locked, and
  // besides only where GL cannot give them back: DXT levels, which GL holds decoded, and a
  // texture that outlived its device.
  struct Level {
    UINT width;
    UINT height;
    std::vector<std::uint8_t> bits;
    bool locked = false;
    bool readOnly = false;
    bool blank = false;  // never written: all zeros, which GL has not been given yet
  };
  // Whether `bits` stays once the level is unlocked.
  bool KeepsTexels() const { return !device_ || platform::facts::IsCompressed(format_); }
  // Fills `bits` with the level's texels from GL; the context is current.
  void ReadBack(UINT level);
  void Upload(UINT level, const std::uint8_t* texels);
  void UploadBlank();

  DWORD usage_;
  D3DFORMAT format_;
  D3DPOOL pool_;
  std::vector<Level> levels_;
  bool anyBlank_ = false;
  GLuint name_ = 0;
};

// Vertex and index buffers: a CPU shadow that Lock hands out. What Lock may have changed is
// uploaded only when a draw reads it, and only as far as that draw reads, so a batch that locks
// the whole buffer and fills a part of it uploads that part.
template <class Interface, std::atomic<int> LiveDisplayObjects::*kCounter>
class Buffer final : public RefCounted<Interface>, public GlObject {
 public:
  Buffer(Device* device, UINT length, D3DFORMAT indexFormat, bool defaultPool);
  ~Buffer() override;
  HRESULT Create();

  HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override;
  HRESULT Unlock() override;
  void DropGl() override;

  GLuint name() const { return name_; }
  UINT length() const { return static_cast<UINT>(shadow_.size()); }
  bool locked() const { return locks_ > 0; }
  const std::uint8_t* bytes() const { return shadow_.data(); }
  D3DFORMAT indexFormat() const { return indexFormat_; }
  UINT indexSize() const { return indexFormat_ == D3DFMT_INDEX32 ? 4 : 2; }
  // Gives GL the changed bytes a draw reading bytes [begin, end) needs; the context is current.
  void Sync(UINT begin, UINT end);
  // The smallest and largest of `count` indices from `start` (an index buffer; count > 0).
  void IndexRange(UINT start, UINT count, std::uint32_t* lowest, std::uint32_t* highest);
  // Index number `i` of an index buffer, as the shadow holds it.
  std::uint32_t Index(UINT i) const;

 private:
  // Indices are summarised in blocks of this many, so that a draw's range costs a walk over
  // its blocks and the partial blocks at its ends instead of over every index.
  static constexpr UINT kIndexBlock = 64;
  void SummariseIndices();

  std::vector<std::uint8_t> shadow_;
  D3DFORMAT indexFormat_;
  GLuint name_ = 0;
  int locks_ = 0;
  // Bytes the shadow may hold that GL does not, [pendingBegin_, pendingEnd_).
  UINT pendingBegin_ = 0;
  UINT pendingEnd_ = 0;
  // Per block of indices, the smallest and the largest; rebuilt after a lock that can write.
  std::vector<std::uint32_t> blockLowest_;
  std::vector<std::uint32_t> blockHighest_;
  bool summaryStale_ = true;
};

using VertexBuffer = Buffer<IDirect3DVertexBuffer8, &LiveDisplayObjects::vertexBuffers>;
using IndexBuffer = Buffer<IDirect3DIndexBuffer8, &LiveDisplayObjects::indexBuffers>;

class Device final : public RefCounted<IDirect3DDevice8> {
 public:
  // Takes `context` and `keeper` (a hidden window of the context's, or null).
  Device(SDL_Window* window, SDL_GLContext context, SDL_Window* keeper);
  ~Device() override;
  // Builds shaders and GL objects, then applies the parameters as Reset does.
  HRESULT Init(const D3DPRESENT_PARAMETERS& params);

  HRESULT TestCooperativeLevel() override { return window_.State(); }
  HRESULT GetDeviceCaps(D3DCAPS8* caps) override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
  HRESULT Present(const RECT* source, const RECT* dest, HWND destWindowOverride,
                  const void* dirtyRegion) override;

  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                        D3DPOOL pool, IDirect3DTexture8** texture) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                             IDirect3DVertexBuffer8** buffer) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DIndexBuffer8** buffer) override;
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                    D3DMULTISAMPLE_TYPE multiSample,
                                    IDirect3DSurface8** surface) override;

  HRESULT SetRenderTarget(IDirect3DSurface8* renderTarget,
                          IDirect3DSurface8* depthStencil) override;
  HRESULT GetRenderTarget(IDirect3DSurface8** renderTarget) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface8** depthStencil) override;

  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                DWORD stencil) override;

  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;

  HRESULT SetVertexShader(DWORD handle) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override;
  HRESULT SetIndices(IDirect3DIndexBuffer8* buffer, UINT baseVertexIndex) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                               UINT startIndex, UINT primitiveCount) override;

  // For the display objects: makes the device's context current; false when it cannot be.
  bool MakeCurrent();
  void Register(GlObject* object) {
    objects_.insert(object);
    if (object->defaultPool()) ++defaultPoolObjects_;
  }
  void Unregister(GlObject* object) {
    if (objects_.erase(object) && object->defaultPool()) --defaultPoolObjects_;
  }
  // Top-first ARGB texels of a level of a colour texture, and writing them back. Texture 0 is
  // the window's framebuffer, whose rows run bottom first.
  void ReadColor(GLuint texture, UINT level, UINT width, UINT height, std::uint32_t* argb);
  void WriteColor(GLuint texture, UINT level, UINT width, UINT height, const std::uint32_t* argb);
  GLint maxTextureSize() const { return maxTextureSize_; }

 private:
  // A linked program for one fragment key, with the uniform values it was last given.
  struct Program {
    GLuint name = 0;
    GLint transform = -1;
    GLint pixelShift = -1;
    GLint alphaRef = -1;
    bool uniformsSet = false;
    D3DMATRIX lastTransform{};
    float lastShift[2] = {0, 0};
    GLint lastAlphaRef = 0;
  };
  HRESULT BuildShaders();
  FragmentKey CurrentFragmentKey() const;
  // The program for `key`, compiled on first use; null when it does not build.
  Program* ProgramFor(const FragmentKey& key);
  // Storage, states and target as a newly created or reset device has them.
  HRESULT ApplyParams(const D3DPRESENT_PARAMETERS& params);
  void DefaultStates();
  HRESULT BindTarget(Surface* color, Surface* depth);
  // The framebuffer that draws into target_.
  GLuint TargetFramebuffer() const { return target_ && target_->inWindow() ? 0 : drawFbo_; }
  // Puts the window's origin where target_ needs it: the upper left for the window.
  void SetClipOrigin();
  // Whether the back buffer can be the window's framebuffer now.
  bool CanDrawInWindow() const;
  // Gives the back buffer a texture holding what the window's framebuffer holds, and draws on
  // in it: for a depth surface the window cannot have, or a window of another size.
  void MoveBackBufferToTexture();
  // Copies the back-buffer texture into the window, upside down, scaled from `src` to `dst`.
  void CopyToWindow(const RECT& src, const RECT& dst, int drawableHeight);
  // False when the program these states need cannot be built. `pointSampling` replaces the
  // texture filters by point sampling (see TexelsOnPixelCentres).
  bool ApplyDrawState(bool pointSampling);
  // True when every triangle of an indexed list puts texel centres exactly on pixel centres,
  // texels one to one and unrotated. Bilinear filtering then returns the texels themselves, so
  // point sampling gives the same pixels for less work per fragment.
  bool TexelsOnPixelCentres(UINT startIndex, UINT count) const;
  DWORD Stage(D3DTEXTURESTAGESTATETYPE type) const { return stageStates_[type]; }

  SDL_GLContext context_;
  platform::screen::WindowWatch window_;
  // A hidden window to make the context current on once the device window is gone, so that
  // what the program releases later can still free its GL names.
  SDL_Window* keeper_ = nullptr;
  D3DPRESENT_PARAMETERS params_{};
  GLint maxTextureSize_ = 0;
  bool clipControl_ = false;       // glClipControl is there
  bool upperLeft_ = false;         // the clip origin in force
  bool windowTrueColour_ = false;  // the window has 8 bits or more per colour channel
  // A depth surface was bound with the back buffer: it stays a texture until Reset.
  bool backBufferStaysTexture_ = false;

  GLuint vertexShader_ = 0;
  std::unordered_map<std::uint32_t, Program> programs_;
  GLuint vao_ = 0;
  GLuint sampler_ = 0;
  GLuint drawFbo_ = 0;
  GLuint readFbo_ = 0;

  ComPtr<Surface> backBuffer_;
  ComPtr<Surface> autoDepth_;
  ComPtr<Surface> target_;
  ComPtr<Surface> depth_;
  ComPtr<Texture> texture_;
  ComPtr<VertexBuffer> stream_;
  UINT stride_ = 0;
  ComPtr<IndexBuffer> indices_;
  UINT baseVertex_ = 0;
  DWORD fvf_ = 0;

  platform::facts::RenderStates renderStates_{};
  platform::facts::StageStates stageStates_{};
  D3DMATRIX world_ = Identity();
  D3DMATRIX view_ = Identity();
  D3DMATRIX projection_ = Identity();
  bool inScene_ = false;

  std::set<GlObject*> objects_;
  int defaultPoolObjects_ = 0;
};

}  // namespace platform::gl
