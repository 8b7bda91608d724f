// device.cpp - the software device: state, scenes, clears, draw calls and presentation.
#include <algorithm>
#include <cstring>

#include "device.h"

namespace platform::soft {

namespace {

// Implements the Direct3D 8 device calls in software. Setters check their arguments, store state
// and log themselves through Record, while clears and draws are added to a FrameRecording instead
// of touching pixels at once. A draw takes the states and the combined transform as they are at
// that moment. The recording is tied to one colour and depth target, so it runs before the targets
// change, and also on Present, Reset and destruction. A lost device, or one whose Reset failed,
// cannot present until a Reset succeeds.
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;  // the only vertex format
// Three position floats (12 bytes), a diffuse colour (4) and one pair of texture coordinates (8)
// make 24.
constexpr UINT kStride = 24;

D3DMATRIX Identity() {
  D3DMATRIX m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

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

// Gives null both for a null object and for one of another class, so callers that accept null must
// also look at the original pointer.
template <class T, class I>
T* AsSoft(I* object) {
  return object ? dynamic_cast<T*>(object) : nullptr;
}

}  // namespace

HRESULT SoftDevice::CheckParams(const D3DPRESENT_PARAMETERS& p) {
  const Config& config = State().config;
  // A back buffer count of 0 passes, and Initialise turns it into 1.
  if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0 || p.BackBufferWidth > kMaxSize ||
      p.BackBufferHeight > kMaxSize || p.BackBufferCount > 1 ||
      p.MultiSampleType != D3DMULTISAMPLE_NONE || p.SwapEffect < D3DSWAPEFFECT_DISCARD ||
      p.SwapEffect > D3DSWAPEFFECT_COPY_VSYNC) {
    return D3DERR_INVALIDCALL;
  }
  if (p.EnableAutoDepthStencil && p.AutoDepthStencilFormat != D3DFMT_D16) {
    return D3DERR_INVALIDCALL;
  }
  // Windowed parameters are decided here, so neither the presentation interval nor the mode list
  // is looked at for them.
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
    // With the list from Config::DefaultModes, 800x600 at 75 Hz can match, while 800x600 at 70 Hz
    // finds no entry and is refused.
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
  core_->pow2Textures = State().config.pow2Textures;
  Initialise(params);
  core_->recording = &recording_;
  State().devices.push_back(this);
  ++LiveObjects().devices;
}

SoftDevice::~SoftDevice() {
  // A render target may outlive the device: it gets what was drawn into it.
  recording_.Run();
  // Surfaces and buffers were given the same shared core, which can live on after the device.
  // Clearing the pointer keeps them from reaching a recording that no longer exists.
  core_->recording = nullptr;
  auto& devices = State().devices;
  devices.erase(std::remove(devices.begin(), devices.end(), this), devices.end());
  --LiveObjects().devices;
}

// Shared by the constructor and a successful Reset, so each field that a reset must return to its
// default has to be set here. It checks nothing itself; Reset calls CheckParams first.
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
  renderTarget_ = backBuffer_;
  depthStencil_ = autoDepth_;

  // The flag matters because Direct3D turns D3DRS_ZENABLE on by default only when there is an
  // automatic depth buffer.
  platform::facts::SetDefaultStates(renderStates_, stageStates_,
                                    params_.EnableAutoDepthStencil != 0);

  world_ = view_ = projection_ = Identity();
}

