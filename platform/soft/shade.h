// shade.h - bilinear sampling, the texture stage, alpha test and blending of the software device
// with SSE2 (x86_64's baseline), and with AVX2 where the processor has it (chosen at run time),
// giving exactly the values of the per-pixel code in raster.cpp: every product of two 8-bit
// values is rounded as round(x / 255), every filter weight is 8.8.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "raster.h"

namespace platform::soft::shade {

// The parts of the pixel state the vector code reads, as vectors.
struct Constants {
  __m128i passLow;  // alpha test: passes when passLow <= alpha <= passHigh (32-bit lanes)
  __m128i passHigh;
  __m128i opaqueBits;  // 0xFF000000 per pixel for targets without alpha, else 0
  // Blending a texel of alpha 0 leaves the target as it is: the test fails, or it passes and
  // the target keeps its own alpha.
  bool transparentKeeps;
  bool opaquePasses;  // a texel of alpha 255 passes the alpha test
};

inline Constants MakeConstants(const Rasterizer::PixelState& p) {
  const auto passes = [&](int alpha) { return p.passLow <= alpha && alpha <= p.passHigh; };
  return Constants{_mm_set1_epi32(p.passLow), _mm_set1_epi32(p.passHigh),
                   _mm_set1_epi32(p.opaque ? static_cast<int>(0xFF000000u) : 0),
                   !passes(0) || !p.opaque, passes(255)};
}

// round(x / 255) on 16-bit lanes of at most 255 * 255, as (t + (t >> 8)) >> 8 with t = x + 128,
// which is (t * 257) >> 16: one multiply in place of two shifts and an add.
[[gnu::always_inline]] inline __m128i Div255(__m128i x) {
  return _mm_mulhi_epu16(_mm_add_epi16(x, _mm_set1_epi16(128)), _mm_set1_epi16(257));
}
[[gnu::always_inline]] inline __m128i Mul255(__m128i a, __m128i b) {
  return Div255(_mm_mullo_epi16(a, b));
}
// Each pixel's alpha in all four of its 16-bit lanes (two pixels per register).
[[gnu::always_inline]] inline __m128i AlphaLanes(__m128i c16) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(c16, _MM_SHUFFLE(3, 3, 3, 3)),
                             _MM_SHUFFLE(3, 3, 3, 3));
}

// What the texture stage may take for granted about a flat diffuse colour.
enum class Diffuse {
  kAny,
  kWhite,       // white: modulating leaves the texel as is
  kWhiteColour  // white colour channels: adding them gives white, only the alphas multiply
};

