// device.cpp - the software device: state, scenes, clears, draw calls and presentation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "bands.h"
#include "device.h"

namespace platform::soft {

namespace {

using platform::soft::Call;

// Validates calls against stored device state, records them in the driver's trace, and turns draw
// calls into pixels in memory. Initialise sets surfaces, bindings and states to their starting
// values for both the constructor and Reset. The setters then change what the next draw reads, and
// drawing is accepted only between BeginScene and EndScene. DrawIndexedPrimitive checks its input,
// projects the vertices once and shares the triangles among bands of rows, each with its own
// rasterizer. Present copies the back buffer into the shared driver state once the scene has
// ended.
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;  // the only vertex format
constexpr UINT kStride = 24;

struct Vertex {
  float x, y, z;
  std::uint32_t colour;
  float u, v;
};
// Vertices are copied as raw bytes from the stream, so the struct must match the stride exactly:
// 12 bytes of position, 4 of colour and 8 of texture coordinates make 24.
static_assert(sizeof(Vertex) == kStride);

D3DMATRIX Identity() {
  D3DMATRIX m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// Vertices are row vectors here, so in a product a * b the transform a acts first.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX out{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.m[r][k] * b.m[k][c];
      out.m[r][c] = sum;
    }
  }
  return out;
}

bool IsOneOf(DWORD value, std::initializer_list<DWORD> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

template <class T, class I>
T* AsSoft(I* object) {
  // A null object and an object of a foreign class both give null. Callers must also look at the
  // original pointer to tell "unbind" from "not one of ours".
  return object ? dynamic_cast<T*>(object) : nullptr;
}

}  // namespace

HRESULT SoftDevice::CheckParams(const D3DPRESENT_PARAMETERS& p) {
  const platform::soft::Config& config = State().config;
  // A back buffer count of 0 passes and is later stored as 1.
  if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0 || p.BackBufferWidth > kMaxSize ||
      p.BackBufferHeight > kMaxSize || p.BackBufferCount > 1 ||
      p.MultiSampleType != D3DMULTISAMPLE_NONE || p.SwapEffect < D3DSWAPEFFECT_DISCARD ||
      p.SwapEffect > D3DSWAPEFFECT_COPY_VSYNC) {
    return D3DERR_INVALIDCALL;
  }
  if (p.EnableAutoDepthStencil && p.AutoDepthStencilFormat != D3DFMT_D16) {
    return D3DERR_INVALIDCALL;
  }
  // The windowed branch returns here, so the presentation interval, the refresh rate and the mode
  // list are checked for full screen only.
  if (p.Windowed) {
    // A windowed back buffer has the desktop's format.
    const bool desktopKnown =
        !config.failDesktopMode && config.desktopMode.Format != D3DFMT_UNKNOWN;
    return desktopKnown && p.BackBufferFormat == config.desktopMode.Format ? D3D_OK
                                                                           : D3DERR_INVALIDCALL;
  }
  if (!IsOneOf(
          p.FullScreen_PresentationInterval,
          {D3DPRESENT_INTERVAL_DEFAULT, D3DPRESENT_INTERVAL_ONE, D3DPRESENT_INTERVAL_IMMEDIATE})) {
    return D3DERR_INVALIDCALL;
  }
  // Full screen needs a mode of the adapter; refresh rate 0 takes the adapter's default.
  for (const D3DDISPLAYMODE& mode : config.modes) {
    if (mode.Width == p.BackBufferWidth && mode.Height == p.BackBufferHeight &&
        mode.Format == p.BackBufferFormat && platform::facts::IsBackBufferFormat(mode.Format) &&
        (p.FullScreen_RefreshRateInHz == D3DPRESENT_RATE_DEFAULT ||
         p.FullScreen_RefreshRateInHz == mode.RefreshRate)) {
      return D3D_OK;
    }
  }
  return D3DERR_INVALIDCALL;
}

SoftDevice::SoftDevice(D3DDEVTYPE type, HWND focusWindow, DWORD behaviourFlags,
                       const D3DPRESENT_PARAMETERS& params)
    : core_(std::make_shared<DeviceCore>()),
      type_(type),
      focusWindow_(focusWindow),
      behaviourFlags_(behaviourFlags) {
  // Copied once at creation: Reset does not read it again, so a later change of the configuration
  // reaches new devices only.
  core_->pow2Textures = State().config.pow2Textures;
  Initialise(params);
  State().devices.push_back(this);
  ++LiveObjects().devices;
}

