// Tests of the software display device: pixels through the engine's projection and states,
// the device object model (reset, lost device, default-pool rules, reference counts), the
// virtual adapter and its failure switches, the call trace and frame capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/d3d8.h"
#include "platform/device_facts.h"
#include "platform/soft.h"

namespace {

using platform::soft::Frame;

// The vertex layout code handed to SetVertexShader and to the vertex buffers. It has to describe
// the same fields as Vertex below, because the device reads the buffer's bytes by this code and
// not by the C++ type.
constexpr DWORD kFvf = 0x142;

// One vertex exactly as it lies in a vertex buffer: DrawTriangles copies an array of these with
// memcpy, so the field order and the absence of padding are part of the contract with kFvf. The
// colour is packed as 0xAARRGGBB.
struct Vertex {
  float x, y, z;
  std::uint32_t colour;
  float u, v;
};
// Three position floats, one packed colour and two texture coordinates make 12 + 4 + 8 = 24 bytes.
// Some tests below pass a literal stride of 24 or a buffer size of 96 bytes for four vertices, so
// a new field must change those too.
static_assert(sizeof(Vertex) == 24);

// An upright rectangle in engine pixel coordinates, corners top-left, top-right, bottom-right,
// bottom-left as the engine's quads have them.
struct Quad {
  // The field order matters, since the tests fill this by position and let the tail default:
  // corners, then colour, then the texture rectangle, then depth. The defaults give an opaque
  // white quad that shows the whole texture unchanged, at the middle of the 0 to 1 depth range.
  float x0, y0, x1, y1;
  std::uint32_t colour = 0xFFFFFFFF;
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
  float z = 0.5f;
};

// The index order decides the rasterizer's path: the engine's pattern (a, b, c), (c, d, a)
// reaches the rectangle fast path; (a, b, c), (a, c, d) covers the same area as plain
// triangles.
enum class Path { kRectangle, kTriangles };

// The engine's projection: vertex (x, y) at pixel coordinates, shifted half a pixel.
D3DMATRIX EngineProjection(UINT width, UINT height) {
  // Direct3D 8 puts pixel centres at whole screen coordinates. For x the matrix gives 2x/w - 1 -
  // 1/w, which the viewport turns into x - 0.5, so a quad from 0 to 62 spans -0.5 to 61.5 on the
  // screen and covers the centres of pixels 0 to 61. The y axis is flipped and shifted the same
  // way; z passes through unchanged and w stays 1.
  const float w = float(width), h = float(height);
  D3DMATRIX m{};
  m.m[0][0] = 2 / w;
  m.m[1][1] = -2 / h;
  m.m[2][2] = 1;
  m.m[3][0] = -(1 + 1 / w);
  m.m[3][1] = 1 + 1 / h;
  m.m[3][3] = 1;
  return m;
}

D3DMATRIX Identity() {
  D3DMATRIX m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
  return m;
}

// Parameters for a windowed device. The format has to equal the desktop's, or creation is refused,
// as the adapter test shows. The depth format is given only when the automatic depth buffer is
// asked for.
D3DPRESENT_PARAMETERS WindowedParams(UINT width, UINT height, bool depth = false) {
  D3DPRESENT_PARAMETERS p{};
  p.BackBufferWidth = width;
  p.BackBufferHeight = height;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;  // the default desktop format
  p.BackBufferCount = 1;
  p.SwapEffect = D3DSWAPEFFECT_COPY;
  p.Windowed = TRUE;
  p.EnableAutoDepthStencil = depth ? TRUE : FALSE;
  p.AutoDepthStencilFormat = depth ? D3DFMT_D16 : D3DFMT_UNKNOWN;
  return p;
}

// Builds on the windowed parameters, so there is no depth buffer unless the caller adds one
// afterwards. Width, height and format must match a mode the adapter lists, or CreateDevice and
// Reset fail with D3DERR_INVALIDCALL.
D3DPRESENT_PARAMETERS FullscreenParams(UINT width, UINT height, D3DFORMAT format) {
  D3DPRESENT_PARAMETERS p = WindowedParams(width, height);
  p.BackBufferFormat = format;
  p.SwapEffect = D3DSWAPEFFECT_FLIP;
  p.Windowed = FALSE;
  p.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return p;
}

// Takes one 8-bit channel out of 0xAARRGGBB: shift 16 is red, 8 green, 0 blue. Channel(0xFF80007F,
// 16) is 0x80.
std::uint32_t Channel(std::uint32_t c, int shift) {
  return (c >> shift) & 0xFF;
}

// Gives each test a fresh driver and a Direct3D object, but no device: a test picks its own
// through CreateDevice or CreateEngineDevice after setting any driver switches. The drawing
// helpers work on the device member, so one of the two has to come first.
class SoftDevice : public ::testing::Test {
 protected:
  // ResetDriver comes first so that switches, modes and a lost state left by an earlier test do
  // not reach this one. Attach takes over the reference that CreateDirect3D returns, without
  // adding another that nobody would release.
  void SetUp() override {
    platform::soft::ResetDriver();
    d3d = ComPtr<IDirect3D8>::Attach(platform::soft::Driver().CreateDirect3D(D3D_SDK_VERSION));
    ASSERT_TRUE(d3d);
  }

  // Runs after the test body has returned, so the test's local pointers are already gone. The
  // device is dropped here too, and with it whatever was still bound, before the counts are read.
  // A count above zero therefore means a reference that was taken and not given back.
  void TearDown() override {
    device = nullptr;
    d3d = nullptr;
    // Nothing a test made may outlive it.
    EXPECT_EQ(LiveObjects().textures, 0);
    EXPECT_EQ(LiveObjects().surfaces, 0);
    EXPECT_EQ(LiveObjects().vertexBuffers, 0);
    EXPECT_EQ(LiveObjects().indexBuffers, 0);
    EXPECT_EQ(LiveObjects().devices, 0);
  }

  // The parameters are taken by value because the Direct3D call wants a pointer to a writable
  // structure, and this lets callers pass a temporary. ReleaseAndGetAddressOf lets go of the
  // previous device before the call, so after a failure the device member is empty and does not
  // still hold the old one.
  HRESULT CreateDevice(D3DPRESENT_PARAMETERS params) {
    return d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                             D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params,
                             device.ReleaseAndGetAddressOf());
  }

  // An 800 x 600 windowed device in the state the engine's renderer sets up.
  void CreateEngineDevice(bool depth = false, UINT width = 800, UINT height = 600) {
    // A gtest ASSERT leaves only the function it stands in. If creation fails here, the states are
    // not set on an empty pointer, but control returns to the test.
    ASSERT_EQ(CreateDevice(WindowedParams(width, height, depth)), D3D_OK);
    SetEngineStates(width, height);
  }

  // Has to be called again after a Reset, which puts every state back to its default, and after a
  // switch to a render target of another size, because the projection is built from the width and
  // height given here. The bound texture is left as it is.
  void SetEngineStates(UINT width, UINT height, bool linear = true) {
    // The blend is source times alpha plus destination times one minus alpha. The alpha test keeps
    // a pixel whose alpha is at least 1, so only alpha 0 is dropped. Tests that want additive
    // drawing change just D3DRS_DESTBLEND to D3DBLEND_ONE.
    const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {{D3DRS_CULLMODE, D3DCULL_NONE},
                                                           {D3DRS_LIGHTING, FALSE},
                                                           {D3DRS_ALPHABLENDENABLE, TRUE},
                                                           {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
                                                           {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
                                                           {D3DRS_ALPHATESTENABLE, TRUE},
                                                           {D3DRS_ALPHAREF, 1},
                                                           {D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL}};
    for (const auto& [state, value] : states) ASSERT_EQ(device->SetRenderState(state, value), 0);
    // Both colour and alpha come out as texture times vertex colour. Without a texture the first
    // argument reads as opaque white, so an untextured quad shows its vertex colour.
    const std::pair<D3DTEXTURESTAGESTATETYPE, DWORD> stage[] = {
        {D3DTSS_COLOROP, D3DTOP_MODULATE}, {D3DTSS_COLORARG1, D3DTA_TEXTURE},
        {D3DTSS_COLORARG2, D3DTA_DIFFUSE}, {D3DTSS_ALPHAOP, D3DTOP_MODULATE},
        {D3DTSS_ALPHAARG1, D3DTA_TEXTURE}, {D3DTSS_ALPHAARG2, D3DTA_DIFFUSE},
        {D3DTSS_MIPFILTER, D3DTEXF_POINT}};
    for (const auto& [type, value] : stage) {
      ASSERT_EQ(device->SetTextureStageState(0, type, value), 0);
    }
    SetFilter(linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
    const D3DMATRIX identity = Identity(), projection = EngineProjection(width, height);
    ASSERT_EQ(device->SetTransform(D3DTS_VIEW, &identity), D3D_OK);
    ASSERT_EQ(device->SetTransform(D3DTS_PROJECTION, &projection), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(kFvf), D3D_OK);
  }

  // Sets magnification and minification together, so a test gets the same filter whatever the size
  // of its quad. The choice between mip levels is a separate state and stays as it was.
  void SetFilter(DWORD filter) {
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_MAGFILTER, filter), D3D_OK);
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_MINFILTER, filter), D3D_OK);
  }

  // Makes a 32-bit managed texture, which keeps its texels through a Reset, and fills level 0
  // only. With levels at 0 the device builds the full chain down to 1 x 1, and a test that samples
  // the smaller levels must fill them itself.
  ComPtr<IDirect3DTexture8> MakeTexture(UINT width, UINT height,
                                        const std::function<std::uint32_t(UINT, UINT)>& texel,
                                        UINT levels = 1) {
    ComPtr<IDirect3DTexture8> texture;
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. On failure the
    // result is an empty pointer, which the next line checks before filling.
    EXPECT_EQ(device->CreateTexture(width, height, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                    texture.ReleaseAndGetAddressOf()),
              D3D_OK);
    if (texture) FillLevel(texture.Get(), 0, texel);
    return texture;
  }

  // Writes one texel at a time as a 32-bit value, so the texture must have a 32-bit format. The
  // size is read from the level itself: level 1 of a 16 x 16 texture is filled as 8 x 8.
  static void FillLevel(IDirect3DTexture8* texture, UINT level,
                        const std::function<std::uint32_t(UINT, UINT)>& texel) {
    D3DSURFACE_DESC desc;
    ASSERT_EQ(texture->GetLevelDesc(level, &desc), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(level, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < desc.Height; ++y) {
      // Pitch counts bytes from one row to the next, so the step is made on a byte pointer before
      // the cast. Stepping by the width in texels would be wrong for a level whose rows are
      // padded.
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(locked.pBits) +
                                                   std::size_t{y} * locked.Pitch);
      for (UINT x = 0; x < desc.Width; ++x) row[x] = texel(x, y);
    }
    ASSERT_EQ(texture->UnlockRect(level), D3D_OK);
  }

  // A render-target texture of one level, and that level.
  void MakeRenderTarget(UINT width, UINT height, D3DFORMAT format,
                        ComPtr<IDirect3DTexture8>& texture, ComPtr<IDirect3DSurface8>& level) {
    // The default pool is required here: the device refuses a render-target texture in the managed
    // pool. Objects in this pool also block a Reset for as long as the caller holds them.
    ASSERT_EQ(device->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, format,
                                    D3DPOOL_DEFAULT, texture.ReleaseAndGetAddressOf()),
              D3D_OK);
    ASSERT_EQ(texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()), D3D_OK);
  }

  // Clears colour only, so it also works on a device without a depth buffer; the depth value
  // passed has no effect. Tests that use depth call the device's Clear with both flags.
  void Clear(std::uint32_t colour) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);
  }

  // Draws vertices and indices in one scene, through buffers made for the call.
  void DrawTriangles(const std::vector<Vertex>& vertices,
                     const std::vector<std::uint16_t>& indices) {
    // The buffers live only for this call, while the device may run the draw much later, at
    // Present or at a read. Each call therefore also checks that a recorded draw does not depend
    // on the caller keeping its buffers.
    ComPtr<IDirect3DVertexBuffer8> vb;
    ComPtr<IDirect3DIndexBuffer8> ib;
    const UINT vbBytes = UINT(vertices.size() * sizeof(Vertex));
    const UINT ibBytes = UINT(indices.size() * 2);
    ASSERT_EQ(device->CreateVertexBuffer(vbBytes, D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_DEFAULT,
                                         vb.ReleaseAndGetAddressOf()),
              D3D_OK);
    ASSERT_EQ(device->CreateIndexBuffer(ibBytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                        D3DPOOL_DEFAULT, ib.ReleaseAndGetAddressOf()),
              D3D_OK);
    BYTE* data = nullptr;
    // Offset 0 with size 0 locks the whole buffer. The data must be in place and the buffer
    // unlocked before the draw.
    ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, vertices.data(), vbBytes);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, indices.data(), ibBytes);
    ASSERT_EQ(ib->Unlock(), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, vb.Get(), sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(device->SetIndices(ib.Get(), 0), D3D_OK);
    // The device refuses a draw outside BeginScene and EndScene, and it refuses Present inside
    // them, so the pair is opened and closed here and the caller can present straight away.
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // EXPECT, so that a refused draw is reported but the scene is still ended and the buffers are
    // unbound. An ASSERT here would leave the scene open and make the following Present fail as
    // well.
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, UINT(vertices.size()), 0,
                                           UINT(indices.size() / 3)),
              D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    // Takes the buffers off the device again, so that they end with this call and do not linger
    // until the next draw replaces them.
    ASSERT_EQ(device->SetStreamSource(0, nullptr, sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(device->SetIndices(nullptr, 0), D3D_OK);
  }

  // Turns the quads into four vertices and six indices each and draws them with a single call, in
  // the order given. Two quads thus reach the device as one draw of four triangles, which the
  // trace test relies on. Indices are 16 bits wide, which limits one call to 65536 vertices or
  // 16384 quads.
  void Draw(const std::vector<Quad>& quads, Path path = Path::kRectangle) {
    std::vector<Vertex> vertices;
    std::vector<std::uint16_t> indices;
    for (const Quad& q : quads) {
      // The index of the quad's first vertex. For the second quad it is 4, so the rectangle
      // pattern becomes 4, 5, 6, 6, 7, 4.
      const auto n = static_cast<std::uint16_t>(vertices.size());
      vertices.push_back({q.x0, q.y0, q.z, q.colour, q.u0, q.v0});
      vertices.push_back({q.x1, q.y0, q.z, q.colour, q.u1, q.v0});
      vertices.push_back({q.x1, q.y1, q.z, q.colour, q.u1, q.v1});
      vertices.push_back({q.x0, q.y1, q.z, q.colour, q.u0, q.v1});
      // Row 0 is the rectangle pattern and row 1 the plain triangles; the comparison below gives
      // false or true, which selects row 0 or 1. Both split the quad along the same diagonal and
      // wind the same way, and only the order within the second triangle differs.
      const std::uint16_t pattern[2][6] = {{0, 1, 2, 2, 3, 0}, {0, 1, 2, 0, 2, 3}};
      for (std::uint16_t i : pattern[path == Path::kTriangles]) indices.push_back(n + i);
    }
    DrawTriangles(vertices, indices);
  }

  // Returns the frame by value, so a test can go on drawing and presenting while it still compares
  // the earlier picture.
  Frame Present() {
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    return platform::soft::PresentedFrame();
  }

  ComPtr<IDirect3D8> d3d;
  ComPtr<IDirect3DDevice8> device;
};