// While resets are refused a lost device reports D3DERR_DEVICELOST; once they are allowed it
// reports D3DERR_DEVICENOTRESET, which tells the caller to try Reset. A failed Reset also sets
// lost_, so it leads here too.
HRESULT SoftDevice::TestCooperativeLevel() {
  if (!lost_) return D3D_OK;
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
  // The recording points at the pixels of the current target, so it has to run before that surface
  // can be replaced.
  recording_.Run();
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
  // Binding the device's own pair again lets go of a caller's render target and brings each own
  // surface to two references, the number the check below relies on.
  renderTarget_ = backBuffer_;
  depthStencil_ = autoDepth_;
  const auto heldOutside = [](const ComPtr<SoftSurface>& own) {
    // For the back buffer, own plus bound makes 2; a caller still holding it from GetRenderTarget
    // makes 3, and the reset fails. A missing depth surface counts as not held.
    return own && RefCount(own.Get()) > 2;  // the device holds it as its own and as bound
  };
  if (FAILED(CheckParams(*params)) || core_->defaultPoolResources > 0 || heldOutside(backBuffer_) ||
      heldOutside(autoDepth_)) {
    // The bindings dropped above are not restored, so after a failed reset the texture, stream and
    // indices stay unbound.
    lost_ = true;
    // The first value of the trace entry tells a refused reset (0) from a completed one (1).
    // Present logs its outcome the same way.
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
  if (lost_) {
    Record(Call::kPresent, 0);
    return D3DERR_DEVICELOST;
  }
  // The frame's recorded work and the copy to the screen in one run, band by band.
  if (renderTarget_ != backBuffer_) recording_.Run();
  // Work for any other target has just been run, so whatever is still recorded here belongs to the
  // back buffer.
  ColourStore& store = *backBuffer_->colour();
  // With nothing recorded since the last run, an empty recording is started so that there is still
  // a run to copy the frame. Nothing is drawn in it, so it needs no depth target.
  if (!recording_.started()) recording_.Start(store.Pixels(), DepthTarget{}, false);
  Frame& frame = State().presented;
  frame.width = store.width();
  frame.height = store.height();
  // The frame must have its full size before the run that fills it.
  frame.pixels.resize(store.argb().size());
  recording_.Run(&frame);
  ++State().presentCount;
  Record(Call::kPresent, 1);
  return D3D_OK;
}

HRESULT SoftDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                  D3DFORMAT format, D3DPOOL pool, IDirect3DTexture8** texture) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  // The caller's pointer is already null at this point, so a refused request never leaves an old
  // value in it. The other Create methods follow the same order.
  const HRESULT check = SoftTexture::Check(*core_, width, height, levels, usage, format, pool);
  if (FAILED(check)) return check;
  *texture = new SoftTexture(core_, width, height, levels, usage, format, pool);
  return D3D_OK;
}

HRESULT SoftDevice::CreateVertexBuffer(UINT length, DWORD, DWORD, D3DPOOL pool,
                                       IDirect3DVertexBuffer8** buffer) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  // The configured failure is tested before the arguments, so it is reported even for a length of
  // 0.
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
  // A null render target keeps the current colour surface, whereas a null depth stencil unbinds
  // the depth surface.
  SoftSurface* colour = renderTarget ? AsSoft<SoftSurface>(renderTarget) : renderTarget_.Get();
  SoftSurface* depth = AsSoft<SoftSurface>(depthStencil);
  if (!colour || colour->core() != core_.get() || !colour->colour() ||
      !(colour->usage() & D3DUSAGE_RENDERTARGET)) {
    return D3DERR_INVALIDCALL;
  }
  // The depth surface may be larger than the colour surface but not smaller on either side:
  // 1024x768 serves an 800x600 target, 640x480 does not.
  if (depthStencil && (!depth || depth->core() != core_.get() || !depth->depth() ||
                       depth->width() < colour->width() || depth->height() < colour->height())) {
    return D3DERR_INVALIDCALL;
  }
  // The open recording belongs to the old pair, so it runs before the switch. Setting the same
  // pair again leaves it open, and later draws join it.
  if (colour != renderTarget_.Get() || depth != depthStencil_.Get()) recording_.Run();
  renderTarget_ = ComPtr<SoftSurface>(colour);
  depthStencil_ = ComPtr<SoftSurface>(depth);
  Record(Call::kSetRenderTarget, depth ? 1 : 0, 0, colour);
  return D3D_OK;
}

HRESULT SoftDevice::GetRenderTarget(IDirect3DSurface8** renderTarget) {
  if (!renderTarget) return D3DERR_INVALIDCALL;
  *renderTarget = renderTarget_.Get();
  // The caller receives a reference of its own and must release it; a back buffer reference still
  // held makes Reset fail.
  renderTarget_->AddRef();
  return D3D_OK;
}

HRESULT SoftDevice::GetDepthStencilSurface(IDirect3DSurface8** depthStencil) {
  if (!depthStencil) return D3DERR_INVALIDCALL;
  *depthStencil = depthStencil_.Get();
  // Having no depth surface is reported as D3DERR_NOTFOUND, with the caller's pointer set to null.
  if (!depthStencil_) return D3DERR_NOTFOUND;
  depthStencil_->AddRef();
  return D3D_OK;
}

