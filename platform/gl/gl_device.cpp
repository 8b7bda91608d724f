// gl_device.cpp - the display-device interface on OpenGL 3.3 core.
//
// Every colour target (the back buffer and render-target textures) is a GL texture drawn through
// one framebuffer object, with rows stored top first like Direct3D's: clip y is flipped when
// drawing and Present blits the back buffer upside down into the window. So GL row r is Direct3D
// row r everywhere, scissor rectangles and read-backs need no conversion, and a render target
// sampled as a texture is the right way up. Direct3D 8 puts pixel centres at integer screen
// coordinates, OpenGL at +0.5: the vertex shader moves every vertex by half a pixel so the same
// vertices cover the same pixels and sample the same texels.
#include "gl_device.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop.h"
#include "platform/device_states.h"
#include "platform/texels.h"

namespace platform::gl {

// Implements a Direct3D 8 style device with its textures, surfaces and buffers on an OpenGL
// context. CreateDevice makes the context and a Device, and Init and ApplyParams build the shared
// GL objects, storage and default states. Render states, transforms and bindings are merely
// recorded; DrawIndexedPrimitive checks them, translates them through ApplyDrawState and picks a
// program by FragmentKey. Resources register with the device through GlObject, so either side can
// go first, and their CPU copies are uploaded on unlock or before drawing. The context must be
// current for GL work, and drawFbo_ is left bound between calls.
void RequestCoreContext() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

namespace {

// Needs a current context, as epoxy asks the driver. epoxy_gl_version gives ten times the major
// version plus the minor, so 3.3 reads as 33; OpenGL ES is refused whatever its number.
bool HasCore33() {
  return epoxy_is_desktop_gl() && epoxy_gl_version() >= 33;
}

std::string GlString(GLenum name) {
  const auto* s = reinterpret_cast<const char*>(glGetString(name));
  return s ? s : "";
}

}  // namespace

// Tries out a context on a hidden window and tears both down again before returning. On success
// `info` is filled and `error` is left alone; on failure it is the other way round.
bool ProbeOpenGl(GlInfo* info, std::string* error) {
  // SDL reads the GL attributes when the window and the context are created, so they have to be
  // set before both.
  RequestCoreContext();
  SDL_Window* window = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!window) {
    *error = SDL_GetError();
    return false;
  }
  SDL_GLContext context = SDL_GL_CreateContext(window);
  bool ok = false;
  if (!context) {
    *error = SDL_GetError();
  } else if (!HasCore33()) {
    *error = "OpenGL " + GlString(GL_VERSION) + " is older than 3.3";
  } else {
    info->renderer = GlString(GL_RENDERER);
    info->vendor = GlString(GL_VENDOR);
    info->version = GlString(GL_VERSION);
    ok = true;
  }
  if (context) SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  return ok;
}

// Packs a GL version string into four 16-bit fields: GL major, GL minor, then the first two
// numbers found after the next space. For "4.6.0 Vendor 535.54" the first scan yields 4 and 6 and
// stops at the 0, the search moves on to 535, and the result is 4 << 48 | 6 << 32 | 535 << 16 |
// 54.
std::uint64_t DriverVersionFrom(const std::string& glVersion) {
  // Reads up to `count` dot-separated numbers starting at `pos`.
  auto numbers = [&](std::size_t pos, int count, std::uint64_t* out) {
    for (int i = 0; i < count; ++i) {
      // Stops at the first character that is not a digit and leaves the remaining outputs as they
      // were, so absent parts keep the zeros they start with. The cast matters because isdigit is
      // undefined for negative char values.
      if (pos >= glVersion.size() || !std::isdigit(static_cast<unsigned char>(glVersion[pos])))
        return pos;
      std::uint64_t v = 0;
      // Capping after each digit keeps a number inside its 16-bit field and the multiplication far
      // from overflow: 70000 grows to 7000 and then becomes 65535.
      while (pos < glVersion.size() && std::isdigit(static_cast<unsigned char>(glVersion[pos])))
        v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(glVersion[pos++] - '0'),
                                    0xFFFF);
      out[i] = v;
      if (pos < glVersion.size() && glVersion[pos] == '.') ++pos;
    }
    return pos;
  };
  std::uint64_t gl[2] = {0, 0};
  std::uint64_t vendor[2] = {0, 0};
  std::size_t pos = numbers(0, 2, gl);
  pos = glVersion.find(' ', pos);
  while (pos != std::string::npos && pos < glVersion.size() &&
         !std::isdigit(static_cast<unsigned char>(glVersion[pos])))
    ++pos;
  if (pos != std::string::npos) numbers(pos, 2, vendor);
  return (gl[0] << 48) | (gl[1] << 32) | (vendor[0] << 16) | vendor[1];
}

namespace {

// Position as three floats at offset 0, a 32-bit colour at 12 and one pair of texture coordinates
// at 16, 24 bytes in all. The draw's attribute pointers and its stride test rely on this layout.
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr int kRenderStates = 256;
constexpr int kStageStates = 32;

// The position is multiplied as a column vector, while D3DMATRIX rows are written for row vectors;
// uploading the rows unchanged as GL columns makes the two agree. The shift is scaled by p.w so
// that it survives the perspective divide: with uPixelShift.x = 1/640 the vertex moves 1/640 in
// normalised units, half of a pixel that is 2/640 wide.
const char* const kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec4 inColor;
layout(location = 2) in vec2 inUv;
uniform mat4 uTransform;
uniform vec2 uPixelShift;
out vec4 vColor;
out vec2 vUv;
void main() {
  vec4 p = uTransform * vec4(inPosition, 1.0);
  // Rows top first, pixel centres half a pixel further on, depth from 0..1 to -1..1.
  gl_Position = vec4(p.x + p.w * uPixelShift.x, -p.y + p.w * uPixelShift.y, 2.0 * p.z - p.w, p.w);
  vColor = inColor;
  vUv = inUv;
}
)";

// The fragment stage is compiled per combination of the states it depends on, so that a draw
// runs only the arithmetic of its own texture stage and alpha test: a software rasterizer pays
// for every branch of a general shader on every fragment.
struct FragmentKey {
  bool hasTexture;        // without a texture, the stage sees white texels
  DWORD colorOp;          // D3DTOP_*, anything unknown passes the diffuse colour through
  bool colorArg1Texture;  // each argument is the texel or the diffuse colour
  bool colorArg2Texture;
  DWORD alphaOp;
  bool alphaArg1Texture;
  bool alphaArg2Texture;
  DWORD alphaFunc;  // D3DCMP_* of the alpha test; D3DCMP_ALWAYS when the test is off

  // Lays the fields side by side: texture flag in bit 0, colour operation in 1 to 4, its arguments
  // in 5 and 6, alpha operation in 7 to 10, its arguments in 11 and 12, alpha function in 13 to
  // 16. Capping at 15 keeps a large value out of its neighbour's bits and merges no differing
  // shaders, because Combine and AlphaPasses treat 15 and above alike.
  std::uint32_t Packed() const {
    // Example: texture times diffuse for colour and alpha, with the alpha test off, gives 1 + (4
    // << 1) + (1 << 5) + (4 << 7) + (1 << 11) + (8 << 13) = 68137.
    return static_cast<std::uint32_t>(hasTexture) | (std::min<DWORD>(colorOp, 15) << 1) |
           (static_cast<std::uint32_t>(colorArg1Texture) << 5) |
           (static_cast<std::uint32_t>(colorArg2Texture) << 6) |
           (std::min<DWORD>(alphaOp, 15) << 7) |
           (static_cast<std::uint32_t>(alphaArg1Texture) << 11) |
           (static_cast<std::uint32_t>(alphaArg2Texture) << 12) |
           (std::min<DWORD>(alphaFunc, 15) << 13);
  }
};

bool IsTextureArg(DWORD arg) {
  return (arg & 15) == D3DTA_TEXTURE;
}

