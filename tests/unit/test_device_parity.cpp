// The two display devices answer the same calls the same way, as Direct3D 8 does: which formats
// textures and render targets may have, every value of the states the devices model, how each
// texel format packs and unpacks, and DXT textures loaded through D3DX. The OpenGL device runs on
// an Xvfb of its own; the software device next to it.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "context.h"
#include "image_files.h"
#include "platform/d3dx8.h"
#include "platform/soft.h"
#include "x_server.h"

namespace {

// The window, both back buffers and the quads drawn into them share this side, so a quad drawn
// with `kSide` covers the back buffer exactly.
constexpr UINT kSide = 16;  // back buffer width and height
// `kFvf` must describe `Vertex` field for field: 12 bytes of position, 4 of diffuse colour, 8 of
// texture coordinates, 24 in all. Direct3D finds the fields by this order, so the two have to
// change together.
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct Vertex {
  float x, y, z;
  D3DCOLOR colour;
  float u, v;
};

// Both devices are made from these values, so a difference between them cannot come from their
// setup. No depth buffer is asked for, which is why targets are set later without one.
D3DPRESENT_PARAMETERS WindowedParams() {
  D3DPRESENT_PARAMETERS p{};
  p.BackBufferWidth = kSide;
  p.BackBufferHeight = kSide;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.BackBufferCount = 1;
  p.SwapEffect = D3DSWAPEFFECT_COPY;
  // The OpenGL device is handed its SDL window separately; the software device gets this handle as
  // its focus window in `SetUp`.
  p.hDeviceWindow = reinterpret_cast<HWND>(1);
  p.Windowed = TRUE;
  return p;
}

// The OpenGL device on a window of an Xvfb, and the software device.
class DeviceParity : public ::testing::Test {
 protected:
  // The X server has to run before `SDL_Init`, which connects to a display, and the window has to
  // exist before the OpenGL device. A failed ASSERT leaves `SetUp` at once; googletest then skips
  // the test body but still calls `TearDown`.
  void SetUp() override {
    server_ = std::make_unique<XServer>("640x480x24");
    ASSERT_TRUE(server_->running()) << "Xvfb did not start";
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("device parity", 0, 0, kSide, kSide, SDL_WINDOW_OPENGL);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    HRESULT hr = D3D_OK;
    gl_ = platform::gl::CreateDevice(window_, WindowedParams(), &hr);
    ASSERT_NE(gl_, nullptr) << "OpenGL device: " << std::hex << hr;

    platform::soft::ResetDriver();
    // The desktop format matches the back buffer format of `WindowedParams`, as a windowed
    // Direct3D 8 device needs.
    platform::soft::config().desktopMode = D3DDISPLAYMODE{640, 480, 60, D3DFMT_X8R8G8B8};
    softD3d_ = platform::soft::Driver().CreateDirect3D(D3D_SDK_VERSION);
    ASSERT_NE(softD3d_, nullptr);
    // A local copy, because `CreateDevice` takes the parameters by non-const pointer and may write
    // to them.
    D3DPRESENT_PARAMETERS p = WindowedParams();
    ASSERT_EQ(softD3d_->CreateDevice(0, D3DDEVTYPE_HAL, p.hDeviceWindow,
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &soft_),
              D3D_OK);
  }
  // Any pointer may still be null here if `SetUp` stopped early, hence the checks. The devices go
  // before what they were made from: the OpenGL device before its window, the software device
  // before its `IDirect3D8`. `server_` is destroyed with the fixture, after this, so the X server
  // outlives SDL's connection to it.
  void TearDown() override {
    if (gl_) gl_->Release();
    if (soft_) soft_->Release();
    if (softD3d_) softD3d_->Release();
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  // The device pointer is borrowed: the fixture keeps the reference, and the name only labels
  // failures.
  struct Named {
    const char* name;
    IDirect3DDevice8* device;
  };
  // The outer two pairs of braces are for `std::array` and the array inside it, the third for each
  // `Named`. Looping over this list runs the same calls with the same expectations on both
  // devices, so parity is checked against fixed values rather than by comparing one device with
  // the other.
  std::array<Named, 2> Devices() const { return {{{"OpenGL", gl_}, {"software", soft_}}}; }

  std::unique_ptr<XServer> server_;
  SDL_Window* window_ = nullptr;
  // The raw device pointers each hold a reference that `TearDown` releases. googletest builds a
  // new fixture for each test, so states set in one test do not reach the next.
  IDirect3DDevice8* gl_ = nullptr;
  IDirect3D8* softD3d_ = nullptr;
  IDirect3DDevice8* soft_ = nullptr;
};

// Draws one quad over the whole render target, texels one to one on its pixels (which are
// `width` x `height`), inside a scene of its own.
HRESULT DrawQuad(IDirect3DDevice8* device, UINT width, UINT height) {
  // Direct3D's pixel centres are whole numbers: the quad runs from -0.5 to side - 0.5.
  const float left = -1.0f - 1.0f / static_cast<float>(width);
  // With a width of 16, left is -1.0625 and right 0.9375. The viewport maps x to (x + 1) * 8,
  // which gives -0.5 and 15.5, so the centre of pixel 0 falls on the centre of texel 0. Without
  // the shift the samples would land on texel edges. The positions count as clip space because no
  // test sets a transform and the defaults are identity.
  const float right = 1.0f - 1.0f / static_cast<float>(width);
  // y grows upwards in clip space and downwards on the screen, so the half pixel is added here
  // where it is subtracted for x.
  const float top = 1.0f + 1.0f / static_cast<float>(height);
  const float bottom = -1.0f + 1.0f / static_cast<float>(height);
  const Vertex vertices[4] = {{left, top, 0, 0xFFFFFFFF, 0, 0},
                              {right, top, 0, 0xFFFFFFFF, 1, 0},
                              {right, bottom, 0, 0xFFFFFFFF, 1, 1},
                              {left, bottom, 0, 0xFFFFFFFF, 0, 1}};
  // Both triangles share the diagonal from corner 0 to corner 2 and run clockwise on the screen,
  // so the default culling of counter-clockwise faces keeps them.
  const std::uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  ComPtr<IDirect3DVertexBuffer8> vb;
  ComPtr<IDirect3DIndexBuffer8> ib;
  BYTE* bytes = nullptr;
  // A failed buffer gives `E_OUTOFMEMORY`, which is neither of the results the tests expect from a
  // draw, so it cannot pass for a refused state.
  if (FAILED(device->CreateVertexBuffer(sizeof vertices, D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_MANAGED,
                                        vb.ReleaseAndGetAddressOf())) ||
      FAILED(device->CreateIndexBuffer(sizeof indices, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                       D3DPOOL_MANAGED, ib.ReleaseAndGetAddressOf())))
    return E_OUTOFMEMORY;
  vb->Lock(0, 0, &bytes, 0);
  std::memcpy(bytes, vertices, sizeof vertices);
  vb->Unlock();
  ib->Lock(0, 0, &bytes, 0);
  std::memcpy(bytes, indices, sizeof indices);
  ib->Unlock();
  // Direct3D 8 takes an FVF code in place of a shader handle to select the fixed-function
  // pipeline.
  device->SetVertexShader(kFvf);
  device->SetStreamSource(0, vb.Get(), sizeof(Vertex));
  device->SetIndices(ib.Get(), 0);
  device->BeginScene();
  // The arguments are lowest index 0, 4 vertices, first index 0 and 2 triangles. The result is
  // held back rather than returned at once, since tests provoke failures here and the scene must
  // still be closed for the next draw.
  const HRESULT hr = device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2);
  device->EndScene();
  // The device holds references to bound buffers; unbinding them lets the `ComPtr`s free them on
  // return.
  device->SetStreamSource(0, nullptr, sizeof(Vertex));
  device->SetIndices(nullptr, 0);
  return hr;
}

// The bytes of level `level`, locked whole and read only.
std::vector<std::uint8_t> LevelBytes(IDirect3DTexture8* texture, UINT level) {
  // For block formats `Size` counts bytes of whole blocks, so the copy needs no knowledge of the
  // format. A failure gives an empty vector, which callers notice by its size or by comparing
  // contents. The render target tests also rely on this lock working for targets in the default
  // pool.
  D3DSURFACE_DESC desc{};
  D3DLOCKED_RECT locked{};
  if (FAILED(texture->GetLevelDesc(level, &desc)) ||
      FAILED(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY)))
    return {};
  const auto* bits = static_cast<const std::uint8_t*>(locked.pBits);
  std::vector<std::uint8_t> bytes(bits, bits + desc.Size);
  texture->UnlockRect(level);
  return bytes;
}