// Scenes do not nest. Draws need an open scene and Present a closed one, while Clear works in
// either case.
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
  // Other flags are refused, D3DCLEAR_STENCIL among them: the one depth format on offer,
  // D3DFMT_D16, has no stencil bits.
  if ((flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER)) != 0 || (count > 0 && !rects)) {
    return D3DERR_INVALIDCALL;
  }
  // The range test is negated as a whole so that a NaN z, for which both comparisons are false, is
  // refused too.
  if ((flags & D3DCLEAR_ZBUFFER) && (!depthStencil_ || !(z >= 0.0f && z <= 1.0f))) {
    return D3DERR_INVALIDCALL;
  }
  Record(Call::kClear, flags, color);
  // A target format without alpha is cleared with full alpha: 0x00102030 becomes 0xFF102030. The
  // trace keeps the colour as the caller gave it.
  const bool opaque = !platform::facts::HasAlpha(renderTarget_->colour()->format());
  // Depth is scaled to 16 bits and rounded to nearest: 0.5 gives 32768 and 1.0 gives 65535.
  OpenRecording().AddClear(count, rects, flags, opaque ? (color | 0xFF000000u) : color,
                           static_cast<std::uint16_t>(z * 65535.0f + 0.5f));
  return D3D_OK;
}

// The matrix is only stored here. Each draw combines the three when it is recorded, so a later
// change does not affect draws already made.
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
  if (!platform::facts::IsRenderState(state)) return D3DERR_INVALIDCALL;
  // Only the state's number has been checked, not the value. Whether the states together can be
  // drawn is asked of CanDraw at each draw.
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
  // A null texture is valid and clears the binding; any other must be a SoftTexture sharing this
  // device's core.
  if (stage != 0 || (texture && (!soft || soft->core() != core_.get()))) {
    return D3DERR_INVALIDCALL;
  }
  texture_ = ComPtr<SoftTexture>(soft);
  Record(Call::kSetTexture, 0, 0, soft);
  return D3D_OK;
}

HRESULT SoftDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (!platform::facts::IsStageState(stage, type)) return D3DERR_INVALIDCALL;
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
  // Since nothing else is accepted, vertexShader_ is either kFvf or the 0 that Initialise sets.
  // Draws are therefore refused after a reset until this is called again.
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
  // The stride is stored unchecked; a draw refuses one that is not kStride.
  stride_ = stride;
  Record(Call::kSetStreamSource, stride, 0, soft);
  return D3D_OK;
}

HRESULT SoftDevice::SetIndices(IDirect3DIndexBuffer8* buffer, UINT baseVertexIndex) {
  SoftIndexBuffer* soft = AsSoft<SoftIndexBuffer>(buffer);
  if (buffer && (!soft || soft->core() != core_.get())) return D3DERR_INVALIDCALL;
  indices_ = ComPtr<SoftIndexBuffer>(soft);
  // The base is added to each index at draw time, where the sum is checked against the vertex
  // buffer.
  baseVertex_ = baseVertexIndex;
  Record(Call::kSetIndices, baseVertexIndex, 0, soft);
  return D3D_OK;
}