// The GLSL expression of one texture-stage operation.
std::string Combine(DWORD op, bool arg1Texture, bool arg2Texture) {
  const std::string a = arg1Texture ? "tex" : "vColor";
  const std::string b = arg2Texture ? "tex" : "vColor";
  switch (op) {
    case 2:  // SELECTARG1
      return a;
    case 3:  // SELECTARG2
      return b;
    case 4:  // MODULATE
      return a + " * " + b;
    case 5:  // MODULATE2X
      // Both factors lie in 0..1, so just the upper end can be passed: 0.75 * 1.0 * 2.0 is 1.5 and
      // becomes 1.0.
      return "min(" + a + " * " + b + " * 2.0, 1.0)";
    case 6:  // MODULATE4X
      return "min(" + a + " * " + b + " * 4.0, 1.0)";
    case 7:  // ADD
      return "min(" + a + " + " + b + ", 1.0)";
    case 8:  // ADDSIGNED
      // The bias can push the sum below zero as well, hence a clamp at both ends: 0.25 + 0.125 -
      // 0.5 is -0.125 and becomes 0.0.
      return "clamp(" + a + " + " + b + " - 0.5, 0.0, 1.0)";
    default:
      // D3DTOP_DISABLE, which is 1, ends here too: a disabled stage hands the diffuse colour on.
      return "vColor";
  }
}

// The condition under which a fragment whose alpha is `a` (0..255) passes; empty when all do.
std::string AlphaPasses(DWORD func) {
  switch (func) {
    case 1:
      return "false";
    case 2:
      return "a < uAlphaRef";
    case 3:
      return "a == uAlphaRef";
    case 4:
      return "a <= uAlphaRef";
    case 5:
      return "a > uAlphaRef";
    case 6:
      return "a != uAlphaRef";
    case 7:
      return "a >= uAlphaRef";
    default:
      return "";
  }
}

// Assembles the source for one key: a fixed head, the texel or white, the combined colour, an
// optional alpha test and the output. Keys with equal Packed values give the same text, which is
// what lets ProgramFor use that number as its map key.
std::string FragmentShader(const FragmentKey& key) {
  std::string source = R"(#version 330 core
in vec4 vColor;
in vec2 vUv;
uniform sampler2D uTexture;
uniform int uAlphaRef;
out vec4 outColor;
void main() {
)";
  source += key.hasTexture ? "  vec4 tex = texture(uTexture, vUv);\n" : "  vec4 tex = vec4(1.0);\n";
  source += "  vec4 c = vec4((" + Combine(key.colorOp, key.colorArg1Texture, key.colorArg2Texture) +
            ").rgb, (" + Combine(key.alphaOp, key.alphaArg1Texture, key.alphaArg2Texture) +
            ").a);\n";
  if (const std::string passes = AlphaPasses(key.alphaFunc); !passes.empty()) {
    // Compares in whole steps of 1/255, as the reference is an integer: an alpha of 0.5 becomes
    // floor(127.5 + 0.5) = 128. Comparing floats would make the equality tests depend on rounding.
    source += "  int a = int(floor(c.a * 255.0 + 0.5));\n";
    source += "  if (!(" + passes + ")) discard;\n";
  }
  source += "  outColor = c;\n}\n";
  return source;
}

// These are the formats Pack can write, which is why CreateTexture accepts just these for render
// targets: locking one converts its texels through FromArgb32.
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
      // Narrowing drops the low bits without rounding: 0xFF8040C0 has r 128, g 64, b 192, giving
      // 16 << 11 | 16 << 5 | 24 = 0x8218.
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
  const UINT bytes = platform::texels::Pitch(format, 1);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    const std::uint32_t v = Pack(format, src[i]);
    std::memcpy(dst + i * bytes, &v, bytes);  // little-endian: the low bytes hold the texel
  }
}

GLenum BlendFactor(DWORD d3d) {
  switch (d3d) {
    case D3DBLEND_ZERO:
      return GL_ZERO;
    case D3DBLEND_ONE:
      return GL_ONE;
    case 3:  // D3DBLEND_SRCCOLOR
      return GL_SRC_COLOR;
    case 4:  // D3DBLEND_INVSRCCOLOR
      return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA:
      return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA:
      return GL_ONE_MINUS_SRC_ALPHA;
    case 7:  // D3DBLEND_DESTALPHA
      return GL_DST_ALPHA;
    case 8:  // D3DBLEND_INVDESTALPHA
      return GL_ONE_MINUS_DST_ALPHA;
    case 9:  // D3DBLEND_DESTCOLOR
      return GL_DST_COLOR;
    case 10:  // D3DBLEND_INVDESTCOLOR
      return GL_ONE_MINUS_DST_COLOR;
    case 11:  // D3DBLEND_SRCALPHASAT
      return GL_SRC_ALPHA_SATURATE;
    default:
      return GL_ONE;
  }
}

// Direct3D numbers its comparisons from 1 in the order of the table, so the index is one less: 7,
// D3DCMP_GREATEREQUAL, reads kFuncs[6], GL_GEQUAL. A value outside 1 to 8 lets everything pass.
GLenum CompareFunc(DWORD d3d) {
  static constexpr std::array<GLenum, 8> kFuncs = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                                   GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return d3d >= 1 && d3d <= 8 ? kFuncs[d3d - 1] : GL_ALWAYS;
}

D3DMATRIX Identity() {
  D3DMATRIX m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}

class Device;

// A display object owning OpenGL names. Whichever goes first, object or device, frees them: a
// texture a cache releases after the device is gone frees only its memory.
class GlObject {
 public:
  GlObject(const GlObject&) = delete;
  GlObject& operator=(const GlObject&) = delete;
  // Frees the GL names; the device's context is current.
  virtual void DropGl() = 0;
  void Orphan() { device_ = nullptr; }
  bool defaultPool() const { return defaultPool_; }

 protected:
  GlObject(Device* device, bool defaultPool);
  // Protected and not virtual, so outside code cannot delete through a GlObject pointer. It could
  // not free the names itself, as the derived part and its DropGl are gone by then; derived
  // destructors call Forget instead.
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
  // Decides what name_ holds: a texture for the back buffer, a renderbuffer for depth and nothing
  // for a texture level, which borrows its texture's name.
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

  // New storage for the back buffer or depth surface (after Reset).
  void Allocate(UINT width, UINT height, D3DFORMAT format);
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

  GLuint name() const { return name_; }
  // Gives GL the texels of levels not uploaded since they were created; before drawing with it.
  void UploadStale() {
    for (UINT i = 0; i < levels_.size(); ++i)
      if (levels_[i].stale) Upload(i);
  }
  DWORD usage() const { return usage_; }
  D3DFORMAT format() const { return format_; }
  D3DPOOL pool() const { return pool_; }
  UINT LevelWidth(UINT level) const { return levels_[level].width; }
  UINT LevelHeight(UINT level) const { return levels_[level].height; }

 private:
  struct Level {
    UINT width;
    UINT height;
    std::vector<std::uint8_t> bits;  // in format_; render targets fill it only while locked
    bool locked = false;
    bool readOnly = false;
    bool stale = false;  // the GL level does not hold `bits` yet
  };
  // Sends a whole level, converted if needed. Needs a current context and leaves this texture
  // bound on the active unit.
  void Upload(UINT level);

  DWORD usage_;
  D3DFORMAT format_;
  D3DPOOL pool_;
  std::vector<Level> levels_;
  GLuint name_ = 0;
};

// Vertex and index buffers: a CPU shadow that Lock hands out and Unlock uploads.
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

 private:
  std::vector<std::uint8_t> shadow_;
  D3DFORMAT indexFormat_;
  GLuint name_ = 0;
  int locks_ = 0;
  // Bytes [dirtyBegin_, dirtyEnd_) handed out for writing since the last upload. Equal ends mean
  // there is nothing to send.
  UINT dirtyBegin_ = 0;
  UINT dirtyEnd_ = 0;
};

using VertexBuffer = Buffer<IDirect3DVertexBuffer8, &LiveDisplayObjects::vertexBuffers>;
using IndexBuffer = Buffer<IDirect3DIndexBuffer8, &LiveDisplayObjects::indexBuffers>;