// ---- Pixels ----

struct SpriteCase {
  const char* name;
  UINT textureWidth, textureHeight;  // the 62 x 49 image fills the top-left corner
  Path path;
};

TEST_F(SoftDevice, SpriteAt0x50CoversExactlyItsPixelsTexelForTexelWithBilinearFiltering) {
  // With the 64 x 64 texture the quad's texture rectangle ends at 62/64 and 49/64, so a sampler
  // that ignores the coordinates, or reaches over the image's edge, gives wrong pixels at the
  // right and bottom.
  const SpriteCase cases[] = {{"rectangle path, 62 x 49 texture", 62, 49, Path::kRectangle},
                              {"triangle path, 62 x 49 texture", 62, 49, Path::kTriangles},
                              {"rectangle path, 64 x 64 texture", 64, 64, Path::kRectangle},
                              {"triangle path, 64 x 64 texture", 64, 64, Path::kTriangles}};
  CreateEngineDevice();
  // Red rises by 4 per column and green by 5 per row, so a picture that is one texel off differs
  // at each pixel. Within the 62 x 49 image the largest values are 244 and 240, so neither spills
  // into the next channel.
  const auto texel = [](UINT x, UINT y) {
    return 0xFF000000u | (x * 4) << 16 | (y * 5) << 8 | ((x * 7 + y * 3) & 0xFF);
  };
  constexpr std::uint32_t kBackground = 0xFF102030;
  for (const SpriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IDirect3DTexture8> texture = MakeTexture(c.textureWidth, c.textureHeight, texel);
    ASSERT_EQ(device->SetTexture(0, texture.Get()), D3D_OK);
    Clear(kBackground);
    // One texel per pixel. With the half-pixel shift the centre of pixel 0 gets u = 0.5/62 of the
    // image, which is the centre of texel 0, so the bilinear weights fall entirely on one texel
    // and the comparison can be exact.
    Draw({{0, 50, 62, 99, 0xFFFFFFFF, 0, 0, 62.0f / c.textureWidth, 49.0f / c.textureHeight}},
         c.path);
    const Frame frame = Present();
    ASSERT_EQ(frame.width, 800u);
    int wrong = 0;
    // The area checked is larger than the sprite on the right, above and below, so a pixel drawn
    // too far is found as well as a missing one.
    for (UINT y = 0; y < 110; ++y) {
      for (UINT x = 0; x < 70; ++x) {
        // The quad runs from 0 to 62 and from 50 to 99, and its right and bottom edges are
        // excluded: the last column is 61 and the last row 98.
        const bool inside = x <= 61 && y >= 50 && y <= 98;
        const std::uint32_t expected = inside ? texel(x, y - 50) : kBackground;
        // The count goes up only when the colour differs, and only the first five differences are
        // printed. The check after the loop still reports the full number.
        if (frame.At(x, y) != expected && ++wrong <= 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << frame.At(x, y)
                        << ", expected " << expected;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
  }
}

struct BlendCase {
  const char* name;
  std::uint32_t background;
  std::uint32_t diffuse;
  // Because 0 means no texture, a case that wants a fully transparent texel uses 0x00FFFFFF, which
  // is not 0 but still has alpha 0.
  std::uint32_t texel;  // 0: no texture
  DWORD destBlend;
  std::uint32_t expected;
};

TEST_F(SoftDevice, BlendingGivesTheExpectedColoursOnKnownBackgrounds) {
  // Two cases by hand. Half red on blue: alpha 0x80 is 128/255, so red is 128 (0x80) and blue is
  // 255 * 127/255 = 127 (0x7F). Additive half orange: red 128 + 32 = 0xA0, green 128 * 128/255 =
  // 64 plus 64 = 0x80, blue 0 + 0x60. The expected alpha is 0xFF because the back buffer format
  // has no alpha of its own.
  const BlendCase cases[] = {
      {"alpha blend half red on blue", 0xFF0000FF, 0x80FF0000, 0, D3DBLEND_INVSRCALPHA, 0xFF80007F},
      {"alpha blend opaque replaces", 0xFF123456, 0xFFABCDEF, 0, D3DBLEND_INVSRCALPHA, 0xFFABCDEF},
      {"alpha from texture times diffuse", 0xFF0000FF, 0xFFFF0000, 0x80FFFFFF, D3DBLEND_INVSRCALPHA,
       0xFF80007F},
      {"additive half orange on grey-blue", 0xFF204060, 0x80FF8000, 0, D3DBLEND_ONE, 0xFFA08060},
      {"additive saturates", 0xFFC0C0C0, 0xFFFFFFFF, 0, D3DBLEND_ONE, 0xFFFFFFFF},
      {"alpha 0 draws nothing (alpha test), alpha blend", 0xFF336699, 0x00FFFFFF, 0,
       D3DBLEND_INVSRCALPHA, 0xFF336699},
      {"alpha 0 draws nothing (alpha test), additive", 0xFF336699, 0x00FFFFFF, 0, D3DBLEND_ONE,
       0xFF336699},
      {"texture alpha 0 draws nothing", 0xFF336699, 0xFFFFFFFF, 0x00FFFFFF, D3DBLEND_ONE,
       0xFF336699},
  };
  CreateEngineDevice();
  for (const BlendCase& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IDirect3DTexture8> texture;
    if (c.texel) texture = MakeTexture(4, 4, [&](UINT, UINT) { return c.texel; });
    // An untextured case passes a null pointer here, which also takes the texture of the previous
    // case off the stage.
    ASSERT_EQ(device->SetTexture(0, texture.Get()), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_DESTBLEND, c.destBlend), D3D_OK);
    Clear(c.background);
    Draw({{10, 10, 20, 20, c.diffuse}});
    const Frame frame = Present();
    EXPECT_EQ(frame.At(15, 15), c.expected) << std::hex << frame.At(15, 15);
    // Column 25 is outside the quad, so it has to keep the colour of the clear.
    EXPECT_EQ(frame.At(25, 15), c.background | 0xFF000000u);
  }
}

struct ColourOpCase {
  const char* name;
  DWORD colorOp;
  std::uint32_t texel;  // 0: no texture (reads as opaque white)
  std::uint32_t diffuse;
  std::uint32_t expected;
};

TEST_F(SoftDevice, ColourOpModulatesOrAddsTextureAndDiffuse) {
  // Modulate multiplies as fractions of 255: 0x80 * 0x40 is 128 * 64/255 = 32, or 0x20. Add sums
  // and clamps each channel: 0x80 + 0x40 = 0xC0, and 0x80 + 0xFF stops at 0xFF.
  const ColourOpCase cases[] = {
      {"modulate", D3DTOP_MODULATE, 0xFF808080, 0xFF4080FF, 0xFF204080},
      {"add", D3DTOP_ADD, 0xFF808080, 0xFF4020FF, 0xFFC0A0FF},
      {"modulate without texture gives diffuse", D3DTOP_MODULATE, 0, 0xFF4080C0, 0xFF4080C0},
      {"add without texture saturates to white", D3DTOP_ADD, 0, 0xFF4080C0, 0xFFFFFFFF},
  };
  CreateEngineDevice();
  for (const ColourOpCase& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IDirect3DTexture8> texture;
    if (c.texel) texture = MakeTexture(4, 4, [&](UINT, UINT) { return c.texel; });
    ASSERT_EQ(device->SetTexture(0, texture.Get()), D3D_OK);
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_COLOROP, c.colorOp), D3D_OK);
    Clear(0xFF000000);
    Draw({{0, 0, 8, 8, c.diffuse}});
    // Presents once. The message on failure reads the frame that was just presented and does not
    // present a second time.
    EXPECT_EQ(Present().At(3, 3), c.expected)
        << std::hex << platform::soft::PresentedFrame().At(3, 3);
  }
}

