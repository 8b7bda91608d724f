// device.h - the objects of the software display device (internal to platform/soft).
//
// Resources (textures, surfaces, buffers) share a DeviceCore with the device that made them
// rather than holding the device itself: the device holds references to bound resources, so a
// reference back would keep both alive forever. The core outlives the device while any of its
// resources exists and counts the D3DPOOL_DEFAULT ones, which must be gone before a Reset.
//
// The device records its clears and draws (recording.h). A pixel store that recorded work reads
// or writes carries the recording's stamp; locking, reading or destroying it runs the
// recording first, so callers always see the pixels of drawing call after call.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3d8.h"
#include "platform/device_facts.h"
#include "platform/soft.h"
#include "raster.h"
#include "recording.h"

namespace platform::soft {

struct DeviceCore {
  bool pow2Textures = false;
  int defaultPoolResources = 0;
  FrameRecording* recording = nullptr;  // the device's, while the device exists
};

// The largest texture, surface or back buffer side the device accepts.
constexpr UINT kMaxSize = 4096;

// The pixels of one colour surface: the format's own layout, which LockRect hands out, and an
// ARGB copy, which rendering writes and sampling reads. Rendering leaves the layout stale until
// the next lock brings it up to date.
class ColourStore {
 public:
  // core: the device's (null for a surface of no device).
  ColourStore(const DeviceCore* core, D3DFORMAT format, UINT width, UINT height);
  ~ColourStore();
  ColourStore(const ColourStore&) = delete;
  ColourStore& operator=(const ColourStore&) = delete;

  D3DFORMAT format() const { return format_; }
  UINT width() const { return width_; }
  UINT height() const { return height_; }
  UINT byteSize() const { return static_cast<UINT>(bits_.size()); }

  HRESULT Lock(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
  HRESULT Unlock();

  // For rendering: the ARGB pixels, which the caller is about to change.
  ColourTarget Target();
  // The ARGB pixels as a target, left unchanged.
  ColourTarget Pixels();
  LevelView View() const;
  const std::vector<std::uint32_t>& argb() const { return argb_; }

  // Recorded work of the open recording (epoch) reads or writes these pixels.
  void MarkRecorded(std::uint64_t epoch) { recordedIn_ = epoch; }
  // Runs the device's recording if it uses these pixels, so that they are up to date.
  void Settle();

 private:
  const DeviceCore* core_;
  D3DFORMAT format_;
  UINT width_;
  UINT height_;
  std::uint64_t recordedIn_ = 0;
  std::vector<std::uint8_t> bits_;
  std::vector<std::uint32_t> argb_;
  bool bitsStale_ = false;
  bool locked_ = false;
  bool lockedReadOnly_ = false;
};

class SoftTexture : public RefCounted<IDirect3DTexture8> {
 public:
  // Checks the arguments of IDirect3DDevice8::CreateTexture; D3D_OK or D3DERR_INVALIDCALL.
  static HRESULT Check(const DeviceCore& core, UINT width, UINT height, UINT levels, DWORD usage,
                       D3DFORMAT format, D3DPOOL pool);
  SoftTexture(std::shared_ptr<DeviceCore> core, UINT width, UINT height, UINT levels, DWORD usage,
              D3DFORMAT format, D3DPOOL pool);
  ~SoftTexture() override;

  DWORD GetLevelCount() override { return static_cast<DWORD>(levels_.size()); }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;

  const DeviceCore* core() const { return core_.get(); }
  DWORD usage() const { return usage_; }
  D3DPOOL pool() const { return pool_; }
  ColourStore& level(UINT i) { return *levels_[i]; }
  // The levels as the rasterizer reads them.
  const std::vector<LevelView>& Views();
  void MarkRecorded(std::uint64_t epoch);

 private:
  std::shared_ptr<DeviceCore> core_;
  DWORD usage_;
  D3DPOOL pool_;
  std::vector<std::unique_ptr<ColourStore>> levels_;
  std::vector<LevelView> views_;
};

// A colour surface (a texture level, a back buffer or a free-standing image) or a 16-bit depth
// surface.
class SoftSurface : public RefCounted<IDirect3DSurface8> {
 public:
  // Level `level` of `texture`, keeping the texture alive.
  SoftSurface(SoftTexture* texture, UINT level);
  // A colour surface of its own (core null: belongs to no device).
  SoftSurface(std::shared_ptr<DeviceCore> core, D3DFORMAT format, UINT width, UINT height,
              DWORD usage);
  // A D16 depth surface; `defaultPool` when it counts among the device's default-pool objects.
  SoftSurface(std::shared_ptr<DeviceCore> core, UINT width, UINT height, bool defaultPool);
  ~SoftSurface() override;

  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;