// Transforms, render states and bindings are kept in plain members and translated when a draw
// needs them. The device owns the context and the shared GL objects, while display objects live by
// their reference counts and are merely listed in objects_.
class Device final : public RefCounted<IDirect3DDevice8> {
 public:
  Device(SDL_Window* window, SDL_GLContext context);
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
    // The count lets Reset refuse while something from the default pool is alive, without walking
    // the set.
    if (object->defaultPool()) ++defaultPoolObjects_;
  }
  void Unregister(GlObject* object) {
    if (objects_.erase(object) && object->defaultPool()) --defaultPoolObjects_;
  }
  // Top-first ARGB texels of a level of a colour texture, and writing them back.
  void ReadColor(GLuint texture, UINT level, UINT width, UINT height, std::uint32_t* argb);
  void WriteColor(GLuint texture, UINT level, UINT width, UINT height, const std::uint32_t* argb);
  GLint maxTextureSize() const { return maxTextureSize_; }

 private:
  // A linked program for one fragment key, with the uniform values it was last given.
  struct Program {
    // 0 marks a key whose build failed; the entry stays in the map so that the build is not tried
    // again.
    GLuint name = 0;
    // -1 is what GL reports for a uniform the program does not use, such as uAlphaRef without an
    // alpha test, and glUniform calls ignore that location.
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
  // False when the program these states need cannot be built. `pointSampling` replaces the
  // texture filters by point sampling (see TexelsOnPixelCentres).
  bool ApplyDrawState(bool pointSampling);
  // True when every triangle of an indexed list puts texel centres exactly on pixel centres,
  // texels one to one and unrotated. Bilinear filtering then returns the texels themselves, so
  // point sampling gives the same pixels for less work per fragment.
  bool TexelsOnPixelCentres(UINT startIndex, UINT count, UINT indexSize) const;
  DWORD Stage(D3DTEXTURESTAGESTATETYPE type) const { return stageStates_[type]; }

  SDL_GLContext context_;
  platform::desktop::WindowWatch window_;
  // A hidden window to make the context current on once the device window is gone, so that
  // what the program releases later can still free its GL names.
  SDL_Window* keeper_ = nullptr;
  D3DPRESENT_PARAMETERS params_{};
  GLint maxTextureSize_ = 0;

  GLuint vertexShader_ = 0;
  // Keyed by FragmentKey::Packed. Map elements stay where they are when the table rehashes, so the
  // pointer ProgramFor returns remains valid while other programs are added.
  std::unordered_map<std::uint32_t, Program> programs_;
  GLuint vao_ = 0;
  // Bound to unit 0 by Init and left there. A bound sampler overrides the filters and wrap modes
  // of the texture itself, so textures set none of their own.
  GLuint sampler_ = 0;
  // Bound between calls, with target_ and depth_ attached; Clear and the draw rely on that.
  GLuint drawFbo_ = 0;
  GLuint readFbo_ = 0;

  // One object for the device's whole life; ApplyParams gives it new storage instead of replacing
  // it, so references the program holds still name the back buffer.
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

  std::array<DWORD, kRenderStates> renderStates_{};
  std::array<DWORD, kStageStates> stageStates_{};
  D3DMATRIX world_ = Identity();
  D3DMATRIX view_ = Identity();
  D3DMATRIX projection_ = Identity();
  bool inScene_ = false;

  // Raw pointers, not references: membership keeps nothing alive, and Forget removes an object
  // before its memory goes.
  std::set<GlObject*> objects_;
  int defaultPoolObjects_ = 0;
};

// ---- GlObject

GlObject::GlObject(Device* device, bool defaultPool) : device_(device), defaultPool_(defaultPool) {
  device_->Register(this);
}

