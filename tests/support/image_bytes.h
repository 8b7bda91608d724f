// image_bytes.h - what every image file made for a test is built from: bytes and texels, and DDS
// files made in memory, with no image library (image_files.h adds PNG and JPEG).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/d3d8.h"

namespace imagefiles {

using Bytes = std::vector<std::uint8_t>;
// A texel as A8R8G8B8.
using PixelFn = std::function<std::uint32_t(UINT x, UINT y)>;

inline void Put32(Bytes& b, std::size_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The pixel format of a DDS file: FourCC for DXT, masks for the others.
struct DdsPixelFormat {
  std::uint32_t flags, fourCc, bits, red, green, blue, alpha;
};

inline DdsPixelFormat DdsFormatOf(D3DFORMAT format) {
  constexpr std::uint32_t rgb = 0x40, alpha = 0x1, fourCc = 0x4;
  switch (format) {
    case D3DFMT_A8R8G8B8:
      return {rgb | alpha, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    case D3DFMT_X8R8G8B8:
      return {rgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
    case D3DFMT_R5G6B5:
      return {rgb, 0, 16, 0xF800, 0x7E0, 0x1F, 0};
    case D3DFMT_X1R5G5B5:
      return {rgb, 0, 16, 0x7C00, 0x3E0, 0x1F, 0};
    case D3DFMT_A1R5G5B5:
      return {rgb | alpha, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000};
    case D3DFMT_A4R4G4B4:
      return {rgb | alpha, 0, 16, 0xF00, 0xF0, 0xF, 0xF000};
    default:
      return {fourCc, static_cast<std::uint32_t>(format), 0, 0, 0, 0, 0};
  }
}

// A DDS file: signature, header, then `texels` (every stored level, largest first).
// `mipCount` 0 leaves the mip-count flag out.
inline Bytes MakeDds(UINT width, UINT height, const DdsPixelFormat& pf, std::uint32_t mipCount,
                     const Bytes& texels) {
  // Sized once: growing it by insert trips a false array-bounds warning of gcc 12 when inlined.
  Bytes file(128 + texels.size(), 0);
  std::memcpy(file.data(), "DDS ", 4);
  Put32(file, 4, 124);
  Put32(file, 8, 0x1007 | (mipCount ? 0x20000 : 0));  // caps, height, width, pixel format
  Put32(file, 12, height);
  Put32(file, 16, width);
  Put32(file, 28, mipCount);
  Put32(file, 76, 32);
  Put32(file, 80, pf.flags);
  Put32(file, 84, pf.fourCc);
  Put32(file, 88, pf.bits);
  Put32(file, 92, pf.red);
  Put32(file, 96, pf.green);
  Put32(file, 100, pf.blue);
  Put32(file, 104, pf.alpha);
  Put32(file, 108, 0x1000);  // a texture
  std::copy(texels.begin(), texels.end(), file.begin() + 128);
  return file;
}

}  // namespace imagefiles
