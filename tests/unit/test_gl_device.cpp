// The desktop display system on a real X server (Xvfb, started per test): the OpenGL device
// draws the pixels the software device draws, reports the desktop's modes, switches to full
// screen and back, survives losing the display, and the software fallback shows its frames in
// the window. Set BEX_GL_SHOTS to a directory to keep the frames of the parity test as PNGs.
#include <SDL.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "context.h"
#include "platform/d3dx8.h"
#include "platform/device_facts.h"
#include "platform/gl.h"
#include "platform/soft.h"
#include "x_server.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr UINT kWidth = 800;
constexpr UINT kHeight = 600;

// A window manager on the server, for minimising and focus.
class WindowManager {
 public:
  WindowManager() {
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      std::freopen("/dev/null", "w", stderr);
      std::freopen("/dev/null", "w", stdout);
      execlp("openbox", "openbox", nullptr);
      _exit(127);
    }
    // Ready once it has claimed the root window.
    for (int i = 0; i < 100 && !Running(); ++i) usleep(50000);
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  static bool Running() {
    return std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window") == 0;
  }

 private:
  pid_t pid_ = -1;
};

SDL_Window* WindowOf(HWND handle) {
  return reinterpret_cast<SDL_Window*>(handle);
}
HWND HandleOf(SDL_Window* window) {
  return reinterpret_cast<HWND>(window);
}

// Lets SDL see the X server's events for a while.
void Pump(int milliseconds) {
  const Uint32 end = SDL_GetTicks() + static_cast<Uint32>(milliseconds);
  do {
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_Delay(10);
  } while (!SDL_TICKS_PASSED(SDL_GetTicks(), end));
}

// What the window shows on the X screen, as 32-bit ARGB with alpha 0xFF.
platform::soft::Frame Screenshot(SDL_Window* window) {
  platform::soft::Frame frame;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return frame;
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  Display* display = info.info.x11.display;
  // A window restored a moment ago may not be mapped yet on a loaded machine, and XGetImage of an
  // unmapped window is an X error, which would end the test program: wait for the map first.
  XWindowAttributes attributes{};
  for (int i = 0; i < 300; ++i) {
    XSync(display, False);
    if (XGetWindowAttributes(display, info.info.x11.window, &attributes) &&
        attributes.map_state == IsViewable)
      break;
    Pump(10);
  }
  if (attributes.map_state != IsViewable) return frame;
  XImage* image = XGetImage(display, info.info.x11.window, 0, 0, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!image) return frame;
  frame.width = static_cast<UINT>(w);
  frame.height = static_cast<UINT>(h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      frame.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) | 0xFF000000u);
  XDestroyImage(image);
  return frame;
}

// The current pixels of a device's render target, alpha forced to 0xFF like the screen's.
platform::soft::Frame ReadTarget(IDirect3DDevice8* device) {
  platform::soft::Frame frame;
  IDirect3DSurface8* surface = nullptr;
  if (FAILED(device->GetRenderTarget(&surface))) return frame;
  D3DSURFACE_DESC desc{};
  surface->GetDesc(&desc);
  D3DLOCKED_RECT locked{};
  if (SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    frame.width = desc.Width;
    frame.height = desc.Height;
    frame.pixels.resize(std::size_t{desc.Width} * desc.Height);
    platform::facts::ToArgb32(desc.Format, locked.pBits, locked.Pitch, desc.Width, desc.Height,
                              frame.pixels.data());
    for (std::uint32_t& pixel : frame.pixels) pixel |= 0xFF000000u;
    surface->UnlockRect();
  }
  surface->Release();
  return frame;
}

struct Difference {
  std::size_t pixels = 0;  // pixels with a channel more than `tolerance` levels off
  int largest = 0;         // largest channel difference
};

Difference Compare(const platform::soft::Frame& a, const platform::soft::Frame& b, int tolerance) {
  Difference d;
  for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8)
      worst = std::max(worst, std::abs(static_cast<int>((a.pixels[i] >> shift) & 0xFF) -
                                       static_cast<int>((b.pixels[i] >> shift) & 0xFF)));
    d.largest = std::max(d.largest, worst);
    if (worst > tolerance) ++d.pixels;
  }
  return d;
}

D3DPRESENT_PARAMETERS Params(HWND window, bool windowed, D3DFORMAT format) {
  D3DPRESENT_PARAMETERS p{};
  p.BackBufferWidth = kWidth;
  p.BackBufferHeight = kHeight;
  p.BackBufferFormat = format;
  p.BackBufferCount = 1;
  p.SwapEffect = windowed ? D3DSWAPEFFECT_COPY : D3DSWAPEFFECT_FLIP;
  p.hDeviceWindow = window;
  p.Windowed = windowed ? TRUE : FALSE;
  p.FullScreen_PresentationInterval = windowed ? 0 : D3DPRESENT_INTERVAL_IMMEDIATE;
  return p;
}

struct Vertex {
  float x, y, z;
  std::uint32_t color;
  float u, v;
};

constexpr DWORD kAddColor = 1;  // blend-mode bits as the engine's quads carry them
constexpr DWORD kAlpha = 2;

struct Quad {
  Vertex v[4];
  IDirect3DTexture8* texture = nullptr;
  DWORD blend = kAlpha;
};

// An upright quad over pixels [x, x + w) x [y, y + h) with a texture rectangle.
Quad Rect(float x, float y, float w, float h, std::uint32_t color, float u0 = 0, float v0 = 0,
          float u1 = 1, float v1 = 1) {
  Quad q;
  q.v[0] = {x, y, 0.5f, color, u0, v0};
  q.v[1] = {x + w, y, 0.5f, color, u1, v0};
  q.v[2] = {x + w, y + h, 0.5f, color, u1, v1};
  q.v[3] = {x, y + h, 0.5f, color, u0, v1};
  return q;
}

// The same quad turned by `degrees` and scaled by `scale` about its centre.
Quad Turned(Quad q, float degrees, float scale) {
  const float cx = (q.v[0].x + q.v[2].x) / 2, cy = (q.v[0].y + q.v[2].y) / 2;
  const float a = degrees * std::numbers::pi_v<float> / 180.0f;
  for (Vertex& v : q.v) {
    const float dx = (v.x - cx) * scale, dy = (v.y - cy) * scale;
    v.x = cx + dx * std::cos(a) - dy * std::sin(a);
    v.y = cy + dx * std::sin(a) + dy * std::cos(a);
  }
  return q;
}

// Draws quads as the engine's renderer does: one locked vertex buffer of 1000 quads, the fixed
// index pattern, the engine's states and projection, one draw call per run of quads that share
// texture and blend mode.
// Six indices for each of 1000 quads of four vertices, as the engine's batches draw them.
void FillQuadIndices(IDirect3DIndexBuffer8* indices) {
  BYTE* data = nullptr;
  if (FAILED(indices->Lock(0, 0, &data, 0))) return;
  auto* index = reinterpret_cast<std::uint16_t*>(data);
  for (std::uint16_t i = 0; i < 1000; ++i) {
    const auto n = static_cast<std::uint16_t>(4 * i);
    const std::uint16_t pattern[6] = {n,
                                      static_cast<std::uint16_t>(n + 1),
                                      static_cast<std::uint16_t>(n + 2),
                                      static_cast<std::uint16_t>(n + 2),
                                      static_cast<std::uint16_t>(n + 3),
                                      n};
    std::memcpy(index + 6 * i, pattern, sizeof pattern);
  }
  indices->Unlock();
}