// The texture stage: texel with diffuse.
template <Rasterizer::StageMode S, Diffuse D>
[[gnu::always_inline]] inline __m128i Stage(__m128i texel, __m128i diffuse) {
  if constexpr (D == Diffuse::kWhite) return texel;
  if constexpr (D == Diffuse::kWhiteColour) {
    // Alphas in the low 16 bits of each pixel; the products stay below 2^16.
    const __m128i alpha = Mul255(_mm_srli_epi32(texel, 24), _mm_srli_epi32(diffuse, 24));
    return _mm_or_si128(_mm_slli_epi32(alpha, 24), _mm_set1_epi32(0x00FFFFFF));
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i modulated =
      _mm_packus_epi16(Mul255(_mm_unpacklo_epi8(texel, zero), _mm_unpacklo_epi8(diffuse, zero)),
                       Mul255(_mm_unpackhi_epi8(texel, zero), _mm_unpackhi_epi8(diffuse, zero)));
  if constexpr (S == Rasterizer::StageMode::kAdd) {
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    return _mm_or_si128(_mm_and_si128(alphaMask, modulated),
                        _mm_andnot_si128(alphaMask, _mm_adds_epu8(texel, diffuse)));
  }
  return modulated;
}

// Alpha test and blending of four shaded pixels over dst.
template <Rasterizer::BlendMode B>
[[gnu::always_inline]] inline __m128i Blend4(const Constants& k, __m128i colour, __m128i dst) {
  using BlendMode = Rasterizer::BlendMode;
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha = _mm_srli_epi32(colour, 24);
  const __m128i fails =
      _mm_or_si128(_mm_cmpgt_epi32(k.passLow, alpha), _mm_cmpgt_epi32(alpha, k.passHigh));
  __m128i out = colour;
  if constexpr (B != BlendMode::kOff) {
    const __m128i lo = _mm_unpacklo_epi8(colour, zero), hi = _mm_unpackhi_epi8(colour, zero);
    const __m128i alphaLo = AlphaLanes(lo), alphaHi = AlphaLanes(hi);
    if constexpr (B == BlendMode::kAlpha) {
      const __m128i full = _mm_set1_epi16(255);
      const __m128i sumLo = _mm_add_epi16(
          _mm_mullo_epi16(lo, alphaLo),
          _mm_mullo_epi16(_mm_unpacklo_epi8(dst, zero), _mm_sub_epi16(full, alphaLo)));
      const __m128i sumHi = _mm_add_epi16(
          _mm_mullo_epi16(hi, alphaHi),
          _mm_mullo_epi16(_mm_unpackhi_epi8(dst, zero), _mm_sub_epi16(full, alphaHi)));
      out = _mm_packus_epi16(Div255(sumLo), Div255(sumHi));
    } else {
      out = _mm_adds_epu8(_mm_packus_epi16(Mul255(lo, alphaLo), Mul255(hi, alphaHi)), dst);
    }
  }
  out = _mm_or_si128(out, k.opaqueBits);
  return _mm_or_si128(_mm_and_si128(fails, dst), _mm_andnot_si128(fails, out));
}

// Four pixels where all four alphas are 0 or all are 255 skip the blend: the first leave the
// target as it is, the second replace it (alpha blending) or add to it unweighted (additive),
// exactly as the full blend would, since round(c * 255 / 255) is c.
enum class Alphas { kMixed, kTransparent, kOpaque };
[[gnu::always_inline]] inline Alphas AlphasOf(__m128i colour) {
  constexpr int kAlphaBytes = 0x8888;
  const int zero = _mm_movemask_epi8(_mm_cmpeq_epi8(colour, _mm_setzero_si128())) & kAlphaBytes;
  if (zero == kAlphaBytes) return Alphas::kTransparent;
  const int full = _mm_movemask_epi8(_mm_cmpeq_epi8(colour, _mm_set1_epi32(-1))) & kAlphaBytes;
  return full == kAlphaBytes ? Alphas::kOpaque : Alphas::kMixed;
}

// AVX2 forms of the shading runs and of the one-weight bilinear rows, eight or sixteen pixels a
// step, for processors that have it (the build targets baseline x86-64). Every operation works
// within 128-bit halves, so each half computes exactly what the SSE2 code computes.
namespace wide {

#define BEX_SOFT_AVX2 [[gnu::always_inline, gnu::target("avx2")]] inline

// Whether the AVX2 code runs: when the processor has it. Tests turn it off to check the SSE2
// code on processors that have AVX2.
inline bool& Enabled() {
  static bool enabled = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return enabled;
}

BEX_SOFT_AVX2 __m256i Div255(__m256i x) {
  return _mm256_mulhi_epu16(_mm256_add_epi16(x, _mm256_set1_epi16(128)), _mm256_set1_epi16(257));
}
BEX_SOFT_AVX2 __m256i Mul255(__m256i a, __m256i b) {
  return Div255(_mm256_mullo_epi16(a, b));
}
BEX_SOFT_AVX2 __m256i AlphaLanes(__m256i c16) {
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(c16, _MM_SHUFFLE(3, 3, 3, 3)),
                                _MM_SHUFFLE(3, 3, 3, 3));
}

template <Rasterizer::StageMode S, Diffuse D>
BEX_SOFT_AVX2 __m256i Stage(__m256i texel, __m256i diffuse) {
  if constexpr (D == Diffuse::kWhite) return texel;
  if constexpr (D == Diffuse::kWhiteColour) {
    const __m256i alpha = Mul255(_mm256_srli_epi32(texel, 24), _mm256_srli_epi32(diffuse, 24));
    return _mm256_or_si256(_mm256_slli_epi32(alpha, 24), _mm256_set1_epi32(0x00FFFFFF));
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i modulated = _mm256_packus_epi16(
      Mul255(_mm256_unpacklo_epi8(texel, zero), _mm256_unpacklo_epi8(diffuse, zero)),
      Mul255(_mm256_unpackhi_epi8(texel, zero), _mm256_unpackhi_epi8(diffuse, zero)));
  if constexpr (S == Rasterizer::StageMode::kAdd) {
    const __m256i alphaMask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    return _mm256_or_si256(_mm256_and_si256(alphaMask, modulated),
                           _mm256_andnot_si256(alphaMask, _mm256_adds_epu8(texel, diffuse)));
  }
  return modulated;
}

template <Rasterizer::BlendMode B>
BEX_SOFT_AVX2 __m256i Blend8(__m256i passLow, __m256i passHigh, __m256i opaqueBits, __m256i colour,
                             __m256i dst) {
  using BlendMode = Rasterizer::BlendMode;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alpha = _mm256_srli_epi32(colour, 24);
  const __m256i fails =
      _mm256_or_si256(_mm256_cmpgt_epi32(passLow, alpha), _mm256_cmpgt_epi32(alpha, passHigh));
  __m256i out = colour;
  if constexpr (B != BlendMode::kOff) {
    const __m256i lo = _mm256_unpacklo_epi8(colour, zero), hi = _mm256_unpackhi_epi8(colour, zero);
    const __m256i alphaLo = AlphaLanes(lo), alphaHi = AlphaLanes(hi);
    if constexpr (B == BlendMode::kAlpha) {
      const __m256i full = _mm256_set1_epi16(255);
      const __m256i sumLo = _mm256_add_epi16(
          _mm256_mullo_epi16(lo, alphaLo),
          _mm256_mullo_epi16(_mm256_unpacklo_epi8(dst, zero), _mm256_sub_epi16(full, alphaLo)));
      const __m256i sumHi = _mm256_add_epi16(
          _mm256_mullo_epi16(hi, alphaHi),
          _mm256_mullo_epi16(_mm256_unpackhi_epi8(dst, zero), _mm256_sub_epi16(full, alphaHi)));
      out = _mm256_packus_epi16(Div255(sumLo), Div255(sumHi));
    } else {
      out = _mm256_adds_epu8(_mm256_packus_epi16(Mul255(lo, alphaLo), Mul255(hi, alphaHi)), dst);
    }
  }
  out = _mm256_or_si256(out, opaqueBits);
  return _mm256_blendv_epi8(out, dst, fails);
}

// Pixels 0..count-1 eight at a time, as RunPixels does them four at a time.
template <Rasterizer::StageMode S, Rasterizer::BlendMode B, bool Textured, bool Flat, Diffuse D>
[[gnu::target("avx2")]] void RunPixels(const Constants& k, std::uint32_t* target,
                                       const std::uint32_t* texels, const std::uint32_t* diffuse,
                                       int count) {
  using BlendMode = Rasterizer::BlendMode;
  const __m256i passLow = _mm256_broadcastsi128_si256(k.passLow);
  const __m256i passHigh = _mm256_broadcastsi128_si256(k.passHigh);
  const __m256i opaqueBits = _mm256_broadcastsi128_si256(k.opaqueBits);
  const __m256i flat = _mm256_set1_epi32(static_cast<int>(diffuse[0]));
  const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    auto* at = reinterpret_cast<__m256i*>(target + i);
    const __m256i texel = Textured
                              ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + i))
                              : _mm256_set1_epi32(-1);
    const __m256i colour = Stage<S, D>(
        texel, Flat ? flat : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(diffuse + i)));
    if constexpr (B == BlendMode::kAlpha || B == BlendMode::kAdditive) {
      const __m256i alphas = _mm256_and_si256(colour, alphaBytes);
      if (_mm256_testz_si256(alphas, alphas) && k.transparentKeeps) continue;
      if (_mm256_testc_si256(alphas, alphaBytes)) {
        if (!k.opaquePasses) continue;
        __m256i out = colour;
        if constexpr (B == BlendMode::kAdditive) {
          out = _mm256_adds_epu8(colour, _mm256_loadu_si256(at));
        }
        _mm256_storeu_si256(at, _mm256_or_si256(out, opaqueBits));
        continue;
      }
    }
    _mm256_storeu_si256(at,
                        Blend8<B>(passLow, passHigh, opaqueBits, colour, _mm256_loadu_si256(at)));
  }
  if (i == count) return;
  // The last one to seven pixels with masked loads and stores: the other lanes read as zero and
  // are never written.
  const __m256i lanes = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - i), lanes);
  auto* at = reinterpret_cast<int*>(target + i);
  const __m256i texel = Textured
                            ? _mm256_maskload_epi32(reinterpret_cast<const int*>(texels + i), mask)
                            : _mm256_set1_epi32(-1);
  const __m256i colour = Stage<S, D>(
      texel, Flat ? flat : _mm256_maskload_epi32(reinterpret_cast<const int*>(diffuse + i), mask));
  _mm256_maskstore_epi32(
      at, mask, Blend8<B>(passLow, passHigh, opaqueBits, colour, _mm256_maskload_epi32(at, mask)));
}