// A 2 x 1 texture (black, white) magnified four times across 8 pixels, sampled at the pixel
// centres: the value Direct3D's texel centres give, to within rounding.
double ReferenceLinear(UINT pixel) {
  // Maps the pixel centre to texel space, where texel i has its centre at i. Pixel 0 gives 0.5/8 *
  // 2 - 0.5 = -0.375, so it lies between texel -1 and texel 0 with f = 0.625; wrapping makes texel
  // -1 white, and the result is 255 * 0.375, about 96. Pixel 7 gives 1.375 and about 159.
  const double s = (pixel + 0.5) / 8.0 * 2.0 - 0.5;
  const double base = std::floor(s), f = s - base;
  // The remainder is taken twice because % keeps the sign in C++: -1 % 2 is -1, and adding 2
  // before the second remainder turns it into 1, the white texel.
  const auto texel = [](double i) { return (static_cast<int>(i) % 2 + 2) % 2 == 1 ? 255.0 : 0.0; };
  return texel(base) * (1 - f) + texel(base + 1) * f;
}

TEST_F(SoftDevice, PointAndLinearSamplingOfAMagnifiedTextureWrapAtItsEdges) {
  CreateEngineDevice();
  ComPtr<IDirect3DTexture8> texture =
      MakeTexture(2, 1, [](UINT x, UINT) { return x ? 0xFFFFFFFFu : 0xFF000000u; });
  ASSERT_EQ(device->SetTexture(0, texture.Get()), D3D_OK);
  for (const Path path : {Path::kRectangle, Path::kTriangles}) {
    SetFilter(D3DTEXF_POINT);
    // No clear is needed between the draws: the quad is opaque and overwrites the same 8 x 2
    // pixels in each round.
    Draw({{0, 0, 8, 2}}, path);
    Frame frame = Present();
    for (UINT x = 0; x < 8; ++x) EXPECT_EQ(frame.At(x, 1), x < 4 ? 0xFF000000u : 0xFFFFFFFFu);

    SetFilter(D3DTEXF_LINEAR);
    Draw({{0, 0, 8, 2}}, path);
    frame = Present();
    for (UINT x = 0; x < 8; ++x) {
      SCOPED_TRACE(x);
      // One step of tolerance allows for the rounding of the weights. The next line can be exact,
      // because a grey texture must give equal red and blue.
      EXPECT_NEAR(double(Channel(frame.At(x, 1), 0)), ReferenceLinear(x), 1.0);
      EXPECT_EQ(Channel(frame.At(x, 1), 0), Channel(frame.At(x, 1), 16));
    }
    // Pixel 0 and 7 reach across the edge to the texel on the other side.
    EXPECT_GT(Channel(frame.At(0, 1), 0), 0u);
    // Clamping at the edges would give exactly 0 in pixel 0 and 255 in pixel 7, so these two
    // checks tell wrapping from clamping.
    EXPECT_LT(Channel(frame.At(7, 1), 0), 255u);
  }
}

struct WrapCase {
  const char* name;
  float u0, u1;
  UINT expected[8];  // texel index per pixel
};

TEST_F(SoftDevice, TextureCoordinatesOutsideZeroToOneWrap) {
  // Each pixel samples at its centre. In the second case pixel 2 has u = -1 + 2.5/8 = -0.6875,
  // which is -2.75 in texels, rounded down to -3 and wrapped to 1. Cutting off the fraction
  // towards zero would give -2 and so texel 2.
  const WrapCase cases[] = {
      {"0..2 repeats twice", 0, 2, {0, 1, 2, 3, 0, 1, 2, 3}},
      {"-1..0 is the texture once", -1, 0, {0, 0, 1, 1, 2, 2, 3, 3}},
      {"0.5..1.5 starts half way", 0.5f, 1.5f, {2, 2, 3, 3, 0, 0, 1, 1}},
  };
  CreateEngineDevice();
  SetFilter(D3DTEXF_POINT);
  const std::uint32_t colours[] = {0xFF000011, 0xFF002200, 0xFF330000, 0xFF444444};
  ComPtr<IDirect3DTexture8> texture = MakeTexture(4, 1, [&](UINT x, UINT) { return colours[x]; });
  ASSERT_EQ(device->SetTexture(0, texture.Get()), D3D_OK);
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    Draw({{0, 0, 8, 1, 0xFFFFFFFF, c.u0, 0, c.u1, 1}});
    const Frame frame = Present();
    for (UINT x = 0; x < 8; ++x) EXPECT_EQ(frame.At(x, 0), colours[c.expected[x]]) << x;
  }
}

TEST_F(SoftDevice, MipLevelFollowsTheMinificationWithPointMipFilter) {
  CreateEngineDevice();
  // One plain colour per level, so the pixel read back names the level that was sampled. The two
  // smallest levels are white and are not expected in any case.
  const std::uint32_t levelColour[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFFFFFFFF};
  ComPtr<IDirect3DTexture8> texture;
  // A level count of 0 asks for the full chain: 16, 8, 4, 2 and 1 make five levels.
  ASSERT_EQ(device->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                  texture.ReleaseAndGetAddressOf()),
            D3D_OK);
  ASSERT_EQ(texture->GetLevelCount(), 5u);
  for (UINT level = 0; level < 5; ++level) {
    FillLevel(texture.Get(), level, [&](UINT, UINT) { return levelColour[level]; });
  }
  ASSERT_EQ(device->SetTexture(0, texture.Get()), D3D_OK);
  struct {
    float size;
    DWORD mipFilter;
    // The texture is 16 texels wide, so a quad of 8 pixels steps 2 texels per pixel and takes
    // level 1, and one of 4 pixels takes level 2. With the mip filter off, the 8-pixel quad stays
    // on level 0.
    std::uint32_t expected;
  } cases[] = {{16, D3DTEXF_POINT, levelColour[0]},
               {8, D3DTEXF_POINT, levelColour[1]},
               {4, D3DTEXF_POINT, levelColour[2]},
               {8, D3DTEXF_NONE, levelColour[0]}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_MIPFILTER, c.mipFilter), D3D_OK);
    Clear(0xFF000000);
    Draw({{0, 0, c.size, c.size}});
    EXPECT_EQ(Present().At(1, 1), c.expected);
  }
}

// Additive quads of 0x40 grey on black: a pixel drawn twice would show 0x80, a missed one 0.
int CountNotCoveredOnce(const Frame& frame, UINT width, UINT height) {
  int wrong = 0;
  for (UINT y = 0; y < height; ++y) {
    for (UINT x = 0; x < width; ++x) wrong += frame.At(x, y) == 0xFF404040u ? 0 : 1;
  }
  return wrong;
}

TEST_F(SoftDevice, AdjacentQuadsSharingAnEdgeCoverEveryPixelOnce) {
  CreateEngineDevice();
  // Source alpha is 0xFF and the destination factor is one, so each covering adds exactly 0x40 to
  // the pixel.
  ASSERT_EQ(device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE), D3D_OK);
  constexpr std::uint32_t kGrey = 0xFF404040;
  // Shared edges at fractional positions and on pixel centres (x.5 lands on a centre).
  for (const float edge : {10.0f, 10.5f, 10.25f, 10.75f}) {
    for (const Path path : {Path::kRectangle, Path::kTriangles}) {
      SCOPED_TRACE(edge);
      Clear(0xFF000000);
      // Two quads side by side, then two stacked below them. The outline starts at 0.5, which
      // lands on the centre of pixel 0 and includes it, and ends at 20.5 and 30.5, so columns 0 to
      // 19 and rows 0 to 29 are covered. With the inner edge at 10.5, the centre of column 10 lies
      // on the shared edge and belongs to the right quad; at 10.75 the left quad has it.
      Draw({{0.5f, 0.5f, edge, 10.5f, kGrey},
            {edge, 0.5f, 20.5f, 10.5f, kGrey},
            {0.5f, 10.5f, 20.5f, edge + 10, kGrey},
            {0.5f, edge + 10, 20.5f, 30.5f, kGrey}},
           path);
      const Frame frame = Present();
      EXPECT_EQ(CountNotCoveredOnce(frame, 20, 30), 0);
      EXPECT_EQ(frame.At(20, 5), 0xFF000000u);  // right edge excluded
      EXPECT_EQ(frame.At(5, 30), 0xFF000000u);  // bottom edge excluded
    }
  }
}

TEST_F(SoftDevice, MeshOfIrregularTrianglesCoversEveryPixelOnce) {
  CreateEngineDevice();
  ASSERT_EQ(device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE), D3D_OK);
  // A grid whose inner points are moved, many of them onto pixel centres or sub-pixel steps.
  constexpr int kCells = 8;
  constexpr float kSize = 64;
  // A fixed seed, so each run draws the same mesh and a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> jitter(-12, 12);
  std::vector<Vertex> vertices;
  for (int j = 0; j <= kCells; ++j) {
    for (int i = 0; i <= kCells; ++i) {
      float x = i * kSize / kCells, y = j * kSize / kCells;
      // Moves an inner point by -3 to 3 pixels in quarter steps, plus 0.5. When the step is a
      // whole number of pixels, the point lies exactly on a pixel centre, the hardest case for the
      // edge rule. Points on the border keep the coordinate across it, so the outline stays the 64
      // x 64 square that is counted at the end.
      if (i > 0 && i < kCells) x += jitter(random) * 0.25f + 0.5f;
      if (j > 0 && j < kCells) y += jitter(random) * 0.25f + 0.5f;
      vertices.push_back({x, y, 0.5f, 0xFF404040, 0, 0});
    }
  }
  std::vector<std::uint16_t> indices;
  for (int j = 0; j < kCells; ++j) {
    for (int i = 0; i < kCells; ++i) {
      // The grid has 9 points per row. For a at the cell's top left, b is to its right, d = a + 9
      // below it and c = a + 10 below and to the right.
      const auto a = static_cast<std::uint16_t>(j * (kCells + 1) + i);
      const auto b = static_cast<std::uint16_t>(a + 1),
                 c = static_cast<std::uint16_t>(a + kCells + 2),
                 d = static_cast<std::uint16_t>(a + kCells + 1);
      // Alternate the diagonal and the winding.
      if ((i + j) % 2) {
        // The first form cuts the cell from a to c and winds clockwise on the screen, the second
        // cuts from b to d and winds anticlockwise. Neighbouring cells thus meet with opposite
        // windings, and with culling off both must be drawn.
        indices.insert(indices.end(), {a, b, c, a, c, d});
      } else {
        indices.insert(indices.end(), {b, a, d, b, d, c});
      }
    }
  }
  Clear(0xFF000000);
  DrawTriangles(vertices, indices);
  EXPECT_EQ(CountNotCoveredOnce(Present(), 64, 64), 0);
}