class Renderer {
 public:
  Renderer(IDirect3DDevice8* device, UINT width, UINT height) : device_(device) {
    device_->CreateVertexBuffer(96000, D3DUSAGE_WRITEONLY, 0x142, D3DPOOL_DEFAULT, &vertices_);
    device_->SetVertexShader(0x142);
    device_->SetStreamSource(0, vertices_, 24);
    device_->CreateIndexBuffer(12000, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                               &indices_);
    FillQuadIndices(indices_);
    device_->SetIndices(indices_, 0);
    const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {{D3DRS_CULLMODE, D3DCULL_NONE},
                                                           {D3DRS_LIGHTING, FALSE},
                                                           {D3DRS_ALPHABLENDENABLE, TRUE},
                                                           {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
                                                           {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
                                                           {D3DRS_ALPHATESTENABLE, TRUE},
                                                           {D3DRS_ALPHAREF, 1},
                                                           {D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL}};
    for (const auto& [state, value] : states) device_->SetRenderState(state, value);
    const std::pair<D3DTEXTURESTAGESTATETYPE, DWORD> stage[] = {
        {D3DTSS_COLOROP, D3DTOP_MODULATE}, {D3DTSS_COLORARG1, D3DTA_TEXTURE},
        {D3DTSS_COLORARG2, D3DTA_DIFFUSE}, {D3DTSS_ALPHAOP, D3DTOP_MODULATE},
        {D3DTSS_ALPHAARG1, D3DTA_TEXTURE}, {D3DTSS_ALPHAARG2, D3DTA_DIFFUSE},
        {D3DTSS_MIPFILTER, D3DTEXF_POINT}, {D3DTSS_MAGFILTER, D3DTEXF_LINEAR},
        {D3DTSS_MINFILTER, D3DTEXF_LINEAR}};
    for (const auto& [type, value] : stage) device_->SetTextureStageState(0, type, value);
    SetProjection(width, height);
  }
  ~Renderer() {
    device_->SetIndices(nullptr, 0);
    device_->SetStreamSource(0, nullptr, 24);
    if (indices_) indices_->Release();
    if (vertices_) vertices_->Release();
    if (texture_) texture_->Release();
  }
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  bool ready() const { return vertices_ && indices_; }

  // The engine's projection: pixel coordinates, y down, half a pixel to the upper left.
  void SetProjection(UINT width, UINT height) {
    D3DMATRIX s, t, o, st, projection, identity;
    D3DXMatrixScaling(&s, 1, -1, 1);
    D3DXMatrixTranslation(&t, -0.5f, static_cast<float>(height) + 0.5f, 0);
    D3DXMatrixOrthoOffCenterLH(&o, 0, static_cast<float>(width), 0, static_cast<float>(height), 0,
                               1);
    D3DXMatrixMultiply(&st, &s, &t);
    D3DXMatrixMultiply(&projection, &st, &o);
    D3DXMatrixIdentity(&identity);
    device_->SetTransform(D3DTS_VIEW, &identity);
    device_->SetTransform(D3DTS_PROJECTION, &projection);
  }

  void Begin(D3DCOLOR clear) {
    Resume();
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.0f, 0);
  }
  // A scene that draws on what the target holds.
  void Resume() {
    device_->BeginScene();
    Lock();
  }
  void Draw(const Quad& q) {
    if (count_ == 1000 || q.texture != texture_ || q.blend != blend_) {
      Flush(false);
      if (q.blend != blend_) {
        if ((q.blend ^ blend_) & kAlpha)
          device_->SetRenderState(D3DRS_DESTBLEND,
                                  q.blend & kAlpha ? D3DBLEND_INVSRCALPHA : D3DBLEND_ONE);
        if ((q.blend ^ blend_) & kAddColor)
          device_->SetTextureStageState(0, D3DTSS_COLOROP,
                                        q.blend & kAddColor ? D3DTOP_ADD : D3DTOP_MODULATE);
        blend_ = q.blend;
      }
      if (q.texture != texture_) {
        device_->SetTexture(0, q.texture);
        if (q.texture) q.texture->AddRef();
        if (texture_) texture_->Release();
        texture_ = q.texture;
      }
    }
    std::memcpy(array_ + 4 * count_, q.v, sizeof q.v);
    ++count_;
  }
  // Ends the scene; presents it when asked.
  HRESULT Finish(bool present = true) {
    Flush(true);
    device_->EndScene();
    return present ? device_->Present(nullptr, nullptr, nullptr, nullptr) : D3D_OK;
  }

 private:
  void Lock() {
    BYTE* data = nullptr;
    vertices_->Lock(0, 0, &data, 0);
    array_ = reinterpret_cast<Vertex*>(data);
  }
  void Flush(bool endOfScene) {
    if (count_ == 0 && !endOfScene) return;
    vertices_->Unlock();
    if (count_ > 0) device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4 * count_, 0, 2 * count_);
    count_ = 0;
    if (!endOfScene) Lock();
  }

  IDirect3DDevice8* device_;
  IDirect3DVertexBuffer8* vertices_ = nullptr;
  IDirect3DIndexBuffer8* indices_ = nullptr;
  IDirect3DTexture8* texture_ = nullptr;
  DWORD blend_ = kAlpha;
  Vertex* array_ = nullptr;
  UINT count_ = 0;
};

// A managed A8R8G8B8 texture whose texels come from `texel(x, y)`.
IDirect3DTexture8* MakeTexture(IDirect3DDevice8* device, UINT w, UINT h,
                               const std::function<std::uint32_t(UINT, UINT)>& texel) {
  IDirect3DTexture8* texture = nullptr;
  if (FAILED(device->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture)))
    return nullptr;
  D3DLOCKED_RECT locked{};
  texture->LockRect(0, &locked, nullptr, 0);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x)
      static_cast<std::uint32_t*>(locked.pBits)[y * static_cast<UINT>(locked.Pitch) / 4 + x] =
          texel(x, y);
  texture->UnlockRect(0);
  return texture;
}