BEX_SOFT_AVX2 __m256i Lerp16(__m256i a, __m256i b, __m256i wa, __m256i wb) {
  const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(a, wa), _mm256_mullo_epi16(b, wb));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(128)), 8);
}

// Alphas of texels p[0..n-1] (n at most 16) as 16-bit lanes, in the order packing leaves them:
// p[0..3], p[8..11] in the low half, p[4..7], p[12..15] in the high one; the lanes past n read
// no memory and are zero.
BEX_SOFT_AVX2 __m256i Alphas8(const std::uint32_t* p, int n) {
  const auto* v = reinterpret_cast<const int*>(p);
  if (n >= 8) return _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v)), 24);
  const __m256i mask =
      _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  return _mm256_srli_epi32(_mm256_maskload_epi32(v, mask), 24);
}
BEX_SOFT_AVX2 __m256i Alphas16(const std::uint32_t* p, int n) {
  return _mm256_packs_epi32(Alphas8(p, n), Alphas8(p + 8, n - 8));
}

// The bilinear alphas of FixedWeightRun's pixels i..i + n - 1 (n at most 16), in Alphas16's
// order, with one weight across and one down.
struct FixedWeights {
  __m256i left, right, up, down;
  BEX_SOFT_AVX2 FixedWeights(int across, int downward)
      : left(_mm256_set1_epi16(static_cast<short>(256 - across))),
        right(_mm256_set1_epi16(static_cast<short>(across))),
        up(_mm256_set1_epi16(static_cast<short>(256 - downward))),
        down(_mm256_set1_epi16(static_cast<short>(downward))) {}
};
BEX_SOFT_AVX2 __m256i FixedWeightAlphas16(const std::uint32_t* row0, const std::uint32_t* row1,
                                          const FixedWeights& w, int n) {
  // Pixel j reads texels j and j + 1 of both rows.
  const __m256i top = Lerp16(Alphas16(row0, n), Alphas16(row0 + 1, n), w.left, w.right);
  const __m256i bottom = Lerp16(Alphas16(row1, n), Alphas16(row1 + 1, n), w.left, w.right);
  return Lerp16(top, bottom, w.up, w.down);
}