SoftDevice::~SoftDevice() {
  auto& devices = State().devices;
  // The list holds plain pointers, so a device must leave it before its memory goes, or LoseDevice
  // and CurrentDevice would follow a dead one.
  devices.erase(std::remove(devices.begin(), devices.end(), this), devices.end());
  --LiveObjects().devices;
}

// Reset calls this on a device that has been in use, so each binding and state needs a value here;
// one left out would survive the reset. The texture-size rule in core_ and the creation arguments
// are kept on purpose of neither path touching them.
void SoftDevice::Initialise(const D3DPRESENT_PARAMETERS& params) {
  params_ = params;
  if (params_.BackBufferCount == 0) params_.BackBufferCount = 1;
  inScene_ = false;
  lost_ = false;
  texture_ = nullptr;
  stream_ = nullptr;
  stride_ = 0;
  indices_ = nullptr;
  baseVertex_ = 0;
  vertexShader_ = 0;
  renderTarget_ = nullptr;
  depthStencil_ = nullptr;

  backBuffer_ = ComPtr<SoftSurface>::Attach(
      new SoftSurface(core_, params_.BackBufferFormat, params_.BackBufferWidth,
                      params_.BackBufferHeight, D3DUSAGE_RENDERTARGET));
  autoDepth_ = nullptr;
  if (params_.EnableAutoDepthStencil) {
    autoDepth_ = ComPtr<SoftSurface>::Attach(
        new SoftSurface(core_, params_.BackBufferWidth, params_.BackBufferHeight, false));
  }
  // The device now holds each of its surfaces twice, as its own and as the bound one. The
  // reference check in Reset counts on exactly these two.
  renderTarget_ = backBuffer_;
  depthStencil_ = autoDepth_;

  platform::facts::SetDefaultStates(renderStates_, stageStates_,
                                    params_.EnableAutoDepthStencil != 0);

  world_ = view_ = projection_ = Identity();
}

HRESULT SoftDevice::TestCooperativeLevel() {
  if (!lost_) return D3D_OK;
  // The two codes tell the caller whether to wait or to act: "lost" while resets are barred, "not
  // reset" once Reset may be tried.
  return State().resetAllowed ? D3DERR_DEVICENOTRESET : D3DERR_DEVICELOST;
}

HRESULT SoftDevice::GetDeviceCaps(D3DCAPS8* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  *caps = D3DCAPS8{type_, D3DADAPTER_DEFAULT, core_->pow2Textures ? D3DPTEXTURECAPS_POW2 : DWORD{0},
                   kMaxSize, kMaxSize};
  return D3D_OK;
}

HRESULT SoftDevice::Reset(D3DPRESENT_PARAMETERS* params) {
  if (!params) return D3DERR_INVALIDCALL;
  // This refusal comes before any binding is touched, so the device keeps its state and can try
  // again later. A device that is not lost may reset even while resets are barred.
  if (lost_ && !State().resetAllowed) {
    Record(Call::kReset, 0);
    return D3DERR_DEVICELOST;
  }
  // A reset returns every state to its default, bindings included, so what only the bindings
  // hold goes first. Then the caller's own references to default-pool objects and to the
  // device's surfaces must be gone. As with Direct3D, a failed reset leaves the device waiting
  // for one that succeeds.
  texture_ = nullptr;
  stream_ = nullptr;
  indices_ = nullptr;
  // Going back to the device's own surfaces releases a render target or depth surface the caller
  // had bound, and makes the expected reference count below exactly two.
  renderTarget_ = backBuffer_;
  depthStencil_ = autoDepth_;
  const auto heldOutside = [](const ComPtr<SoftSurface>& own) {
    return own && RefCount(own.Get()) > 2;  // the device holds it as its own and as bound
  };
  // A pointer still held from GetRenderTarget raises the back buffer's count to 3 and fails the
  // reset. A missing depth surface counts as not held.
  if (FAILED(CheckParams(*params)) || core_->defaultPoolResources > 0 || heldOutside(backBuffer_) ||
      heldOutside(autoDepth_)) {
    // Even a device that worked before the call is lost from here on, and Present refuses until a
    // reset succeeds.
    lost_ = true;
    Record(Call::kReset, 0);
    return D3DERR_INVALIDCALL;
  }
  Initialise(*params);
  Record(Call::kReset, 1);
  return D3D_OK;
}

