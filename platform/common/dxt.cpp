// dxt.cpp - DXT1, DXT3 and DXT5 block coding: decoding as the formats define it, and a simple
// encoder that keeps blocks of one or two colours exact.
#include "dxt.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/device_facts.h"

namespace platform::dxt {

namespace {

using std::uint16_t;
using std::uint32_t;
using std::uint64_t;
using std::uint8_t;

// Channels must already be 0 to 255: nothing is masked, so a larger value would spill into its
// neighbour.
constexpr uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}
constexpr uint32_t Alpha(uint32_t c) {
  return c >> 24;
}
constexpr uint32_t Red(uint32_t c) {
  return (c >> 16) & 0xFF;
}
constexpr uint32_t Green(uint32_t c) {
  return (c >> 8) & 0xFF;
}
constexpr uint32_t Blue(uint32_t c) {
  return c & 0xFF;
}

uint16_t Load16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// The top byte is widened to unsigned before the shift, because a promoted int shifted by 24 could
// run into the sign bit.
uint32_t Load32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Store16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Rgb565ToArgb(uint32_t c) {
  return platform::facts::UnpackTexel(D3DFMT_R5G6B5, c);
}
uint32_t ArgbToRgb565(uint32_t c) {
  return platform::facts::PackTexel(D3DFMT_R5G6B5, c);
}

// Weighted mean of each colour channel, rounded down, with alpha forced opaque. Reds 255 and 0
// give 170 with weights 2 and 1, and 85 with 1 and 2. The weights must not both be zero.
uint32_t Mix(uint32_t a, uint32_t b, uint32_t wa, uint32_t wb) {
  const uint32_t sum = wa + wb;
  return Argb(0xFF, (Red(a) * wa + Red(b) * wb) / sum, (Green(a) * wa + Green(b) * wb) / sum,
              (Blue(a) * wa + Blue(b) * wb) / sum);
}

// The four colours of a DXT colour block. DXT1 blocks with c0 <= c1 have three colours and
// transparent black; DXT3 and DXT5 blocks always have four.
std::array<uint32_t, 4> ColourPalette(uint32_t c0, uint32_t c1, bool alwaysFour) {
  const uint32_t a = Rgb565ToArgb(c0);
  const uint32_t b = Rgb565ToArgb(c1);
  if (alwaysFour || c0 > c1) return {a, b, Mix(a, b, 2, 1), Mix(a, b, 1, 2)};
  return {a, b, Mix(a, b, 1, 1), 0};
}

// The eight alphas of a DXT5 alpha block.
std::array<uint32_t, 8> AlphaPalette(uint32_t a0, uint32_t a1) {
  std::array<uint32_t, 8> p{a0, a1};
  // The order of the end points selects the mode; equal ones take the second branch.
  if (a0 > a1) {
    // Entries 2 to 7 step from a0 towards a1: for 255 and 0 they run from 218 down to 36.
    for (uint32_t i = 1; i <= 6; ++i) p[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    // Only four steps fit here, as the last two entries are fixed at 0 and 255. For 0 and 255 the
    // steps are 51, 102, 153 and 204.
    for (uint32_t i = 1; i <= 4; ++i) p[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    p[6] = 0;
    p[7] = 255;
  }
  return p;
}

// Reads six bytes, lowest first, as the sixteen 3-bit alpha indices; texel 0 is in the lowest
// bits.
uint64_t Load48(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 5; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Squared RGB distance, at most 3 * 255 * 255 = 195075; alpha is ignored.
uint32_t ColourDistance(uint32_t a, uint32_t b) {
  const int dr = static_cast<int>(Red(a)) - static_cast<int>(Red(b));
  const int dg = static_cast<int>(Green(a)) - static_cast<int>(Green(b));
  const int db = static_cast<int>(Blue(a)) - static_cast<int>(Blue(b));
  return static_cast<uint32_t>(dr * dr + dg * dg + db * db);
}

// Colour part of a block: the end points are the two colours that count lying farthest apart
// (so a block of one or two colours is kept exactly), each texel the nearest palette colour.
// `transparent` (DXT1 only) marks texels to code as index 3 of a three-colour block.
void EncodeColourBlock(const uint32_t* texels, const bool* valid, const bool* transparent,
                       bool dxt1, uint8_t* out) {
  bool anyTransparent = false;
  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t farthest = 0;
  bool anyColour = false;
  for (int i = 0; i < 16; ++i) {
    if (!valid[i]) continue;
    if (transparent[i]) {
      anyTransparent = true;
      continue;
    }
    // Seeding both ends covers a block of one colour, where no pair ever beats a distance of 0.
    // With no colour at all both ends stay black.
    if (!anyColour) first = second = texels[i];
    anyColour = true;
    for (int j = i + 1; j < 16; ++j) {
      if (!valid[j] || transparent[j]) continue;
      const uint32_t d = ColourDistance(texels[i], texels[j]);
      if (d > farthest) {
        farthest = d;
        first = texels[i];
        second = texels[j];
      }
    }
  }
  // The ends are ordered by their packed 565 values, since those are what a decoder compares to
  // choose the mode.
  const uint32_t lo = std::min(ArgbToRgb565(first), ArgbToRgb565(second));
  const uint32_t hi = std::max(ArgbToRgb565(first), ArgbToRgb565(second));
  // Four colours need c0 > c1 in DXT1; three colours and transparency need c0 <= c1.
  uint32_t c0 = hi;
  uint32_t c1 = lo;
  if (dxt1 && anyTransparent) std::swap(c0, c1);
  const auto palette = ColourPalette(c0, c1, !dxt1);
  // Ends that pack to the same value also select this mode in DXT1, even without transparent
  // texels. Index 3 then decodes as transparent black, so the search below must leave it out for
  // opaque texels.
  const bool threeColour = dxt1 && c0 <= c1;
  uint32_t indices = 0;
  for (int i = 0; i < 16; ++i) {
    uint32_t best = 0;
    if (valid[i] && transparent[i]) {
      best = 3;
    } else if (valid[i]) {
      uint32_t bestDistance = ~0u;
      for (uint32_t k = 0; k < (threeColour ? 3u : 4u); ++k) {
        const uint32_t d = ColourDistance(texels[i], palette[k]);
        // Strictly less, so a tie keeps the lowest index.
        if (d < bestDistance) {
          bestDistance = d;
          best = k;
        }
      }
    }
    // Two bits per texel from the low end: index 2 for texel 5 adds 2 << 10. Texels that are not
    // valid get index 0.
    indices |= best << (2 * i);
  }
  Store16(out, c0);
  Store16(out + 2, c1);
  Store32(out + 4, indices);
}

}  // namespace

// Any format other than DXT1 counts as 16 bytes; nothing is rejected here.
UINT BlockBytes(D3DFORMAT format) {
  return format == D3DFMT_DXT1 ? 8 : 16;
}

void DecodeBlock(D3DFORMAT format, const uint8_t* block, uint32_t* out) {
  // DXT3 and DXT5 put eight bytes of alpha before the colour part, which has the same layout as a
  // DXT1 block.
  const uint8_t* colour = format == D3DFMT_DXT1 ? block : block + 8;
  const auto palette = ColourPalette(Load16(colour), Load16(colour + 2), format != D3DFMT_DXT1);
  const uint32_t indices = Load32(colour + 4);
  for (int i = 0; i < 16; ++i) out[i] = palette[(indices >> (2 * i)) & 3];
  if (format == D3DFMT_DXT3) {
    uint64_t alphas = 0;
    for (int i = 7; i >= 0; --i) alphas = (alphas << 8) | block[i];
    for (int i = 0; i < 16; ++i) {
      // Swaps the palette colour's alpha for the texel's own 4 bits, widened to 8.
      out[i] =
          (out[i] & 0xFFFFFF) | (platform::facts::WidenChannel((alphas >> (4 * i)) & 0xF, 4) << 24);
    }
  } else if (format == D3DFMT_DXT5) {
    const auto alphaPalette = AlphaPalette(block[0], block[1]);
    const uint64_t alphaIndices = Load48(block + 2);
    for (int i = 0; i < 16; ++i) {
      out[i] = (out[i] & 0xFFFFFF) | (alphaPalette[(alphaIndices >> (3 * i)) & 7] << 24);
    }
  }
}

void EncodeBlock(D3DFORMAT format, const uint32_t* texels, const bool* valid, uint8_t* out) {
  std::array<bool, 16> transparent{};
  if (format == D3DFMT_DXT1) {
    // DXT1 has one level of transparency, so alpha 127 becomes transparent and 128 opaque. This
    // reads all 16 texels, so even those not valid must be readable memory.
    for (int i = 0; i < 16; ++i) transparent[i] = Alpha(texels[i]) < 128;
    EncodeColourBlock(texels, valid, transparent.data(), true, out);
    return;
  }
  if (format == D3DFMT_DXT3) {
    uint64_t alphas = 0;
    // Runs backwards so that texel 0 ends in the lowest four bits, where DecodeBlock looks for it.
    for (int i = 15; i >= 0; --i) {
      alphas = (alphas << 4) | (valid[i] ? platform::facts::NarrowChannel(Alpha(texels[i]), 4) : 0);
    }
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(alphas >> (8 * i));
  } else {
    // Starting from the opposite extremes makes a0 the maximum and a1 the minimum. Hence a0 > a1
    // whenever the alphas differ, which selects the palette of eight evenly spread values.
    uint32_t a0 = 0;
    uint32_t a1 = 255;
    for (int i = 0; i < 16; ++i) {
      if (!valid[i]) continue;
      a0 = std::max(a0, Alpha(texels[i]));
      a1 = std::min(a1, Alpha(texels[i]));
    }
    if (a1 > a0) a1 = a0;  // no valid texel
    const auto palette = AlphaPalette(a0, a1);
    uint64_t indices = 0;
    for (int i = 15; i >= 0; --i) {
      uint32_t best = 0;
      // With equal ends, index 0 already decodes to the exact alpha.
      if (valid[i] && a0 != a1) {
        int bestDistance = 256;
        for (uint32_t k = 0; k < 8; ++k) {
          const int d = std::abs(static_cast<int>(palette[k]) - static_cast<int>(Alpha(texels[i])));
          if (d < bestDistance) {
            bestDistance = d;
            best = k;
          }
        }
      }
      indices = (indices << 3) | best;
    }
    out[0] = static_cast<uint8_t>(a0);
    out[1] = static_cast<uint8_t>(a1);
    for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<uint8_t>(indices >> (8 * i));
  }
  // No texel is marked transparent here, so colours count whatever their alpha, and the colour
  // part uses four palette entries.
  EncodeColourBlock(texels, valid, transparent.data(), false, out + 8);
}

}  // namespace platform::dxt