// FixedWeightRun's alpha-only pixels, sixteen a step, the last ones through masked loads and
// stores.
[[gnu::target("avx2")]] inline void FixedWeightAlphas(const std::uint32_t* row0,
                                                      const std::uint32_t* row1, int across,
                                                      int down, std::uint32_t* out, int count) {
  const __m256i zero = _mm256_setzero_si256();
  const FixedWeights weights(across, down);
  const __m256i colours = _mm256_set1_epi32(0x00FFFFFF);
  const __m256i lanes = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  for (int i = 0; i < count; i += 16) {
    const int n = std::min(16, count - i);
    const __m256i alpha = FixedWeightAlphas16(row0 + i, row1 + i, weights, n);
    const __m256i first =
        _mm256_or_si256(_mm256_slli_epi32(_mm256_unpacklo_epi16(alpha, zero), 24), colours);
    const __m256i second =
        _mm256_or_si256(_mm256_slli_epi32(_mm256_unpackhi_epi16(alpha, zero), 24), colours);
    auto* at = reinterpret_cast<int*>(out + i);
    if (n == 16) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), first);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 8), second);
    } else {
      _mm256_maskstore_epi32(at, _mm256_cmpgt_epi32(_mm256_set1_epi32(n), lanes), first);
      _mm256_maskstore_epi32(at + 8, _mm256_cmpgt_epi32(_mm256_set1_epi32(n - 8), lanes), second);
    }
  }
}

// Eight target pixels under white: 255 - round(inverse alpha * inverse target / 255) per
// channel, the target kept where the alpha test fails. inverseAlpha and fails hold a value per
// pixel in pairs of 16-bit lanes, pixels 0, 1, 2, 3 of each 128-bit half.
BEX_SOFT_AVX2 __m256i WhiteOver8(__m256i dst, __m256i inverseAlpha, __m256i fails,
                                 __m256i opaqueBits) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi32(-1);
  const __m256i inverse = _mm256_xor_si256(dst, ones);
  const __m256i low = Mul255(_mm256_unpacklo_epi8(inverse, zero),
                             _mm256_unpacklo_epi32(inverseAlpha, inverseAlpha));
  const __m256i high = Mul255(_mm256_unpackhi_epi8(inverse, zero),
                              _mm256_unpackhi_epi32(inverseAlpha, inverseAlpha));
  const __m256i out =
      _mm256_or_si256(_mm256_xor_si256(_mm256_packus_epi16(low, high), ones), opaqueBits);
  const __m256i keep =
      _mm256_packs_epi16(_mm256_unpacklo_epi32(fails, fails), _mm256_unpackhi_epi32(fails, fails));
  return _mm256_blendv_epi8(out, dst, keep);
}

// White of alpha round(texel alpha * diffuseAlpha / 255), the texels' alphas as FixedWeightAlphas
// samples them, alpha blended over count pixels of a target without alpha, sixteen a step: the
// halo's texture stage, sampling and blend in one pass with no texel buffer between them. Over
// white, c * a + d * (255 - a) is 255 * 255 - (255 - a) * (255 - d), and x / 255 is never half
// way between integers, so the blended channel is exactly 255 - round((255 - a) * (255 - d) / 255).
[[gnu::target("avx2")]] inline void FixedWeightWhiteOver(const std::uint32_t* row0,
                                                         const std::uint32_t* row1, int across,
                                                         int down, const Constants& k,
                                                         int diffuseAlpha, std::uint32_t* target,
                                                         int count) {
  const __m256i full = _mm256_set1_epi16(255);
  const FixedWeights weights(across, down);
  const __m256i modulate = _mm256_set1_epi16(static_cast<short>(diffuseAlpha));
  const __m256i passLow = _mm256_set1_epi16(static_cast<short>(_mm_cvtsi128_si32(k.passLow)));
  const __m256i passHigh = _mm256_set1_epi16(static_cast<short>(_mm_cvtsi128_si32(k.passHigh)));
  const __m256i opaqueBits = _mm256_broadcastsi128_si256(k.opaqueBits);
  const __m256i lanes = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  for (int i = 0; i < count; i += 16) {
    const int n = std::min(16, count - i);
    const __m256i alpha = Mul255(FixedWeightAlphas16(row0 + i, row1 + i, weights, n), modulate);
    // Lanes past n have alpha 0 and are never stored.
    if (k.transparentKeeps && _mm256_testz_si256(alpha, alpha)) continue;
    const __m256i fails =
        _mm256_or_si256(_mm256_cmpgt_epi16(passLow, alpha), _mm256_cmpgt_epi16(alpha, passHigh));
    const __m256i inverseAlpha = _mm256_sub_epi16(full, alpha);
    // Pixels 0..7 take the low four alphas of each half, pixels 8..15 the high four.
    const __m256i inverseFirst = _mm256_unpacklo_epi16(inverseAlpha, inverseAlpha);
    const __m256i inverseSecond = _mm256_unpackhi_epi16(inverseAlpha, inverseAlpha);
    const __m256i failsFirst = _mm256_unpacklo_epi16(fails, fails);
    const __m256i failsSecond = _mm256_unpackhi_epi16(fails, fails);
    auto* at = reinterpret_cast<int*>(target + i);
    if (n == 16) {
      auto* first = reinterpret_cast<__m256i*>(at);
      auto* second = reinterpret_cast<__m256i*>(at + 8);
      _mm256_storeu_si256(
          first, WhiteOver8(_mm256_loadu_si256(first), inverseFirst, failsFirst, opaqueBits));
      _mm256_storeu_si256(
          second, WhiteOver8(_mm256_loadu_si256(second), inverseSecond, failsSecond, opaqueBits));
    } else {
      const __m256i maskFirst = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), lanes);
      const __m256i maskSecond = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - 8), lanes);
      _mm256_maskstore_epi32(
          at, maskFirst,
          WhiteOver8(_mm256_maskload_epi32(at, maskFirst), inverseFirst, failsFirst, opaqueBits));
      _mm256_maskstore_epi32(at + 8, maskSecond,
                             WhiteOver8(_mm256_maskload_epi32(at + 8, maskSecond), inverseSecond,
                                        failsSecond, opaqueBits));
    }
  }
}