HRESULT SoftDevice::Present(const RECT* source, const RECT* dest, HWND, const void* dirtyRegion) {
  // Whole frames only: partial presentation is not offered.
  if (inScene_ || source || dest || dirtyRegion) {
    Record(Call::kPresent, 0);
    return D3DERR_INVALIDCALL;
  }
  // Tested after the arguments, so a lost device that is still inside a scene gets the
  // invalid-call code instead.
  if (lost_) {
    Record(Call::kPresent, 0);
    return D3DERR_DEVICELOST;
  }
  const ColourStore& store = *backBuffer_->colour();
  platform::soft::Frame& frame = State().presented;
  frame.width = store.width();
  frame.height = store.height();
  frame.pixels.resize(store.argb().size());
  // The stored frame is made fully opaque: 0x00123456 in the back buffer becomes 0xFF123456 here.
  // The back buffer itself keeps its alpha.
  std::transform(store.argb().begin(), store.argb().end(), frame.pixels.begin(),
                 [](std::uint32_t c) { return c | 0xFF000000u; });
  ++State().presentCount;
  Record(Call::kPresent, 1);
  return D3D_OK;
}

HRESULT SoftDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                  D3DFORMAT format, D3DPOOL pool, IDirect3DTexture8** texture) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  // The result pointer is already null at this point, so a failed check leaves the caller with
  // null and not with an old value.
  const HRESULT check = SoftTexture::Check(*core_, width, height, levels, usage, format, pool);
  if (FAILED(check)) return check;
  *texture = new SoftTexture(core_, width, height, levels, usage, format, pool);
  return D3D_OK;
}

HRESULT SoftDevice::CreateVertexBuffer(UINT length, DWORD, DWORD, D3DPOOL pool,
                                       IDirect3DVertexBuffer8** buffer) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  // The configured failure comes before the length and pool checks, so even a request with length
  // 0 reports lack of memory while the switch is on.
  if (State().config.failVertexBuffer) return D3DERR_OUTOFVIDEOMEMORY;
  if (length == 0 || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  *buffer = new SoftVertexBuffer(core_, length, pool);
  return D3D_OK;
}

HRESULT SoftDevice::CreateIndexBuffer(UINT length, DWORD, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer8** buffer) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (State().config.failIndexBuffer) return D3DERR_OUTOFVIDEOMEMORY;
  if (length == 0 || pool > D3DPOOL_SCRATCH ||
      (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32)) {
    return D3DERR_INVALIDCALL;
  }
  *buffer = new SoftIndexBuffer(core_, length, format, pool);
  return D3D_OK;
}

HRESULT SoftDevice::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                              D3DMULTISAMPLE_TYPE multiSample,
                                              IDirect3DSurface8** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (width == 0 || height == 0 || width > kMaxSize || height > kMaxSize || format != D3DFMT_D16 ||
      multiSample != D3DMULTISAMPLE_NONE) {
    return D3DERR_INVALIDCALL;
  }
  *surface = new SoftSurface(core_, width, height, true);
  return D3D_OK;
}

HRESULT SoftDevice::SetRenderTarget(IDirect3DSurface8* renderTarget,
                                    IDirect3DSurface8* depthStencil) {
  if (State().config.failSetRenderTarget) return D3DERR_INVALIDCALL;
  // A null render target means "keep the current one", while a null depth surface unbinds depth.
  // The two arguments are not treated alike.
  SoftSurface* colour = renderTarget ? AsSoft<SoftSurface>(renderTarget) : renderTarget_.Get();
  SoftSurface* depth = AsSoft<SoftSurface>(depthStencil);
  if (!colour || colour->core() != core_.get() || !colour->colour() ||
      !(colour->usage() & D3DUSAGE_RENDERTARGET)) {
    return D3DERR_INVALIDCALL;
  }
  // The depth surface may be larger than the colour surface but not smaller: clears and draws are
  // bounded by the colour target's size and would otherwise run past the depth rows.
  if (depthStencil && (!depth || depth->core() != core_.get() || !depth->depth() ||
                       depth->width() < colour->width() || depth->height() < colour->height())) {
    return D3DERR_INVALIDCALL;
  }
  renderTarget_ = ComPtr<SoftSurface>(colour);
  depthStencil_ = ComPtr<SoftSurface>(depth);
  Record(Call::kSetRenderTarget, depth ? 1 : 0, 0, colour);
  return D3D_OK;
}

// The caller receives a reference of its own and must release it before Reset, which refuses while
// it is held.
HRESULT SoftDevice::GetRenderTarget(IDirect3DSurface8** renderTarget) {
  if (!renderTarget) return D3DERR_INVALIDCALL;
  *renderTarget = renderTarget_.Get();
  renderTarget_->AddRef();
  return D3D_OK;
}

HRESULT SoftDevice::GetDepthStencilSurface(IDirect3DSurface8** depthStencil) {
  if (!depthStencil) return D3DERR_INVALIDCALL;
  *depthStencil = depthStencil_.Get();
  // The caller's pointer has been set to null by now, so "not found" comes with a defined result.
  if (!depthStencil_) return D3DERR_NOTFOUND;
  depthStencil_->AddRef();
  return D3D_OK;
}