// The texels of level 0, through a read-only lock; empty when the lock fails.
std::vector<std::uint32_t> Texels(IDirect3DTexture8* texture) {
  D3DSURFACE_DESC desc{};
  D3DLOCKED_RECT locked{};
  if (FAILED(texture->GetLevelDesc(0, &desc)) ||
      FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
    return {};
  std::vector<std::uint32_t> texels;
  for (UINT y = 0; y < desc.Height; ++y) {
    const auto* row = static_cast<const std::uint32_t*>(locked.pBits) +
                      std::size_t{y} * static_cast<UINT>(locked.Pitch) / 4;
    texels.insert(texels.end(), row, row + desc.Width);
  }
  texture->UnlockRect(0);
  return texels;
}

// The textures of the test scene, made on one device.
struct SceneTextures {
  explicit SceneTextures(IDirect3DDevice8* device) {
    tile = MakeTexture(device, 64, 64, [](UINT x, UINT y) {
      return 0xFF000000u | ((x * 4) << 16) | ((y * 4) << 8) | (((x / 8 + y / 8) % 2) ? 0xC0 : 0x30);
    });
    // A 62 x 49 sprite in the corner of a 64 x 64 texture, a frame of full alpha around a
    // see-through middle.
    sprite = MakeTexture(device, 64, 64, [](UINT x, UINT y) -> std::uint32_t {
      if (x >= 62 || y >= 49) return 0;
      const bool frame = x < 6 || y < 6 || x >= 56 || y >= 43;
      return (frame ? 0xFF000000u : 0x80000000u) | ((255 - x * 4) << 16) | ((y * 5) << 8) | 0x40;
    });
    halo = MakeTexture(device, 32, 32, [](UINT x, UINT y) {
      const double d = std::hypot(x - 15.5, y - 15.5) / 16.0;
      const auto a = static_cast<std::uint32_t>(std::clamp(1.0 - d, 0.0, 1.0) * 255.0);
      return (a << 24) | 0x00FFC080u;
    });
    font = MakeTexture(device, 64, 16, [](UINT x, UINT y) -> std::uint32_t {
      // Letters as 8 x 12 cells with one-pixel strokes.
      const UINT cx = x % 8, cy = y % 12;
      const bool stroke = y < 12 && (cx == 1 || cy == 1 || (cx + cy + x / 8) % 5 == 0);
      return stroke ? 0xFFFFFFFFu : 0x00FFFFFFu;
    });
  }
  ~SceneTextures() {
    for (IDirect3DTexture8* t : {tile, sprite, halo, font})
      if (t) t->Release();
  }
  SceneTextures(const SceneTextures&) = delete;
  SceneTextures& operator=(const SceneTextures&) = delete;
  bool ready() const { return tile && sprite && halo && font; }

  IDirect3DTexture8* tile = nullptr;
  IDirect3DTexture8* sprite = nullptr;
  IDirect3DTexture8* halo = nullptr;
  IDirect3DTexture8* font = nullptr;
};

constexpr D3DCOLOR kClear = 0xFF102030;

// Background tiles, an upright and a turned and scaled sprite, additive halos, glyph-sized
// letters, a quad of alpha 0.
void DrawScene(Renderer& r, const SceneTextures& t) {
  r.Begin(kClear);
  for (int y = 0; y < 600; y += 64)
    for (int x = 0; x < 800; x += 64) {
      Quad q = Rect(static_cast<float>(x), static_cast<float>(y + 100), 64, 64, 0xFFFFFFFF);
      q.texture = t.tile;
      r.Draw(q);
    }
  const float su = 62.0f / 64, sv = 49.0f / 64;
  Quad upright = Rect(0, 50, 62, 49, 0xFFFFFFFF, 0, 0, su, sv);
  upright.texture = t.sprite;
  r.Draw(upright);
  Quad turned = Turned(Rect(369, 275.5f, 62, 49, 0xFFFFFFFF, 0, 0, su, sv), 30, 1.5f);
  turned.texture = t.sprite;
  r.Draw(turned);
  for (int i = 0; i < 5; ++i) {
    Quad halo = Rect(120.0f + 90.0f * i, 380, 64, 64, 0x80FFFFFFu);
    halo.texture = t.halo;
    halo.blend = i % 2 ? 0 : kAddColor;  // additive, with and without colour ADD
    r.Draw(halo);
  }
  for (int i = 0; i < 40; ++i) {
    const auto letter = static_cast<float>(i % 8);
    Quad glyph = Rect(20.0f + 9.0f * i, 520, 8, 12, 0xFFFFE040u, letter / 8, 0, (letter + 1) / 8,
                      12.0f / 16);
    glyph.texture = t.font;
    r.Draw(glyph);
  }
  Quad invisible = Rect(600, 20, 100, 100, 0x00FFFFFFu);
  invisible.texture = t.tile;
  r.Draw(invisible);
  Quad plain = Rect(700, 20, 50, 50, 0xC0FF0000u);  // no texture: the vertex colour
  r.Draw(plain);
}

// The turned sprite alone, white on black: its coverage.
void DrawEdges(Renderer& r) {
  r.Begin(0xFF000000);
  r.Draw(Turned(Rect(369, 275.5f, 62, 49, 0xFFFFFFFF), 30, 1.5f));
  r.Draw(Turned(Rect(100, 100, 40, 30, 0xFFFFFFFF), -17, 2.25f));
  r.Draw(Rect(0, 50, 62, 49, 0xFFFFFFFF));
}

// The software device drawing the same calls, with a desktop like the test's X screen.
struct SoftDevice {
  explicit SoftDevice(UINT width = kWidth, UINT height = kHeight,
                      D3DFORMAT format = D3DFMT_X8R8G8B8) {
    platform::soft::ResetDriver();
    platform::soft::config().desktopMode = D3DDISPLAYMODE{kWidth, kHeight, 60, format};
    d3d = platform::soft::Driver().CreateDirect3D(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS p = Params(reinterpret_cast<HWND>(1), true, format);
    p.BackBufferWidth = width;
    p.BackBufferHeight = height;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, p.hDeviceWindow, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p,
                      &device);
  }
  ~SoftDevice() {
    if (device) device->Release();
    if (d3d) d3d->Release();
  }
  SoftDevice(const SoftDevice&) = delete;
  SoftDevice& operator=(const SoftDevice&) = delete;

  IDirect3D8* d3d = nullptr;
  IDirect3DDevice8* device = nullptr;
};

// An X server, an SDL window on it and the desktop display system.
class DesktopTest : public ::testing::Test {
 protected:
  void Start(const std::string& screen, Uint32 windowFlags = 0) {
    server_ = std::make_unique<XServer>(screen);
    ASSERT_TRUE(server_->running()) << "Xvfb did not start";
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("gl device test", 0, 0, kWidth, kHeight,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | windowFlags);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    Pump(100);
    d3d_ = platform::gl::DesktopDisplay(&WindowOf).CreateDirect3D(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
  }
  HRESULT CreateDevice(D3DPRESENT_PARAMETERS p) {
    return d3d_->CreateDevice(0, D3DDEVTYPE_HAL, HandleOf(window_),
                              D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device_);
  }
  void TearDown() override {
    if (device_) device_->Release();
    if (d3d_) d3d_->Release();
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  std::unique_ptr<XServer> server_;
  SDL_Window* window_ = nullptr;
  IDirect3D8* d3d_ = nullptr;
  IDirect3DDevice8* device_ = nullptr;
};

void KeepShot(const char* name, IDirect3DSurface8* surface) {
  if (const char* dir = std::getenv("BEX_GL_SHOTS"))
    SaveSurfaceToPng(surface, std::string(dir) + "/" + name + ".png");
}

void KeepTarget(const char* name, IDirect3DDevice8* device) {
  IDirect3DSurface8* surface = nullptr;
  if (SUCCEEDED(device->GetRenderTarget(&surface))) {
    KeepShot(name, surface);
    surface->Release();
  }
}

TEST_F(DesktopTest, OpenGlDrawsTheSoftwareDevicesPixels) {
  Start("1024x768x24");
  ASSERT_EQ(CreateDevice(Params(HandleOf(window_), true, D3DFMT_X8R8G8B8)), D3D_OK);
  EXPECT_NE(std::string(platform::gl::ChosenDevice()).find("OpenGL 3.3"), std::string::npos)
      << platform::gl::ChosenDevice();
  SoftDevice soft;
  ASSERT_NE(soft.device, nullptr);

  platform::soft::Frame glFrame, softFrame, screen;
  {
    SceneTextures glTextures(device_), softTextures(soft.device);
    ASSERT_TRUE(glTextures.ready() && softTextures.ready());
    Renderer gl(device_, kWidth, kHeight), sw(soft.device, kWidth, kHeight);
    ASSERT_TRUE(gl.ready() && sw.ready());
    DrawScene(gl, glTextures);
    ASSERT_EQ(gl.Finish(false), D3D_OK);
    // The back buffer is read before Present: afterwards its pixels are undefined.
    glFrame = ReadTarget(device_);
    KeepTarget("parity-gl", device_);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    DrawScene(sw, softTextures);
    ASSERT_EQ(sw.Finish(), D3D_OK);
    softFrame = platform::soft::PresentedFrame();
    Pump(50);
    screen = Screenshot(window_);
    if (const char* dir = std::getenv("BEX_GL_SHOTS"))
      platform::soft::CapturePresentedFrame(std::string(dir) + "/parity-soft.png");
  }
  ASSERT_EQ(glFrame.pixels.size(), softFrame.pixels.size());
  const std::size_t total = softFrame.pixels.size();
  const Difference back = Compare(glFrame, softFrame, 2);
  RecordProperty("pixels_off_by_more_than_2", static_cast<int>(back.pixels));
  RecordProperty("largest_channel_difference", back.largest);
  EXPECT_LE(back.pixels * 100, total)
      << back.pixels << " of " << total << " pixels off by more than 2, largest " << back.largest;
  // What the window shows is the back buffer, the right way up.
  ASSERT_EQ(screen.pixels.size(), total);
  const Difference shown = Compare(screen, glFrame, 0);
  EXPECT_EQ(shown.pixels, 0u) << "largest " << shown.largest;
  // The upright 62 x 49 sprite at (0, 50) covers x 0..61, y 50..98 exactly.
  EXPECT_EQ(glFrame.At(0, 50) & 0xFFFFFF, softFrame.At(0, 50) & 0xFFFFFF);
  EXPECT_NE(glFrame.At(61, 98), kClear);
  EXPECT_EQ(glFrame.At(62, 70), kClear);
  EXPECT_EQ(glFrame.At(30, 99), kClear);
  EXPECT_EQ(glFrame.At(30, 49), kClear);
}

// On a 16-bit screen the back buffer is R5G6B5, and blending keeps the precision of the
// software device's frame, which is stored at 16 bits only after it is drawn.
TEST_F(DesktopTest, ASixteenBitBackBufferDrawsTheSoftwareDevicesPixels) {
  Start("1024x768x16");
  ASSERT_EQ(CreateDevice(Params(HandleOf(window_), true, D3DFMT_R5G6B5)), D3D_OK);
  SoftDevice soft(kWidth, kHeight, D3DFMT_R5G6B5);
  ASSERT_NE(soft.device, nullptr);
  platform::soft::Frame glFrame, softFrame;
  {
    SceneTextures glTextures(device_), softTextures(soft.device);
    Renderer gl(device_, kWidth, kHeight), sw(soft.device, kWidth, kHeight);
    DrawScene(gl, glTextures);
    ASSERT_EQ(gl.Finish(false), D3D_OK);
    glFrame = ReadTarget(device_);
    DrawScene(sw, softTextures);
    ASSERT_EQ(sw.Finish(false), D3D_OK);
    softFrame = ReadTarget(soft.device);
  }
  ASSERT_EQ(glFrame.pixels.size(), softFrame.pixels.size());
  const Difference d = Compare(glFrame, softFrame, 8);
  EXPECT_LE(d.pixels * 100, softFrame.pixels.size())
      << d.pixels << " pixels off by more than one 16-bit step, largest " << d.largest;
}

TEST_F(DesktopTest, SpriteEdgesCoverTheSamePixels) {
  Start("1024x768x24");
  ASSERT_EQ(CreateDevice(Params(HandleOf(window_), true, D3DFMT_X8R8G8B8)), D3D_OK);
  SoftDevice soft;
  platform::soft::Frame glFrame, softFrame;
  {
    Renderer gl(device_, kWidth, kHeight), sw(soft.device, kWidth, kHeight);
    DrawEdges(gl);
    gl.Finish(false);
    glFrame = ReadTarget(device_);
    DrawEdges(sw);
    sw.Finish();
    softFrame = platform::soft::PresentedFrame();
  }
  ASSERT_EQ(glFrame.pixels.size(), softFrame.pixels.size());
  std::size_t covered = 0, differing = 0;
  for (std::size_t i = 0; i < glFrame.pixels.size(); ++i) {
    const bool inGl = glFrame.pixels[i] != 0xFF000000u, inSoft = softFrame.pixels[i] != 0xFF000000u;
    covered += inSoft;
    differing += inGl != inSoft;
  }
  EXPECT_GT(covered, 62u * 49 * 2);
  EXPECT_EQ(differing, 0u) << "of " << covered << " covered pixels";
}

// Bilinear filtering of texels that land one to one on pixel centres, and of the same texels half
// a pixel off, where every pixel is the mean of two or four: both match the software device.
TEST_F(DesktopTest, FilteredTexelsOnAndOffPixelCentresMatchTheSoftwareDevice) {
  Start("1024x768x24");
  ASSERT_EQ(CreateDevice(Params(HandleOf(window_), true, D3DFMT_X8R8G8B8)), D3D_OK);
  SoftDevice soft;
  auto checker = [](UINT x, UINT y) { return (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u; };
  IDirect3DTexture8* glChecker = MakeTexture(device_, 32, 32, checker);
  IDirect3DTexture8* softChecker = MakeTexture(soft.device, 32, 32, checker);
  ASSERT_TRUE(glChecker && softChecker);
  platform::soft::Frame glFrame, softFrame;
  {
    Renderer gl(device_, kWidth, kHeight), sw(soft.device, kWidth, kHeight);
    for (auto [r, texture] : {std::pair{&gl, glChecker}, std::pair{&sw, softChecker}}) {
      r->Begin(kClear);
      for (auto [x, y] :
           {std::pair{40.0f, 40.0f}, {120.5f, 40.0f}, {200.0f, 40.5f}, {280.5f, 40.5f}}) {
        Quad q = Rect(x, y, 32, 32, 0xFFFFFFFF);
        q.texture = texture;
        r->Draw(q);
      }
      ASSERT_EQ(r->Finish(r == &sw), D3D_OK);  // the OpenGL frame is read before Present
    }
    glFrame = ReadTarget(device_);
    softFrame = platform::soft::PresentedFrame();
  }
  glChecker->Release();
  softChecker->Release();
  const Difference d = Compare(glFrame, softFrame, 2);
  EXPECT_EQ(d.pixels, 0u) << "largest " << d.largest;
  // One to one the texels come through unchanged; half a pixel off, they are mixed.
  EXPECT_EQ(glFrame.At(41, 41) & 0xFFFFFF, 0x000000u);
  EXPECT_EQ(glFrame.At(42, 41) & 0xFFFFFF, 0xFFFFFFu);
  const std::uint32_t mixed = glFrame.At(290, 50) & 0xFF;
  EXPECT_GT(mixed, 0x40u);
  EXPECT_LT(mixed, 0xC0u);
}

// A batch locks the whole vertex buffer and fills a part of it: the device uploads what a draw
// reads. Every write must still reach the draws that read it, whatever range was locked, where
// the indices start (inside a block of them or across one) and which base vertex they take.
TEST_F(DesktopTest, BufferWritesReachTheDrawsThatReadThem) {
  Start("1024x768x24");
  ASSERT_EQ(CreateDevice(Params(HandleOf(window_), true, D3DFMT_X8R8G8B8)), D3D_OK);
  Renderer states(device_, kWidth, kHeight);
  IDirect3DVertexBuffer8* vertices = nullptr;
  IDirect3DIndexBuffer8* indices = nullptr;
  ASSERT_EQ(
      device_->CreateVertexBuffer(96000, D3DUSAGE_WRITEONLY, 0x142, D3DPOOL_DEFAULT, &vertices),
      D3D_OK);
  ASSERT_EQ(device_->CreateIndexBuffer(12000, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices),
            D3D_OK);
  FillQuadIndices(indices);
  device_->SetStreamSource(0, vertices, 24);
  device_->SetIndices(indices, 0);
  device_->SetTexture(0, nullptr);
  // Quad `slot` of the buffer, 16 pixels square in column `column`.
  auto write = [&](UINT lockOffset, UINT slot, UINT column, std::uint32_t color) {
    BYTE* bytes = nullptr;
    ASSERT_EQ(vertices->Lock(lockOffset, 0, &bytes, 0), D3D_OK);
    const Quad q = Rect(static_cast<float>(20 * column), 20, 16, 16, color);
    std::memcpy(bytes + slot * sizeof q.v - lockOffset, q.v, sizeof q.v);
    vertices->Unlock();
  };
  auto draw = [&](UINT startIndex, UINT quads) {
    return device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4000, startIndex, 2 * quads);
  };
  device_->BeginScene();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  write(0, 0, 0, 0xFFFF0000);
  write(0, 1, 1, 0xFFFF0000);
  write(0, 2, 2, 0xFFFF0000);
  EXPECT_EQ(draw(0, 3), D3D_OK);
  write(0, 0, 3, 0xFF00FF00);   // rewrites the start of the buffer after a draw read it
  write(0, 10, 4, 0xFF0000FF);  // past what the next draw reads
  EXPECT_EQ(draw(0, 1), D3D_OK);
  EXPECT_EQ(draw(60, 1), D3D_OK);     // indices 60-65 straddle a block of the index summary
  write(20 * 96, 20, 5, 0xFFFFFF00);  // a lock in the middle of the buffer
  device_->SetIndices(indices, 80);
  EXPECT_EQ(draw(0, 1), D3D_OK);
  device_->SetIndices(indices, 3997);  // index 3 then names vertex 4000, past the buffer
  EXPECT_EQ(draw(0, 1), D3DERR_INVALIDCALL);
  device_->SetIndices(indices, 0);
  BYTE* data = nullptr;
  indices->Lock(0, 2, &data, 0);  // an index rewritten after draws: the new one is checked
  const std::uint16_t pastTheEnd = 4000;
  std::memcpy(data, &pastTheEnd, 2);
  indices->Unlock();
  EXPECT_EQ(draw(0, 1), D3DERR_INVALIDCALL);
  device_->EndScene();

  const platform::soft::Frame frame = ReadTarget(device_);
  const std::uint32_t expected[] = {0xFFFF0000, 0xFFFF0000, 0xFFFF0000,
                                    0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
  for (UINT column = 0; column < std::size(expected); ++column)
    EXPECT_EQ(frame.At(20 * column + 8, 28), expected[column]) << "column " << column;
  device_->SetStreamSource(0, nullptr, 24);
  device_->SetIndices(nullptr, 0);
  vertices->Release();
  indices->Release();
}

// Quads of both windings under each cull mode, on and off pixel centres; clear rectangles at the
// top and the bottom edge and one partly outside; texels written through a locked target.
void DrawWindingsAndClears(IDirect3DDevice8* device, UINT width, UINT height) {
  Renderer r(device, width, height);
  r.Begin(0xFF000000);
  r.Finish(false);
  const DWORD culls[] = {D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW};
  for (UINT i = 0; i < std::size(culls); ++i) {
    device->SetRenderState(D3DRS_CULLMODE, culls[i]);
    r.Resume();
    const float x = 10.0f + 60.0f * static_cast<float>(i) + (i == 1 ? 0.5f : 0.0f);
    r.Draw(Rect(x, 10.5f, 40, 40, 0xFFFF0000));  // clockwise on the screen
    Quad anticlockwise = Rect(x, 60, 40, 40, 0xFF00FF00);
    std::swap(anticlockwise.v[1], anticlockwise.v[3]);
    r.Draw(anticlockwise);
    r.Finish(false);
  }
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->BeginScene();
  const auto w = static_cast<LONG>(width), h = static_cast<LONG>(height);
  const RECT rects[] = {{5, 2, 25, 6}, {30, h - 7, 70, h - 1}, {w - 10, h - 4, w + 20, h + 20}};
  device->Clear(static_cast<DWORD>(std::size(rects)), rects, D3DCLEAR_TARGET, 0xFF2040FF, 1.0f, 0);
  device->EndScene();
  IDirect3DSurface8* target = nullptr;
  device->GetRenderTarget(&target);
  D3DLOCKED_RECT locked{};
  const RECT written{100, 3, 104, 5};
  if (SUCCEEDED(target->LockRect(&locked, &written, 0))) {
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x)
        static_cast<std::uint32_t*>(locked.pBits)[y * locked.Pitch / 4 + x] = 0xFF00FFFFu;
    target->UnlockRect();
  }
  target->Release();
}

// The back buffer in the window, the back buffer smaller than its window (a texture the window
// shows scaled), a render-target texture: each takes the software device's pixels exactly.
TEST_F(DesktopTest, WindingsClearsAndLockedWritesMatchTheSoftwareDeviceOnEveryTarget) {
  Start("1024x768x24");
  const struct {
    const char* name;
    UINT backBufferWidth, backBufferHeight;
    bool renderTarget;
  } cases[] = {{"back buffer in the window", kWidth, kHeight, false},
               {"back buffer scaled into the window", kWidth / 2, kHeight / 2, false},
               {"render-target texture", kWidth, kHeight, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    D3DPRESENT_PARAMETERS p = Params(HandleOf(window_), true, D3DFMT_X8R8G8B8);
    p.BackBufferWidth = c.backBufferWidth;
    p.BackBufferHeight = c.backBufferHeight;
    ASSERT_EQ(CreateDevice(p), D3D_OK);
    SoftDevice soft(c.backBufferWidth, c.backBufferHeight);
    platform::soft::Frame glFrame, softFrame;
    for (IDirect3DDevice8* device : {device_, soft.device}) {
      IDirect3DTexture8* texture = nullptr;
      IDirect3DSurface8* level = nullptr;
      UINT width = c.backBufferWidth, height = c.backBufferHeight;
      if (c.renderTarget) {
        width = 256;
        height = 128;
        ASSERT_EQ(device->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                        D3DPOOL_DEFAULT, &texture),
                  D3D_OK);
        texture->GetSurfaceLevel(0, &level);
        ASSERT_EQ(device->SetRenderTarget(level, nullptr), D3D_OK);
      }
      DrawWindingsAndClears(device, width, height);
      (device == device_ ? glFrame : softFrame) = ReadTarget(device);
      if (level) level->Release();
      if (texture) texture->Release();
    }
    ASSERT_FALSE(glFrame.empty());
    ASSERT_EQ(glFrame.pixels.size(), softFrame.pixels.size());
    const Difference d = Compare(glFrame, softFrame, 0);
    EXPECT_EQ(d.pixels, 0u) << "largest " << d.largest;
    EXPECT_EQ(glFrame.At(20, 20), 0xFFFF0000u);  // clockwise, drawn without culling
    EXPECT_EQ(glFrame.At(20, 70), 0xFF00FF00u);
    EXPECT_EQ(glFrame.At(80, 20), 0xFF000000u);  // CULL_CW culls clockwise
    EXPECT_EQ(glFrame.At(80, 70), 0xFF00FF00u);
    EXPECT_EQ(glFrame.At(140, 20), 0xFFFF0000u);  // CULL_CCW culls anticlockwise
    EXPECT_EQ(glFrame.At(140, 70), 0xFF000000u);
    EXPECT_EQ(glFrame.At(10, 3), 0xFF2040FFu);
    EXPECT_EQ(glFrame.At(101, 4), 0xFF00FFFFu);
    if (!c.renderTarget) {
      // The window shows the frame at the window's size.
      ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
      Pump(50);
      const platform::soft::Frame screen = Screenshot(window_);
      ASSERT_EQ(screen.width, kWidth);
      const UINT scale = kWidth / c.backBufferWidth;
      for (auto [x, y] : {std::pair{20u, 20u}, {20u, 70u}, {140u, 20u}, {300u, 250u}})
        EXPECT_EQ(screen.At(x * scale, y * scale), glFrame.At(x, y)) << x << ", " << y;
    }
    device_->Release();
    device_ = nullptr;
  }
}

// A depth surface cannot join the window's own pixels: the back buffer moves into a texture with
// what it holds, draws with the depth test, and the window still shows each frame.
TEST_F(DesktopTest, ADepthSurfaceJoinsTheBackBufferWithItsPixels) {
  Start("1024x768x24");
  ASSERT_EQ(CreateDevice(Params(HandleOf(window_), true, D3DFMT_X8R8G8B8)), D3D_OK);
  Renderer r(device_, kWidth, kHeight);
  r.Begin(kClear);
  r.Draw(Rect(10, 10, 40, 40, 0xFFFF0000));
  r.Finish(false);
  const platform::soft::Frame before = ReadTarget(device_);
  IDirect3DSurface8 *screen = nullptr, *depth = nullptr;
  ASSERT_EQ(device_->GetRenderTarget(&screen), D3D_OK);
  ASSERT_EQ(
      device_->CreateDepthStencilSurface(kWidth, kHeight, D3DFMT_D16, D3DMULTISAMPLE_NONE, &depth),
      D3D_OK);
  ASSERT_EQ(device_->SetRenderTarget(screen, depth), D3D_OK);
  EXPECT_EQ(Compare(ReadTarget(device_), before, 0).pixels, 0u);

  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    r.Resume();
    device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    Quad nearer = Rect(100, 100, 50, 50, 0xFF00FF00);
    Quad farther = Rect(120, 120, 50, 50, 0xFF0000FF);
    for (Vertex& v : farther.v) v.z = 0.9f;
    r.Draw(nearer);
    r.Draw(farther);  // behind: only its corner outside the nearer quad shows
    r.Finish(false);
    const platform::soft::Frame drawn = ReadTarget(device_);
    EXPECT_EQ(drawn.At(20, 20), 0xFFFF0000u);
    EXPECT_EQ(drawn.At(130, 130), 0xFF00FF00u);
    EXPECT_EQ(drawn.At(160, 160), 0xFF0000FFu);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    Pump(50);
    EXPECT_EQ(Compare(Screenshot(window_), drawn, 0).pixels, 0u);
  }
  device_->SetRenderTarget(screen, nullptr);
  depth->Release();
  screen->Release();
}

// A window resized to the back buffer's size takes the frames straight again, and a smaller
// one shows them scaled.
TEST_F(DesktopTest, FramesFollowTheWindowsSize) {
  Start("1024x768x24");
  ASSERT_EQ(CreateDevice(Params(HandleOf(window_), true, D3DFMT_X8R8G8B8)), D3D_OK);
  Renderer r(device_, kWidth, kHeight);
  for (const UINT width : {kWidth, kWidth / 2, kWidth}) {
    SCOPED_TRACE(width);
    SDL_SetWindowSize(window_, static_cast<int>(width), static_cast<int>(width * 3 / 4));
    Pump(100);
    r.Begin(kClear);
    r.Draw(Rect(0, 0, 400, 300, 0xFFFF0000));
    r.Draw(Rect(400, 300, 400, 300, 0xFF00FF00));
    r.Finish(false);
    const platform::soft::Frame drawn = ReadTarget(device_);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    Pump(50);
    const platform::soft::Frame screen = Screenshot(window_);
    ASSERT_EQ(screen.width, width);
    const UINT scale = kWidth / width;
    for (auto [x, y] : {std::pair{10u, 10u}, {600u, 500u}, {600u, 100u}, {790u, 590u}})
      EXPECT_EQ(screen.At(x / scale, y / scale), drawn.At(x, y)) << x << ", " << y;
  }
}

TEST(DriverVersion, ComesFromTheOpenGlVersionAndTheVendorsRelease) {
  struct Case {
    const char* version;
    std::uint64_t product, release, sub, build;
  };
  const Case cases[] = {
      {"3.3 (Core Profile) Mesa 22.3.6", 3, 3, 22, 3},
      {"4.6.0 NVIDIA 535.104.05", 4, 6, 535, 104},
      {"4.5 (Core Profile) Mesa 23.1.0-devel (git-1a2b3c)", 4, 5, 23, 1},
      {"3.3", 3, 3, 0, 0},
      {"", 0, 0, 0, 0},
      {"garbage", 0, 0, 0, 0},
      {"3.3 Vendor 999999.7", 3, 3, 0xFFFF, 7},  // each part saturates at 16 bits
  };
  for (const Case& c : cases) {
    const std::uint64_t v = platform::gl::DriverVersionFrom(c.version);
    EXPECT_EQ(v >> 48, c.product) << c.version;
    EXPECT_EQ((v >> 32) & 0xFFFF, c.release) << c.version;
    EXPECT_EQ((v >> 16) & 0xFFFF, c.sub) << c.version;
    EXPECT_EQ(v & 0xFFFF, c.build) << c.version;
  }
}

struct ScreenCase {
  const char* name;
  const char* screen;
  UINT width, height;
  D3DFORMAT format;
};

class AdapterTest : public DesktopTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(AdapterTest, ReportsTheRendererAndTheDesktopsModes) {
  const ScreenCase& c = GetParam();
  Start(c.screen);
  D3DADAPTER_IDENTIFIER8 id{};
  ASSERT_EQ(d3d_->GetAdapterIdentifier(0, D3DENUM_NO_WHQL_LEVEL, &id), D3D_OK);
  EXPECT_GT(std::strlen(id.Driver), 0u);
  EXPECT_GT(std::strlen(id.Description), 0u);
  EXPECT_GE(static_cast<std::uint64_t>(id.DriverVersion.QuadPart) >> 32,
            (3ull << 16) | 3);  // a 3.3 context or newer
  EXPECT_NE(std::string(platform::gl::ChosenDevice()).find(id.Description), std::string::npos);

  D3DDISPLAYMODE desktopMode{};
  ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &desktopMode), D3D_OK);
  EXPECT_EQ(desktopMode.Width, c.width);
  EXPECT_EQ(desktopMode.Height, c.height);
  EXPECT_EQ(desktopMode.Format, c.format);
  bool listed = false;
  for (UINT i = 0; i < d3d_->GetAdapterModeCount(0); ++i) {
    D3DDISPLAYMODE m{};
    ASSERT_EQ(d3d_->EnumAdapterModes(0, i, &m), D3D_OK);
    EXPECT_NE(m.Format, D3DFMT_UNKNOWN);
    listed |= m.Width == c.width && m.Height == c.height && m.Format == c.format;
  }
  EXPECT_TRUE(listed);
  D3DDISPLAYMODE past{};
  EXPECT_EQ(d3d_->EnumAdapterModes(0, d3d_->GetAdapterModeCount(0), &past), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d_->GetAdapterModeCount(1), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, AdapterTest,
    ::testing::Values(ScreenCase{"Depth24", "800x600x24", 800, 600, D3DFMT_X8R8G8B8},
                      ScreenCase{"Depth16", "1024x768x16", 1024, 768, D3DFMT_R5G6B5}),
    [](const auto& info) { return std::string(info.param.name); });

// The scene as the software device draws it, for comparing screenshots.
platform::soft::Frame ReferenceScene() {
  SoftDevice soft;
  {
    SceneTextures textures(soft.device);
    Renderer r(soft.device, kWidth, kHeight);
    DrawScene(r, textures);
    r.Finish();
  }
  return platform::soft::PresentedFrame();
}

// Draws the scene with textures made before (they must survive resets) and checks the screen.
void ExpectSceneShown(IDirect3DDevice8* device, SDL_Window* window, const SceneTextures& textures,
                      const platform::soft::Frame& reference, const std::string& when) {
  {
    Renderer r(device, kWidth, kHeight);
    ASSERT_TRUE(r.ready()) << when;
    DrawScene(r, textures);
    ASSERT_EQ(r.Finish(), D3D_OK) << when;
  }
  Pump(30);
  const platform::soft::Frame screen = Screenshot(window);
  ASSERT_EQ(screen.width, kWidth) << when;
  ASSERT_EQ(screen.height, kHeight) << when;
  const Difference d = Compare(screen, reference, 2);
  EXPECT_LE(d.pixels * 100, reference.pixels.size()) << when << ": " << d.pixels << " pixels off";
}

TEST_F(DesktopTest, SwitchesToFullScreenInTheExactModeAndBackTwentyTimes) {
  Start("800x600x24");
  const platform::soft::Frame reference = ReferenceScene();
  ASSERT_EQ(CreateDevice(Params(HandleOf(window_), true, D3DFMT_X8R8G8B8)), D3D_OK);
  const SceneTextures textures(device_);
  ExpectSceneShown(device_, window_, textures, reference, "windowed at start");
  const int liveTextures = LiveObjects().textures;
  for (int i = 0; i < 20; ++i) {
    D3DPRESENT_PARAMETERS full = Params(HandleOf(window_), false, D3DFMT_X8R8G8B8);
    ASSERT_EQ(device_->Reset(&full), D3D_OK) << "switch " << i;
    Pump(30);
    EXPECT_TRUE(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) << "switch " << i;
    SDL_DisplayMode mode{};
    ASSERT_EQ(SDL_GetWindowDisplayMode(window_, &mode), 0);
    EXPECT_EQ(mode.w, 800);
    EXPECT_EQ(mode.h, 600);
    ExpectSceneShown(device_, window_, textures, reference, "full screen " + std::to_string(i));

    D3DPRESENT_PARAMETERS windowed = Params(HandleOf(window_), true, D3DFMT_X8R8G8B8);
    ASSERT_EQ(device_->Reset(&windowed), D3D_OK) << "switch back " << i;
    Pump(30);
    EXPECT_FALSE(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) << "switch back " << i;
    ExpectSceneShown(device_, window_, textures, reference, "windowed " + std::to_string(i));
    ASSERT_EQ(LiveObjects().textures, liveTextures);
  }
}

TEST_F(DesktopTest, RefusesFullScreenWithoutAModeOfThatSize) {
  Start("1024x768x24");
  D3DPRESENT_PARAMETERS full = Params(HandleOf(window_), false, D3DFMT_X8R8G8B8);
  IDirect3DDevice8* none = nullptr;
  EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, HandleOf(window_), 0, &full, &none),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(none, nullptr);

  ASSERT_EQ(CreateDevice(Params(HandleOf(window_), true, D3DFMT_X8R8G8B8)), D3D_OK);
  EXPECT_EQ(device_->Reset(&full), D3DERR_NOTAVAILABLE);
  Pump(30);
  EXPECT_FALSE(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
  const SceneTextures textures(device_);
  ExpectSceneShown(device_, window_, textures, ReferenceScene(), "after the refused switch");
}

TEST_F(DesktopTest, FullScreenDeviceIsLostWhileMinimisedAndComesBackWhole) {
  Start("800x600x24");
  const WindowManager manager;
  ASSERT_TRUE(WindowManager::Running());
  const platform::soft::Frame reference = ReferenceScene();
  const LiveDisplayObjects& live = LiveObjects();
  const int textures0 = live.textures, surfaces0 = live.surfaces, vertices0 = live.vertexBuffers,
            indices0 = live.indexBuffers, devices0 = live.devices;
  ASSERT_EQ(CreateDevice(Params(HandleOf(window_), false, D3DFMT_X8R8G8B8)), D3D_OK);
  {
    const SceneTextures textures(device_);
    ExpectSceneShown(device_, window_, textures, reference, "before the loss");
    const std::vector<std::uint32_t> tile = Texels(textures.tile);
    ASSERT_EQ(tile.size(), 64u * 64);
    auto renderer = std::make_unique<Renderer>(device_, kWidth, kHeight);

    SDL_MinimizeWindow(window_);
    Pump(300);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS full = Params(HandleOf(window_), false, D3DFMT_X8R8G8B8);
    EXPECT_EQ(device_->Reset(&full), D3DERR_DEVICELOST);

    SDL_RestoreWindow(window_);
    SDL_RaiseWindow(window_);
    Pump(300);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // Buffers of the default pool must go before the device can be reset.
    EXPECT_EQ(device_->Reset(&full), D3DERR_INVALIDCALL);
    renderer.reset();
    EXPECT_EQ(live.vertexBuffers, vertices0);
    EXPECT_EQ(live.indexBuffers, indices0);
    ASSERT_EQ(device_->Reset(&full), D3D_OK);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
    ExpectSceneShown(device_, window_, textures, reference, "after the reset");
    EXPECT_TRUE(Texels(textures.tile) == tile) << "managed texels lost in the reset";
  }
  device_->Release();
  device_ = nullptr;
  EXPECT_EQ(live.textures, textures0);
  EXPECT_EQ(live.surfaces, surfaces0);
  EXPECT_EQ(live.vertexBuffers, vertices0);
  EXPECT_EQ(live.indexBuffers, indices0);
  EXPECT_EQ(live.devices, devices0);
}

// A program may destroy its window before it releases the device and its objects (a window
// closed by the user goes first); releasing them afterwards must neither crash nor leak.
TEST_F(DesktopTest, ObjectsOutliveTheWindowAndTheDevice) {
  Start("1024x768x24");
  const LiveDisplayObjects& live = LiveObjects();
  const int textures0 = live.textures, surfaces0 = live.surfaces, buffers0 = live.vertexBuffers;
  ASSERT_EQ(CreateDevice(Params(HandleOf(window_), true, D3DFMT_X8R8G8B8)), D3D_OK);
  auto textures = std::make_unique<SceneTextures>(device_);
  auto renderer = std::make_unique<Renderer>(device_, kWidth, kHeight);
  DrawScene(*renderer, *textures);
  ASSERT_EQ(renderer->Finish(), D3D_OK);
  const std::vector<std::uint32_t> tile = Texels(textures->tile);
  const std::vector<std::uint32_t> sprite = Texels(textures->sprite);
  ASSERT_EQ(tile.size(), 64u * 64);

  SDL_DestroyWindow(window_);
  window_ = nullptr;
  EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  EXPECT_TRUE(Texels(textures->tile) == tile) << "read back without the window";
  // One level is written after the window has gone, another is locked as the device goes.
  const D3DCOLOR newTexel = 0x80402010;
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(textures->halo->LockRect(0, &locked, nullptr, 0), D3D_OK);
  static_cast<D3DCOLOR*>(locked.pBits)[0] = newTexel;
  ASSERT_EQ(textures->halo->UnlockRect(0), D3D_OK);
  ASSERT_EQ(textures->sprite->LockRect(0, &locked, nullptr, 0), D3D_OK);
  renderer.reset();  // buffers go while the device lives
  EXPECT_EQ(live.vertexBuffers, buffers0);
  device_->Release();
  device_ = nullptr;
  // Memory stays usable and keeps the texels.
  static_cast<D3DCOLOR*>(locked.pBits)[1] = newTexel;
  EXPECT_EQ(textures->sprite->UnlockRect(0), D3D_OK);
  EXPECT_TRUE(Texels(textures->tile) == tile);
  const std::vector<std::uint32_t> spriteAfter = Texels(textures->sprite);
  ASSERT_EQ(spriteAfter.size(), sprite.size());
  EXPECT_EQ(spriteAfter[1], newTexel);
  EXPECT_TRUE(std::equal(sprite.begin() + 2, sprite.end(), spriteAfter.begin() + 2));
  EXPECT_EQ(Texels(textures->halo).at(0), newTexel);
  ASSERT_EQ(textures->tile->LockRect(0, &locked, nullptr, 0), D3D_OK);
  static_cast<D3DCOLOR*>(locked.pBits)[0] = newTexel;
  EXPECT_EQ(textures->tile->UnlockRect(0), D3D_OK);
  EXPECT_EQ(Texels(textures->tile).at(0), newTexel);
  textures.reset();  // textures go after the device, as a texture cache's do
  EXPECT_EQ(live.textures, textures0);
  EXPECT_EQ(live.surfaces, surfaces0);
}

// Bytes the heap holds in use, mapped blocks included.
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A texture's texels live in GL alone once it is unlocked: filling, reading back and rewriting
// a level adds no copy of it to the program's heap (GL's own storage is one level's worth).
TEST_F(DesktopTest, UnlockedTexturesKeepNoCopyOfTheirTexels) {
  Start("1024x768x24");
  ASSERT_EQ(CreateDevice(Params(HandleOf(window_), true, D3DFMT_X8R8G8B8)), D3D_OK);
  constexpr UINT kSide = 1024;
  constexpr std::size_t kLevelBytes = std::size_t{kSide} * kSide * 4;
  // The device's own first allocations (its batch, the first program) come before.
  Renderer r(device_, kWidth, kHeight);
  auto draw = [&](IDirect3DTexture8* texture) {
    r.Begin(kClear);
    Quad q = Rect(0, 0, 64, 64, 0xFFFFFFFF);
    q.texture = texture;
    r.Draw(q);
    return r.Finish();
  };
  ASSERT_EQ(draw(nullptr), D3D_OK);
  const std::size_t before = HeapInUse();
  const auto owned = ComPtr<IDirect3DTexture8>::Attach(
      MakeTexture(device_, kSide, kSide, [](UINT x, UINT y) { return x * 31 + y; }));
  IDirect3DTexture8* texture = owned.Get();
  ASSERT_NE(texture, nullptr);
  ASSERT_EQ(draw(texture), D3D_OK);

  D3DLOCKED_RECT locked{};
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(static_cast<const std::uint32_t*>(locked.pBits)[5 * kSide + 7], 7u * 31 + 5);
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);

  const RECT corner{0, 0, 16, 16};
  ASSERT_EQ(texture->LockRect(0, &locked, &corner, 0), D3D_OK);
  static_cast<std::uint32_t*>(locked.pBits)[0] = 0xFFFFFFFF;
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  ASSERT_EQ(draw(texture), D3D_OK);
  const std::size_t grown = HeapInUse() - before;
  EXPECT_LT(grown, kLevelBytes * 3 / 2) << grown / 1024 << " KiB for a 4096 KiB level";
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(static_cast<const std::uint32_t*>(locked.pBits)[0], 0xFFFFFFFFu);
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
}