// FixedWeightRun's pixels with all four channels, eight a step, the last ones through masked
// loads and stores.
[[gnu::target("avx2")]] inline void FixedWeightTexels(const std::uint32_t* row0,
                                                      const std::uint32_t* row1, int across,
                                                      int down, std::uint32_t* out, int count) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i wRight = _mm256_set1_epi16(static_cast<short>(across));
  const __m256i wLeft = _mm256_set1_epi16(static_cast<short>(256 - across));
  const __m256i wDown = _mm256_set1_epi16(static_cast<short>(down));
  const __m256i wUp = _mm256_set1_epi16(static_cast<short>(256 - down));
  const __m256i lanes = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  for (int i = 0; i < count; i += 8) {
    const int n = std::min(8, count - i);
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), lanes);
    const auto* top = reinterpret_cast<const int*>(row0 + i);
    const auto* bottom = reinterpret_cast<const int*>(row1 + i);
    // Pixel j reads texels j and j + 1 of both rows.
    const __m256i a0 = _mm256_maskload_epi32(top, mask), b0 = _mm256_maskload_epi32(top + 1, mask);
    const __m256i a1 = _mm256_maskload_epi32(bottom, mask);
    const __m256i b1 = _mm256_maskload_epi32(bottom + 1, mask);
    const __m256i low = Lerp16(
        Lerp16(_mm256_unpacklo_epi8(a0, zero), _mm256_unpacklo_epi8(b0, zero), wLeft, wRight),
        Lerp16(_mm256_unpacklo_epi8(a1, zero), _mm256_unpacklo_epi8(b1, zero), wLeft, wRight), wUp,
        wDown);
    const __m256i high = Lerp16(
        Lerp16(_mm256_unpackhi_epi8(a0, zero), _mm256_unpackhi_epi8(b0, zero), wLeft, wRight),
        Lerp16(_mm256_unpackhi_epi8(a1, zero), _mm256_unpackhi_epi8(b1, zero), wLeft, wRight), wUp,
        wDown);
    _mm256_maskstore_epi32(reinterpret_cast<int*>(out + i), mask, _mm256_packus_epi16(low, high));
  }
}

#undef BEX_SOFT_AVX2

}  // namespace wide

template <Rasterizer::StageMode S, Rasterizer::BlendMode B, bool Textured, bool Flat, Diffuse D>
void RunPixels(const Constants& k, std::uint32_t* target, const std::uint32_t* texels,
               const std::uint32_t* diffuse, int count) {
  using BlendMode = Rasterizer::BlendMode;
  const auto load = [](const std::uint32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  const auto store = [](std::uint32_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  };
  const __m128i white = _mm_set1_epi32(-1);
  const __m128i flat = _mm_set1_epi32(static_cast<int>(diffuse[0]));
  if (wide::Enabled())
    return wide::RunPixels<S, B, Textured, Flat, D>(k, target, texels, diffuse, count);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i texel = Textured ? load(texels + i) : white;
    const __m128i colour = Stage<S, D>(texel, Flat ? flat : load(diffuse + i));
    if constexpr (B == BlendMode::kAlpha || B == BlendMode::kAdditive) {
      const Alphas alphas = AlphasOf(colour);
      if (alphas == Alphas::kTransparent && k.transparentKeeps) continue;
      if (alphas == Alphas::kOpaque) {
        if (!k.opaquePasses) continue;
        __m128i out = colour;
        if constexpr (B == BlendMode::kAdditive) out = _mm_adds_epu8(colour, load(target + i));
        store(target + i, _mm_or_si128(out, k.opaqueBits));
        continue;
      }
    }
    store(target + i, Blend4<B>(k, colour, load(target + i)));
  }
  if (i == count) return;
  // The last one to three pixels go through a full-width copy.
  alignas(16) std::uint32_t t[4] = {}, d[4] = {}, c[4] = {};
  for (int j = 0; i + j < count; ++j) {
    if (Textured) t[j] = texels[i + j];
    if (!Flat) d[j] = diffuse[i + j];
    c[j] = target[i + j];
  }
  const __m128i colour = Stage<S, D>(Textured ? load(t) : white, Flat ? flat : load(d));
  _mm_store_si128(reinterpret_cast<__m128i*>(c), Blend4<B>(k, colour, load(c)));
  for (int j = 0; i + j < count; ++j) target[i + j] = c[j];
}