// Runs in derived destructors, while DropGl still reaches their override. After an Orphan there is
// nothing left to do.
void GlObject::Forget() {
  if (!device_) return;
  // If the context cannot be made current, the names are left to go with it. The object is
  // unregistered all the same, or the device's destructor would later call into freed memory.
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

// Not counted as a default-pool object, even for a default-pool texture: the texture itself is
// counted and this surface keeps it alive, so Reset is refused all the same.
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

// A texture level owns no name and deletes nothing. GL ignores a delete of name 0, so calling this
// before the first allocation, or twice, has no effect.
void Surface::DropGl() {
  if (kind_ == Kind::kBackBuffer) glDeleteTextures(1, &name_);
  if (kind_ == Kind::kDepth) glDeleteRenderbuffers(1, &name_);
  name_ = 0;
}

void Surface::Allocate(UINT width, UINT height, D3DFORMAT format) {
  if (!device_) return;
  device_->MakeCurrent();
  // Frees the old storage first. If it was attached to the framebuffer, BindTarget has to follow,
  // as it does at the end of ApplyParams.
  DropGl();
  width_ = width;
  height_ = height;
  format_ = format;
  if (kind_ == Kind::kBackBuffer) {
    glGenTextures(1, &name_);
    glBindTexture(GL_TEXTURE_2D, name_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // Stored as RGBA8 whatever format_ says; the Direct3D format matters when LockRect and
    // UnlockRect convert.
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
  desc->Size = kind_ == Kind::kDepth ? width_ * height_ * 2
                                     : platform::texels::Pitch(format_, width_) * height_;
  desc->Width = width_;
  desc->Height = height_;
  return D3D_OK;
}

// Texture levels share their texture's lock. For the back buffer the whole surface is read from GL
// and converted, even when `rect` asks for a part, so that UnlockRect can write all of it back.
HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (kind_ == Kind::kTextureLevel) return texture_->LockRect(level_, locked, rect, flags);
  if (kind_ == Kind::kDepth || !locked || locked_ || !device_) return D3DERR_INVALIDCALL;
  const int pitch = static_cast<int>(platform::texels::Pitch(format_, width_));
  // A rectangle must be non-empty and inside the surface, right and bottom being exclusive.
  // Negative edges are ruled out by the earlier terms, so the casts to unsigned do not change the
  // values.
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
  // Moves the pointer to the rectangle's first texel while the pitch stays that of a full row:
  // left 10, top 2 in a 640-wide 32-bit surface is 2 * 2560 + 10 * 4 = 5160 bytes in.
  if (rect)
    locked->pBits = lockBits_.data() + static_cast<std::size_t>(rect->top) * pitch +
                    static_cast<std::size_t>(rect->left) * platform::texels::Pitch(format_, 1);
  return D3D_OK;
}

HRESULT Surface::UnlockRect() {
  if (kind_ == Kind::kTextureLevel) return texture_->UnlockRect(level_);
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  // A read-only lock sends nothing back. If the device went away in the meantime, the changes are
  // dropped and the unlock still succeeds.
  if (!lockReadOnly_ && device_) {
    std::vector<std::uint32_t> argb(std::size_t{width_} * height_);
    platform::texels::ToArgb32(format_, lockBits_.data(),
                               static_cast<int>(platform::texels::Pitch(format_, width_)), width_,
                               height_, argb.data());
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
  // Sides halve with each level and stop at 1: 64x16 is followed by 32x8, 16x4, 8x2, 4x1, 2x1 and
  // 1x1. The bits stay empty until Create.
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
  // Clears an error left by earlier calls, which the check at the end would otherwise blame on
  // this texture.
  glGetError();
  glGenTextures(1, &name_);
  glBindTexture(GL_TEXTURE_2D, name_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  // Limits sampling to the levels that exist; with less than a full chain the texture would
  // otherwise be incomplete for mipmap filters.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels_.size()) - 1);
  // Formats without alpha read as opaque, whatever the fourth byte of their RGBA8 storage holds.
  if (!HasAlpha(format_)) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
  // The texels of a render target live in GL, so it gets no CPU copy here and is not marked stale.
  const bool renderTarget = (usage_ & D3DUSAGE_RENDERTARGET) != 0;
  for (UINT i = 0; i < levels_.size(); ++i) {
    Level& l = levels_[i];
    glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), GL_RGBA8, static_cast<GLsizei>(l.width),
                 static_cast<GLsizei>(l.height), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    if (!renderTarget) {
      // Texels start as zeros, as the CPU copy does. A texture is nearly always filled before it
      // is drawn, so GL gets them with the first unlock or draw instead of twice.
      l.bits.assign(std::size_t{platform::texels::Pitch(format_, l.width)} *
                        platform::texels::Rows(format_, l.height),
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
    platform::texels::ToArgb32(format_, l.bits.data(),
                               static_cast<int>(platform::texels::Pitch(format_, l.width)), l.width,
                               l.height, argb.data());
    texels = argb.data();
  }
  // Replaces whatever was bound on the active unit, so ApplyDrawState binds its texture after
  // uploading.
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
  desc->Size =
      platform::texels::Pitch(format_, l.width) * platform::texels::Rows(format_, l.height);
  desc->Width = l.width;
  desc->Height = l.height;
  return D3D_OK;
}

// Makes a new Surface per call, so two calls give different objects for the same level. They share
// the texture's lock state, and the caller owns the reference it receives.
HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) {
  if (!surface || level >= levels_.size() || !device_) return D3DERR_INVALIDCALL;
  *surface = new Surface(device_, this, level);
  return D3D_OK;
}

// An ordinary texture hands out its CPU copy directly, even after the device is gone. A render
// target has its texels in GL, so they are read back into `bits` first, which needs the device.
HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!locked || level >= levels_.size() || levels_[level].locked) return D3DERR_INVALIDCALL;
  Level& l = levels_[level];
  if (rect &&
      (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
       static_cast<UINT>(rect->right) > l.width || static_cast<UINT>(rect->bottom) > l.height))
    return D3DERR_INVALIDCALL;
  const UINT pitch = platform::texels::Pitch(format_, l.width);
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
    const bool blocks = platform::texels::IsCompressed(format_);
    // For compressed formats `pitch` covers a row of blocks. A rectangle starting at left 8, top 4
    // begins in block column 2 of block row 1; edges inside a block round down to its start.
    const std::size_t row = blocks ? static_cast<std::size_t>(rect->top) / 4 : rect->top;
    const std::size_t column =
        blocks ? static_cast<std::size_t>(rect->left) / 4 * platform::texels::Pitch(format_, 4)
               : static_cast<std::size_t>(rect->left) * platform::texels::Pitch(format_, 1);
    locked->pBits = l.bits.data() + row * pitch + column;
  }
  return D3D_OK;
}

// A render target writes its copy back and empties it, while other textures keep theirs and upload
// the whole level. After a read-only lock nothing is sent, and a level that was stale stays so
// until a draw.
HRESULT Texture::UnlockRect(UINT level) {
  if (level >= levels_.size() || !levels_[level].locked) return D3DERR_INVALIDCALL;
  Level& l = levels_[level];
  l.locked = false;
  if (usage_ & D3DUSAGE_RENDERTARGET) {
    if (!l.readOnly && device_) {
      std::vector<std::uint32_t> argb(std::size_t{l.width} * l.height);
      platform::texels::ToArgb32(format_, l.bits.data(),
                                 static_cast<int>(platform::texels::Pitch(format_, l.width)),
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
  // GL_COPY_WRITE_BUFFER is a neutral binding point: binding to GL_ELEMENT_ARRAY_BUFFER would
  // change the vertex array object in use.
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

// Hands out a pointer into the shadow, which is not resized after construction and so keeps its
// address. Locks may nest, and ranges open for writing are merged into one dirty range.
template <class I, std::atomic<int> LiveDisplayObjects::*C>
HRESULT Buffer<I, C>::Lock(UINT offset, UINT size, BYTE** data, DWORD flags) {
  const UINT length = this->length();
  // Testing against length - offset avoids adding two caller values that might wrap: with length
  // 100 and offset 40, a size above 60 is refused.
  if (!data || offset > length || size > length - offset) return D3DERR_INVALIDCALL;
  // Size 0 asks for everything from `offset` to the end.
  if (size == 0) size = length - offset;
  if (!(flags & D3DLOCK_READONLY) && size > 0) {
    if (dirtyBegin_ == dirtyEnd_) {
      dirtyBegin_ = offset;
      dirtyEnd_ = offset + size;
    } else {
      // One range has to cover both, gap included: [0, 64) and [128, 192) become [0, 192). Sending
      // the gap is extra work but correct, since the shadow is current there as well.
      dirtyBegin_ = std::min(dirtyBegin_, offset);
      dirtyEnd_ = std::max(dirtyEnd_, offset + size);
    }
  }
  ++locks_;
  *data = shadow_.data() + offset;
  return D3D_OK;
}

// Uploads on the last of nested unlocks, so a range another lock still has open is not sent half
// written. An unlock without a lock is an error.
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

// ---- Device

Device::Device(SDL_Window* window, SDL_GLContext context) : context_(context), window_(window) {
  ++LiveObjects().devices;
}

// Order matters. References held by the device go first, while it can still serve the Forget of
// objects that die with them; leftovers are cut loose next, and the context is deleted after the
// GL names in it.
Device::~Device() {
  const bool current = MakeCurrent();
  target_ = nullptr;
  depth_ = nullptr;
  texture_ = nullptr;
  stream_ = nullptr;
  indices_ = nullptr;
  backBuffer_ = nullptr;
  autoDepth_ = nullptr;
  // What the program still holds keeps its memory and loses its GL names with the context.
  for (GlObject* object : objects_) {
    // Neither call changes objects_, so the loop may run over the set directly.
    if (current) object->DropGl();
    object->Orphan();
  }
  if (current) {
    for (const auto& [key, program] : programs_) glDeleteProgram(program.name);
    glDeleteShader(vertexShader_);
    glDeleteVertexArrays(1, &vao_);
    glDeleteSamplers(1, &sampler_);
    glDeleteFramebuffers(1, &drawFbo_);
    glDeleteFramebuffers(1, &readFbo_);
  }
  SDL_GL_DeleteContext(context_);
  if (keeper_) SDL_DestroyWindow(keeper_);
  --LiveObjects().devices;
}

// Falls back to the keeper window when the device window is gone, creating it at the first need.
// The early return spares the switch when context and window are already current, as this is
// called by many methods.
bool Device::MakeCurrent() {
  SDL_Window* window = window_.Window();
  if (!window) {
    if (!keeper_) {
      RequestCoreContext();
      keeper_ = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    }
    window = keeper_;
  }
  if (SDL_GL_GetCurrentContext() == context_ && SDL_GL_GetCurrentWindow() == window) return true;
  // False if no window could be had, or if SDL refuses the switch.
  return window && SDL_GL_MakeCurrent(window, context_) == 0;
}

namespace {

// Returns 0 on failure with the shader object already deleted, so callers have nothing to clean
// up.
GLuint CompileShader(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

HRESULT Device::BuildShaders() {
  // Fragment programs are built when a combination of states is first drawn: building one for
  // states nobody draws with would only delay the first frame.
  vertexShader_ = CompileShader(GL_VERTEX_SHADER, kVertexShader);
  return vertexShader_ ? D3D_OK : D3DERR_NOTAVAILABLE;
}

// Reduces the current states to what changes the fragment source. With the alpha test off its
// function is forced to D3DCMP_ALWAYS; otherwise a leftover D3DRS_ALPHAFUNC would still discard
// fragments.
FragmentKey Device::CurrentFragmentKey() const {
  const auto& rs = renderStates_;
  return FragmentKey{texture_ != nullptr,
                     Stage(D3DTSS_COLOROP),
                     IsTextureArg(Stage(D3DTSS_COLORARG1)),
                     IsTextureArg(Stage(D3DTSS_COLORARG2)),
                     Stage(D3DTSS_ALPHAOP),
                     IsTextureArg(Stage(D3DTSS_ALPHAARG1)),
                     IsTextureArg(Stage(D3DTSS_ALPHAARG2)),
                     rs[D3DRS_ALPHATESTENABLE] ? rs[D3DRS_ALPHAFUNC] : D3DCMP_ALWAYS};
}

Device::Program* Device::ProgramFor(const FragmentKey& key) {
  // Inserts an empty entry before compiling. It stays if the build fails, so later calls see name
  // 0 and return null without another attempt.
  const auto [it, added] = programs_.try_emplace(key.Packed());
  Program& program = it->second;
  if (!added) return program.name ? &program : nullptr;
  const GLuint fs = CompileShader(GL_FRAGMENT_SHADER, FragmentShader(key).c_str());
  if (!fs) return nullptr;
  program.name = glCreateProgram();
  glAttachShader(program.name, vertexShader_);
  glAttachShader(program.name, fs);
  glLinkProgram(program.name);
  // The vertex shader is used again by other programs and is detached; deleting the fragment
  // shader merely marks it, and GL frees it with the program.
  glDetachShader(program.name, vertexShader_);
  glDeleteShader(fs);
  GLint linked = 0;
  glGetProgramiv(program.name, GL_LINK_STATUS, &linked);
  if (!linked) {
    glDeleteProgram(program.name);
    program.name = 0;
    return nullptr;
  }
  program.transform = glGetUniformLocation(program.name, "uTransform");
  program.pixelShift = glGetUniformLocation(program.name, "uPixelShift");
  program.alphaRef = glGetUniformLocation(program.name, "uAlphaRef");
  // glUniform1i writes to the program in use, so this one must be made current first. The sampler
  // stays on unit 0, the one texture unit used, and needs no further update.
  glUseProgram(program.name);
  glUniform1i(glGetUniformLocation(program.name, "uTexture"), 0);
  return &program;
}

// Has to succeed before the device is used. Failure leaves it partly built, and the caller's
// release cleans up, since deleting GL names that are 0 has no effect.
HRESULT Device::Init(const D3DPRESENT_PARAMETERS& params) {
  MakeCurrent();
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);
  if (const HRESULT hr = BuildShaders(); FAILED(hr)) return hr;
  glGenVertexArrays(1, &vao_);
  glGenSamplers(1, &sampler_);
  glGenFramebuffers(1, &drawFbo_);
  glGenFramebuffers(1, &readFbo_);
  glBindSampler(0, sampler_);
  // A 1x1 start gives ApplyParams an object to reallocate. The surfaces the device makes for
  // itself are not marked as default pool, or they would block Reset.
  backBuffer_ = ComPtr<Surface>::Attach(
      new Surface(this, Surface::Kind::kBackBuffer, 1, 1, D3DFMT_X8R8G8B8, false));
  return ApplyParams(params);
}

// Used by Init and Reset alike. The window is changed first, since that can fail; then come
// storage and states, and finally the framebuffer, which must be set up last because the
// reallocation deleted names attached to it.
HRESULT Device::ApplyParams(const D3DPRESENT_PARAMETERS& requested) {
  D3DPRESENT_PARAMETERS params = requested;
  if (params.BackBufferFormat == D3DFMT_UNKNOWN) {
    D3DDISPLAYMODE desktopMode{};
    params.BackBufferFormat =
        platform::desktop::DesktopMode(&desktopMode) && desktopMode.Format != D3DFMT_UNKNOWN
            ? desktopMode.Format
            : D3DFMT_X8R8G8B8;
  }
  if (const HRESULT hr = window_.ApplyPresentation(params); FAILED(hr)) return hr;
  params_ = params;
  if (params.BackBufferCount == 0) params_.BackBufferCount = 1;
  MakeCurrent();
  // A reset ends a scene left open; otherwise the next BeginScene would be refused.
  inScene_ = false;
  backBuffer_->Allocate(params.BackBufferWidth, params.BackBufferHeight, params.BackBufferFormat);
  if (params.EnableAutoDepthStencil) {
    if (autoDepth_)
      autoDepth_->Allocate(params.BackBufferWidth, params.BackBufferHeight, D3DFMT_D16);
    else
      autoDepth_ =
          ComPtr<Surface>::Attach(new Surface(this, Surface::Kind::kDepth, params.BackBufferWidth,
                                              params.BackBufferHeight, D3DFMT_D16, false));
  } else {
    autoDepth_ = nullptr;
  }
  // A windowed device waits for the display if its swap effect is D3DSWAPEFFECT_COPY_VSYNC, a
  // full-screen one if its interval is D3DPRESENT_INTERVAL_ONE; other values mean no wait.
  const bool vsync = params.Windowed
                         ? params.SwapEffect == D3DSWAPEFFECT_COPY_VSYNC
                         : params.FullScreen_PresentationInterval == D3DPRESENT_INTERVAL_ONE;
  SDL_GL_SetSwapInterval(vsync ? 1 : 0);
  DefaultStates();
  return BindTarget(backBuffer_.Get(), autoDepth_.Get());
}

// stride_ and baseVertex_ may keep old values: no draw passes until SetStreamSource and SetIndices
// set them along with new buffers. fvf_ at 0 likewise refuses draws until SetVertexShader is
// called.
void Device::DefaultStates() {
  SetDefaultDeviceStates(renderStates_, stageStates_, static_cast<bool>(autoDepth_));
  world_ = view_ = projection_ = Identity();
  texture_ = nullptr;
  stream_ = nullptr;
  indices_ = nullptr;
  fvf_ = 0;
}

HRESULT Device::GetDeviceCaps(D3DCAPS8* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  *caps = D3DCAPS8{};
  caps->DeviceType = D3DDEVTYPE_HAL;
  caps->AdapterOrdinal = D3DADAPTER_DEFAULT;
  caps->TextureCaps = 0;  // any texture size
  caps->MaxTextureWidth = static_cast<DWORD>(maxTextureSize_);
  caps->MaxTextureHeight = static_cast<DWORD>(maxTextureSize_);
  return D3D_OK;
}

// Turns down a device that is still lost, bad parameters and live default-pool objects before
// changing anything. ResetDone is called once the new parameters are in force, so a failed reset
// does not count as done.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* params) {
  if (!params) return D3DERR_INVALIDCALL;
  if (window_.State() == D3DERR_DEVICELOST) return D3DERR_DEVICELOST;
  if (const HRESULT hr = platform::desktop::CheckPresentation(*params); FAILED(hr)) return hr;
  // As in Direct3D, what lives in the default pool must be released first.
  if (defaultPoolObjects_ > 0) return D3DERR_INVALIDCALL;
  const HRESULT hr = ApplyParams(*params);
  if (SUCCEEDED(hr)) window_.ResetDone();
  return hr;
}

// Refused inside a scene. The blit goes from readFbo_ to the window's own framebuffer, and
// drawFbo_ is bound again at the end because later calls draw without binding it.
HRESULT Device::Present(const RECT* source, const RECT* dest, HWND destWindowOverride,
                        const void* /*dirtyRegion: the whole window is redrawn*/) {
  if (inScene_ || destWindowOverride) return D3DERR_INVALIDCALL;
  if (window_.State() != D3D_OK) return D3DERR_DEVICELOST;
  SDL_Window* window = window_.Window();
  if (!window) return D3DERR_INVALIDCALL;
  MakeCurrent();
  int drawableWidth = 0, drawableHeight = 0;
  SDL_GL_GetDrawableSize(window, &drawableWidth, &drawableHeight);
  const RECT src = source ? *source
                          : RECT{0, 0, static_cast<LONG>(backBuffer_->width()),
                                 static_cast<LONG>(backBuffer_->height())};
  const RECT dst = dest ? *dest : RECT{0, 0, drawableWidth, drawableHeight};
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         backBuffer_->colorTexture(), 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // The scissor test also limits blits, so it must be off for the whole destination to be written.
  glDisable(GL_SCISSOR_TEST);
  const bool sameSize =
      src.right - src.left == dst.right - dst.left && src.bottom - src.top == dst.bottom - dst.top;
  // The window's rows run bottom first: its top row takes the back buffer's first row.
  glBlitFramebuffer(src.left, src.top, src.right, src.bottom, dst.left, drawableHeight - dst.top,
                    dst.right, drawableHeight - dst.bottom, GL_COLOR_BUFFER_BIT,
                    sameSize ? GL_NEAREST : GL_LINEAR);
  SDL_GL_SwapWindow(window);
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
  return D3D_OK;
}

// `created` owns the texture until the end, so an early return after a failed Create destroys it.
// On success the caller gets a reference of its own, which outlives the local one.
HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DTexture8** texture) {
  if (!texture || width == 0 || height == 0 || !platform::texels::IsTextureFormat(format))
    return D3DERR_INVALIDCALL;
  if (width > static_cast<UINT>(maxTextureSize_) || height > static_cast<UINT>(maxTextureSize_))
    return D3DERR_INVALIDCALL;
  const bool renderTarget = (usage & D3DUSAGE_RENDERTARGET) != 0;
  if (renderTarget && (pool != D3DPOOL_DEFAULT || !IsColorFormat(format)))
    return D3DERR_INVALIDCALL;
  // Counts the levels down to 1x1: for 256x64 the loop stops at 9, as 256 >> 8 is 1 and 256 >> 9
  // is 0. Zero requested levels mean the full chain, and more than that is an error.
  UINT fullChain = 1;
  while ((std::max(width, height) >> fullChain) > 0) ++fullChain;
  if (levels == 0) levels = fullChain;
  if (levels > fullChain) return D3DERR_INVALIDCALL;
  MakeCurrent();
  auto created =
      ComPtr<Texture>::Attach(new Texture(this, width, height, levels, usage, format, pool));
  if (const HRESULT hr = created->Create(); FAILED(hr)) return hr;
  *texture = created.Get();
  (*texture)->AddRef();
  return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD /*usage: every buffer is writable*/,
                                   DWORD /*fvf: the stride comes with SetStreamSource*/,
                                   D3DPOOL pool, IDirect3DVertexBuffer8** buffer) {
  if (!buffer || length == 0) return D3DERR_INVALIDCALL;
  MakeCurrent();
  auto created = ComPtr<VertexBuffer>::Attach(
      new VertexBuffer(this, length, D3DFMT_UNKNOWN, pool == D3DPOOL_DEFAULT));
  if (const HRESULT hr = created->Create(); FAILED(hr)) return hr;
  *buffer = created.Get();
  (*buffer)->AddRef();
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD /*usage: every buffer is writable*/,
                                  D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer8** buffer) {
  // The index size decides how the draw walks the buffer, so formats other than 16 and 32 bits are
  // refused here.
  if (!buffer || length == 0 || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  MakeCurrent();
  auto created =
      ComPtr<IndexBuffer>::Attach(new IndexBuffer(this, length, format, pool == D3DPOOL_DEFAULT));
  if (const HRESULT hr = created->Create(); FAILED(hr)) return hr;
  *buffer = created.Get();
  (*buffer)->AddRef();
  return D3D_OK;
}

// Made as a default-pool object, so the program must release it before Reset, unlike the device's
// own autoDepth_.
HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                          D3DMULTISAMPLE_TYPE multiSample,
                                          IDirect3DSurface8** surface) {
  if (!surface || width == 0 || height == 0 || format != D3DFMT_D16 ||
      multiSample != D3DMULTISAMPLE_NONE)
    return D3DERR_INVALIDCALL;
  if (width > static_cast<UINT>(maxTextureSize_) || height > static_cast<UINT>(maxTextureSize_))
    return D3DERR_INVALIDCALL;
  MakeCurrent();
  *surface = new Surface(this, Surface::Kind::kDepth, width, height, format, true);
  return D3D_OK;
}

// Tries the attachments on drawFbo_ and adopts them if GL calls the framebuffer complete. A
// refused pair is replaced by the old one, so target_ and depth_ go on matching what is attached.
HRESULT Device::BindTarget(Surface* color, Surface* depth) {
  MakeCurrent();
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color->colorTexture(),
                         static_cast<GLint>(color->level()));
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                            depth ? depth->renderbuffer() : 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    // Back to the target in force.
    if (target_) {
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                             target_->colorTexture(), static_cast<GLint>(target_->level()));
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                depth_ ? depth_->renderbuffer() : 0);
    }
    return D3DERR_INVALIDCALL;
  }
  target_ = ComPtr<Surface>(color);
  depth_ = ComPtr<Surface>(depth);
  // A new target gets a viewport over all of it.
  glViewport(0, 0, static_cast<GLsizei>(color->width()), static_cast<GLsizei>(color->height()));
  return D3D_OK;
}