// Draws part of the scene into a texture, then the texture onto the screen 1:1.
platform::soft::Frame RenderTargetScene(IDirect3DDevice8* device) {
  const SceneTextures textures(device);
  IDirect3DTexture8* target = nullptr;
  if (FAILED(device->CreateTexture(256, 128, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                   D3DPOOL_DEFAULT, &target)))
    return {};
  IDirect3DSurface8 *screen = nullptr, *level = nullptr;
  device->GetRenderTarget(&screen);
  target->GetSurfaceLevel(0, &level);
  {
    Renderer r(device, 256, 128);
    if (FAILED(device->SetRenderTarget(level, nullptr))) return {};
    r.Begin(0xFF400000);
    Quad sprite = Turned(Rect(100, 40, 62, 49, 0xFFFFFFFF, 0, 0, 62.0f / 64, 49.0f / 64), 20, 1);
    sprite.texture = textures.sprite;
    r.Draw(sprite);
    Quad glyph = Rect(4, 4, 8, 12, 0xFFFFFFFF, 0, 0, 1.0f / 8, 12.0f / 16);
    glyph.texture = textures.font;
    r.Draw(glyph);
    r.Finish(false);
    device->SetRenderTarget(screen, nullptr);
    r.SetProjection(kWidth, kHeight);
    r.Begin(kClear);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
    Quad shown = Rect(10, 10, 256, 128, 0xFFFFFFFF);
    shown.texture = target;
    r.Draw(shown);
    r.Finish(false);
  }
  level->Release();
  screen->Release();
  target->Release();
  platform::soft::Frame frame = ReadTarget(device);
  device->Present(nullptr, nullptr, nullptr, nullptr);
  return frame;
}