TEST_F(DeviceParity, TexturesAndRenderTargetsTakeTheSameFormatsAndArguments) {
  // A render target has a format Direct3D 8 presents; A4R4G4B4 and DXT textures cannot be one.
  struct FormatCase {
    D3DFORMAT format;
    bool texture;
    bool renderTarget;
  };
  // `D3DFMT_R8G8B8`, the depth format, the index format and the unknown format are refused in both
  // roles, so the table covers refusal as well as acceptance.
  const FormatCase formats[] = {
      {D3DFMT_A8R8G8B8, true, true},  {D3DFMT_X8R8G8B8, true, true}, {D3DFMT_R5G6B5, true, true},
      {D3DFMT_X1R5G5B5, true, true},  {D3DFMT_A1R5G5B5, true, true}, {D3DFMT_A4R4G4B4, true, false},
      {D3DFMT_DXT1, true, false},     {D3DFMT_DXT3, true, false},    {D3DFMT_DXT5, true, false},
      {D3DFMT_R8G8B8, false, false},  {D3DFMT_D16, false, false},    {D3DFMT_INDEX16, false, false},
      {D3DFMT_UNKNOWN, false, false},
  };
  for (const auto& [name, device] : Devices()) {
    for (const FormatCase& c : formats) {
      SCOPED_TRACE(std::string(name) + ", format " + std::to_string(c.format));
      ComPtr<IDirect3DTexture8> texture;
      // Zero levels asks for the full chain; 8 x 8 gives sides 8, 4, 2 and 1, the four levels
      // counted below.
      EXPECT_EQ(device->CreateTexture(8, 8, 0, 0, c.format, D3DPOOL_MANAGED,
                                      texture.ReleaseAndGetAddressOf()),
                c.texture ? D3D_OK : D3DERR_INVALIDCALL);
      // A refused format leaves no texture to ask.
      if (c.texture) {
        EXPECT_EQ(texture->GetLevelCount(), 4u) << "a full chain down to 1 x 1";
      }
      // `ReleaseAndGetAddressOf` drops the first texture before the second is made, so the level
      // count has to be read before this call.
      EXPECT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, c.format, D3DPOOL_DEFAULT,
                                      texture.ReleaseAndGetAddressOf()),
                c.renderTarget ? D3D_OK : D3DERR_INVALIDCALL);
    }
  }

  struct ArgumentCase {
    const char* what;
    UINT width, height, levels;
    DWORD usage;
    D3DPOOL pool;
    HRESULT expected;
  };
  // The format stays `D3DFMT_A8R8G8B8`, valid as texture and as target, so a refusal comes from
  // the other arguments. The chain of 8 x 2 is 8 x 2, 4 x 1, 2 x 1 and 1 x 1: the short side stays
  // at 1 until the long one reaches it, so 4 levels pass and 5 do not.
  const ArgumentCase arguments[] = {
      {"no width", 0, 8, 1, 0, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
      {"more levels than the chain", 8, 2, 5, 0, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
      {"the whole chain of 8 x 2", 8, 2, 4, 0, D3DPOOL_MANAGED, D3D_OK},
      {"a depth-stencil texture", 8, 8, 1, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT,
       D3DERR_INVALIDCALL},
      {"a render target outside the default pool", 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DPOOL_MANAGED,
       D3DERR_INVALIDCALL},
      {"an unknown pool", 8, 8, 1, 0, static_cast<D3DPOOL>(7), D3DERR_INVALIDCALL},
      {"a dynamic texture", 8, 8, 1, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, D3D_OK},
      {"a side that is no power of two", 100, 60, 1, 0, D3DPOOL_MANAGED, D3D_OK},
  };
  for (const auto& [name, device] : Devices()) {
    for (const ArgumentCase& c : arguments) {
      SCOPED_TRACE(std::string(name) + ": " + c.what);
      ComPtr<IDirect3DTexture8> texture;
      EXPECT_EQ(device->CreateTexture(c.width, c.height, c.levels, c.usage, D3DFMT_A8R8G8B8, c.pool,
                                      texture.ReleaseAndGetAddressOf()),
                c.expected);
    }
  }
}

TEST_F(DeviceParity, EveryStateValueIsKeptAndOnlyImplementedOnesDraw) {
  // Direct3D 8 keeps any value; the devices draw only with the values they implement.
  struct RenderCase {
    D3DRENDERSTATETYPE state;
    std::vector<DWORD> implemented;  // empty: any value
  };
  // A value missing from a list must still be stored, but the draw must fail. `D3DRS_ZENABLE` with
  // `D3DZB_TRUE` has to draw even though the devices have no depth buffer.
  const RenderCase renderCases[] = {
      {D3DRS_ZENABLE, {D3DZB_FALSE, D3DZB_TRUE}},
      {D3DRS_CULLMODE, {D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW}},
      {D3DRS_SRCBLEND, {D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA}},
      {D3DRS_DESTBLEND, {D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA}},
      {D3DRS_ZFUNC, {1, 2, 3, 4, 5, 6, 7, 8}},
      {D3DRS_ALPHAFUNC, {1, 2, 3, 4, 5, 6, 7, 8}},
      {D3DRS_ALPHABLENDENABLE, {}},
      {D3DRS_ALPHAREF, {}},
      {D3DRS_LIGHTING, {}},
  };
  struct StageCase {
    D3DTEXTURESTAGESTATETYPE type;
    std::vector<DWORD> implemented;
  };
  const std::vector<DWORD> ops = {D3DTOP_DISABLE, D3DTOP_SELECTARG1, D3DTOP_SELECTARG2,
                                  D3DTOP_MODULATE, D3DTOP_ADD};
  const std::vector<DWORD> args = {D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTA_TEXTURE};
  const StageCase stageCases[] = {
      {D3DTSS_COLOROP, ops},
      {D3DTSS_ALPHAOP, ops},
      {D3DTSS_COLORARG1, args},
      {D3DTSS_COLORARG2, args},
      {D3DTSS_ALPHAARG1, args},
      {D3DTSS_ALPHAARG2, args},
      {D3DTSS_ADDRESSU, {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP}},
      {D3DTSS_ADDRESSV, {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP}},
      {D3DTSS_MAGFILTER, {D3DTEXF_POINT, D3DTEXF_LINEAR}},
      {D3DTSS_MINFILTER, {D3DTEXF_POINT, D3DTEXF_LINEAR}},
      {D3DTSS_MIPFILTER, {D3DTEXF_NONE, D3DTEXF_POINT}},
  };
  // Every defined value and then some: a modifier flag on an argument, and the largest value.
  std::vector<DWORD> values;
  for (DWORD v = 0; v <= 13; ++v) values.push_back(v);
  // This gives 0x12, which is not in `args` although its low bits are `D3DTA_TEXTURE`. A device
  // that masked the flag off and drew anyway would fail here.
  values.push_back(D3DTA_TEXTURE | 0x10);
  values.push_back(0xFFFFFFFF);
  // For `D3DRS_CULLMODE`, value 0 is not among 1, 2 and 3 and gives `D3DERR_INVALIDCALL`, while 3
  // gives `D3D_OK`. An empty list accepts everything, 0xFFFFFFFF included.
  auto expected = [](const std::vector<DWORD>& implemented, DWORD value) {
    return implemented.empty() ||
                   std::find(implemented.begin(), implemented.end(), value) != implemented.end()
               ? D3D_OK
               : D3DERR_INVALIDCALL;
  };

  for (const auto& [name, device] : Devices()) {
    for (const RenderCase& c : renderCases) {
      // The old value is put back after the loop, so one state at a time is off its default. A
      // leftover value that the device refuses would make the draws for later states fail too.
      DWORD before = 0;
      ASSERT_EQ(device->GetRenderState(c.state, &before), D3D_OK);
      for (DWORD value : values) {
        SCOPED_TRACE(std::string(name) + ", render state " + std::to_string(c.state) + " = " +
                     std::to_string(value));
        ASSERT_EQ(device->SetRenderState(c.state, value), D3D_OK);
        DWORD kept = 0;
        EXPECT_EQ(device->GetRenderState(c.state, &kept), D3D_OK);
        EXPECT_EQ(kept, value);
        // Only the result of the call is checked, not pixels: a comparison that lets nothing
        // through still returns `D3D_OK`. Blend factors are judged even though blending is off by
        // default, so the devices must check a value whether or not it takes effect.
        EXPECT_EQ(DrawQuad(device, kSide, kSide), expected(c.implemented, value));
      }
      ASSERT_EQ(device->SetRenderState(c.state, before), D3D_OK);
    }
    for (const StageCase& c : stageCases) {
      DWORD before = 0;
      ASSERT_EQ(device->GetTextureStageState(0, c.type, &before), D3D_OK);
      for (DWORD value : values) {
        SCOPED_TRACE(std::string(name) + ", stage state " + std::to_string(c.type) + " = " +
                     std::to_string(value));
        ASSERT_EQ(device->SetTextureStageState(0, c.type, value), D3D_OK);
        DWORD kept = 0;
        EXPECT_EQ(device->GetTextureStageState(0, c.type, &kept), D3D_OK);
        EXPECT_EQ(kept, value);
        // No texture is bound in this test, yet unimplemented filters and address modes must still
        // be refused.
        EXPECT_EQ(DrawQuad(device, kSide, kSide), expected(c.implemented, value));
      }
      ASSERT_EQ(device->SetTextureStageState(0, c.type, before), D3D_OK);
    }
    SCOPED_TRACE(name);
    EXPECT_EQ(DrawQuad(device, kSide, kSide), D3D_OK) << "the defaults draw";
    // States that do not exist, and stages past the one the devices have.
    DWORD value = 0;
    // Unlike an unimplemented value, which is stored and refused at the draw, an unknown state or
    // stage is refused by the setter itself.
    EXPECT_EQ(device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(256), 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(256), &value),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(32), 0),
              D3DERR_INVALIDCALL);
  }
}