DrawState SoftDevice::CurrentDrawState() {
  DrawState s;
  if (texture_) {
    const std::vector<LevelView>& views = texture_->Views();
    // The snapshot points into the texture's view list instead of copying it, so that list must
    // stay in place while the snapshot is used.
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
  // Without a bound depth surface the test is off whatever the render state says, and of the
  // D3DRS_ZENABLE values only D3DZB_TRUE turns it on.
  s.depthTest = renderStates_[D3DRS_ZENABLE] == D3DZB_TRUE && depthStencil_;
  s.depthWrite = renderStates_[D3DRS_ZWRITEENABLE] != FALSE;
  s.depthFunc = renderStates_[D3DRS_ZFUNC];
  s.cullMode = renderStates_[D3DRS_CULLMODE];
  return s;
}

D3DMATRIX SoftDevice::CombinedTransform() const {
  // Direct3D transforms row vectors, so the leftmost matrix applies first: world, then view, then
  // projection.
  return Multiply(Multiply(world_, view_), projection_);
}

// Returns the recording that is already started, or starts one on the bound targets, so successive
// clears and draws gather in one run. With oneBand, pending work runs first and the caller gets a
// fresh recording, because the band setting is fixed at Start.
FrameRecording& SoftDevice::OpenRecording(bool oneBand) {
  if (oneBand) recording_.Run();
  if (!recording_.started()) {
    ColourStore& colour = *renderTarget_->colour();
    // The depth surface may be wider than the colour target, so its own width goes with it.
    const DepthTarget depth = depthStencil_
                                  ? DepthTarget{depthStencil_->depth(), int(depthStencil_->width())}
                                  : DepthTarget{};
    recording_.Start(colour.Target(), depth, oneBand);
    colour.MarkRecorded(recording_.epoch());
  }
  return recording_;
}

// Checks everything before recording anything, so a refused draw leaves the trace and the
// recording unchanged. The minimum index is ignored and numVertices is only logged, because each
// index is tested against the buffer itself.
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
  // Comparing with what remains after startIndex avoids a sum that could overflow, and the first
  // test keeps the subtraction from wrapping. With 12 indices, two triangles fit from start 6;
  // from start 7 only 5 indices remain and the draw is refused.
  if (startIndex > availableIndices || indexCount > availableIndices - startIndex) {
    return D3DERR_INVALIDCALL;
  }
  // The vector belongs to the device so that its storage is reused from draw to draw.
  std::vector<std::uint32_t>& index = indexScratch_;
  index.resize(indexCount);
  const std::uint8_t* indexBytes = indices_->bytes().data() + startIndex * indexSize;
  // The division rounds down, so an incomplete vertex at the end does not count: 100 bytes hold 4
  // vertices.
  const std::size_t vertexCount = stream_->bytes().size() / kStride;
  for (std::size_t i = 0; i < indexCount; ++i) {
    std::uint32_t value = 0;
    if (wide) {
      std::memcpy(&value, indexBytes + 4 * i, 4);
    } else {
      // Copying the bytes avoids reading a byte buffer through a pointer of another type.
      std::uint16_t narrow;
      std::memcpy(&narrow, indexBytes + 2 * i, 2);
      value = narrow;
    }
    index[i] = value + baseVertex_;
    // The 32-bit sum can wrap, and a wrapped sum is smaller than the index it came from: 5 plus a
    // base of 0xFFFFFFFE gives 3, which is refused even if vertex 3 exists.
    if (index[i] < value || index[i] >= vertexCount) return D3DERR_INVALIDCALL;
  }
  Record(Call::kDraw, primitiveCount, numVertices, texture_.Get());

  const DrawState state = CurrentDrawState();
  // A draw that samples the surface it writes reads pixels that other bands may be changing:
  // it runs alone, in one pass.
  const std::uint32_t* target = renderTarget_->colour()->argb().data();
  bool samplesTarget = false;
  for (int level = 0; level < state.levelCount; ++level) {
    // Surfaces are matched by the address of their pixels, and each level is tested because the
    // target may be any one of them.
    samplesTarget = samplesTarget || state.levels[level].argb == target;
  }
  FrameRecording& recording = OpenRecording(samplesTarget);
  // The epoch must be read after OpenRecording, which may have run the previous recording and
  // started a new one.
  if (texture_) texture_->MarkRecorded(recording.epoch());
  recording.AddDraw(state, index, stream_->bytes().data(), CombinedTransform());
  // Running at once keeps later draws from joining this one-band recording.
  if (samplesTarget) recording.Run();
  return D3D_OK;
}

// Describes the device's own surfaces: the size is that of its back buffer and hasDepthBuffer
// refers to the automatic depth surface, whatever SetRenderTarget has bound since.
DeviceInfo SoftDevice::Info() const {
  DeviceInfo info;
  info.exists = true;
  info.params = params_;
  info.focusWindow = focusWindow_;
  info.behaviourFlags = behaviourFlags_;
  info.type = type_;
  info.backBufferWidth = backBuffer_->width();
  info.backBufferHeight = backBuffer_->height();
  info.backBufferFormat = params_.BackBufferFormat;
  info.hasDepthBuffer = autoDepth_ != nullptr;
  info.lost = lost_;
  return info;
}

}  // namespace platform::soft