TEST_F(SoftDevice, CullingFollowsWindingOnlyWhenAsked) {
  CreateEngineDevice();
  // Clockwise on the screen (y down) and the same triangle anticlockwise.
  const std::vector<Vertex> triangles = {
      {0, 0, 0.5f, 0xFFFF0000, 0, 0},   {10, 0, 0.5f, 0xFFFF0000, 0, 0},
      {0, 10, 0.5f, 0xFFFF0000, 0, 0},  {20, 0, 0.5f, 0xFF00FF00, 0, 0},
      {20, 10, 0.5f, 0xFF00FF00, 0, 0}, {30, 0, 0.5f, 0xFF00FF00, 0, 0}};
  struct {
    DWORD cull;
    // Each case is named by what it removes: D3DCULL_CCW drops the anticlockwise triangle and
    // keeps the clockwise one, D3DCULL_CW does the reverse.
    bool clockwiseDrawn, anticlockwiseDrawn;
  } cases[] = {{D3DCULL_NONE, true, true}, {D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cull);
    ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, c.cull), D3D_OK);
    Clear(0xFF000000);
    DrawTriangles(triangles, {0, 1, 2, 3, 4, 5});
    const Frame frame = Present();
    // Compares whether the colour is there with whether it should be, so a triangle drawn in spite
    // of culling fails just like one that is missing.
    EXPECT_EQ(frame.At(2, 2) == 0xFFFF0000u, c.clockwiseDrawn);
    EXPECT_EQ(frame.At(22, 2) == 0xFF00FF00u, c.anticlockwiseDrawn);
  }
}

TEST_F(SoftDevice, GouraudColourIsInterpolatedAcrossTheTriangle) {
  CreateEngineDevice();
  // With blending off, the pixel is the interpolated colour itself. The vertices go to
  // DrawTriangles directly because a Quad has one colour for its four corners.
  ASSERT_EQ(device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE), D3D_OK);
  // Red at the left edge, blue at the right edge of a 101-pixel wide quad.
  DrawTriangles({{0, 0, 0.5f, 0xFFFF0000, 0, 0},
                 {101, 0, 0.5f, 0xFF0000FF, 0, 0},
                 {101, 4, 0.5f, 0xFF0000FF, 0, 0},
                 {0, 4, 0.5f, 0xFFFF0000, 0, 0}},
                {0, 1, 2, 2, 3, 0});
  const Frame frame = Present();
  // The width is odd so that there is a middle pixel: the centre of pixel 50 is at 50.5/101,
  // exactly one half, and both channels are 127.5 before rounding. Pixel 0 is at 0.5/101, which
  // leaves red at about 254.
  EXPECT_NEAR(double(Channel(frame.At(50, 2), 16)), 127.5, 2);
  EXPECT_NEAR(double(Channel(frame.At(50, 2), 0)), 127.5, 2);
  EXPECT_GT(Channel(frame.At(0, 2), 16), 250u);
  EXPECT_GT(Channel(frame.At(100, 2), 0), 250u);
}

TEST_F(SoftDevice, SixteenBitTextureFormatsAreLockedInTheirOwnLayout) {
  CreateEngineDevice();
  ComPtr<IDirect3DTexture8> texture;
  ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED,
                                  texture.ReleaseAndGetAddressOf()),
            D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  // Two texels of 2 bytes each: the pitch follows the texture's own format, not the 32-bit form in
  // which frames are read.
  EXPECT_EQ(locked.Pitch, 4);
  const std::uint16_t texels[2] = {0xF800, 0x07E0};  // red, green
  std::memcpy(locked.pBits, texels, sizeof texels);
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  ASSERT_EQ(device->SetTexture(0, texture.Get()), D3D_OK);
  SetFilter(D3DTEXF_POINT);
  Draw({{0, 0, 2, 1}});
  const Frame frame = Present();
  // The 5 or 6 bits of a full channel have to widen to 0xFF; filling up with zero bits would give
  // 0xF8 for red.
  EXPECT_EQ(frame.At(0, 0), 0xFFFF0000u);
  EXPECT_EQ(frame.At(1, 0), 0xFF00FF00u);
}

// ---- Depth and render targets ----

TEST_F(SoftDevice, DepthBufferKeepsTheNearestAndHonoursWritesAndClears) {
  CreateEngineDevice(/*depth=*/true);
  // Checked before anything sets it. SetEngineStates does not touch this state, so the value comes
  // from creating the device with an automatic depth buffer.
  DWORD zEnable = 0;
  ASSERT_EQ(device->GetRenderState(D3DRS_ZENABLE, &zEnable), D3D_OK);
  EXPECT_EQ(zEnable, D3DZB_TRUE);  // the default with a depth buffer
  constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;
  // Colour and depth are cleared together; depth 1 is the far end, so the first quad passes at any
  // smaller z. The projection leaves z alone, so the values given in the quads are what is
  // compared.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0), 0);
  Draw({{0, 0, 10, 10, kRed, 0, 0, 1, 1, 0.3f}});
  Draw({{0, 0, 10, 10, kGreen, 0, 0, 1, 1, 0.6f}});  // farther: hidden
  EXPECT_EQ(Present().At(5, 5), kRed);
  Draw({{0, 0, 10, 10, kBlue, 0, 0, 1, 1, 0.3f}});  // equal passes LESSEQUAL
  EXPECT_EQ(Present().At(5, 5), kBlue);

  // Separates testing from writing. Green at 0.1 is drawn, but the stored depth must stay 0.3; had
  // 0.1 been written, red at 0.2 would be hidden and the pixel would still be green.
  ASSERT_EQ(device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE), D3D_OK);
  Draw({{0, 0, 10, 10, kGreen, 0, 0, 1, 1, 0.1f}});  // drawn, depth kept at 0.3
  Draw({{0, 0, 10, 10, kRed, 0, 0, 1, 1, 0.2f}});    // still nearer than 0.3
  EXPECT_EQ(Present().At(5, 5), kRed);

  ASSERT_EQ(device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE), D3D_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1, 0), D3D_OK);
  Draw({{0, 0, 10, 10, kGreen, 0, 0, 1, 1, 0.9f}});  // the clear made everything far
  EXPECT_EQ(Present().At(5, 5), kGreen);

  // The stored depth is now 0.9, so blue at 0.95 would fail the test. It shows only because the
  // test is off.
  ASSERT_EQ(device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE), D3D_OK);
  Draw({{0, 0, 10, 10, kBlue, 0, 0, 1, 1, 0.95f}});
  EXPECT_EQ(Present().At(5, 5), kBlue);
}

TEST_F(SoftDevice, SceneDrawnIntoARenderTargetTextureCanBeDrawnOnTheScreen) {
  CreateEngineDevice();
  // Keeps the back buffer's surface so that it can be bound again later. This device has no depth
  // buffer, so asking for one fails and leaves the pointer empty.
  ComPtr<IDirect3DSurface8> screen, screenDepth;
  ASSERT_EQ(device->GetRenderTarget(screen.ReleaseAndGetAddressOf()), D3D_OK);
  EXPECT_EQ(device->GetDepthStencilSurface(screenDepth.ReleaseAndGetAddressOf()), D3DERR_NOTFOUND);
  EXPECT_FALSE(screenDepth);

  ComPtr<IDirect3DTexture8> target;
  ASSERT_EQ(device->CreateTexture(32, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                  D3DPOOL_DEFAULT, target.ReleaseAndGetAddressOf()),
            D3D_OK);
  ComPtr<IDirect3DSurface8> targetSurface, targetDepth, bound;
  ASSERT_EQ(target->GetSurfaceLevel(0, targetSurface.ReleaseAndGetAddressOf()), D3D_OK);
  ASSERT_EQ(device->CreateDepthStencilSurface(32, 16, D3DFMT_D16, D3DMULTISAMPLE_NONE,
                                              targetDepth.ReleaseAndGetAddressOf()),
            D3D_OK);
  // Replaces colour and depth surface together. The depth surface was made with the target's size,
  // as one smaller than the target is refused.
  ASSERT_EQ(device->SetRenderTarget(targetSurface.Get(), targetDepth.Get()), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(bound.ReleaseAndGetAddressOf()), D3D_OK);
  EXPECT_EQ(bound.Get(), targetSurface.Get());
  // The projection has to be rebuilt for 32 x 16, otherwise the quad's coordinates would still be
  // scaled for 800 x 600.
  SetEngineStates(32, 16);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1, 0), 0);
  Draw({{16, 0, 32, 16, 0xFFFFFF00}});  // right half yellow
  // Read before any Present, so the pixels must be there as soon as they are asked for. Column 8
  // keeps the blue of the clear, column 24 has the yellow quad.
  const Frame inTarget = platform::soft::ReadSurface(targetSurface.Get());
  ASSERT_EQ(inTarget.width, 32u);
  EXPECT_EQ(inTarget.At(8, 8), 0xFF0000FFu);
  EXPECT_EQ(inTarget.At(24, 8), 0xFFFFFF00u);
  // Locking the level shows what was rendered, in the level's format.
  D3DLOCKED_RECT locked;
  ASSERT_EQ(target->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  // The format has no alpha, so the top byte is masked away and only the colour is compared. Index
  // 24 is column 24 of the first row.
  EXPECT_EQ(static_cast<std::uint32_t*>(locked.pBits)[24] & 0xFFFFFF, 0xFFFF00u);
  ASSERT_EQ(target->UnlockRect(0), D3D_OK);

  ASSERT_EQ(device->SetRenderTarget(screen.Get(), nullptr), D3D_OK);
  SetEngineStates(800, 600);
  SetFilter(D3DTEXF_POINT);
  Clear(0xFF000000);
  ASSERT_EQ(device->SetTexture(0, target.Get()), D3D_OK);
  // Drawn at one texel per pixel with point sampling, so screen column 108 shows target column 8
  // and column 124 shows target column 24.
  Draw({{100, 100, 132, 116}});
  const Frame frame = Present();
  EXPECT_EQ(frame.At(108, 108), 0xFF0000FFu);
  EXPECT_EQ(frame.At(124, 108), 0xFFFFFF00u);
  EXPECT_EQ(frame.At(99, 108), 0xFF000000u);
  ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
}

TEST_F(SoftDevice, RenderTargetBindingRefusesWhatCannotBeATarget) {
  CreateEngineDevice();
  ComPtr<IDirect3DTexture8> plain, target;
  ComPtr<IDirect3DSurface8> plainSurface, targetSurface, smallDepth;
  ASSERT_EQ(device->CreateTexture(32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                  plain.ReleaseAndGetAddressOf()),
            D3D_OK);
  ASSERT_EQ(device->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                  D3DPOOL_DEFAULT, target.ReleaseAndGetAddressOf()),
            D3D_OK);
  ASSERT_EQ(plain->GetSurfaceLevel(0, plainSurface.ReleaseAndGetAddressOf()), D3D_OK);
  ASSERT_EQ(target->GetSurfaceLevel(0, targetSurface.ReleaseAndGetAddressOf()), D3D_OK);
  ASSERT_EQ(device->CreateDepthStencilSurface(16, 16, D3DFMT_D16, D3DMULTISAMPLE_NONE,
                                              smallDepth.ReleaseAndGetAddressOf()),
            D3D_OK);
  // Three different reasons for a refusal: a texture made without render-target usage, a 16 x 16
  // depth surface under a 32 x 32 target, and a depth surface offered as the colour target.
  EXPECT_EQ(device->SetRenderTarget(plainSurface.Get(), nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetRenderTarget(targetSurface.Get(), smallDepth.Get()), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetRenderTarget(smallDepth.Get(), nullptr), D3DERR_INVALIDCALL);
  platform::soft::config().failSetRenderTarget = true;
  EXPECT_EQ(device->SetRenderTarget(targetSurface.Get(), nullptr), D3DERR_INVALIDCALL);
  platform::soft::config().failSetRenderTarget = false;
  // The same binding works once the switch is off, which shows that the refusal just before came
  // from the switch and not from the surfaces.
  EXPECT_EQ(device->SetRenderTarget(targetSurface.Get(), nullptr), D3D_OK);
  // Render-target textures live in the default pool and have a display format.
  ComPtr<IDirect3DTexture8> refused;
  EXPECT_EQ(device->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                  D3DPOOL_MANAGED, refused.ReleaseAndGetAddressOf()),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_DXT1, D3DPOOL_DEFAULT,
                                  refused.ReleaseAndGetAddressOf()),
            D3DERR_INVALIDCALL);
  EXPECT_FALSE(refused);
}