TEST_F(DeviceParity, RenderTargetsPackRenderedColoursToTheNearestValue) {
  // 0x05 red is 0.16 of a 5-bit step above 0 and 0.84 below 1: it packs to 1, not 0.
  constexpr D3DCOLOR kColour = 0x7F05837C;
  struct PackCase {
    D3DFORMAT format;
    std::uint32_t packed;
  };
  // For `D3DFMT_R5G6B5`, red 5 * 31 / 255 = 0.61 rounds to 1, green 131 * 63 / 255 = 32.4 to 32
  // and blue 124 * 31 / 255 = 15.1 to 15, together 0x0C0F. Dropping the low bits would turn red
  // into 0. Alpha 0x7F lies just under half, so the single bit of `D3DFMT_A1R5G5B5` is 0, while
  // the X formats read back with their unused bits set.
  const PackCase cases[] = {
      {D3DFMT_A8R8G8B8, 0x7F05837C}, {D3DFMT_X8R8G8B8, 0xFF05837C}, {D3DFMT_R5G6B5, 0x0C0F},
      {D3DFMT_X1R5G5B5, 0x860F},     {D3DFMT_A1R5G5B5, 0x060F},
  };
  for (const auto& [name, device] : Devices()) {
    ComPtr<IDirect3DSurface8> backBuffer;
    // `GetRenderTarget` adds a reference, which the `ComPtr` gives back at the end of the round.
    // It is kept so that the back buffer can be bound again after each case.
    ASSERT_EQ(device->GetRenderTarget(backBuffer.ReleaseAndGetAddressOf()), D3D_OK);
    for (const PackCase& c : cases) {
      SCOPED_TRACE(std::string(name) + ", format " + std::to_string(c.format));
      ComPtr<IDirect3DTexture8> target;
      ComPtr<IDirect3DSurface8> surface;
      ASSERT_EQ(device->CreateTexture(4, 2, 1, D3DUSAGE_RENDERTARGET, c.format, D3DPOOL_DEFAULT,
                                      target.ReleaseAndGetAddressOf()),
                D3D_OK);
      ASSERT_EQ(target->GetSurfaceLevel(0, surface.ReleaseAndGetAddressOf()), D3D_OK);
      ASSERT_EQ(device->SetRenderTarget(surface.Get(), nullptr), D3D_OK);
      // Clearing needs no quad or states, so the packing is tested by itself. Only the colour is
      // cleared because no depth surface is bound.
      ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kColour, 1, 0), D3D_OK);
      // The texture stops being the target before its level is locked and read.
      ASSERT_EQ(device->SetRenderTarget(backBuffer.Get(), nullptr), D3D_OK);
      const std::vector<std::uint8_t> bytes = LevelBytes(target.Get(), 0);
      const UINT size = c.format == D3DFMT_A8R8G8B8 || c.format == D3DFMT_X8R8G8B8 ? 4 : 2;
      ASSERT_EQ(bytes.size(), 8u * size);
      for (UINT i = 0; i < 8; ++i) {
        // Starting from zero matters for 2-byte formats: the copy fills only the low half on a
        // little-endian machine, and the rest must be 0 to equal `packed`.
        std::uint32_t texel = 0;
        std::memcpy(&texel, bytes.data() + i * size, size);
        EXPECT_EQ(texel, c.packed) << "texel " << i;
      }
    }
  }
}