// A null colour target keeps the present one, whereas a null depth surface means drawing without
// depth.
HRESULT Device::SetRenderTarget(IDirect3DSurface8* renderTarget, IDirect3DSurface8* depthStencil) {
  // Only this device hands out surfaces to the program, so the casts are safe.
  auto* color = renderTarget ? static_cast<Surface*>(renderTarget) : target_.Get();
  auto* depth = static_cast<Surface*>(depthStencil);
  if (!color || !color->IsRenderTarget() || color->level() != 0) return D3DERR_INVALIDCALL;
  // The depth surface may be larger than the target but not smaller in either direction: a
  // 1024x1024 target with a 1024x768 depth surface is refused.
  if (depth && (depth->kind() != Surface::Kind::kDepth || depth->width() < color->width() ||
                depth->height() < color->height()))
    return D3DERR_INVALIDCALL;
  return BindTarget(color, depth);
}

HRESULT Device::GetRenderTarget(IDirect3DSurface8** renderTarget) {
  if (!renderTarget) return D3DERR_INVALIDCALL;
  *renderTarget = target_.Get();
  target_->AddRef();
  return D3D_OK;
}

// Without a depth surface the output is set to null and D3DERR_NOTFOUND returned, so the caller
// has nothing to release.
HRESULT Device::GetDepthStencilSurface(IDirect3DSurface8** depthStencil) {
  if (!depthStencil) return D3DERR_INVALIDCALL;
  *depthStencil = depth_.Get();
  if (!depth_) return D3DERR_NOTFOUND;
  depth_->AddRef();
  return D3D_OK;
}