// ---- Device life: lost, reset, default pool, references ----

TEST_F(SoftDevice, LostDeviceStaysLostUntilResetIsAllowedThenNeedsAReset) {
  CreateEngineDevice();
  ComPtr<IDirect3DTexture8> managed = MakeTexture(4, 4, [](UINT, UINT) { return 0xFF00FF00u; });
  Clear(0xFF112233);
  Present();
  EXPECT_EQ(platform::soft::PresentCount(), 1);

  platform::soft::LoseDevice();
  EXPECT_TRUE(platform::soft::CurrentDevice().lost);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  // Clear still reports success on a lost device. The loss shows in TestCooperativeLevel, Present
  // and Reset, so a caller that checks only its drawing calls does not notice it.
  Clear(0xFFFFFFFF);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(platform::soft::PresentCount(), 1);
  EXPECT_EQ(platform::soft::PresentedFrame().At(0, 0), 0xFF112233u);  // nothing new shown
  D3DPRESENT_PARAMETERS params = WindowedParams(640, 480);
  // Losing the device and being allowed to reset it are two separate steps. Until AllowReset is
  // called, Reset fails and the status stays D3DERR_DEVICELOST; afterwards the status is
  // D3DERR_DEVICENOTRESET and Reset can work.
  EXPECT_EQ(device->Reset(&params), D3DERR_DEVICELOST);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);

  platform::soft::AllowReset(true);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  ASSERT_EQ(device->Reset(&params), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  const platform::soft::DeviceInfo info = platform::soft::CurrentDevice();
  EXPECT_FALSE(info.lost);
  EXPECT_EQ(info.backBufferWidth, 640u);
  EXPECT_EQ(info.backBufferHeight, 480u);

  // A reset returns every state to its default; the managed texture kept its texels.
  DWORD cull = 0;
  // The engine states had set culling to none, so finding D3DCULL_CCW shows that the Reset really
  // went back to the default.
  ASSERT_EQ(device->GetRenderState(D3DRS_CULLMODE, &cull), D3D_OK);
  EXPECT_EQ(cull, D3DCULL_CCW);
  // Needed again because the Reset cleared the states, and with the new size because the
  // projection depends on it.
  SetEngineStates(640, 480);
  ASSERT_EQ(device->SetTexture(0, managed.Get()), D3D_OK);
  Draw({{0, 0, 4, 4}});
  const Frame frame = Present();
  EXPECT_EQ(frame.width, 640u);
  EXPECT_EQ(frame.At(1, 1), 0xFF00FF00u);
  ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
}

TEST_F(SoftDevice, ResetSwitchesBetweenWindowedAndFullScreenBackBuffers) {
  CreateEngineDevice(/*depth=*/true);
  D3DPRESENT_PARAMETERS full = FullscreenParams(800, 600, D3DFMT_A8R8G8B8);
  full.EnableAutoDepthStencil = TRUE;
  full.AutoDepthStencilFormat = D3DFMT_D16;
  ASSERT_EQ(device->Reset(&full), D3D_OK);
  platform::soft::DeviceInfo info = platform::soft::CurrentDevice();
  EXPECT_FALSE(info.params.Windowed);
  EXPECT_EQ(info.backBufferFormat, D3DFMT_A8R8G8B8);
  EXPECT_TRUE(info.hasDepthBuffer);
  ComPtr<IDirect3DSurface8> depth;
  EXPECT_EQ(device->GetDepthStencilSurface(depth.ReleaseAndGetAddressOf()), D3D_OK);
  // Lets go of the depth surface before the next Reset. A surface of the device held by the caller
  // would make that Reset fail.
  depth = nullptr;

  D3DPRESENT_PARAMETERS windowed = WindowedParams(800, 600);
  ASSERT_EQ(device->Reset(&windowed), D3D_OK);
  info = platform::soft::CurrentDevice();
  EXPECT_TRUE(info.params.Windowed);
  EXPECT_FALSE(info.hasDepthBuffer);

  // A full-screen mode the adapter does not list is refused, and the device waits for a
  // reset that works.
  D3DPRESENT_PARAMETERS unlisted = FullscreenParams(801, 600, D3DFMT_A8R8G8B8);
  // No listed mode is 801 wide. The failed Reset is not without effect: the device was working
  // before and now needs a Reset that succeeds, and Present answers D3DERR_DEVICELOST until then.
  EXPECT_EQ(device->Reset(&unlisted), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  ASSERT_EQ(device->Reset(&windowed), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
}

TEST_F(SoftDevice, ResetFailsWhileDefaultPoolObjectsLive) {
  CreateEngineDevice();
  using Maker = std::function<ComPtr<IUnknown>()>;
  // Each function makes one object and returns the only reference the caller has to it. They go
  // through a raw pointer and Attach, which takes over that reference without adding another, so
  // clearing the smart pointer is enough to release the object.
  const std::pair<const char*, Maker> makers[] = {
      {"vertex buffer",
       [&] {
         IDirect3DVertexBuffer8* vb = nullptr;
         EXPECT_EQ(
             device->CreateVertexBuffer(96000, D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_DEFAULT, &vb),
             D3D_OK);
         return ComPtr<IUnknown>::Attach(vb);
       }},
      {"index buffer",
       [&] {
         IDirect3DIndexBuffer8* ib = nullptr;
         EXPECT_EQ(device->CreateIndexBuffer(12000, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                             D3DPOOL_DEFAULT, &ib),
                   D3D_OK);
         return ComPtr<IUnknown>::Attach(ib);
       }},
      {"render-target texture",
       [&] {
         IDirect3DTexture8* texture = nullptr;
         EXPECT_EQ(device->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                         D3DPOOL_DEFAULT, &texture),
                   D3D_OK);
         return ComPtr<IUnknown>::Attach(texture);
       }},
      {"depth surface",
       [&] {
         IDirect3DSurface8* surface = nullptr;
         EXPECT_EQ(
             device->CreateDepthStencilSurface(64, 64, D3DFMT_D16, D3DMULTISAMPLE_NONE, &surface),
             D3D_OK);
         return ComPtr<IUnknown>::Attach(surface);
       }},
      {"the back buffer held by the caller",
       [&] {
         // This one creates nothing: the back buffer already exists, and it is the reference
         // handed out by GetRenderTarget that blocks the Reset.
         IDirect3DSurface8* surface = nullptr;
         EXPECT_EQ(device->GetRenderTarget(&surface), D3D_OK);
         return ComPtr<IUnknown>::Attach(surface);
       }},
  };
  D3DPRESENT_PARAMETERS params = WindowedParams(800, 600);
  for (const auto& [name, make] : makers) {
    SCOPED_TRACE(name);
    ComPtr<IUnknown> object = make();
    ASSERT_TRUE(object);
    EXPECT_EQ(device->Reset(&params), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // Releasing that one object has to be enough for the Reset to work. The Reset also brings the
    // device back to a working state for the next object in the list.
    object = nullptr;
    EXPECT_EQ(device->Reset(&params), D3D_OK);
  }
  // Managed textures do not stand in the way, nor do objects only the device's bindings hold.
  ComPtr<IDirect3DTexture8> managed = MakeTexture(8, 8, [](UINT, UINT) { return 0u; });
  {
    // The inner block ends the test's own references, so afterwards only the device's bindings
    // keep these objects alive. Reset has to drop the bindings itself and must not count them as
    // objects still in use.
    ComPtr<IDirect3DTexture8> target;
    ComPtr<IDirect3DSurface8> surface, depth;
    ASSERT_EQ(device->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                    D3DPOOL_DEFAULT, target.ReleaseAndGetAddressOf()),
              D3D_OK);
    ASSERT_EQ(target->GetSurfaceLevel(0, surface.ReleaseAndGetAddressOf()), D3D_OK);
    ASSERT_EQ(device->CreateDepthStencilSurface(64, 64, D3DFMT_D16, D3DMULTISAMPLE_NONE,
                                                depth.ReleaseAndGetAddressOf()),
              D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(surface.Get(), depth.Get()), D3D_OK);
    ASSERT_EQ(device->SetTexture(0, target.Get()), D3D_OK);
  }
  // The managed texture takes the place of the target on stage 0. The target is then held only
  // through its surface, which is still bound as the render target.
  ASSERT_EQ(device->SetTexture(0, managed.Get()), D3D_OK);
  EXPECT_EQ(device->Reset(&params), D3D_OK);
  ComPtr<IDirect3DSurface8> bound;
  ASSERT_EQ(device->GetRenderTarget(bound.ReleaseAndGetAddressOf()), D3D_OK);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(bound->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Width, 800u);  // back on the back buffer
}

TEST_F(SoftDevice, LiveObjectCountsReturnToZeroWhateverTheReleaseOrder) {
  CreateEngineDevice(/*depth=*/true);
  // The 0 at the end asks for the full mip chain. Its levels do not appear in the surface count
  // below, since no caller has asked for them as surfaces.
  ComPtr<IDirect3DTexture8> texture = MakeTexture(
      16, 16, [](UINT, UINT) { return 0u; }, 0);
  ComPtr<IDirect3DTexture8> target;
  ComPtr<IDirect3DSurface8> level, depth, screen, screenDepth;
  ComPtr<IDirect3DVertexBuffer8> vb;
  ComPtr<IDirect3DIndexBuffer8> ib;
  ASSERT_EQ(device->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                  D3DPOOL_DEFAULT, target.ReleaseAndGetAddressOf()),
            D3D_OK);
  ASSERT_EQ(target->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()), D3D_OK);
  ASSERT_EQ(device->CreateDepthStencilSurface(32, 32, D3DFMT_D16, D3DMULTISAMPLE_NONE,
                                              depth.ReleaseAndGetAddressOf()),
            D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(screen.ReleaseAndGetAddressOf()), D3D_OK);
  ASSERT_EQ(device->GetDepthStencilSurface(screenDepth.ReleaseAndGetAddressOf()), D3D_OK);
  ASSERT_EQ(device->CreateVertexBuffer(96, 0, kFvf, D3DPOOL_DEFAULT, vb.ReleaseAndGetAddressOf()),
            D3D_OK);
  ASSERT_EQ(device->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                      ib.ReleaseAndGetAddressOf()),
            D3D_OK);
  EXPECT_EQ(LiveObjects().textures, 2);
  EXPECT_EQ(LiveObjects().surfaces, 4);  // level, depth, back buffer, automatic depth
  EXPECT_EQ(LiveObjects().vertexBuffers, 1);
  EXPECT_EQ(LiveObjects().indexBuffers, 1);
  EXPECT_EQ(LiveObjects().devices, 1);
  // Bound objects are held by the device; the device goes first, its objects after.
  ASSERT_EQ(device->SetTexture(0, texture.Get()), D3D_OK);
  // Binds one object of each kind, so that giving up the device has to release its references to
  // them without destroying what the test still holds.
  ASSERT_EQ(device->SetStreamSource(0, vb.Get(), 24), D3D_OK);
  ASSERT_EQ(device->SetIndices(ib.Get(), 0), D3D_OK);
  ASSERT_EQ(device->SetRenderTarget(level.Get(), depth.Get()), D3D_OK);
  // The device count falls to 0 although the test still holds the back buffer, the buffers and the
  // textures, so none of these keeps the device alive.
  device = nullptr;
  EXPECT_EQ(LiveObjects().devices, 0);
  EXPECT_EQ(LiveObjects().textures, 2);
  // A surface keeps its texture alive.
  target = nullptr;
  EXPECT_EQ(LiveObjects().textures, 2);
  // The level held the last reference to its texture, so releasing it ends both. What remains is
  // the managed texture.
  level = nullptr;
  EXPECT_EQ(LiveObjects().textures, 1);
  // The fixture's TearDown checks that every count is back to zero.
}