  const DeviceCore* core() const { return texture_ ? texture_->core() : core_.get(); }
  UINT width() const { return width_; }
  UINT height() const { return height_; }
  DWORD usage() const { return usage_; }
  ColourStore* colour() { return colour_; }  // null for depth surfaces
  std::uint16_t* depth() { return depth_.empty() ? nullptr : depth_.data(); }

 private:
  std::shared_ptr<DeviceCore> core_;
  ComPtr<SoftTexture> texture_;
  std::unique_ptr<ColourStore> ownColour_;
  ColourStore* colour_ = nullptr;
  std::vector<std::uint16_t> depth_;
  UINT width_ = 0;
  UINT height_ = 0;
  DWORD usage_ = 0;
  D3DPOOL pool_ = D3DPOOL_DEFAULT;
  bool countsAsDefault_ = false;
};

// Vertex and index buffers: bytes with a lock.
template <class Interface>
class SoftBuffer : public RefCounted<Interface> {
 public:
  HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override;
  HRESULT Unlock() override;

  const DeviceCore* core() const { return core_.get(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  bool locked() const { return locked_; }

 protected:
  SoftBuffer(std::shared_ptr<DeviceCore> core, UINT length, D3DPOOL pool);
  ~SoftBuffer() override;

 private:
  std::shared_ptr<DeviceCore> core_;
  std::vector<std::uint8_t> bytes_;
  D3DPOOL pool_;
  bool locked_ = false;
};

class SoftVertexBuffer : public SoftBuffer<IDirect3DVertexBuffer8> {
 public:
  SoftVertexBuffer(std::shared_ptr<DeviceCore> core, UINT length, D3DPOOL pool);
  ~SoftVertexBuffer() override;
};

class SoftIndexBuffer : public SoftBuffer<IDirect3DIndexBuffer8> {
 public:
  SoftIndexBuffer(std::shared_ptr<DeviceCore> core, UINT length, D3DFORMAT format, D3DPOOL pool);
  ~SoftIndexBuffer() override;
  HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override;

  D3DFORMAT format() const { return format_; }

 private:
  D3DFORMAT format_;
};

class SoftDevice : public RefCounted<IDirect3DDevice8> {
 public:
  // Checks presentation parameters against the adapter; D3D_OK or D3DERR_INVALIDCALL.
  static HRESULT CheckParams(const D3DPRESENT_PARAMETERS& params);
  SoftDevice(D3DDEVTYPE type, HWND focusWindow, DWORD behaviourFlags,
             const D3DPRESENT_PARAMETERS& params);
  ~SoftDevice() override;

  HRESULT TestCooperativeLevel() override;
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

  // For the control API.
  void MakeLost() { lost_ = true; }
  DeviceInfo Info() const;

 private:
  // Back buffer, depth buffer and every state as a freshly created device has them.
  void Initialise(const D3DPRESENT_PARAMETERS& params);
  DrawState CurrentDrawState();
  D3DMATRIX CombinedTransform() const;
  // The recording, open on the current targets (oneBand: for calls that read their target).
  FrameRecording& OpenRecording(bool oneBand = false);

  std::shared_ptr<DeviceCore> core_;
  D3DDEVTYPE type_;
  HWND focusWindow_;
  DWORD behaviourFlags_;
  D3DPRESENT_PARAMETERS params_{};
  bool lost_ = false;  // lost, or waiting for a successful Reset
  bool inScene_ = false;

  ComPtr<SoftSurface> backBuffer_;
  ComPtr<SoftSurface> autoDepth_;
  ComPtr<SoftSurface> renderTarget_;
  ComPtr<SoftSurface> depthStencil_;
  ComPtr<SoftTexture> texture_;
  ComPtr<SoftVertexBuffer> stream_;
  UINT stride_ = 0;
  ComPtr<SoftIndexBuffer> indices_;
  UINT baseVertex_ = 0;
  DWORD vertexShader_ = 0;

  platform::facts::RenderStates renderStates_{};
  platform::facts::StageStates stageStates_{};
  D3DMATRIX world_{};
  D3DMATRIX view_{};
  D3DMATRIX projection_{};

  FrameRecording recording_;
  std::vector<std::uint32_t> indexScratch_;  // a draw's indices, kept between draws
};

// The driver's shared state behind the control API.
struct DriverState {
  Config config;
  Trace trace;
  Frame presented;
  int presentCount = 0;
  bool resetAllowed = true;
  std::vector<SoftDevice*> devices;  // live devices, oldest first
};
DriverState& State();
DisplaySystem& DisplayDriver();
void Record(Call call, DWORD a = 0, DWORD b = 0, const void* object = nullptr);

// The count of references an object has (it briefly takes one more).
ULONG RefCount(IUnknown* object);

}  // namespace platform::soft