HRESULT Device::BeginScene() {
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  return D3D_OK;
}

// Clears the target attached to drawFbo_, whole or by rectangles, inside a scene or outside one.
// Arguments are checked before GL is touched, and an empty set of flags does nothing and succeeds.
HRESULT Device::Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                      DWORD /*stencil: there is no stencil buffer*/) {
  if ((flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER)) != 0) return D3DERR_INVALIDCALL;
  if ((flags & D3DCLEAR_ZBUFFER) && !depth_) return D3DERR_INVALIDCALL;
  if (count > 0 && !rects) return D3DERR_INVALIDCALL;
  MakeCurrent();
  GLbitfield mask = 0;
  if (flags & D3DCLEAR_TARGET) {
    mask |= GL_COLOR_BUFFER_BIT;
    // D3DCOLOR holds alpha in the top byte, then red, green and blue: 0xFF336699 gives 0.2, 0.4,
    // 0.6 and alpha 1.0.
    glClearColor(static_cast<float>((color >> 16) & 0xFF) / 255.0f,
                 static_cast<float>((color >> 8) & 0xFF) / 255.0f,
                 static_cast<float>(color & 0xFF) / 255.0f,
                 static_cast<float>(color >> 24) / 255.0f);
  }
  if (flags & D3DCLEAR_ZBUFFER) {
    mask |= GL_DEPTH_BUFFER_BIT;
    glClearDepth(std::clamp(z, 0.0f, 1.0f));
    glDepthMask(GL_TRUE);  // a clear writes depth whatever ZWRITEENABLE says
  }
  if (mask == 0) return D3D_OK;
  const auto width = static_cast<LONG>(target_->width());
  const auto height = static_cast<LONG>(target_->height());
  if (count == 0) {
    glDisable(GL_SCISSOR_TEST);
    glClear(mask);
  } else {
    glEnable(GL_SCISSOR_TEST);
    for (DWORD i = 0; i < count; ++i) {
      const LONG left = std::clamp(rects[i].left, 0, width);
      const LONG top = std::clamp(rects[i].top, 0, height);
      const LONG right = std::clamp(rects[i].right, 0, width);
      const LONG bottom = std::clamp(rects[i].bottom, 0, height);
      // Rectangles that are empty or wholly outside the target are skipped; a negative width would
      // be a GL error in glScissor.
      if (left >= right || top >= bottom) continue;
      glScissor(left, top, right - left, bottom - top);  // rows run top first
      glClear(mask);
    }
    // Off again, because the draw code does not touch the scissor test and would be clipped to the
    // last rectangle.
    glDisable(GL_SCISSOR_TEST);
  }
  return D3D_OK;
}