// ---- Adapter, device creation, failure switches ----

TEST_F(SoftDevice, AdapterReportsTheConfiguredIdentifierModesAndDesktop) {
  D3DADAPTER_IDENTIFIER8 id;
  ASSERT_EQ(d3d->GetAdapterIdentifier(D3DADAPTER_DEFAULT, D3DENUM_NO_WHQL_LEVEL, &id), D3D_OK);
  EXPECT_STREQ(id.Driver, "bexsoft");
  EXPECT_STREQ(id.Description, "Bex software rasterizer");
  // The low 32 bits of the version carry two 16-bit numbers, the upper half 1 and the lower half
  // 99.
  const auto low = static_cast<std::uint32_t>(id.DriverVersion.QuadPart);
  EXPECT_EQ(low >> 16, 1u);
  EXPECT_EQ(low & 0xFFFF, 99u);

  // The mode list is replaced while the Direct3D object already exists, so the adapter calls have
  // to read the configuration when they are called.
  platform::soft::config().modes = {{1024, 768, 60, D3DFMT_X8R8G8B8},
                                    {800, 600, 75, D3DFMT_R5G6B5}};
  ASSERT_EQ(d3d->GetAdapterModeCount(D3DADAPTER_DEFAULT), 2u);
  D3DDISPLAYMODE mode;
  ASSERT_EQ(d3d->EnumAdapterModes(D3DADAPTER_DEFAULT, 1, &mode), D3D_OK);
  EXPECT_EQ(mode.Width, 800u);
  EXPECT_EQ(mode.RefreshRate, 75u);
  EXPECT_EQ(mode.Format, D3DFMT_R5G6B5);
  // Valid indices run from 0 to the count minus one, so index 2 of two modes is refused.
  EXPECT_EQ(d3d->EnumAdapterModes(D3DADAPTER_DEFAULT, 2, &mode), D3DERR_INVALIDCALL);
  // The desktop mode is kept apart from the list: it is 1920 wide although neither of the two
  // listed modes is.
  ASSERT_EQ(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode), D3D_OK);
  EXPECT_EQ(mode.Width, 1920u);
  EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);

  // Full screen in a listed mode, in a size or format the adapter lacks, and windowed in a
  // format other than the desktop's.
  EXPECT_EQ(CreateDevice(FullscreenParams(800, 600, D3DFMT_R5G6B5)), D3D_OK);
  EXPECT_EQ(platform::soft::CurrentDevice().backBufferFormat, D3DFMT_R5G6B5);
  // The size is listed, but not with this format. The helper has already released the device from
  // the line before, so after the failure the pointer is empty.
  EXPECT_EQ(CreateDevice(FullscreenParams(800, 600, D3DFMT_A8R8G8B8)), D3DERR_INVALIDCALL);
  EXPECT_FALSE(device);
  D3DPRESENT_PARAMETERS windowed = WindowedParams(640, 480);
  windowed.BackBufferFormat = D3DFMT_R5G6B5;
  EXPECT_EQ(CreateDevice(windowed), D3DERR_INVALIDCALL);
}

TEST_F(SoftDevice, EachFailureSwitchMakesItsCallFail) {
  CreateEngineDevice();
  // A second reference to the device for the functions below, which are the only users of it in
  // this test.
  ComPtr<IDirect3DDevice8> working = device;
  struct Case {
    const char* name;
    // A pointer to one of the configuration's bool members, so that one loop can turn any of the
    // switches on and off.
    bool platform::soft::Config::*flag;
    std::function<HRESULT()> call;
    HRESULT failure;
  };
  const Case cases[] = {
      {"Direct3D creation", &platform::soft::Config::failCreateDirect3D,
       [] {
         // Creating Direct3D returns a pointer and no result code, so this function turns a null
         // pointer into E_OUTOFMEMORY to fit the table. A successful object is released at once.
         IDirect3D8* d = platform::soft::Driver().CreateDirect3D(D3D_SDK_VERSION);
         if (d) d->Release();
         return d ? D3D_OK : E_OUTOFMEMORY;
       },
       E_OUTOFMEMORY},
      {"desktop mode", &platform::soft::Config::failDesktopMode,
       [&] {
         D3DDISPLAYMODE mode;
         return d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
       },
       D3DERR_NOTAVAILABLE},
      {"device creation", &platform::soft::Config::failCreateDevice,
       [&] {
         D3DPRESENT_PARAMETERS p = WindowedParams(800, 600);
         IDirect3DDevice8* d = nullptr;
         const HRESULT hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x20, &p, &d);
         // Releases the extra device straight away; the fixture expects to find no live device at
         // the end.
         if (d) d->Release();
         return hr;
       },
       D3DERR_NOTAVAILABLE},
      {"vertex buffer", &platform::soft::Config::failVertexBuffer,
       [&] {
         ComPtr<IDirect3DVertexBuffer8> vb;
         return working->CreateVertexBuffer(96000, D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_DEFAULT,
                                            vb.ReleaseAndGetAddressOf());
       },
       D3DERR_OUTOFVIDEOMEMORY},
      {"index buffer", &platform::soft::Config::failIndexBuffer,
       [&] {
         ComPtr<IDirect3DIndexBuffer8> ib;
         return working->CreateIndexBuffer(12000, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                           D3DPOOL_DEFAULT, ib.ReleaseAndGetAddressOf());
       },
       D3DERR_OUTOFVIDEOMEMORY},
      {"index buffer lock", &platform::soft::Config::failIndexBufferLock,
       [&] {
         ComPtr<IDirect3DIndexBuffer8> ib;
         // The buffer must be created even while the switch is on, since this switch only concerns
         // the lock that follows.
         working->CreateIndexBuffer(12000, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                    ib.ReleaseAndGetAddressOf());
         BYTE* data = nullptr;
         const HRESULT hr = ib->Lock(0, 0, &data, 0);
         if (SUCCEEDED(hr)) ib->Unlock();
         return hr;
       },
       D3DERR_INVALIDCALL},
      {"render-target binding", &platform::soft::Config::failSetRenderTarget,
       [&] {
         ComPtr<IDirect3DSurface8> screen;
         working->GetRenderTarget(screen.ReleaseAndGetAddressOf());
         // Binds the back buffer that is already bound, so the call changes nothing when it
         // succeeds.
         return working->SetRenderTarget(screen.Get(), nullptr);
       },
       D3DERR_INVALIDCALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each call runs three times: with the switch off, on and off again. The first run shows that
    // the call itself is valid, and the last that a failure leaves nothing broken behind.
    EXPECT_EQ(c.call(), D3D_OK);
    platform::soft::config().*c.flag = true;
    EXPECT_EQ(c.call(), c.failure);
    // The configuration is shared by the whole driver, so a switch left on would still be active
    // in the cases that follow.
    platform::soft::config().*c.flag = false;
    EXPECT_EQ(c.call(), D3D_OK);
  }
}

TEST_F(SoftDevice, PowerOfTwoDeviceReportsTheCapAndRefusesOtherSizes) {
  // Set before the device is made, so that both the reported capabilities and the texture creation
  // are checked on a device that had the limit from the start.
  platform::soft::config().pow2Textures = true;
  CreateEngineDevice();
  D3DCAPS8 caps;
  ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_POW2);
  ComPtr<IDirect3DTexture8> texture;
  EXPECT_EQ(device->CreateTexture(100, 60, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                  texture.ReleaseAndGetAddressOf()),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreateTexture(128, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                  texture.ReleaseAndGetAddressOf()),
            D3D_OK);
  // The longer side decides the number of levels: 128, 64, 32, 16, 8, 4, 2, 1 makes eight. At
  // level 7 the height of 64 has already passed 1, and it has to stay at 1 and not become 0.
  EXPECT_EQ(texture->GetLevelCount(), 8u);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(texture->GetLevelDesc(7, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 1u);
  EXPECT_EQ(desc.Height, 1u);

  // Puts the switches back while the Direct3D object from the start of the test is still in use,
  // and the next device is created through that same object.
  platform::soft::ResetDriver();
  CreateEngineDevice();
  ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_FALSE(caps.TextureCaps & D3DPTEXTURECAPS_POW2);
  EXPECT_EQ(device->CreateTexture(100, 60, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                  texture.ReleaseAndGetAddressOf()),
            D3D_OK);
}

TEST_F(SoftDevice, DxtLevelsLockedWholeStartAtTheirFirstBlock) {
  CreateEngineDevice();
  for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
    SCOPED_TRACE(format);
    ComPtr<IDirect3DTexture8> texture;
    ASSERT_EQ(device->CreateTexture(8, 8, 2, 0, format, D3DPOOL_MANAGED,
                                    texture.ReleaseAndGetAddressOf()),
              D3D_OK);
    for (UINT level = 0; level < 2; ++level) {
      D3DSURFACE_DESC desc{};
      ASSERT_EQ(texture->GetLevelDesc(level, &desc), D3D_OK);
      std::vector<std::uint8_t> blocks(desc.Size);
      // Successive bytes differ by 37, and as 37 is odd no value repeats within 256 bytes. Blocks
      // that end up in the wrong place therefore do not look like the right ones.
      for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<std::uint8_t>(i * 37);
      // Fills the whole level as D3DX does: a pointer past its start writes past the buffer.
      D3DLOCKED_RECT locked{};
      ASSERT_EQ(texture->LockRect(level, &locked, nullptr, 0), D3D_OK);
      std::memcpy(locked.pBits, blocks.data(), blocks.size());
      ASSERT_EQ(texture->UnlockRect(level), D3D_OK);
      std::vector<std::uint32_t> expected(std::size_t{desc.Width} * desc.Height);
      // Decodes the bytes the test itself holds, with no texture involved. If the surface read
      // below gives the same pixels, the blocks were stored from the level's first one onwards and
      // in order.
      platform::facts::ToArgb32(format, blocks.data(), locked.Pitch, desc.Width, desc.Height,
                                expected.data());
      ComPtr<IDirect3DSurface8> surface;
      ASSERT_EQ(texture->GetSurfaceLevel(level, surface.ReleaseAndGetAddressOf()), D3D_OK);
      EXPECT_EQ(platform::soft::ReadSurface(surface.Get()).pixels, expected) << "level " << level;
    }
  }
}