TEST_F(DesktopTest, RenderTargetTexturesAreDrawnTheRightWayUp) {
  Start("1024x768x24");
  ASSERT_EQ(CreateDevice(Params(HandleOf(window_), true, D3DFMT_X8R8G8B8)), D3D_OK);
  const platform::soft::Frame glFrame = RenderTargetScene(device_);
  SoftDevice soft;
  RenderTargetScene(soft.device);
  const platform::soft::Frame softFrame = platform::soft::PresentedFrame();
  ASSERT_EQ(glFrame.pixels.size(), softFrame.pixels.size());
  const Difference d = Compare(glFrame, softFrame, 2);
  EXPECT_LE(d.pixels * 100, softFrame.pixels.size()) << d.pixels << " pixels off";
  EXPECT_EQ(glFrame.At(10, 10), 0xFF400000u);  // the target's clear colour, not the glyph's
  EXPECT_EQ(glFrame.At(10 + 4 + 2, 10 + 4 + 1) & 0xFFFFFF, 0xFFFFFFu);  // the glyph's top stroke
}

// Runs in a process of its own (the choice of device is made once per program); 0 when the
// window showed every presented frame, else the number of the step that failed.
int SoftwareFallbackShown() {
  setenv("BEX_FORCE_SOFTWARE", "1", 1);
  const XServer server("800x600x24");
  if (!server.running() || SDL_Init(SDL_INIT_VIDEO) != 0) return 2;
  SDL_Window* window = SDL_CreateWindow("fallback", 0, 0, kWidth, kHeight, SDL_WINDOW_SHOWN);
  IDirect3D8* d3d = platform::gl::DesktopDisplay(&WindowOf).CreateDirect3D(D3D_SDK_VERSION);
  IDirect3DDevice8* device = nullptr;
  D3DPRESENT_PARAMETERS p = Params(HandleOf(window), true, D3DFMT_X8R8G8B8);
  int failed = 0;
  if (!window || !d3d)
    failed = 3;
  else if (std::string(platform::gl::ChosenDevice()).find("software") == std::string::npos)
    failed = 4;
  else if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, HandleOf(window), 0, &p, &device)))
    failed = 5;
  for (const bool windowed : {false, true}) {
    if (failed) break;
    D3DPRESENT_PARAMETERS mode = Params(HandleOf(window), windowed, D3DFMT_X8R8G8B8);
    if (FAILED(device->Reset(&mode))) {
      failed = 6;
      break;
    }
    Pump(50);
    if (((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0) == windowed) failed = 7;
    {
      const SceneTextures textures(device);
      Renderer r(device, kWidth, kHeight);
      DrawScene(r, textures);
      if (FAILED(r.Finish())) failed = 8;
    }
    Pump(30);
    const platform::soft::Frame shown = Screenshot(window);
    const platform::soft::Frame presented = platform::soft::PresentedFrame();
    if (presented.empty() || shown.pixels.size() != presented.pixels.size() ||
        Compare(shown, presented, 0).pixels != 0)
      failed = 9;
  }
  if (device) device->Release();
  if (d3d) d3d->Release();
  if (window) SDL_DestroyWindow(window);
  SDL_Quit();
  return failed;
}

TEST(SoftwareFallback, ShowsTheSoftwareDevicesFramesInTheWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(SoftwareFallbackShown()), ::testing::ExitedWithCode(0), "");
}
}  // namespace