// Copies the matrix, so the caller may change its own afterwards. The three are multiplied when
// drawing; other transform kinds are refused.
HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  if (!matrix) return D3DERR_INVALIDCALL;
  switch (state) {
    case D3DTS_WORLD:
      world_ = *matrix;
      return D3D_OK;
    case D3DTS_VIEW:
      view_ = *matrix;
      return D3D_OK;
    case D3DTS_PROJECTION:
      projection_ = *matrix;
      return D3D_OK;
  }
  return D3DERR_INVALIDCALL;
}

// Stores the value without touching GL. ApplyDrawState translates it at the next draw, so the
// order in which states are set does not matter.
HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if (state >= kRenderStates) return D3DERR_INVALIDCALL;
  renderStates_[state] = value;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (state >= kRenderStates || !value) return D3DERR_INVALIDCALL;
  *value = renderStates_[state];
  return D3D_OK;
}

// A null texture unbinds, and the next draw then sees white texels.
HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) {
  if (stage != 0) return D3DERR_INVALIDCALL;  // one texture stage
  // Only this device hands out textures to the program.
  texture_ = ComPtr<Texture>(static_cast<Texture*>(texture));
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage != 0 || type >= kStageStates) return D3DERR_INVALIDCALL;
  stageStates_[type] = value;
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  if (stage != 0 || type >= kStageStates || !value) return D3DERR_INVALIDCALL;
  *value = stageStates_[type];
  return D3D_OK;
}

HRESULT Device::SetVertexShader(DWORD handle) {
  if (handle != kFvf) return D3DERR_INVALIDCALL;  // the one vertex layout the engine draws
  fvf_ = handle;
  return D3D_OK;
}

// A null buffer unbinds, after which draws are refused. The stride is judged at the draw, which
// needs at least 24 bytes.
HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) {
  if (stream != 0) return D3DERR_INVALIDCALL;
  stream_ = ComPtr<VertexBuffer>(static_cast<VertexBuffer*>(buffer));
  stride_ = stride;
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer8* buffer, UINT baseVertexIndex) {
  indices_ = ComPtr<IndexBuffer>(static_cast<IndexBuffer*>(buffer));
  baseVertex_ = baseVertexIndex;
  return D3D_OK;
}

// Compares texel and pixel coordinates at the corners of each triangle, reading the CPU shadows.
// Equal offsets at the three corners mean no scaling or rotation, and an offset ending in a half
// puts texel centres on pixel centres. The caller must have checked the indices and made sure that
// a texture is set.
bool Device::TexelsOnPixelCentres(UINT startIndex, UINT count, UINT indexSize) const {
  const D3DMATRIX m = Multiply(Multiply(world_, view_), projection_);
  // With this last column w is 1 for every vertex, so positions vary linearly over the triangle
  // and its corners are enough to judge it.
  if (m.m[0][3] != 0 || m.m[1][3] != 0 || m.m[2][3] != 0 || m.m[3][3] != 1) return false;
  const auto width = static_cast<float>(target_->width());
  const auto height = static_cast<float>(target_->height());
  const auto texelsWide = static_cast<float>(texture_->LevelWidth(0));
  const auto texelsHigh = static_cast<float>(texture_->LevelHeight(0));
  constexpr float kTolerance = 1.0f / 512;
  auto isHalf = [](float offset) {
    return std::abs(offset - std::floor(offset) - 0.5f) <= kTolerance;
  };
  const std::uint8_t* index = indices_->bytes() + std::size_t{startIndex} * indexSize;
  for (UINT i = 0; i < count; i += 3) {
    float firstU = 0, firstV = 0;  // texel minus pixel coordinates at the first vertex
    for (UINT k = 0; k < 3; ++k, index += indexSize) {
      std::uint32_t n = 0;
      if (indexSize == 4) {
        std::memcpy(&n, index, 4);
      } else {
        std::uint16_t narrow = 0;
        std::memcpy(&narrow, index, 2);
        n = narrow;
      }
      float v[5];  // x, y, z, then u, v after the colour
      const std::uint8_t* vertex = stream_->bytes() + (std::size_t{n} + baseVertex_) * stride_;
      // memcpy because neither the stride nor the buffer promises float alignment. Bytes 12 to 15,
      // the colour, are left out.
      std::memcpy(v, vertex, 12);
      std::memcpy(v + 3, vertex + 16, 8);
      // Screen coordinates as Direct3D has them: pixel centres at whole numbers.
      const float x = v[0] * m.m[0][0] + v[1] * m.m[1][0] + v[2] * m.m[2][0] + m.m[3][0];
      const float y = v[0] * m.m[0][1] + v[1] * m.m[1][1] + v[2] * m.m[2][1] + m.m[3][1];
      // Take 64 texels drawn 64 pixels wide from screen x -0.5: the left corner gives 0 + 0.5, the
      // right one 64 - 63.5, both 0.5, so it passes. Starting at x 0 gives an offset of 0, which
      // isHalf rejects. Stretched to 128 pixels, the right corner gives 64 - 127.5 = -63.5 and
      // differs from the first.
      const float offsetU = v[3] * texelsWide - (x + 1.0f) * 0.5f * width;
      const float offsetV = v[4] * texelsHigh - (1.0f - y) * 0.5f * height;
      if (k == 0) {
        firstU = offsetU;
        firstV = offsetV;
      } else if (std::abs(offsetU - firstU) > kTolerance ||
                 std::abs(offsetV - firstV) > kTolerance) {
        return false;
      }
    }
    // Pixel centre p samples texel coordinate p + offset: a texel centre when that is a half.
    if (!isHalf(firstU) || !isHalf(firstV)) return false;
  }
  return true;
}

// Sets both the on and the off case of blending, depth and culling, so a draw does not inherit the
// previous one's choice. drawFbo_, the viewport and the sampler binding are left as they are.
bool Device::ApplyDrawState(bool pointSampling) {
  const auto& rs = renderStates_;
  if (rs[D3DRS_ALPHABLENDENABLE]) {
    glEnable(GL_BLEND);
    glBlendFunc(BlendFactor(rs[D3DRS_SRCBLEND]), BlendFactor(rs[D3DRS_DESTBLEND]));
  } else {
    glDisable(GL_BLEND);
  }
  // Without a depth surface the test is off whatever the state says; turning GL's depth test off
  // stops depth writes too.
  if (rs[D3DRS_ZENABLE] != D3DZB_FALSE && depth_) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(CompareFunc(rs[D3DRS_ZFUNC]));
    glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  // Rows run top first, so Direct3D's clockwise is OpenGL's counter-clockwise.
  if (rs[D3DRS_CULLMODE] == D3DCULL_CW || rs[D3DRS_CULLMODE] == D3DCULL_CCW) {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    // D3DCULL_CCW drops Direct3D's counter-clockwise triangles and keeps the clockwise ones. Those
    // are GL_CCW here, so GL_CCW becomes the front and back faces are culled.
    glFrontFace(rs[D3DRS_CULLMODE] == D3DCULL_CCW ? GL_CCW : GL_CW);
  } else {
    glDisable(GL_CULL_FACE);
  }

  Program* program = ProgramFor(CurrentFragmentKey());
  if (!program) return false;
  glUseProgram(program->name);
  const D3DMATRIX m = Multiply(Multiply(world_, view_), projection_);
  // Clip space is 2 wide, so one over the width is half a pixel: on an 800-pixel target a pixel is
  // 0.0025 and the shift 0.00125.
  const float shift[2] = {1.0f / static_cast<float>(target_->width()),
                          1.0f / static_cast<float>(target_->height())};
  const auto alphaRef = static_cast<GLint>(rs[D3DRS_ALPHAREF] & 0xFF);
  // Uniforms stay with their program: upload only what changed since it last drew.
  if (!program->uniformsSet || std::memcmp(&m, &program->lastTransform, sizeof m) != 0)
    glUniformMatrix4fv(program->transform, 1, GL_FALSE, &m.m[0][0]);
  if (!program->uniformsSet || std::memcmp(shift, program->lastShift, sizeof shift) != 0)
    glUniform2f(program->pixelShift, shift[0], shift[1]);
  if (!program->uniformsSet || alphaRef != program->lastAlphaRef)
    glUniform1i(program->alphaRef, alphaRef);
  // Remembers what GL now holds in this program. Without it the comparisons above would miss a
  // later change back to an earlier value.
  program->uniformsSet = true;
  program->lastTransform = m;
  std::memcpy(program->lastShift, shift, sizeof shift);
  program->lastAlphaRef = alphaRef;

  if (texture_) texture_->UploadStale();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture_ ? texture_->name() : 0);
  auto filter = [](DWORD f) { return f == D3DTEXF_POINT ? GL_NEAREST : GL_LINEAR; };
  const bool linearMin = filter(Stage(D3DTSS_MINFILTER)) == GL_LINEAR;
  // Without mipmapping this base filter stands. D3DTEXF_POINT takes the nearest level and other
  // filters blend two levels; GL wants both choices in a single enum.
  GLint minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
  if (Stage(D3DTSS_MIPFILTER) == D3DTEXF_POINT)
    minFilter = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  else if (Stage(D3DTSS_MIPFILTER) != D3DTEXF_NONE)
    minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
  auto address = [](DWORD a) { return a == D3DTADDRESS_CLAMP ? GL_CLAMP_TO_EDGE : GL_REPEAT; };
  glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER,
                      pointSampling ? GL_NEAREST : filter(Stage(D3DTSS_MAGFILTER)));
  // When texels fall one to one on pixels, level 0 is the right one, so plain GL_NEAREST needs no
  // mipmap variant.
  glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, pointSampling ? GL_NEAREST : minFilter);
  glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, address(Stage(D3DTSS_ADDRESSU)));
  glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, address(Stage(D3DTSS_ADDRESSV)));
  return true;
}