TEST_F(SoftDevice, MisusedCallsFailWithoutDrawingOrCrashing) {
  CreateEngineDevice();
  ComPtr<IDirect3DVertexBuffer8> vb;
  ComPtr<IDirect3DIndexBuffer8> ib;
  // 96 bytes hold four vertices of 24 bytes, and the 12 bytes below hold six 16-bit indices. The
  // limits checked in the rest of the test come from these sizes.
  ASSERT_EQ(device->CreateVertexBuffer(96, 0, kFvf, D3DPOOL_DEFAULT, vb.ReleaseAndGetAddressOf()),
            D3D_OK);
  ASSERT_EQ(device->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                      ib.ReleaseAndGetAddressOf()),
            D3D_OK);
  BYTE* data = nullptr;
  // 90 + 8 = 98 is more than the 96 bytes there are. The lock fails, and the buffer must not count
  // as locked afterwards, because the next lock has to work.
  EXPECT_EQ(vb->Lock(90, 8, &data, 0), D3DERR_INVALIDCALL);  // past the end
  EXPECT_EQ(vb->Lock(48, 0, &data, 0), D3D_OK);              // size 0: to the end
  EXPECT_EQ(vb->Lock(0, 0, &data, 0), D3DERR_INVALIDCALL);   // already locked
  EXPECT_EQ(vb->Unlock(), D3D_OK);
  EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
  ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
  const std::uint16_t indices[6] = {0, 1, 2, 2, 3, 4};  // vertex 4 is past the 4 in the buffer
  std::memcpy(data, indices, sizeof indices);
  ASSERT_EQ(ib->Unlock(), D3D_OK);
  ASSERT_EQ(device->SetStreamSource(0, vb.Get(), 24), D3D_OK);
  ASSERT_EQ(device->SetIndices(ib.Get(), 0), D3D_OK);
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3DERR_INVALIDCALL)
      << "outside a scene";
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3DERR_INVALIDCALL)
      << "index past the vertices";
  // Three triangles need nine indices and the buffer has six.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 3), D3DERR_INVALIDCALL)
      << "more indices than the buffer has";
  // The first triangle uses vertices 0, 1 and 2 only, so it is accepted: the check covers the
  // indices the draw uses and not the whole buffer.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 1), D3D_OK);
  ASSERT_EQ(device->SetRenderState(D3DRS_DESTBLEND, 99), D3D_OK) << "any value is kept";
  // States are stored without a check and judged when a draw needs them, so an unsupported value
  // shows up here and not where it was set.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 1), D3DERR_INVALIDCALL)
      << "a blend factor the device does not implement";
  // Back to a supported factor, so that the next refusal can only come from the triangle strip.
  ASSERT_EQ(device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE), D3D_OK);
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, 0, 4, 0, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL)
      << "inside a scene";
  ASSERT_EQ(device->EndScene(), D3D_OK);
  EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1, 0), D3DERR_INVALIDCALL)
      << "no depth buffer";
  EXPECT_EQ(device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetVertexShader(0x102), D3DERR_INVALIDCALL);
  ASSERT_EQ(device->SetStreamSource(0, nullptr, 24), D3D_OK);
  ASSERT_EQ(device->SetIndices(nullptr, 0), D3D_OK);
}

TEST_F(SoftDevice, HugeAndNonFiniteCoordinatesDrawNothingAndDoNotCrash) {
  CreateEngineDevice();
  ComPtr<IDirect3DTexture8> texture = MakeTexture(4, 4, [](UINT, UINT) { return 0xFFFFFFFFu; });
  ASSERT_EQ(device->SetTexture(0, texture.Get()), D3D_OK);
  const float inf = INFINITY, nan = NAN;
  Clear(0xFF000000);
  // The third quad reaches to infinity in both directions and so includes the pixel checked below,
  // which has to stay black. The last one has ordinary corners and unusable texture coordinates;
  // its own pixels are not looked at, and it only has to come through without a crash.
  Draw({{0, 0, 1e30f, 10},
        {nan, 0, 10, 10},
        {0, 0, inf, inf},
        {0, 0, 10, 10, 0xFFFFFFFF, nan, 0, 1e30f, 1}});
  const Frame frame = Present();
  EXPECT_EQ(frame.At(400, 300), 0xFF000000u);
  ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
}

// ---- Trace and capture ----

TEST_F(SoftDevice, TraceRecordsDrawsStatesAndClearsInOrder) {
  CreateEngineDevice();
  // Drops the calls made while the device was set up, so that the lists compared below hold only
  // what this test does.
  platform::soft::ClearTrace();
  ASSERT_EQ(device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE), D3D_OK);
  ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD), D3D_OK);
  Clear(0xFF000000);
  Draw({{0, 0, 1, 1}, {2, 2, 3, 3}});
  Present();
  const platform::soft::Trace& trace = platform::soft::trace();
  // The two quads go out in one draw of four triangles, so there is one entry, and it is 4.
  EXPECT_EQ(trace.DrawPrimitiveCounts(), std::vector<UINT>{4});
  const std::vector<std::pair<DWORD, DWORD>> renderStates = {{D3DRS_DESTBLEND, D3DBLEND_ONE}};
  EXPECT_EQ(trace.RenderStates(), renderStates);
  const std::vector<std::pair<DWORD, DWORD>> stageStates = {{D3DTSS_COLOROP, D3DTOP_ADD}};
  EXPECT_EQ(trace.StageStates(), stageStates);
  EXPECT_EQ(trace.Count(platform::soft::Call::kPresent), 1);
  // The helpers also make other device calls, so only these three kinds are picked out and their
  // order is compared.
  std::vector<platform::soft::Call> order;
  for (const auto& entry : trace.calls) {
    if (entry.call == platform::soft::Call::kClear || entry.call == platform::soft::Call::kDraw ||
        entry.call == platform::soft::Call::kPresent) {
      order.push_back(entry.call);
    }
  }
  EXPECT_EQ(order, (std::vector<platform::soft::Call>{platform::soft::Call::kClear,
                                                      platform::soft::Call::kDraw,
                                                      platform::soft::Call::kPresent}));
  platform::soft::ClearTrace();
  EXPECT_TRUE(platform::soft::trace().calls.empty());

  // A long run keeps the most recent calls, not every call ever made.
  for (std::size_t i = 0; i < platform::soft::Trace::kLimit + 10; ++i) {
    // Ten calls more than the trace may hold. The value changes with each call, so the last entry
    // can be told from the earlier ones.
    ASSERT_EQ(device->SetRenderState(D3DRS_ALPHAREF, DWORD(i & 0xFF)), D3D_OK);
  }
  EXPECT_LE(platform::soft::trace().calls.size(), platform::soft::Trace::kLimit);
  EXPECT_EQ(platform::soft::trace().calls.back().b,
            DWORD((platform::soft::Trace::kLimit + 9) & 0xFF));
}

TEST_F(SoftDevice, PresentedFrameIsCapturedToAPngFile) {
  EXPECT_FALSE(platform::soft::CapturePresentedFrame("/nonexistent/never.png"));  // no frame yet
  CreateEngineDevice(false, 160, 120);
  ComPtr<IDirect3DTexture8> texture = MakeTexture(
      62, 49, [](UINT x, UINT y) { return 0xFF000000u | (x * 4) << 16 | (y * 5) << 8 | 0x80; });
  Clear(0xFF203040);
  ASSERT_EQ(device->SetTexture(0, texture.Get()), D3D_OK);
  Draw({{0, 50, 62, 99}});
  ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
  Draw({{80, 10, 150, 60, 0x80FF8000}});
  Present();
  // The process id in the name keeps test runs that go on at the same time from using the same
  // file.
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("soft_capture_" + std::to_string(getpid()) + ".png");
  ASSERT_TRUE(platform::soft::CapturePresentedFrame(path.string()));
  std::ifstream file(path, std::ios::binary);
  char signature[8] = {};
  file.read(signature, 8);
  // A PNG file starts with one byte that is not text, followed by the letters PNG, so the
  // comparison begins at the second byte.
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");
  file.close();
  std::filesystem::remove(path);
  // Here a frame does exist, unlike in the first call of this test, so the failure comes from the
  // directory that is missing.
  EXPECT_FALSE(platform::soft::CapturePresentedFrame("/nonexistent/dir/frame.png"));
}

// ---- Recorded frames ----
// The device keeps a frame's draws and runs them when their pixels are wanted, cut into bands
// of rows on several threads. Whatever touches those pixels in between sees what drawing call
// after call on one thread gives.

constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

TEST_F(SoftDevice, TextureRewrittenWithinAFrameGivesEachDrawTheTexelsOfItsCall) {
  CreateEngineDevice(false, 256, 256);
  SetFilter(D3DTEXF_POINT);
  ComPtr<IDirect3DTexture8> texture = MakeTexture(8, 8, [](UINT, UINT) { return kRed; });
  ASSERT_EQ(device->SetTexture(0, texture.Get()), D3D_OK);
  for (const bool drawnWhileLocked : {false, true}) {
    SCOPED_TRACE(drawnWhileLocked ? "first draw made while the texture is locked"
                                  : "texture rewritten between the draws");
    // The pass before left the texture green, so each pass starts by making it red again.
    FillLevel(texture.Get(), 0, [](UINT, UINT) { return kRed; });
    Clear(0xFF000000);
    if (drawnWhileLocked) {
      D3DLOCKED_RECT locked;
      ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
      for (int i = 0; i < 64; ++i) static_cast<std::uint32_t*>(locked.pBits)[i] = kGreen;
      // The locked memory already holds green, but the change counts only from the unlock on. The
      // draw therefore has to use the red texels.
      Draw({{0, 0, 256, 16}});  // reads the texels from before the lock
      ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    } else {
      Draw({{0, 0, 256, 16}});
      FillLevel(texture.Get(), 0, [](UINT, UINT) { return kGreen; });
    }
    // Far down the picture from the first draw. Both are still waiting when Present is called, so
    // drawing them with the texture's final content would make the first one green.
    Draw({{0, 200, 256, 216}});
    const Frame frame = Present();
    EXPECT_EQ(frame.At(128, 8), kRed);
    EXPECT_EQ(frame.At(128, 208), kGreen);
  }
  ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
}