HRESULT SoftDevice::BeginScene() {
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  Record(Call::kBeginScene);
  return D3D_OK;
}

HRESULT SoftDevice::EndScene() {
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  Record(Call::kEndScene);
  return D3D_OK;
}

HRESULT SoftDevice::Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                          DWORD) {
  if ((flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER)) != 0 || (count > 0 && !rects)) {
    return D3DERR_INVALIDCALL;
  }
  // The range test is written as a negation so that a NaN depth is refused too. Without the depth
  // flag z is not checked.
  if ((flags & D3DCLEAR_ZBUFFER) && (!depthStencil_ || !(z >= 0.0f && z <= 1.0f))) {
    return D3DERR_INVALIDCALL;
  }
  Record(Call::kClear, flags, color);
  const ColourTarget target = renderTarget_->colour()->Target();
  const RECT whole{0, 0, target.width, target.height};
  const std::uint32_t colour = target.opaque ? (color | 0xFF000000u) : color;
  // Adding one half rounds to the nearest step: 1.0 gives 65535 and 0.5 gives 32768.
  const auto depthValue = static_cast<std::uint16_t>(z * 65535.0f + 0.5f);
  // A count of 0 still makes one pass, over the whole target.
  for (DWORD i = 0; i < std::max<DWORD>(count, 1); ++i) {
    RECT area = count > 0 ? rects[i] : whole;
    area.left = std::max(area.left, whole.left);
    area.top = std::max(area.top, whole.top);
    area.right = std::min(area.right, whole.right);
    area.bottom = std::min(area.bottom, whole.bottom);
    for (LONG y = area.top; y < area.bottom; ++y) {
      if (flags & D3DCLEAR_TARGET) {
        std::uint32_t* row = target.pixels + std::size_t(y) * target.width;
        // After clipping, a rectangle outside the target can have its right edge left of its left
        // edge. On a target 640 wide, 700 to 800 becomes 700 to 640; taking the larger as the end
        // makes the fill empty instead of running backwards.
        std::fill(row + area.left, row + std::max(area.left, area.right), colour);
      }
      if (flags & D3DCLEAR_ZBUFFER) {
        // Rows are stepped by the depth surface's own width, which may be greater than the
        // target's.
        std::uint16_t* row = depthStencil_->depth() + std::size_t(y) * depthStencil_->width();
        std::fill(row + area.left, row + std::max(area.left, area.right), depthValue);
      }
    }
  }
  return D3D_OK;
}

HRESULT SoftDevice::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  if (!matrix) return D3DERR_INVALIDCALL;
  switch (state) {
    case D3DTS_WORLD:
      world_ = *matrix;
      break;
    case D3DTS_VIEW:
      view_ = *matrix;
      break;
    case D3DTS_PROJECTION:
      projection_ = *matrix;
      break;
    default:
      return D3DERR_INVALIDCALL;
  }
  Record(Call::kSetTransform, state);
  return D3D_OK;
}

HRESULT SoftDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  // The state number is used as an array index, so this check has to come before the store.
  if (!platform::facts::IsRenderState(state)) return D3DERR_INVALIDCALL;
  renderStates_[state] = value;
  Record(Call::kRenderState, state, value);
  return D3D_OK;
}

HRESULT SoftDevice::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (!value || !platform::facts::IsRenderState(state)) return D3DERR_INVALIDCALL;
  *value = renderStates_[state];
  return D3D_OK;
}

HRESULT SoftDevice::SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) {
  SoftTexture* soft = AsSoft<SoftTexture>(texture);
  // Null passes and unbinds the texture. A texture made by another device is refused, which the
  // comparison of the shared cores detects.
  if (stage != 0 || (texture && (!soft || soft->core() != core_.get()))) {
    return D3DERR_INVALIDCALL;
  }
  texture_ = ComPtr<SoftTexture>(soft);
  Record(Call::kSetTexture, 0, 0, soft);
  return D3D_OK;
}

HRESULT SoftDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (!platform::facts::IsStageState(stage, type)) return D3DERR_INVALIDCALL;
  // The table is indexed by type alone; the stage takes part in the check but not in the storage.
  stageStates_[type] = value;
  Record(Call::kStageState, type, value);
  return D3D_OK;
}

HRESULT SoftDevice::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  if (!value || !platform::facts::IsStageState(stage, type)) return D3DERR_INVALIDCALL;
  *value = stageStates_[type];
  return D3D_OK;
}