TEST_F(DeviceParity, EveryTextureFormatUnpacksToTheSameTexels) {
  // One texel (or one 4x4 block) repeated over a 4 x 4 level, and the ARGB it draws as.
  struct UnpackCase {
    D3DFORMAT format;
    // Bytes in memory order, lowest first: 0x0F, 0x0C is the 16-bit texel 0x0C0F.
    std::vector<std::uint8_t> unit;
    D3DCOLOR argb;
  };
  // Narrow channels widen to the full 0 to 255 range. In 0x0C0F red 1 becomes 8, green 32 becomes
  // 130 (0x82) and blue 15 becomes 123 (0x7B). The X formats have their unused bits clear here and
  // must still draw with alpha 0xFF. In the DXT1 block c0 is greater than c1, which selects the
  // mode without transparency; the DXT5 block takes its first alpha endpoint, 0x40.
  const UnpackCase cases[] = {
      {D3DFMT_A8R8G8B8, {0x7C, 0x83, 0x05, 0x7F}, 0x7F05837C},
      {D3DFMT_X8R8G8B8, {0x7C, 0x83, 0x05, 0x00}, 0xFF05837C},
      {D3DFMT_R5G6B5, {0x0F, 0x0C}, 0xFF08827B},
      {D3DFMT_X1R5G5B5, {0x0F, 0x06}, 0xFF08847B},
      {D3DFMT_A1R5G5B5, {0x0F, 0x06}, 0x0008847B},
      {D3DFMT_A4R4G4B4, {0x31, 0x8F}, 0x88FF3311},
      // Colour blocks of pure red (c0) and blue (c1), every texel index 0.
      {D3DFMT_DXT1, {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0}, 0xFFFF0000},
      {D3DFMT_DXT3,
       {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0},
       0x88FF0000},
      {D3DFMT_DXT5, {0x40, 0x20, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0}, 0x40FF0000},
  };
  for (const auto& [name, device] : Devices()) {
    ComPtr<IDirect3DSurface8> backBuffer;
    ASSERT_EQ(device->GetRenderTarget(backBuffer.ReleaseAndGetAddressOf()), D3D_OK);
    // The first argument is the texture by default, so colour and alpha come out as the texel
    // itself, free of diffuse colour and lighting. Blending is off by default, so alpha is written
    // rather than applied.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    for (const UnpackCase& c : cases) {
      SCOPED_TRACE(std::string(name) + ", format " + std::to_string(c.format));
      ComPtr<IDirect3DTexture8> texture;
      ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_MANAGED,
                                      texture.ReleaseAndGetAddressOf()),
                D3D_OK);
      // The whole level, locked without a rectangle, starts at its first byte.
      D3DSURFACE_DESC desc{};
      D3DLOCKED_RECT locked{};
      ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
      ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
      // The level's size is a multiple of the unit for each case: 64 bytes take 16 texels of 4
      // bytes, and a DXT3 level of 16 bytes takes its block once.
      for (std::size_t i = 0; i < desc.Size; i += c.unit.size())
        std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + i, c.unit.data(), c.unit.size());
      ASSERT_EQ(texture->UnlockRect(0), D3D_OK);

      ComPtr<IDirect3DTexture8> target;
      ComPtr<IDirect3DSurface8> surface;
      // The target has 8 bits in each channel, so the drawn value is not rounded a second time. It
      // is the size of the texture, so each pixel shows one texel.
      ASSERT_EQ(device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                      D3DPOOL_DEFAULT, target.ReleaseAndGetAddressOf()),
                D3D_OK);
      ASSERT_EQ(target->GetSurfaceLevel(0, surface.ReleaseAndGetAddressOf()), D3D_OK);
      ASSERT_EQ(device->SetRenderTarget(surface.Get(), nullptr), D3D_OK);
      ASSERT_EQ(device->SetTexture(0, texture.Get()), D3D_OK);
      EXPECT_EQ(DrawQuad(device, 4, 4), D3D_OK);
      // Texture and target are unbound before the `ComPtr`s let go of them, leaving the device as
      // the next case expects it.
      ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
      ASSERT_EQ(device->SetRenderTarget(backBuffer.Get(), nullptr), D3D_OK);
      const std::vector<std::uint8_t> drawn = LevelBytes(target.Get(), 0);
      ASSERT_EQ(drawn.size(), 64u);
      for (UINT i = 0; i < 16; ++i) {
        D3DCOLOR pixel = 0;
        std::memcpy(&pixel, drawn.data() + 4 * i, 4);
        EXPECT_EQ(pixel, c.argb) << "pixel " << i;
      }
    }
  }
}