TEST_F(SoftDevice, RenderTargetDrawnThenSampledInTheSameFrame) {
  CreateEngineDevice(false, 256, 256);
  SetFilter(D3DTEXF_POINT);
  ComPtr<IDirect3DSurface8> screen, targetSurface;
  ASSERT_EQ(device->GetRenderTarget(screen.ReleaseAndGetAddressOf()), D3D_OK);
  ComPtr<IDirect3DTexture8> target;
  MakeRenderTarget(64, 64, D3DFMT_X8R8G8B8, target, targetSurface);

  Clear(0xFF000000);
  Draw({{0, 0, 256, 32, kRed}});  // recorded on the screen before the switch
  ASSERT_EQ(device->SetRenderTarget(targetSurface.Get(), nullptr), D3D_OK);
  // The projection and the other states are set for the target's own size, this time with point
  // sampling, so that the halves of the target do not mix at their border.
  SetEngineStates(64, 64, false);
  Clear(kBlue);
  Draw({{0, 32, 64, 64, kGreen}});
  // A draw that samples the target it writes: the lower half copied onto the upper half, rows
  // that other bands draw.
  ASSERT_EQ(device->SetTexture(0, target.Get()), D3D_OK);
  // The v range 0.5 to 1 is the lower half of the target, the green rows, and it is drawn over
  // rows 0 to 31, which are blue until then.
  Draw({{0, 0, 64, 32, 0xFFFFFFFF, 0, 0.5f, 1, 1}});
  ASSERT_EQ(device->SetRenderTarget(screen.Get(), nullptr), D3D_OK);
  SetEngineStates(256, 256, false);
  // One texel per pixel: screen position (110, 110) shows target position (10, 10), which is green
  // only if the copy was done before this draw sampled it. Position (150, 150) shows (50, 50),
  // which was green already.
  Draw({{100, 100, 164, 164}});
  ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
  Draw({{0, 240, 256, 256, kBlue}});

  const Frame frame = Present();
  EXPECT_EQ(frame.At(10, 10), kRed);
  EXPECT_EQ(frame.At(110, 110), kGreen);  // the copied half
  EXPECT_EQ(frame.At(150, 150), kGreen);
  EXPECT_EQ(frame.At(99, 110), 0xFF000000u);
  EXPECT_EQ(frame.At(10, 250), kBlue);
}

TEST_F(SoftDevice, ReadsInTheMiddleOfAFrameSeeTheDrawsMadeSoFar) {
  CreateEngineDevice(false, 256, 256);
  ComPtr<IDirect3DSurface8> screen;
  ASSERT_EQ(device->GetRenderTarget(screen.ReleaseAndGetAddressOf()), D3D_OK);
  Clear(0xFF000000);
  Draw({{0, 100, 256, 140, kRed}});
  // Reading the surface has to make the recorded clear and draw happen first. There has been no
  // Present yet.
  const Frame read = platform::soft::ReadSurface(screen.Get());
  ASSERT_EQ(read.width, 256u);
  EXPECT_EQ(read.At(128, 120), kRed);
  EXPECT_EQ(read.At(128, 160), 0xFF000000u);

  Draw({{0, 150, 256, 170, kGreen}});
  D3DLOCKED_RECT locked;
  // The other way to read in the middle of a frame: locking the back buffer must bring in the
  // green quad that was recorded after the first read.
  ASSERT_EQ(screen->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const BYTE*>(locked.pBits) +
                                                           std::size_t{160} * locked.Pitch);
  EXPECT_EQ(row[128] & 0xFFFFFF, kGreen & 0xFFFFFF);
  ASSERT_EQ(screen->UnlockRect(), D3D_OK);

  // What is presented meanwhile is the last frame, and the next Present has everything.
  EXPECT_TRUE(platform::soft::PresentedFrame().empty());
  Draw({{0, 0, 256, 20, kBlue}});
  // The reads must not have used up or repeated the earlier draws: the frame holds the red and
  // green quads from before them and the blue one made after.
  const Frame frame = Present();
  EXPECT_EQ(frame.At(128, 10), kBlue);
  EXPECT_EQ(frame.At(128, 120), kRed);
  EXPECT_EQ(frame.At(128, 160), kGreen);
}

TEST_F(SoftDevice, RecordedWorkSurvivesAResetALossAndTheDevicesEnd) {
  CreateEngineDevice(false, 256, 256);
  // Reset: the new back buffer starts black, whatever was drawn on the old one.
  Clear(0xFF406080);
  // This draw has not been asked for when the Reset replaces the back buffer, and it must not turn
  // up on the new one.
  Draw({{0, 0, 256, 256, kRed}});
  D3DPRESENT_PARAMETERS params = WindowedParams(256, 256);
  ASSERT_EQ(device->Reset(&params), D3D_OK);
  SetEngineStates(256, 256);
  // Presented without a clear, so the picture is whatever the new back buffer began with.
  Frame frame = Present();
  EXPECT_EQ(frame.At(128, 128), 0xFF000000u);

  // A render target keeps what was drawn into it through a loss and after the device is gone.
  ComPtr<IDirect3DTexture8> target;
  ComPtr<IDirect3DSurface8> targetSurface;
  MakeRenderTarget(64, 64, D3DFMT_A8R8G8B8, target, targetSurface);
  ASSERT_EQ(device->SetRenderTarget(targetSurface.Get(), nullptr), D3D_OK);
  SetEngineStates(64, 64);
  Clear(kBlue);
  platform::soft::LoseDevice();
  // The clear was recorded before the loss, and its result has to be readable although the device
  // is lost.
  EXPECT_EQ(platform::soft::ReadSurface(targetSurface.Get()).At(32, 32), kBlue);
  platform::soft::AllowReset(true);
  ASSERT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // The device has not been reset, only allowed to be, and it still takes draws into the target.
  Draw({{0, 0, 64, 32, kGreen}});
  // Gives up the device while the green quad may still be waiting. The surface outlives the
  // device, so the work has to be finished for it.
  device = nullptr;
  const Frame inTarget = platform::soft::ReadSurface(targetSurface.Get());
  EXPECT_EQ(inTarget.At(32, 10), kGreen);
  EXPECT_EQ(inTarget.At(32, 50), kBlue);
}

TEST_F(SoftDevice, TextureReleasedWhileARecordedDrawUsesItIsDrawnWhole) {
  CreateEngineDevice(false, 256, 256);
  SetFilter(D3DTEXF_POINT);
  // Taken before the texture is made, so the later check asks whether exactly this texture is
  // gone.
  const int texturesBefore = LiveObjects().textures;
  ComPtr<IDirect3DTexture8> texture =
      MakeTexture(16, 16, [](UINT x, UINT) { return x < 8 ? kRed : kGreen; });
  Clear(0xFF000000);
  ASSERT_EQ(device->SetTexture(0, texture.Get()), D3D_OK);
  Draw({{0, 0, 256, 256}});
  ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
  IDirect3DTexture8* raw = texture.Get();
  // Adds a reference through the raw pointer so that the smart pointer can go first and the last
  // Release, with its returned count, is made by hand.
  raw->AddRef();
  texture = nullptr;
  EXPECT_EQ(raw->Release(), 0u);  // the caller's was the last reference, as before
  EXPECT_EQ(LiveObjects().textures, texturesBefore);
  // The texture is no longer counted as live, yet the draw that uses it runs only now and has to
  // find its texels. Each of the 16 texel columns is 16 pixels wide, so column 10 falls in the red
  // half and column 250 in the green one.
  const Frame frame = Present();
  EXPECT_EQ(frame.At(10, 128), kRed);
  EXPECT_EQ(frame.At(250, 128), kGreen);
}

TEST_F(SoftDevice, FramesAreTheSameOnOneThreadAndOnMany) {
  // Clears, blend modes, both filters, both paths, off-screen and fractional quads, a texture
  // rewritten in the middle: a frame whose bands differ in their work.
  const auto drawBusyFrame = [&] {
    CreateEngineDevice(false, 640, 480);
    ComPtr<IDirect3DTexture8> texture = MakeTexture(64, 64, [](UINT x, UINT y) {
      // Alpha grows with x from 0 to 252, so the texture has columns the alpha test drops, partly
      // transparent ones and nearly opaque ones.
      return (x * 4) << 24 | (y * 4) << 16 | (x ^ y) << 8 | (x * y & 0xFF);
    });
    // The fixed seed is what makes the comparison possible: each process started below has to draw
    // exactly the same quads as this one.
    std::mt19937 random(18);
    // The range goes beyond the 640 x 480 picture on each side, so some quads are cut at an edge
    // or lie wholly outside. For y it is scaled to -45 to 495.
    std::uniform_real_distribution<float> position(-60, 660), size(2, 180);
    Clear(0xFF203040);
    EXPECT_EQ(device->SetTexture(0, texture.Get()), D3D_OK);
    for (int batch = 0; batch < 8; ++batch) {
      // The three choices change at different rates: the blend factor with every batch, point
      // sampling in batches 0, 3 and 6, plain triangles in batches 3 and 7. Together they give
      // different combinations of state.
      EXPECT_EQ(
          device->SetRenderState(D3DRS_DESTBLEND, batch % 2 ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA),
          D3D_OK);
      SetFilter(batch % 3 ? D3DTEXF_LINEAR : D3DTEXF_POINT);
      std::vector<Quad> quads;
      for (int i = 0; i < 400; ++i) {
        float x = position(random), y = position(random) * 0.75f;
        if (i % 2) x = std::round(x), y = std::round(y);
        const float w = size(random), h = size(random);
        // The added bit keeps the vertex alpha at 0x20 or more, so that a quad is not lost
        // entirely to the alpha test because of its random colour.
        quads.push_back({x, y, x + w, y + h, static_cast<std::uint32_t>(random()) | 0x20000000u});
      }
      Draw(quads, batch % 4 == 3 ? Path::kTriangles : Path::kRectangle);
      if (batch == 4) {
        // The second rectangle reaches past both sides of the picture, so the clear has to cut it
        // to the back buffer. Both fall between recorded draws and must keep their place in the
        // order.
        const RECT rects[] = {{100, 50, 300, 300}, {-20, 400, 700, 420}};
        EXPECT_EQ(device->Clear(2, rects, D3DCLEAR_TARGET, 0xFF808080, 1, 0), D3D_OK);
        // Five batches drawn with the old texels may still be waiting at this point, and the three
        // that follow need the new ones.
        FillLevel(texture.Get(), 0, [](UINT x, UINT y) { return 0x80000000u | x << 16 | y; });
      }
    }
    EXPECT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    return Present();
  };
  // The reference picture, drawn in this process with whatever number of threads it normally uses.
  const Frame frame = drawBusyFrame();
  // Run again with BEX_TEST_FRAME_OUT, this test only writes its frame there.
  if (const char* out = std::getenv("BEX_TEST_FRAME_OUT")) {
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.pixels.data()),
               std::streamsize(frame.pixels.size() * 4));
    // Leaving here also keeps a child process from starting children of its own.
    return;
  }
  const ::testing::TestInfo& info = *::testing::UnitTest::GetInstance()->current_test_info();
  for (const int threads : {1, 3, 16}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("soft_threads_" + std::to_string(getpid()) + "_" + std::to_string(threads));
    // Runs this same program again through the shell, with the filter set to this one test. The
    // thread count goes through the environment of a new process, so each count is in force from
    // that process's start. Finding the program through /proc/self/exe works on Linux.
    const std::string command =
        "BEX_SOFT_THREADS=" + std::to_string(threads) + " BEX_TEST_FRAME_OUT=" + path.string() +
        " " + std::filesystem::read_symlink("/proc/self/exe").string() +
        " --gtest_filter=" + info.test_suite_name() + "." + info.name() + " > /dev/null";
    // The child ends with 0 only if its own checks passed, so a failed call while it drew the
    // frame is noticed here too.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Starts as zeros. If the file is missing or too short, the rest stays 0 and counts as
    // different, since the pixels of a presented frame have alpha 0xFF.
    std::vector<std::uint32_t> pixels(frame.pixels.size());
    std::ifstream(path, std::ios::binary)
        .read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size() * 4));
    std::filesystem::remove(path);
    std::size_t differing = 0;
    // Counts the differing pixels and requires none: one colour step of difference at the border
    // of two bands already fails the test.
    for (std::size_t i = 0; i < pixels.size(); ++i) differing += pixels[i] != frame.pixels[i];
    EXPECT_EQ(differing, 0u);
  }
}

}  // namespace