HRESULT SoftDevice::SetVertexShader(DWORD handle) {
  // Initialise sets the handle to 0 and a draw demands this format, so the call is needed before
  // the first draw and again after each successful reset.
  if (handle != kFvf) return D3DERR_INVALIDCALL;
  vertexShader_ = handle;
  Record(Call::kSetVertexShader, handle);
  return D3D_OK;
}

HRESULT SoftDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) {
  SoftVertexBuffer* soft = AsSoft<SoftVertexBuffer>(buffer);
  if (stream != 0 || (buffer && (!soft || soft->core() != core_.get()))) {
    return D3DERR_INVALIDCALL;
  }
  stream_ = ComPtr<SoftVertexBuffer>(soft);
  // Any stride is accepted here; a draw refuses one other than 24.
  stride_ = stride;
  Record(Call::kSetStreamSource, stride, 0, soft);
  return D3D_OK;
}

HRESULT SoftDevice::SetIndices(IDirect3DIndexBuffer8* buffer, UINT baseVertexIndex) {
  SoftIndexBuffer* soft = AsSoft<SoftIndexBuffer>(buffer);
  if (buffer && (!soft || soft->core() != core_.get())) return D3DERR_INVALIDCALL;
  indices_ = ComPtr<SoftIndexBuffer>(soft);
  baseVertex_ = baseVertexIndex;
  Record(Call::kSetIndices, baseVertexIndex, 0, soft);
  return D3D_OK;
}

// Gathers the scattered state tables into one value for the rasterizer. The texture levels are
// borrowed by pointer, so the texture must stay bound and its views unchanged until the draw has
// finished.
DrawState SoftDevice::CurrentDrawState() {
  DrawState s;
  if (texture_) {
    const std::vector<LevelView>& views = texture_->Views();
    s.levels = views.data();
    s.levelCount = static_cast<int>(views.size());
  }
  s.magFilter = stageStates_[D3DTSS_MAGFILTER];
  s.minFilter = stageStates_[D3DTSS_MINFILTER];
  s.mipFilter = stageStates_[D3DTSS_MIPFILTER];
  s.addressU = stageStates_[D3DTSS_ADDRESSU];
  s.addressV = stageStates_[D3DTSS_ADDRESSV];
  s.colorOp = stageStates_[D3DTSS_COLOROP];
  s.colorArg1 = stageStates_[D3DTSS_COLORARG1];
  s.colorArg2 = stageStates_[D3DTSS_COLORARG2];
  s.alphaOp = stageStates_[D3DTSS_ALPHAOP];
  s.alphaArg1 = stageStates_[D3DTSS_ALPHAARG1];
  s.alphaArg2 = stageStates_[D3DTSS_ALPHAARG2];
  s.alphaBlend = renderStates_[D3DRS_ALPHABLENDENABLE] != FALSE;
  s.srcBlend = renderStates_[D3DRS_SRCBLEND];
  s.destBlend = renderStates_[D3DRS_DESTBLEND];
  s.alphaTest = renderStates_[D3DRS_ALPHATESTENABLE] != FALSE;
  s.alphaFunc = renderStates_[D3DRS_ALPHAFUNC];
  s.alphaRef = renderStates_[D3DRS_ALPHAREF];
  // Requiring a bound surface as well as the state is what lets the draw call use depthStencil_
  // without a null test of its own.
  s.depthTest = renderStates_[D3DRS_ZENABLE] == D3DZB_TRUE && depthStencil_;
  s.depthWrite = renderStates_[D3DRS_ZWRITEENABLE] != FALSE;
  s.depthFunc = renderStates_[D3DRS_ZFUNC];
  s.cullMode = renderStates_[D3DRS_CULLMODE];
  return s;
}

D3DMATRIX SoftDevice::CombinedTransform() const {
  return Multiply(Multiply(world_, view_), projection_);
}

namespace {

// A run of triangles of a draw call that a band draws together, and the rows it may touch
// (rowFirst > rowLast: none).
struct Chain {
  // These count triangles, not indices: first 4 with count 2 covers indices 12 to 17 of the call.
  std::uint32_t first;
  std::uint32_t count;
  int rowFirst;
  int rowLast;
};

// The vectors keep their capacity and old contents between calls. The entries of screen and
// visible are addressed by vertex number minus the lowest one the call uses.
struct Scratch {
  std::vector<std::uint32_t> index;
  std::vector<ScreenVertex> screen;
  std::vector<std::uint8_t> visible;
  std::vector<Chain> chains;
  std::vector<std::vector<std::uint32_t>> bandLists;  // each band's chains, in order
};

}  // namespace