// Arguments and indices are checked against the CPU shadows before the window's state is asked
// for, so a bad call fails on a lost device too.
HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT /*minIndex*/,
                                     UINT /*numVertices: GL reads what the indices name*/,
                                     UINT startIndex, UINT primitiveCount) {
  if (!inScene_ || !stream_ || !indices_ || fvf_ != kFvf || stride_ < 24) return D3DERR_INVALIDCALL;
  GLenum mode = GL_TRIANGLES;
  UINT count = 0;
  // Turns a primitive count into an index count: a strip of 5 triangles needs 7 indices, a list
  // 15. An unlisted type leaves `count` at 0 and is refused below.
  switch (type) {
    case D3DPT_POINTLIST:
      mode = GL_POINTS;
      count = primitiveCount;
      break;
    case D3DPT_LINELIST:
      mode = GL_LINES;
      count = primitiveCount * 2;
      break;
    case D3DPT_LINESTRIP:
      mode = GL_LINE_STRIP;
      count = primitiveCount + 1;
      break;
    case D3DPT_TRIANGLELIST:
      mode = GL_TRIANGLES;
      count = primitiveCount * 3;
      break;
    case D3DPT_TRIANGLESTRIP:
      mode = GL_TRIANGLE_STRIP;
      count = primitiveCount + 2;
      break;
    case D3DPT_TRIANGLEFAN:
      mode = GL_TRIANGLE_FAN;
      count = primitiveCount + 2;
      break;
  }
  if (primitiveCount == 0 || count == 0) return D3DERR_INVALIDCALL;
  const UINT indexSize = indices_->indexFormat() == D3DFMT_INDEX32 ? 4 : 2;
  if ((std::uint64_t{startIndex} + count) * indexSize > indices_->length())
    return D3DERR_INVALIDCALL;
  // OpenGL leaves reads past the vertex buffer undefined: every index must name a vertex.
  const std::uint64_t vertices = stream_->length() / stride_;
  const std::uint8_t* index = indices_->bytes() + std::size_t{startIndex} * indexSize;
  for (UINT i = 0; i < count; ++i, index += indexSize) {
    std::uint32_t value = 0;
    if (indexSize == 4) {
      std::memcpy(&value, index, 4);
    } else {
      std::uint16_t narrow = 0;
      std::memcpy(&narrow, index, 2);
      value = narrow;
    }
    // The base vertex counts too: in a buffer of 4 vertices, index 3 passes with base 0 and fails
    // with base 1.
    if (std::uint64_t{value} + baseVertex_ >= vertices) return D3DERR_INVALIDCALL;
  }
  if (window_.State() != D3D_OK) return D3D_OK;  // a lost device draws nothing, without error
  MakeCurrent();
  const bool filtered =
      Stage(D3DTSS_MAGFILTER) != D3DTEXF_POINT || Stage(D3DTSS_MINFILTER) != D3DTEXF_POINT;
  // texture_ has to be tested before TexelsOnPixelCentres, which reads its size. The walk over the
  // triangles is skipped where both filters are point sampling already.
  const bool pointSampling = texture_ && filtered && mode == GL_TRIANGLES &&
                             TexelsOnPixelCentres(startIndex, count, indexSize);
  if (!ApplyDrawState(pointSampling)) return D3DERR_NOTAVAILABLE;
  // Bound before the attribute pointers and the index buffer, as both are recorded in it.
  // glVertexAttribPointer takes its buffer from GL_ARRAY_BUFFER at the time of the call, so that
  // bind comes first as well.
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, stream_->name());
  const auto stride = static_cast<GLsizei>(stride_);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(0));
  glEnableVertexAttribArray(1);
  // D3DCOLOR is B, G, R, A in memory.
  glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<void*>(12));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(16));
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices_->name());
  glDrawElementsBaseVertex(mode, static_cast<GLsizei>(count),
                           indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                           reinterpret_cast<void*>(std::uintptr_t{startIndex} * indexSize),
                           static_cast<GLint>(baseVertex_));
  glBindVertexArray(0);
  return D3D_OK;
}

// BGRA bytes form 0xAARRGGBB words on a little-endian machine, the layout Pack takes apart.
// Reading goes through readFbo_ and drawFbo_ is bound again, so the current target is undisturbed;
// the caller's array must hold width * height texels.
void Device::ReadColor(GLuint texture, UINT level, UINT width, UINT height, std::uint32_t* argb) {
  MakeCurrent();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture,
                         static_cast<GLint>(level));
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_BGRA,
               GL_UNSIGNED_BYTE, argb);
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
}

// Replaces a whole level. The texture stays bound on the active unit, which does not disturb
// drawing, as ApplyDrawState binds its own.
void Device::WriteColor(GLuint texture, UINT level, UINT width, UINT height,
                        const std::uint32_t* argb) {
  MakeCurrent();
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 0, 0, static_cast<GLsizei>(width),
                  static_cast<GLsizei>(height), GL_BGRA, GL_UNSIGNED_BYTE, argb);
}

}  // namespace

// Parameters are checked before a context is created. Returns null with the reason in `hr`, or a
// device carrying one reference for the caller.
IDirect3DDevice8* CreateDevice(SDL_Window* window, const D3DPRESENT_PARAMETERS& params,
                               HRESULT* hr) {
  *hr = platform::desktop::CheckPresentation(params);
  if (FAILED(*hr)) return nullptr;
  RequestCoreContext();
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) {
    *hr = D3DERR_NOTAVAILABLE;
    return nullptr;
  }
  // Needs the context to be current, which creating it has done. Until a Device exists, the
  // context has to be deleted by hand on failure.
  if (!HasCore33()) {
    SDL_GL_DeleteContext(context);
    *hr = D3DERR_NOTAVAILABLE;
    return nullptr;
  }
  // From here the Device owns the context: if Init fails, `device` releases it on return and the
  // destructor deletes the context.
  auto device = ComPtr<Device>::Attach(new Device(window, context));
  *hr = device->Init(params);
  if (FAILED(*hr)) return nullptr;
  Device* result = device.Get();
  result->AddRef();
  return result;
}

}  // namespace platform::gl
