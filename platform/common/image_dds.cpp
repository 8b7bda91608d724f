// image_dds.cpp - DDS files: 2D textures in the texture formats, with their stored mip levels.
//
// Layout: the signature "DDS ", a 124-byte header (with a 32-byte pixel format inside), then
// the levels from the largest down, tightly packed. Every number is little-endian.
#include <algorithm>
#include <cstring>

#include "image_decode.h"
#include "platform/device_facts.h"

namespace platform::image {
namespace {

constexpr std::size_t kSignatureBytes = 4;
constexpr std::size_t kHeaderBytes = 124;
constexpr std::size_t kPixelFormatBytes = 32;
constexpr std::size_t kDataOffset = kSignatureBytes + kHeaderBytes;

// Header flags and pixel-format flags.
constexpr std::uint32_t kHasMipCount = 0x20000;
constexpr std::uint32_t kHasDepth = 0x800000;
constexpr std::uint32_t kPixelAlpha = 0x1;
constexpr std::uint32_t kPixelFourCc = 0x4;
constexpr std::uint32_t kPixelRgb = 0x40;
// Second caps word: cube maps and volume textures, which a 2D texture cannot hold.
constexpr std::uint32_t kCubeMap = 0x200;
constexpr std::uint32_t kVolume = 0x200000;

std::uint32_t Word(const std::uint8_t* data, std::size_t offset) {
  const std::uint8_t* p = data + offset;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct MaskedFormat {
  D3DFORMAT format;
  std::uint32_t bits;
  std::uint32_t red, green, blue, alpha;
};

constexpr MaskedFormat kMaskedFormats[] = {
    {D3DFMT_A8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {D3DFMT_X8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT_R5G6B5, 16, 0xF800, 0x7E0, 0x1F, 0},
    {D3DFMT_X1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {D3DFMT_A1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {D3DFMT_A4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0xF000},
};

// The texture format of a DDS pixel format; D3DFMT_UNKNOWN for any other.
D3DFORMAT PixelFormat(const std::uint8_t* pf) {
  if (Word(pf, 0) != kPixelFormatBytes) return D3DFMT_UNKNOWN;
  const std::uint32_t flags = Word(pf, 4);
  if (flags & kPixelFourCc) {
    const auto fourCc = static_cast<D3DFORMAT>(Word(pf, 8));
    return platform::facts::IsCompressed(fourCc) ? fourCc : D3DFMT_UNKNOWN;
  }
  if (!(flags & kPixelRgb)) return D3DFMT_UNKNOWN;
  const std::uint32_t alpha = (flags & kPixelAlpha) ? Word(pf, 28) : 0;
  for (const MaskedFormat& f : kMaskedFormats) {
    if (Word(pf, 12) == f.bits && Word(pf, 16) == f.red && Word(pf, 20) == f.green &&
        Word(pf, 24) == f.blue && alpha == f.alpha) {
      return f.format;
    }
  }
  return D3DFMT_UNKNOWN;
}

}  // namespace

bool LooksLikeDds(const std::uint8_t* data, std::size_t size) {
  return size >= kSignatureBytes && std::memcmp(data, "DDS ", kSignatureBytes) == 0;
}

bool DecodeDds(const std::uint8_t* data, std::size_t size, DecodedImage& out) {
  if (!LooksLikeDds(data, size) || size < kDataOffset) return false;
  const std::uint8_t* header = data + kSignatureBytes;
  if (Word(header, 0) != kHeaderBytes) return false;
  const std::uint32_t flags = Word(header, 4);
  const std::uint32_t height = Word(header, 8);
  const std::uint32_t width = Word(header, 12);
  const std::uint32_t caps2 = Word(header, 108);
  if ((flags & kHasDepth) && Word(header, 20) > 1) return false;
  if (caps2 & (kCubeMap | kVolume)) return false;
  if (!WithinLimits(width, height)) return false;
  const D3DFORMAT format = PixelFormat(header + 72);
  if (format == D3DFMT_UNKNOWN) return false;

  // Mip levels stored: the declared count, but never more than the chain down to 1 x 1.
  const std::uint32_t declared = (flags & kHasMipCount) ? Word(header, 24) : 1;
  const std::uint32_t levels =
      std::clamp(declared, 1u, platform::facts::MipChainLength(width, height));

  // The file must hold every declared level before anything is allocated.
  std::uint64_t needed = 0;
  for (std::uint32_t i = 0; i < levels; ++i) {
    needed += platform::facts::LevelBytes(format, platform::facts::LevelSide(width, i),
                                          platform::facts::LevelSide(height, i));
  }
  if (needed > size - kDataOffset) return false;

  out.levels.clear();
  const std::uint8_t* level = data + kDataOffset;
  for (std::uint32_t i = 0; i < levels; ++i) {
    const std::size_t bytes = platform::facts::LevelBytes(
        format, platform::facts::LevelSide(width, i), platform::facts::LevelSide(height, i));
    out.levels.emplace_back(level, level + bytes);
    level += bytes;
  }
  out.width = width;
  out.height = height;
  out.format = format;
  out.fileFormat = D3DXIFF_DDS;
  return true;
}

}  // namespace platform::image