// Nothing is recorded or drawn until all the checks have passed, so a refused call leaves no trace
// entry and no pixels. The caller's minimum index is ignored and its vertex count is merely
// recorded; the real range comes from the indices.
HRESULT SoftDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT, UINT numVertices,
                                         UINT startIndex, UINT primitiveCount) {
  if (!inScene_ || type != D3DPT_TRIANGLELIST || !stream_ || !indices_ || vertexShader_ != kFvf ||
      stride_ != kStride || stream_->locked() || indices_->locked() ||
      !platform::facts::CanDraw(renderStates_, stageStates_)) {
    return D3DERR_INVALIDCALL;
  }
  // Every index must name a vertex in the buffer before anything is drawn.
  const bool wide = indices_->format() == D3DFMT_INDEX32;
  const std::size_t indexSize = wide ? 4 : 2;
  const std::size_t indexCount = std::size_t{primitiveCount} * 3;
  const std::size_t availableIndices = indices_->bytes().size() / indexSize;
  // Comparing with what is left after startIndex avoids a sum that could overflow. With 100
  // indices and a start of 96, two triangles need 6 but 4 are left, so the call is refused.
  if (startIndex > availableIndices || indexCount > availableIndices - startIndex) {
    return D3DERR_INVALIDCALL;
  }
  // Scratch space kept between calls, so that a frame's calls allocate nothing. Named through
  // references: the band workers must see the calling thread's copy.
  thread_local Scratch scratch;
  std::vector<std::uint32_t>& index = scratch.index;
  std::vector<ScreenVertex>& screen = scratch.screen;
  std::vector<std::uint8_t>& visible = scratch.visible;
  std::vector<Chain>& chains = scratch.chains;
  std::vector<std::vector<std::uint32_t>>& bandLists = scratch.bandLists;
  index.resize(indexCount);
  const std::uint8_t* indexBytes = indices_->bytes().data() + startIndex * indexSize;
  // The division drops an incomplete vertex at the end: 100 bytes hold 4 vertices.
  const std::size_t vertexCount = stream_->bytes().size() / kStride;
  for (std::size_t i = 0; i < indexCount; ++i) {
    std::uint32_t value = 0;
    if (wide) {
      std::memcpy(&value, indexBytes + 4 * i, 4);
    } else {
      std::uint16_t narrow;
      std::memcpy(&narrow, indexBytes + 2 * i, 2);
      value = narrow;
    }
    index[i] = value + baseVertex_;
    // The first test catches a wrapped sum: index 5 with base 0xFFFFFFFE gives 3, which is below 5
    // and would otherwise pass as a valid vertex.
    if (index[i] < value || index[i] >= vertexCount) return D3DERR_INVALIDCALL;
  }
  Record(Call::kDraw, primitiveCount, numVertices, texture_.Get());

  const D3DMATRIX m = CombinedTransform();
  const float halfWidth = renderTarget_->width() * 0.5f;
  const float halfHeight = renderTarget_->height() * 0.5f;
  const std::uint8_t* vertexBytes = stream_->bytes().data();
  // Clip space to the viewport (the whole target). There is no clipping against the near
  // plane: a triangle with a vertex at w <= 0 is dropped (the engine draws with w = 1).
  const auto project = [&](std::uint32_t i, ScreenVertex& out) {
    Vertex in;
    std::memcpy(&in, vertexBytes + std::size_t{i} * kStride, kStride);
    float clip[4];
    for (int c = 0; c < 4; ++c) {
      // The input position has an implied w of 1, so the last matrix row is added unscaled.
      clip[c] = in.x * m.m[0][c] + in.y * m.m[1][c] + in.z * m.m[2][c] + m.m[3][c];
    }
    if (!(clip[3] > 0.0f)) return false;
    // On a 640 by 480 target the clip point (0, 0) with w = 1 lands at (320, 240). Y is flipped
    // because rows count downwards.
    out = ScreenVertex{(clip[0] / clip[3] + 1.0f) * halfWidth,
                       (1.0f - clip[1] / clip[3]) * halfHeight,
                       clip[2] / clip[3],
                       in.colour,
                       in.u,
                       in.v};
    return true;
  };
  // Every vertex the call uses, projected once for all bands.
  const auto [lowest, highest] = std::minmax_element(index.begin(), index.end());
  // For an empty call the iterators point at the end and must not be read. Indices 100 to 103 give
  // first 100 and used 4. Unused vertices inside the range are projected too; they lie below the
  // highest index, which has been checked against the buffer.
  const std::uint32_t first = index.empty() ? 0 : *lowest;
  const std::size_t used = index.empty() ? 0 : std::size_t{*highest} - first + 1;
  screen.resize(used);
  visible.resize(used);
  for (std::size_t i = 0; i < used; ++i) {
    // When projection fails, screen[i] keeps whatever an earlier call left there, so visible must
    // be consulted before its values are used.
    visible[i] = project(static_cast<std::uint32_t>(first + i), screen[i]);
  }
  const auto at = [&](std::uint32_t i, ScreenVertex& out) {
    out = screen[i - first];
    return visible[i - first] != 0;
  };
  // Whether triangle t + 1 shares the diagonal of triangle t, (a, b, c) then (c, d, a): the two
  // may form a rectangle for the fast path.
  const auto pairsWithNext = [&](std::size_t t) {
    const std::uint32_t* tri = &index[3 * t];
    // The bound is tested first, since the last triangle has no successor to read. For indices
    // 0,1,2, 2,3,0 both comparisons hold, and tri[4], here 3, is the fourth corner.
    return t + 1 < primitiveCount && tri[3] == tri[2] && tri[5] == tri[0];
  };

  // The triangles in chains of such pairs (the engine's quads are chains of two), each with the
  // rows it may touch; a band draws only the chains that reach its rows, each exactly as a pass
  // over the whole call would.
  const int height = static_cast<int>(renderTarget_->height());
  const float targetWidth = float(renderTarget_->width()), targetHeight = float(height);
  double area = 0;  // pixels the call may cover, to decide whether bands pay off
  chains.clear();
  for (std::size_t t = 0; t < primitiveCount; ++t) {
    // A triangle joins the chain of the one before it if the two pair up, so both halves of a
    // rectangle always reach the same band together. A new chain starts with an empty row range,
    // from height to -1.
    if (t == 0 || !pairsWithNext(t - 1)) {
      chains.push_back(Chain{static_cast<std::uint32_t>(t), 0, height, -1});
    }
    Chain& chain = chains.back();
    ++chain.count;
    const std::uint32_t* tri = &index[3 * t];
    float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
    bool shown = true;
    for (int k = 0; k < 3; ++k) {
      const ScreenVertex& v = screen[tri[k] - first];
      shown = shown && visible[tri[k] - first] != 0;
      x0 = std::min(x0, v.x);
      x1 = std::max(x1, v.x);
      y0 = std::min(y0, v.y);
      y1 = std::max(y1, v.y);
    }
    // The triangle stays counted in its chain but adds neither rows nor area. Its bounds may come
    // from stale vertices, so they must not be used.
    if (!shown) continue;  // never drawn
    const float w = std::clamp(x1, 0.0f, targetWidth) - std::clamp(x0, 0.0f, targetWidth);
    const float h = std::clamp(y1, 0.0f, targetHeight) - std::clamp(y0, 0.0f, targetHeight);
    // Half the clipped bounding box: a 100 by 50 quad adds 2500 for each of its two triangles.
    if (w > 0 && h > 0) area += 0.5 * double(w) * double(h);
    // A row or more of margin: the rectangle path reaches a row beyond its vertices.
    if (!(y1 >= -2.0f && y0 <= targetHeight + 2.0f)) continue;
    // Limiting the value before the conversion keeps far-off vertices within the range of int.
    // With y from 10.4 to 20.3 the chain gets rows 8 to 23.
    chain.rowFirst =
        std::min(chain.rowFirst, static_cast<int>(std::floor(std::max(y0, -2.0f))) - 2);
    chain.rowLast =
        std::max(chain.rowLast, static_cast<int>(std::ceil(std::min(y1, targetHeight + 2))) + 2);
  }

  DepthTarget depth;
  const DrawState state = CurrentDrawState();
  // With the depth test off the rasterizer receives a default depth target, even if depth writes
  // are enabled.
  if (state.depthTest) depth = DepthTarget{depthStencil_->depth(), int(depthStencil_->width())};
  const ColourTarget colour = renderTarget_->colour()->Target();
  // A draw that samples the surface it writes reads pixels other bands may be changing.
  bool samplesTarget = false;
  for (int level = 0; level < state.levelCount; ++level) {
    // One mip level that shares its pixels with the target is enough to keep the call on a single
    // band.
    samplesTarget = samplesTarget || state.levels[level].argb == colour.pixels;
  }
  const auto drawChain = [&](Rasterizer& rasterizer, const Chain& chain) {
    ScreenVertex v[4];
    const std::size_t end = std::size_t{chain.first} + chain.count;
    for (std::size_t t = chain.first; t < end; ++t) {
      const std::uint32_t* tri = &index[3 * t];
      if (!at(tri[0], v[0]) || !at(tri[1], v[1]) || !at(tri[2], v[2])) continue;
      // Rectangle returning true means both triangles are done, so the second is skipped.
      // Otherwise this one is drawn alone and the next gets its own turn. Pairing triangles share
      // a chain, so the skip stays inside it.
      if (pairsWithNext(t) && at(tri[4], v[3]) && rasterizer.Rectangle(v[0], v[1], v[2], v[3])) {
        ++t;
        continue;
      }
      rasterizer.Triangle(v[0], v[1], v[2]);
    }
  };
  constexpr double kPixelsPerBand = 4096;  // below this a band costs more than it saves
  constexpr int kMinRowsPerBand = 8;
  // The bands split the rows the chains reach, evenly; the first and last band also take the
  // rows above and below, so every row belongs to one band.
  int coveredFirst = height, coveredEnd = 0;
  for (const Chain& chain : chains) {
    coveredFirst = std::min(coveredFirst, std::max(chain.rowFirst, 0));
    coveredEnd = std::max(coveredEnd, std::min(chain.rowLast, height - 1) + 1);
  }
  // When no chain reaches the target, coveredFirst is still height and coveredEnd is 0; raising
  // the end makes the row count 0 and not negative.
  coveredEnd = std::max(coveredEnd, coveredFirst);
  const int rows = coveredEnd - coveredFirst;
  int bands = 1;
  if (!samplesTarget) {
    // The smallest of three limits wins: with 8 threads, an area of 20000 (4 + 1 = 5) and 100 rows
    // (12), the call gets 5 bands.
    bands = std::min({BandThreads(), static_cast<int>(area / kPixelsPerBand) + 1,
                      std::max(1, rows / kMinRowsPerBand)});
  }
  const auto bandFirst = [&](int band) {
    // Multiplying before dividing spreads the remainder over the bands. With 100 rows from row 10
    // and 3 bands, they start at rows 0, 43 and 76.
    return band == 0 ? 0 : coveredFirst + rows * band / bands;
  };
  if (bands == 1) {
    Rasterizer rasterizer(colour, depth, state);
    for (const Chain& chain : chains) {
      if (chain.rowFirst <= chain.rowLast) drawChain(rasterizer, chain);
    }
    return D3D_OK;
  }
  bandLists.resize(static_cast<std::size_t>(bands));
  // Lists left from an earlier call hold chain numbers that mean nothing now.
  for (std::vector<std::uint32_t>& list : bandLists) list.clear();
  for (std::size_t c = 0; c < chains.size(); ++c) {
    const Chain& chain = chains[c];
    if (chain.rowFirst > chain.rowLast) continue;
    // The bands' first rows rise with the band number; every band after the first starts at
    // or above coveredFirst, so a row before it belongs to band 0.
    int band = 0;
    while (band + 1 < bands && bandFirst(band + 1) <= chain.rowFirst) ++band;
    // With bands starting at 0, 43 and 76, a chain on rows 40 to 50 enters bands 0 and 1. Chains
    // are added in rising order, so each band keeps the draw order of the call.
    for (; band < bands && (band == 0 || bandFirst(band) <= chain.rowLast); ++band) {
      bandLists[static_cast<std::size_t>(band)].push_back(static_cast<std::uint32_t>(c));
    }
  }
  // The lambda captures locals and scratch space by reference, which works because RunBands
  // returns only after the last band is done. The bands share the lists and vertices for reading
  // and each builds its own rasterizer.
  RunBands(bands, [&](int band) {
    Rasterizer rasterizer(colour, depth, state);
    // Both limits are inclusive, hence the - 1: a band starting at 43 before one at 76 ends at row
    // 75.
    rasterizer.LimitRows(bandFirst(band), band == bands - 1 ? height - 1 : bandFirst(band + 1) - 1);
    for (const std::uint32_t c : bandLists[static_cast<std::size_t>(band)]) {
      drawChain(rasterizer, chains[c]);
    }
  });
  return D3D_OK;
}

platform::soft::DeviceInfo SoftDevice::Info() const {
  platform::soft::DeviceInfo info;
  info.exists = true;
  info.params = params_;
  info.focusWindow = focusWindow_;
  info.behaviourFlags = behaviourFlags_;
  info.type = type_;
  info.backBufferWidth = backBuffer_->width();
  info.backBufferHeight = backBuffer_->height();
  info.backBufferFormat = params_.BackBufferFormat;
  // Tells of the depth surface made with the device, not of one bound later through
  // SetRenderTarget.
  info.hasDepthBuffer = autoDepth_ != nullptr;
  info.lost = lost_;
  return info;
}

}  // namespace platform::soft