// Shades and writes count pixels: texel i (white when not Textured) with diffuse i (diffuse[0]
// for all when Flat) over target i.
template <Rasterizer::StageMode S, Rasterizer::BlendMode B, bool Textured, bool Flat>
void Run(const Rasterizer::PixelState& p, std::uint32_t* target, const std::uint32_t* texels,
         const std::uint32_t* diffuse, int count) {
  const Constants k = MakeConstants(p);
  if constexpr (S == Rasterizer::StageMode::kModulate && Flat) {
    if (diffuse[0] == 0xFFFFFFFFu) {
      return RunPixels<S, B, Textured, Flat, Diffuse::kWhite>(k, target, texels, diffuse, count);
    }
  }
  if constexpr (S == Rasterizer::StageMode::kAdd && Flat) {
    if ((diffuse[0] & 0x00FFFFFF) == 0x00FFFFFF) {
      return RunPixels<S, B, Textured, Flat, Diffuse::kWhiteColour>(k, target, texels, diffuse,
                                                                    count);
    }
  }
  RunPixels<S, B, Textured, Flat, Diffuse::kAny>(k, target, texels, diffuse, count);
}

// The two texel rows a row of pixels at one texel position down (dt == 0) reads, after
// addressing, and the weight of the lower one.
struct BilinearRows {
  const std::uint32_t* row0;
  const std::uint32_t* row1;
  int down;
};

// Bilinear texels at fixed-point texel positions (s, t) + i * (ds, dt), texel centres on integers
// with `shift` fraction bits, for positions whose four texels all lie inside the level:
// (a * (256 - w) + b * w + 128) >> 8 across, then down, on 16-bit lanes (at most 255 * 256).
// Two pixels a step; Upright (dt == 0, the rows of unrotated quads) reads the two texel rows and
// the vertical weight of `rows` (t unused) instead, and only their columns must lie inside.
template <bool Upright>
void BilinearRun(const LevelView& level, const BilinearRows& rows, std::int64_t s, std::int64_t ds,
                 std::int64_t t, std::int64_t dt, int shift, std::uint32_t* out, int count) {
  const std::int64_t half = std::int64_t{1} << (shift - 9);  // rounds the weight to 1/256
  constexpr std::int64_t kLanes = 0x0001000100010001;        // a 16-bit value in four lanes
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi16(128);
  struct Texel {
    const std::uint32_t* row0;
    std::int64_t across;  // weight of the right-hand texel
    std::int64_t down;    // weight of the lower row
  };
  // From a texel of the upper row to the one below it.
  const std::ptrdiff_t below = Upright ? rows.row1 - rows.row0 : level.width;
  const __m128i uprightDownLanes = _mm_set1_epi16(static_cast<short>(rows.down));
  const auto at = [&](std::int64_t sr, std::int64_t tr) {
    if constexpr (Upright) return Texel{rows.row0 + (sr >> shift), (sr >> (shift - 8)) & 0xFF, 0};
    return Texel{level.argb + static_cast<std::size_t>(tr >> shift) * level.width + (sr >> shift),
                 (sr >> (shift - 8)) & 0xFF, (tr >> (shift - 8)) & 0xFF};
  };
  const auto load = [](const std::uint32_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  };
  // Rounded blend of the left and right texels of pixels a (low half) and b (high half).
  const auto across = [&](__m128i pairs, const Texel& a, const Texel& b) {
    const __m128i left = _mm_unpacklo_epi8(pairs, zero), right = _mm_unpackhi_epi8(pairs, zero);
    const __m128i mixedA =
        _mm_mullo_epi16(left, _mm_set_epi64x(a.across * kLanes, (256 - a.across) * kLanes));
    const __m128i mixedB =
        _mm_mullo_epi16(right, _mm_set_epi64x(b.across * kLanes, (256 - b.across) * kLanes));
    const __m128i sum =
        _mm_add_epi16(_mm_unpacklo_epi64(mixedA, mixedB), _mm_unpackhi_epi64(mixedA, mixedB));
    return _mm_srli_epi16(_mm_add_epi16(sum, round), 8);
  };
  const auto two = [&](const Texel& a, const Texel& b) {
    const __m128i top = across(_mm_unpacklo_epi64(load(a.row0), load(b.row0)), a, b);
    const __m128i bottom =
        across(_mm_unpacklo_epi64(load(a.row0 + below), load(b.row0 + below)), a, b);
    const __m128i down =
        Upright ? uprightDownLanes : _mm_set_epi64x(b.down * kLanes, a.down * kLanes);
    const __m128i up = _mm_sub_epi16(_mm_set1_epi16(256), down);
    const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(top, up), _mm_mullo_epi16(bottom, down));
    return _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(sum, round), 8), zero);
  };
  int i = 0;
  for (; i + 2 <= count; i += 2, s += 2 * ds, t += 2 * dt) {
    const __m128i pair = two(at(s + half, t + half), at(s + ds + half, t + dt + half));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), pair);
  }
  if (i < count) {
    const Texel last = at(s + half, t + half);
    out[i] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(two(last, last)));
  }
}

