// device_facts.cpp - formats, layout, texel packing and device states as Direct3D 8 has them.
#include "platform/device_facts.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "dxt.h"

namespace platform::facts {

namespace {

using std::uint32_t;
using std::uint8_t;

// Reads a little-endian value by starting at the last byte: 0x34, 0x12 gives 0x1234. bytes may be
// at most 4, the size of the result.
uint32_t Load(const uint8_t* p, UINT bytes) {
  uint32_t v = 0;
  for (UINT i = bytes; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// The inverse of Load: lowest byte first, with bits above the given byte count dropped.
void Store(uint8_t* p, UINT bytes, uint32_t v) {
  for (UINT i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool IsOneOf(DWORD value, std::initializer_list<DWORD> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

constexpr bool IsPowerOfTwo(UINT n) {
  // Clearing the lowest set bit leaves zero only for a power of two. Zero would pass that test as
  // well, so it is ruled out first.
  return n != 0 && (n & (n - 1)) == 0;
}

}  // namespace

bool IsTextureFormat(D3DFORMAT format) {
  // A4R4G4B4 and the DXT formats can be textures but not back buffers. A format added to
  // IsBackBufferFormat becomes a texture and render target format too.
  return format == D3DFMT_A4R4G4B4 || IsBackBufferFormat(format) || IsCompressed(format);
}

bool IsBackBufferFormat(D3DFORMAT format) {
  return IsOneOf(
      format, {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5});
}

bool IsRenderTargetFormat(D3DFORMAT format) {
  return IsBackBufferFormat(format);
}

bool HasAlpha(D3DFORMAT format) {
  // DXT1 counts as having alpha because its blocks can hold transparent texels.
  return IsOneOf(format, {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4}) ||
         IsCompressed(format);
}

bool IsCompressed(D3DFORMAT format) {
  return IsOneOf(format, {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5});
}

// Bytes in one tightly packed row, which for DXT is a row of 4x4 blocks: a DXT1 level 5 wide takes
// 2 blocks of 8 bytes, so 16. Any format not named here is taken as 2 bytes per texel, so callers
// should pass only formats that IsTextureFormat accepts.
UINT Pitch(D3DFORMAT format, UINT width) {
  if (IsCompressed(format))
    return std::max(1u, (width + 3) / 4) * platform::dxt::BlockBytes(format);
  return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 ? width * 4 : width * 2;
}

// Counts rows in the same unit as Pitch: block rows for DXT, texel rows otherwise. A DXT level 1
// or 2 high still has one full block row, which is why copy loops must use this and not the
// height.
UINT Rows(D3DFORMAT format, UINT height) {
  return IsCompressed(format) ? std::max(1u, (height + 3) / 4) : height;
}

UINT LevelBytes(D3DFORMAT format, UINT width, UINT height) {
  return Pitch(format, width) * Rows(format, height);
}

// For DXT this is the start of the block that holds the texel, so all 16 texels of a block share
// one offset. The pitch is the caller's and may be wider than the packed one.
std::size_t TexelOffset(D3DFORMAT format, UINT pitch, UINT x, UINT y) {
  if (IsCompressed(format))
    return std::size_t{y / 4} * pitch + std::size_t{x / 4} * platform::dxt::BlockBytes(format);
  // Pitch of x texels is the byte distance from the row's start to texel x.
  return std::size_t{y} * pitch + Pitch(format, x);
}

bool IsLockRect(D3DFORMAT format, UINT width, UINT height, const RECT& rect) {
  // right and bottom are exclusive. The earlier tests prove them positive before the casts to
  // UINT, where a negative value would turn into a huge one.
  if (rect.left < 0 || rect.top < 0 || rect.left >= rect.right || rect.top >= rect.bottom ||
      static_cast<UINT>(rect.right) > width || static_cast<UINT>(rect.bottom) > height)
    return false;
  // Only the top-left corner has to sit on a block boundary. right and bottom may fall inside a
  // block, as they do at the edge of a level 6 texels wide.
  return !IsCompressed(format) || (rect.left % 4 == 0 && rect.top % 4 == 0);
}

// Halves the longer side, rounding down, until it reaches 1: 256x64 gives 9 levels, and a side of
// 5 goes 5, 2, 1 for 3 levels. The shorter side reaches 1 earlier and adds none.
UINT MipChainLength(UINT width, UINT height) {
  UINT levels = 1;
  for (UINT side = std::max(width, height); side > 1; side >>= 1) ++levels;
  return levels;
}

// Tests the arguments alone and creates nothing. A levels value of 0 passes, since only a count
// longer than the full chain is refused.
HRESULT CheckTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                     D3DPOOL pool, UINT maxSide, bool pow2Only) {
  if (width == 0 || height == 0 || width > maxSide || height > maxSide) return D3DERR_INVALIDCALL;
  if (pow2Only && (!IsPowerOfTwo(width) || !IsPowerOfTwo(height))) return D3DERR_INVALIDCALL;
  if (!IsTextureFormat(format) || levels > MipChainLength(width, height)) return D3DERR_INVALIDCALL;
  // Depth textures included: depth lives in depth-stencil surfaces here.
  if (usage & ~(D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY))
    return D3DERR_INVALIDCALL;
  // A render target lives in the default pool, in a format the device can present.
  if ((usage & D3DUSAGE_RENDERTARGET) && (pool != D3DPOOL_DEFAULT || !IsRenderTargetFormat(format)))
    return D3DERR_INVALIDCALL;
  return pool > D3DPOOL_SCRATCH ? D3DERR_INVALIDCALL : D3D_OK;
}

// Scales 0..255 to the range of the given bits, rounding to the nearest step; the 127 is half the
// divisor. In 5 bits, 5 becomes (155 + 127) / 255 = 1, where dropping the low three bits would
// give 0. 0 and 255 map to the lowest and highest value.
uint32_t NarrowChannel(uint32_t channel, int bits) {
  return (channel * ((1u << bits) - 1) + 127) / 255;
}

uint32_t WidenChannel(uint32_t value, int bits) {
  // Repeats the bits until there are eight: 5 bits abcde give abcdeabc.
  uint32_t wide = 0;
  for (int filled = 0; filled < 8; filled += bits) wide = (wide << bits) | value;
  // Drops the bits gathered beyond eight: 2 for 5-bit channels, 4 for 6-bit and none for 4-bit.
  // The 5-bit value 16 becomes 1000010000, then 10000100, which is 132. A full channel comes out
  // as exactly 255.
  return wide >> (((8 + bits - 1) / bits) * bits - 8);
}

// Turns one 32-bit ARGB colour into the format's own bits, in the low end of the result, ready for
// Store. DXT formats have no single-texel form and fall to the default, so FromArgb32 sends them
// to the block encoder instead.
uint32_t PackTexel(D3DFORMAT format, uint32_t argb) {
  const uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  switch (format) {
    case D3DFMT_A8R8G8B8:
      return argb;
    case D3DFMT_X8R8G8B8:
      return argb | 0xFF000000u;
    case D3DFMT_R5G6B5:
      return (NarrowChannel(r, 5) << 11) | (NarrowChannel(g, 6) << 5) | NarrowChannel(b, 5);
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      // One alpha bit: 128 and above is opaque, below is transparent. X1R5G5B5 has the unused bit
      // set whatever the alpha was.
      const uint32_t top = format == D3DFMT_X1R5G5B5 || a >= 128 ? 0x8000 : 0;
      return top | (NarrowChannel(r, 5) << 10) | (NarrowChannel(g, 5) << 5) | NarrowChannel(b, 5);
    }
    case D3DFMT_A4R4G4B4:
      return (NarrowChannel(a, 4) << 12) | (NarrowChannel(r, 4) << 8) | (NarrowChannel(g, 4) << 4) |
             NarrowChannel(b, 4);
    default:
      return 0;
  }
}

// The inverse of PackTexel up to rounding. Formats without alpha come out opaque, whatever their
// unused bits hold.
uint32_t UnpackTexel(D3DFORMAT format, uint32_t texel) {
  auto argb = [](uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return (a << 24) | (r << 16) | (g << 8) | b;
  };
  switch (format) {
    case D3DFMT_A8R8G8B8:
      return texel;
    case D3DFMT_X8R8G8B8:
      return texel | 0xFF000000u;
    case D3DFMT_R5G6B5:
      return argb(0xFF, WidenChannel(texel >> 11 & 0x1F, 5), WidenChannel(texel >> 5 & 0x3F, 6),
                  WidenChannel(texel & 0x1F, 5));
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      const uint32_t a = format == D3DFMT_X1R5G5B5 || (texel & 0x8000) ? 0xFF : 0;
      return argb(a, WidenChannel(texel >> 10 & 0x1F, 5), WidenChannel(texel >> 5 & 0x1F, 5),
                  WidenChannel(texel & 0x1F, 5));
    }
    case D3DFMT_A4R4G4B4:
      return argb(WidenChannel(texel >> 12, 4), WidenChannel(texel >> 8 & 0xF, 4),
                  WidenChannel(texel >> 4 & 0xF, 4), WidenChannel(texel & 0xF, 4));
    default:
      return 0;
  }
}

// Unpacks a level into dst, which must have room for width * height values and is filled without
// gaps between rows. pitch is the byte step between source rows and is signed: the row offset is
// computed in ptrdiff_t, so a negative step also works when src points at the top row.
void ToArgb32(D3DFORMAT format, const void* src, int pitch, UINT width, UINT height,
              uint32_t* dst) {
  const auto* bytes = static_cast<const uint8_t*>(src);
  if (IsCompressed(format)) {
    std::array<uint32_t, 16> block;
    for (UINT by = 0; by < Rows(format, height); ++by) {
      const uint8_t* row = bytes + static_cast<std::ptrdiff_t>(by) * pitch;
      for (UINT bx = 0; bx * 4 < width; ++bx) {
        platform::dxt::DecodeBlock(format, row + bx * platform::dxt::BlockBytes(format),
                                   block.data());
        // A block always decodes to 16 texels, but only those inside the level are copied. In a
        // level 6 wide, the second block gives just its first two columns; without the limits the
        // rest would spill into the next row or past the end of dst.
        for (UINT y = 0; y < 4 && by * 4 + y < height; ++y)
          for (UINT x = 0; x < 4 && bx * 4 + x < width; ++x)
            dst[(by * 4 + y) * width + bx * 4 + x] = block[y * 4 + x];
      }
    }
    return;
  }
  // The pitch of a single texel is its size in bytes, 2 or 4.
  const UINT size = Pitch(format, 1);
  for (UINT y = 0; y < height; ++y) {
    const uint8_t* row = bytes + static_cast<std::ptrdiff_t>(y) * pitch;
    uint32_t* out = dst + static_cast<std::size_t>(y) * width;
    for (UINT x = 0; x < width; ++x) out[x] = UnpackTexel(format, Load(row + x * size, size));
  }
}

// The way back from ToArgb32. Output rows are packed with no padding, so dst must hold
// LevelBytes(format, width, height) bytes, and a copy into a surface with a wider pitch has to go
// row by row.
void FromArgb32(D3DFORMAT format, const uint32_t* src, UINT width, UINT height, uint8_t* dst) {
  const UINT pitch = Pitch(format, width);
  if (IsCompressed(format)) {
    std::array<uint32_t, 16> block;
    std::array<bool, 16> valid;
    for (UINT by = 0; by < Rows(format, height); ++by) {
      for (UINT bx = 0; bx * 4 < width; ++bx) {
        // Gathers the block row by row: i = 6 is column 2 of row 1. Places beyond the level's edge
        // must not be read from src, so they get 0 and are marked invalid, which lets the encoder
        // tell them from real transparent black texels.
        for (UINT i = 0; i < 16; ++i) {
          const UINT x = bx * 4 + i % 4;
          const UINT y = by * 4 + i / 4;
          valid[i] = x < width && y < height;
          block[i] = valid[i] ? src[static_cast<std::size_t>(y) * width + x] : 0;
        }
        platform::dxt::EncodeBlock(format, block.data(), valid.data(),
                                   dst + TexelOffset(format, pitch, bx * 4, by * 4));
      }
    }
    return;
  }
  const UINT size = Pitch(format, 1);
  for (UINT y = 0; y < height; ++y) {
    const uint32_t* in = src + static_cast<std::size_t>(y) * width;
    uint8_t* row = dst + static_cast<std::size_t>(y) * pitch;
    for (UINT x = 0; x < width; ++x) Store(row + x * size, size, PackTexel(format, in[x]));
  }
}

void SetDefaultStates(RenderStates& render, StageStates& stage, bool autoDepth) {
  // Clears the array first, so a state not set below reads as 0 and not as what an earlier device
  // setup left there.
  render.fill(0);
  // Depth testing starts enabled only when the device has its own depth buffer.
  render[D3DRS_ZENABLE] = autoDepth ? D3DZB_TRUE : D3DZB_FALSE;
  render[D3DRS_ZWRITEENABLE] = TRUE;
  render[D3DRS_ALPHATESTENABLE] = FALSE;
  render[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  render[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  render[D3DRS_CULLMODE] = D3DCULL_CCW;
  render[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  render[D3DRS_ALPHAREF] = 0;
  render[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  render[D3DRS_ALPHABLENDENABLE] = FALSE;
  render[D3DRS_LIGHTING] = TRUE;

  stage.fill(0);
  stage[D3DTSS_COLOROP] = D3DTOP_MODULATE;
  stage[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
  stage[D3DTSS_COLORARG2] = D3DTA_CURRENT;
  stage[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
  stage[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
  stage[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
  stage[D3DTSS_ADDRESSU] = D3DTADDRESS_WRAP;
  stage[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
  stage[D3DTSS_MAGFILTER] = D3DTEXF_POINT;
  stage[D3DTSS_MINFILTER] = D3DTEXF_POINT;
  stage[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
}

// The states index fixed-size arrays, so this bound must be checked before a caller's number is
// used as an index.
bool IsRenderState(D3DRENDERSTATETYPE state) {
  return state < kRenderStateCount;
}

bool IsStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) {
  // One set of stage states is kept, for stage 0, so any other stage is refused.
  return stage == 0 && type < kStageStateCount;
}

// Tells whether a value of this state is one that can be drawn with. States without a case accept
// every value, so true for them means only that no limit is set here.
bool IsImplemented(D3DRENDERSTATETYPE state, DWORD value) {
  switch (state) {
    case D3DRS_ZENABLE:
      return IsOneOf(value, {D3DZB_FALSE, D3DZB_TRUE});
    case D3DRS_CULLMODE:
      return IsOneOf(value, {D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW});
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
      return IsOneOf(value, {D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA});
    case D3DRS_ZFUNC:
    case D3DRS_ALPHAFUNC:
      // Relies on the comparison constants being consecutive, from D3DCMP_NEVER = 1 to
      // D3DCMP_ALWAYS = 8. A value of 0 is refused.
      return value >= D3DCMP_NEVER && value <= D3DCMP_ALWAYS;
    default:
      return true;
  }
}

bool IsImplemented(D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  switch (type) {
    case D3DTSS_COLOROP:
    case D3DTSS_ALPHAOP:
      return IsOneOf(value, {D3DTOP_DISABLE, D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_MODULATE,
                             D3DTOP_ADD});
    case D3DTSS_COLORARG1:
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAARG1:
    case D3DTSS_ALPHAARG2:
      return IsOneOf(value, {D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTA_TEXTURE});
    case D3DTSS_ADDRESSU:
    case D3DTSS_ADDRESSV:
      return IsOneOf(value, {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP});
    case D3DTSS_MAGFILTER:
    case D3DTSS_MINFILTER:
      return IsOneOf(value, {D3DTEXF_POINT, D3DTEXF_LINEAR});
    case D3DTSS_MIPFILTER:
      // Linear blending between mip levels is not in the list, though linear filtering within a
      // level is.
      return IsOneOf(value, {D3DTEXF_NONE, D3DTEXF_POINT});
    default:
      return true;
  }
}

// Checks the whole current state, as a single unlisted value is enough to refuse the draw. The
// defaults from SetDefaultStates pass.
bool CanDraw(const RenderStates& render, const StageStates& stage) {
  // These two lists name just the states that have a case in the IsImplemented functions. A case
  // added there has no effect here until its state is listed too.
  static constexpr std::array kRenderStates = {D3DRS_ZENABLE,   D3DRS_CULLMODE, D3DRS_SRCBLEND,
                                               D3DRS_DESTBLEND, D3DRS_ZFUNC,    D3DRS_ALPHAFUNC};
  static constexpr std::array kStageStates = {D3DTSS_COLOROP,   D3DTSS_COLORARG1, D3DTSS_COLORARG2,
                                              D3DTSS_ALPHAOP,   D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2,
                                              D3DTSS_ADDRESSU,  D3DTSS_ADDRESSV,  D3DTSS_MAGFILTER,
                                              D3DTSS_MINFILTER, D3DTSS_MIPFILTER};
  return std::all_of(kRenderStates.begin(), kRenderStates.end(),
                     [&](D3DRENDERSTATETYPE s) { return IsImplemented(s, render[s]); }) &&
         std::all_of(kStageStates.begin(), kStageStates.end(),
                     [&](D3DTEXTURESTAGESTATETYPE t) { return IsImplemented(t, stage[t]); });
}

}  // namespace platform::facts
