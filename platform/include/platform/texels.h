// texels.h - the texel formats the display devices store, and conversion to 32-bit ARGB.
//
// Textures keep their texels in the layout of their D3DFORMAT, so LockRect hands out memory in
// that layout (DXT formats as rows of 4x4 blocks). Devices sample from, or upload, a 32-bit
// A8R8G8B8 copy made with ToArgb32.
#pragma once

#include <cstdint>

#include "platform/d3d8.h"

namespace platform::texels {

// True for the formats a texture may have: A8R8G8B8, X8R8G8B8, R5G6B5, X1R5G5B5, A1R5G5B5,
// A4R4G4B4, DXT1, DXT3, DXT5.
bool IsTextureFormat(D3DFORMAT format);
bool IsCompressed(D3DFORMAT format);
// Bytes from one row to the next in a tightly packed level (for DXT: one row of blocks).
UINT Pitch(D3DFORMAT format, UINT width);
// Rows of Pitch() bytes in a level (for DXT: rows of blocks).
UINT Rows(D3DFORMAT format, UINT height);
// Converts one level to A8R8G8B8, dst holding width * height texels. Formats without alpha
// give alpha 0xFF.
void ToArgb32(D3DFORMAT format, const void* src, int pitch, UINT width, UINT height,
              std::uint32_t* dst);

}  // namespace platform::texels