// (a * (256 - w) + b * w + 128) >> 8 on 16-bit lanes, with the weights as vectors.
[[gnu::always_inline]] inline __m128i Lerp16(__m128i a, __m128i b, __m128i wa, __m128i wb) {
  const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb));
  return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(128)), 8);
}

// Texels count pixels long whose four texels are row0[i], row0[i + 1], row1[i], row1[i + 1],
// each pixel with the same weights: across (to the right-hand texel) and down (to row1). The
// texels of neighbouring pixels are neighbours, so four are loaded at once and no weight is
// rebuilt per pixel. AlphaOnly computes the alpha alone, eight pixels a step, and writes the
// colour channels as white: for a texture stage that ignores the texel's colour.
template <bool AlphaOnly>
void FixedWeightRun(const std::uint32_t* row0, const std::uint32_t* row1, int across, int down,
                    std::uint32_t* out, int count) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i wRight = _mm_set1_epi16(static_cast<short>(across));
  const __m128i wLeft = _mm_set1_epi16(static_cast<short>(256 - across));
  const __m128i wDown = _mm_set1_epi16(static_cast<short>(down));
  const __m128i wUp = _mm_set1_epi16(static_cast<short>(256 - down));
  const auto load = [](const std::uint32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  const auto store = [](std::uint32_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  };
  const __m128i colours = _mm_set1_epi32(AlphaOnly ? 0x00FFFFFF : 0);
  if (wide::Enabled()) {
    if constexpr (AlphaOnly) return wide::FixedWeightAlphas(row0, row1, across, down, out, count);
    return wide::FixedWeightTexels(row0, row1, across, down, out, count);
  }
  int i = 0;
  if constexpr (AlphaOnly) {
    // Alphas of texels p[0..7] as eight 16-bit lanes.
    const auto alphas = [&](const std::uint32_t* p) {
      return _mm_packs_epi32(_mm_srli_epi32(load(p), 24), _mm_srli_epi32(load(p + 4), 24));
    };
    for (; i + 8 <= count; i += 8) {
      const __m128i top = Lerp16(alphas(row0 + i), alphas(row0 + i + 1), wLeft, wRight);
      const __m128i bottom = Lerp16(alphas(row1 + i), alphas(row1 + i + 1), wLeft, wRight);
      const __m128i alpha = Lerp16(top, bottom, wUp, wDown);
      store(out + i, _mm_or_si128(_mm_slli_epi32(_mm_unpacklo_epi16(alpha, zero), 24), colours));
      store(out + i + 4,
            _mm_or_si128(_mm_slli_epi32(_mm_unpackhi_epi16(alpha, zero), 24), colours));
    }
  }
  // Rows of four pixels: the texels in 16-bit lanes, two pixels to a register.
  const auto mix = [&](const std::uint32_t* p0, const std::uint32_t* p1) {
    const __m128i a0 = load(p0), b0 = load(p0 + 1), a1 = load(p1), b1 = load(p1 + 1);
    const auto half = [&](auto unpack) {
      const __m128i top = Lerp16(unpack(a0, zero), unpack(b0, zero), wLeft, wRight);
      const __m128i bottom = Lerp16(unpack(a1, zero), unpack(b1, zero), wLeft, wRight);
      return Lerp16(top, bottom, wUp, wDown);
    };
    return _mm_packus_epi16(half([](__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); }),
                            half([](__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); }));
  };
  for (; i + 4 <= count; i += 4) store(out + i, _mm_or_si128(mix(row0 + i, row1 + i), colours));
  if (i == count) return;
  // The last one to three pixels through copies of their texels.
  alignas(16) std::uint32_t top[5] = {}, bottom[5] = {}, texels[4];
  for (int j = 0; j <= count - i; ++j) {
    top[j] = row0[i + j];
    bottom[j] = row1[i + j];
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(texels), mix(top, bottom));
  for (int j = 0; i + j < count; ++j) {
    out[i + j] = texels[j] | (AlphaOnly ? 0x00FFFFFFu : 0u);
  }
}

