// image_decode.h - image files decoded into texel levels, for the texture helpers.
//
// Decoders never trust the file: they fail (return false) on damaged data, never read past the
// buffer they are given, and refuse images whose size is absurd or larger than the data can hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3dx8.h"

namespace platform::image {

// Largest side and largest texel count of an image or a texture made from one.
constexpr UINT kMaxSide = 16384;
constexpr std::uint64_t kMaxTexels = std::uint64_t{1} << 24;

// True when a width x height image or texture is within the limits above.
bool WithinLimits(UINT width, UINT height);

// A decoded image: texels in `format`, one tightly packed block per mip level (level i is
// LevelSide(width, i) x LevelSide(height, i), platform::facts::LevelBytes of them).
struct DecodedImage {
  UINT width = 0;
  UINT height = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  D3DXIMAGE_FILEFORMAT fileFormat = D3DXIFF_BMP;
  std::vector<std::vector<std::uint8_t>> levels;
};

// A PNG or JPEG file whose header has been read and checked: its size and texel format are
// known, and its texels are decoded once, by Read, straight into rows the caller provides (a
// locked texture level), so that no image-sized buffer is filled and copied on the way.
class ImageReader {
 public:
  virtual ~ImageReader() = default;

  // Writes row y of the image, width 32-bit texels in `format`, to rows + y * pitch (pitch is at
  // least width * 4). False when the data turns out damaged: the rows then hold anything.
  // Called at most once.
  virtual bool Read(std::uint8_t* rows, std::size_t pitch) = 0;

  UINT width = 0;
  UINT height = 0;
  D3DFORMAT format = D3DFMT_X8R8G8B8;  // or D3DFMT_A8R8G8B8
  D3DXIMAGE_FILEFORMAT fileFormat = D3DXIFF_BMP;
};

// PNG: any bit depth, colour type and interlacing, to A8R8G8B8 when the image has an alpha
// channel or a tRNS chunk, else X8R8G8B8 (alpha bytes 0xFF). Null when the header is damaged
// or the image is beyond the limits.
std::unique_ptr<ImageReader> OpenPng(const std::uint8_t* data, std::size_t size);
// JPEG: grey or colour to X8R8G8B8; CMYK is refused.
std::unique_ptr<ImageReader> OpenJpeg(const std::uint8_t* data, std::size_t size);

// The same, decoded whole into one level.
bool DecodePng(const std::uint8_t* data, std::size_t size, DecodedImage& out);
bool DecodeJpeg(const std::uint8_t* data, std::size_t size, DecodedImage& out);
// DDS: a 2D texture in one of the texture formats, with the mip levels the file stores.
bool DecodeDds(const std::uint8_t* data, std::size_t size, DecodedImage& out);

// Writes width x height A8R8G8B8 texels (tightly packed) as an RGBA PNG file; false, leaving no
// file, if it cannot.
bool WritePng(const std::string& path, const std::uint32_t* argb, UINT width, UINT height);

bool LooksLikePng(const std::uint8_t* data, std::size_t size);
bool LooksLikeJpeg(const std::uint8_t* data, std::size_t size);
bool LooksLikeDds(const std::uint8_t* data, std::size_t size);

}  // namespace platform::image