TEST_F(DeviceParity, DxtTexturesLoadThroughD3dxWithEveryLevel) {
  // 8 x 8 with its whole chain: 4 blocks, then 1 block for each of 4 x 4, 2 x 2 and 1 x 1.
  for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
    const std::size_t blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
    imagefiles::Bytes texels(7 * blockBytes);
    // 37 is odd, so the bytes repeat only after 256 steps. At most 112 are used, so no two blocks
    // are alike and a swapped or misplaced block shows.
    for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<std::uint8_t>(i * 37);
    const imagefiles::Bytes file =
        imagefiles::MakeDds(8, 8, imagefiles::DdsFormatOf(format), 4, texels);
    for (const auto& [name, device] : Devices()) {
      SCOPED_TRACE(std::string(name) + ", format " + std::to_string(format));
      ComPtr<IDirect3DTexture8> texture;
      // Size and format are taken from the file and nothing is filtered, so the loader has no
      // reason to decode and compress again; the blocks must arrive byte for byte.
      ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(
                    device, file.data(), static_cast<UINT>(file.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                    0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0,
                    nullptr, nullptr, texture.ReleaseAndGetAddressOf()),
                D3D_OK);
      ASSERT_EQ(texture->GetLevelCount(), 4u);
      // The file holds its levels one after another, largest first. For DXT1 they start at bytes
      // 0, 32, 40 and 48.
      std::size_t offset = 0;
      for (UINT level = 0; level < 4; ++level) {
        const std::vector<std::uint8_t> bytes = LevelBytes(texture.Get(), level);
        ASSERT_EQ(bytes.size(), (level == 0 ? 4 : 1) * blockBytes) << "level " << level;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), texels.begin() + offset))
            << "level " << level;
        offset += bytes.size();
      }
      // A rectangle on block corners starts at its block; one between corners is refused.
      D3DLOCKED_RECT locked{};
      // This is the lower right of the 2 x 2 blocks, index 3 in row order, so for DXT1 it starts
      // at byte 24. One block is compared because the rectangle covers just one.
      const RECT block{4, 4, 8, 8};
      ASSERT_EQ(texture->LockRect(0, &locked, &block, D3DLOCK_READONLY), D3D_OK);
      EXPECT_EQ(std::memcmp(locked.pBits, texels.data() + 3 * blockBytes, blockBytes), 0);
      // Unlocked first, so that the refusal below is due to the rectangle and not to a lock still
      // held.
      texture->UnlockRect(0);
      // Only the left edge, 2, is off the 4-texel grid; the other edges are on it.
      const RECT between{2, 0, 8, 4};
      EXPECT_EQ(texture->LockRect(0, &locked, &between, 0), D3DERR_INVALIDCALL);
    }
  }
}

