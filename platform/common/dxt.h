// dxt.h - coding of the 4x4 blocks of DXT1, DXT3 and DXT5 texels (internal to platform/common).
#pragma once

#include <cstdint>

#include "platform/d3d8.h"

namespace platform::dxt {

// Bytes of one block: 8 for DXT1, 16 for DXT3 and DXT5.
UINT BlockBytes(D3DFORMAT format);
// Decodes one block into 16 ARGB texels, row by row.
void DecodeBlock(D3DFORMAT format, const std::uint8_t* block, std::uint32_t* out);
// Encodes 16 ARGB texels (row by row) into one block; texels not `valid` (outside the level)
// take no part.
void EncodeBlock(D3DFORMAT format, const std::uint32_t* texels, const bool* valid,
                 std::uint8_t* out);

}  // namespace platform::dxt