// A bilinear row (dt == 0) of `rows` whose step is one texel, give or take a drift: the weight
// stays the same until the drift carries into it, so the row splits into stretches of one weight
// each. Calls stretch(row0, row1, across, down, first, n) for pixels first..first + n - 1, whose
// four texels are row0[j], row0[j + 1], row1[j], row1[j + 1] for j = 0..n - 1. Positions as in
// BilinearRun. False (nothing called) for other steps.
template <class Stretch>
bool ForEachFixedWeight(const BilinearRows& rows, std::int64_t s, std::int64_t ds, int shift,
                        int count, const Stretch& stretch) {
  const std::int64_t one = std::int64_t{1} << shift;
  const std::int64_t drift = ds - one;  // per pixel, below the weight's bits
  const std::int64_t weightUnit = std::int64_t{1} << (shift - 8);
  // A drift of more than 1/64 of a weight step would leave stretches of a few pixels only.
  if (drift >= weightUnit / 64 || drift <= -weightUnit / 64) return false;
  const std::int64_t half = std::int64_t{1} << (shift - 9);
  std::int64_t sr = s + half;
  for (int i = 0; i < count;) {
    // Pixels from i on keep this weight while the bits below it stay below weightUnit.
    const std::int64_t below = sr & (weightUnit - 1);
    std::int64_t n = count - i;
    if (drift > 0) n = std::min(n, (weightUnit - 1 - below) / drift + 1);
    if (drift < 0) n = std::min(n, below / -drift + 1);
    const std::int64_t x = sr >> shift;
    stretch(rows.row0 + x, rows.row1 + x, static_cast<int>((sr >> (shift - 8)) & 0xFF), rows.down,
            i, static_cast<int>(n));
    i += static_cast<int>(n);
    sr += n * ds;
  }
  return true;
}

template <bool AlphaOnly>
bool FixedWeightRow(const BilinearRows& rows, std::int64_t s, std::int64_t ds, int shift,
                    std::uint32_t* out, int count) {
  return ForEachFixedWeight(
      rows, s, ds, shift, count,
      [&](const std::uint32_t* row0, const std::uint32_t* row1, int across, int down, int first,
          int n) { FixedWeightRun<AlphaOnly>(row0, row1, across, down, out + first, n); });
}

// The halo's pipeline in one pass where it applies: bilinear texels of `rows` whose alpha alone
// counts, modulated by diffuseAlpha over white and alpha blended into a target without alpha,
// along a row of one texel a pixel whose columns all lie inside the level (AVX2 only). False,
// with nothing written, where it does not apply.
inline bool WhiteOverRow(const Rasterizer::PixelState& p, const BilinearRows& rows, std::int64_t s,
                         std::int64_t ds, int shift, std::uint32_t diffuseAlpha,
                         std::uint32_t* target, int count) {
  if (!wide::Enabled() || p.blend != Rasterizer::BlendMode::kAlpha || !p.opaque || !p.alphaRange) {
    return false;
  }
  const Constants k = MakeConstants(p);
  return ForEachFixedWeight(rows, s, ds, shift, count,
                            [&](const std::uint32_t* row0, const std::uint32_t* row1, int across,
                                int down, int first, int n) {
                              wide::FixedWeightWhiteOver(row0, row1, across, down, k,
                                                         static_cast<int>(diffuseAlpha),
                                                         target + first, n);
                            });
}

// Bilinear texels for a stretch of a row (dt == 0) of `rows` whose columns all lie inside the
// level. AlphaOnly: the colour channels may be anything (the texture stage ignores them).
inline void BilinearRowInside(const LevelView& level, const BilinearRows& rows, std::int64_t s,
                              std::int64_t ds, int shift, bool alphaOnly, std::uint32_t* out,
                              int count) {
  if (count <= 0) return;
  const auto fixed = alphaOnly ? FixedWeightRow<true> : FixedWeightRow<false>;
  if (fixed(rows, s, ds, shift, out, count)) return;
  BilinearRun<true>(level, rows, s, ds, 0, 0, shift, out, count);
}

// Bilinear texels for a stretch whose four texels all lie inside the level.
inline void BilinearInside(const LevelView& level, std::int64_t s, std::int64_t ds, std::int64_t t,
                           std::int64_t dt, int shift, std::uint32_t* out, int count) {
  if (count <= 0) return;
  BilinearRun<false>(level, BilinearRows{}, s, ds, t, dt, shift, out, count);
}

using RunFn = Rasterizer::VectorRun;

// The run for the resolved pipeline; null when it has no vector form (generic stage or blend,
// or an alpha test that is not one range).
template <bool Textured, bool Flat>
RunFn ChooseRun(const Rasterizer::PixelState& p) {
  if (!p.alphaRange) return nullptr;
  using StageMode = Rasterizer::StageMode;
  using BlendMode = Rasterizer::BlendMode;
  const auto forStage = [&]<StageMode S>() -> RunFn {
    switch (p.blend) {
      case BlendMode::kOff:
        return Run<S, BlendMode::kOff, Textured, Flat>;
      case BlendMode::kAlpha:
        return Run<S, BlendMode::kAlpha, Textured, Flat>;
      case BlendMode::kAdditive:
        return Run<S, BlendMode::kAdditive, Textured, Flat>;
      case BlendMode::kGeneric:
        return nullptr;
    }
    return nullptr;
  };
  switch (p.stage) {
    case StageMode::kModulate:
      return forStage.template operator()<StageMode::kModulate>();
    case StageMode::kAdd:
      return forStage.template operator()<StageMode::kAdd>();
    case StageMode::kGeneric:
      return nullptr;
  }
  return nullptr;
}

}  // namespace platform::soft::shade