// Writes `bytes` over a level, locked whole.
void WriteLevel(IDirect3DTexture8* texture, UINT level, const std::vector<std::uint8_t>& bytes) {
  // `bytes` must not be longer than the level, as the copy does not check. A failed ASSERT returns
  // from this helper only; the calling test goes on with its failure recorded.
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(texture->LockRect(level, &locked, nullptr, 0), D3D_OK);
  std::memcpy(locked.pBits, bytes.data(), bytes.size());
  ASSERT_EQ(texture->UnlockRect(level), D3D_OK);
}

TEST_F(DeviceParity, LockedLevelsGiveBackEveryTexelAsWritten) {
  // A 256 x 256 level holds every 16-bit value once, so each 16-bit format is checked on all
  // its texels; the X bit of X1R5G5B5 is set, as the format reads back.
  struct FormatCase {
    D3DFORMAT format;
    UINT texelBytes;
    std::uint32_t set;  // ORed into every texel
  };
  const FormatCase cases[] = {
      {D3DFMT_A8R8G8B8, 4, 0},      {D3DFMT_X8R8G8B8, 4, 0}, {D3DFMT_R5G6B5, 2, 0},
      {D3DFMT_X1R5G5B5, 2, 0x8000}, {D3DFMT_A1R5G5B5, 2, 0}, {D3DFMT_A4R4G4B4, 2, 0},
  };
  constexpr UINT kLevels = 3;  // 256 x 256, 128 x 128, 64 x 64
  for (const auto& [name, device] : Devices()) {
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    for (const FormatCase& c : cases) {
      SCOPED_TRACE(std::string(name) + ", format " + std::to_string(c.format));
      ComPtr<IDirect3DTexture8> texture;
      ASSERT_EQ(device->CreateTexture(256, 256, kLevels, 0, c.format, D3DPOOL_MANAGED,
                                      texture.ReleaseAndGetAddressOf()),
                D3D_OK);
      // Never written: zeros, and a read-only look leaves it so.
      const std::vector<std::uint8_t> blank = LevelBytes(texture.Get(), 1);
      // The size follows from level 1 having a side of 128, with no padding between rows.
      ASSERT_EQ(blank.size(), 128u * 128 * c.texelBytes);
      EXPECT_TRUE(std::all_of(blank.begin(), blank.end(), [](std::uint8_t b) { return b == 0; }));

      std::vector<std::vector<std::uint8_t>> written(kLevels);
      for (UINT level = 0; level < kLevels; ++level) {
        // Sides 256, 128 and 64.
        const UINT side = 256 >> level;
        written[level].resize(std::size_t{side} * side * c.texelBytes);
        for (std::size_t i = 0; i * c.texelBytes < written[level].size(); ++i) {
          // Every 16-bit value on level 0; each level shifted so that levels differ.
          const auto texel =
              static_cast<std::uint32_t>((i * 0x01000193u + level * 0x9E37u) ^ (i << 16)) | c.set;
          // On a little-endian machine a 2-byte texel takes the low half of the value, where the
          // `i << 16` part has no effect. The first 16-bit texel of level 1 is then 0x9E37 and of
          // level 2 0x3C6E, before `set` is ORed in.
          std::memcpy(written[level].data() + i * c.texelBytes, &texel, c.texelBytes);
        }
        // Overwrites the pattern above with a plain count, as 256 * 256 is 65536. With the top bit
        // forced for X1R5G5B5, texels 5 and 0x8005 both hold 0x8005, so each possible value occurs
        // twice.
        if (c.texelBytes == 2 && level == 0)
          for (std::size_t i = 0; i < 65536; ++i) {
            const auto texel = static_cast<std::uint16_t>(i | c.set);
            std::memcpy(written[0].data() + 2 * i, &texel, 2);
          }
        WriteLevel(texture.Get(), level, written[level]);
      }
      // Drawn with, so that whatever the device keeps for drawing is what it gives back.
      ASSERT_EQ(device->SetTexture(0, texture.Get()), D3D_OK);
      EXPECT_EQ(DrawQuad(device, kSide, kSide), D3D_OK);
      ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
      // Comparing whole vectors compares their sizes too, so the empty result of a failed lock
      // counts as a difference.
      for (UINT level = 0; level < kLevels; ++level)
        EXPECT_TRUE(LevelBytes(texture.Get(), level) == written[level]) << "level " << level;

      // A rectangle of level 1 rewritten through a partial lock: only it changes.
      const RECT rect{3, 5, 40, 9};
      D3DLOCKED_RECT locked{};
      ASSERT_EQ(texture->LockRect(1, &locked, &rect, 0), D3D_OK);
      // A partial lock keeps the pitch of the whole level, 512 bytes for 4-byte texels, not that
      // of the rectangle's 37 texels.
      const std::size_t pitch = 128 * c.texelBytes;
      EXPECT_EQ(locked.Pitch, static_cast<int>(pitch));
      // A model of the level, patched alongside the lock; whatever lies outside the rectangle
      // keeps its old value.
      std::vector<std::uint8_t> expected = written[1];
      for (LONG y = rect.top; y < rect.bottom; ++y) {
        // `pBits` points at the rectangle's corner, so rows count from `rect.top` here but from
        // the top of the level in `expected`. With 4-byte texels the first one is at 5 * 512 + 3 *
        // 4 = 2572 there.
        auto* row = static_cast<std::uint8_t*>(locked.pBits) + (y - rect.top) * pitch;
        // What the lock shows of the rectangle is what the level holds.
        EXPECT_EQ(std::memcmp(row, expected.data() + y * pitch + rect.left * c.texelBytes,
                              (rect.right - rect.left) * c.texelBytes),
                  0)
            << "row " << y;
        for (LONG x = 0; x < rect.right - rect.left; ++x) {
          // Columns step by 7 and the four rows by 1, so no two texels of the rectangle are equal
          // and a shifted column or swapped row shows up.
          const auto texel = static_cast<std::uint32_t>(0x5A5A5A5Au + x * 7 + y) | c.set;
          std::memcpy(row + x * c.texelBytes, &texel, c.texelBytes);
          std::memcpy(expected.data() + y * pitch + (rect.left + x) * c.texelBytes, &texel,
                      c.texelBytes);
        }
      }
      ASSERT_EQ(texture->UnlockRect(1), D3D_OK);
      EXPECT_TRUE(LevelBytes(texture.Get(), 1) == expected);
      // The write to level 1 must not spill into the level above it.
      EXPECT_TRUE(LevelBytes(texture.Get(), 0) == written[0]);
    }
  }
}

}  // namespace
