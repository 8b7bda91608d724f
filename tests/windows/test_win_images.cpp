// Images decoded through the Windows Imaging Component, as the D3DX texture helpers decode them,
// against stb_image, an independent decoder; and hostile images, which WIC must refuse as the
// Linux decoders do.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image_decode.h"
#include "stb_image.h"

namespace {

using platform::image::DecodedImage;
using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

Bytes Asset(const char* name) {
  return ReadFile(std::string(BEX_SOURCE_DIR "/assets/generated/") + name);
}

// stb_image's texels as A8R8G8B8 words (B, G, R, A in memory).
std::vector<std::uint32_t> ReferenceTexels(const Bytes& file, int* width, int* height) {
  int channels = 0;
  stbi_uc* rgba = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), width, height,
                                        &channels, 4);
  std::vector<std::uint32_t> argb;
  if (!rgba) return argb;
  const std::size_t count = static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height);
  argb.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const stbi_uc* p = rgba + 4 * i;
    argb[i] = (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) |
              (std::uint32_t{p[1]} << 8) | p[2];
  }
  stbi_image_free(rgba);
  return argb;
}

std::vector<std::uint32_t> Texels(const DecodedImage& image) {
  std::vector<std::uint32_t> argb(image.levels.at(0).size() / 4);
  std::memcpy(argb.data(), image.levels[0].data(), image.levels[0].size());
  return argb;
}

// The largest difference of one channel between two images of the same size.
int LargestDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  int largest = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (int shift = 0; shift < 32; shift += 8)
      largest = std::max(largest, std::abs(static_cast<int>((a[i] >> shift) & 0xFF) -
                                           static_cast<int>((b[i] >> shift) & 0xFF)));
  return largest;
}

// A PNG built chunk by chunk.
void AddChunk(Bytes& png, const char* type, const Bytes& data) {
  const std::uint32_t length = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    png.push_back(static_cast<std::uint8_t>(length >> shift));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  const std::uint32_t crc =
      static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
  for (int shift = 24; shift >= 0; shift -= 8)
    png.push_back(static_cast<std::uint8_t>(crc >> shift));
}

// IHDR's data: the size, 8 bits a sample, colour `type`, no interlacing.
Bytes ImageHeader(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                  std::uint8_t type) {
  Bytes header;
  for (std::uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8)
      header.push_back(static_cast<std::uint8_t>(value >> shift));
  header.insert(header.end(), {depth, type, 0, 0, 0});
  return header;
}

// A PNG of 8-bit samples whose scanlines (unfiltered) are `pixels`, with a palette and a tRNS
// chunk when they are given.
Bytes MakePng(std::uint32_t width, std::uint32_t height, std::uint8_t type, const Bytes& pixels,
              const Bytes& palette = {}, const Bytes& transparency = {}) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  AddChunk(png, "IHDR", ImageHeader(width, height, 8, type));
  if (!palette.empty()) AddChunk(png, "PLTE", palette);
  if (!transparency.empty()) AddChunk(png, "tRNS", transparency);
  const std::size_t rowBytes = height ? pixels.size() / height : 0;
  Bytes raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    raw.insert(raw.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
               pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes));
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packedSize);
  compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packedSize);
  AddChunk(png, "IDAT", packed);
  AddChunk(png, "IEND", {});
  return png;
}

TEST(WicImageTest, GameImagesDecodeAsAnIndependentDecoderDecodesThem) {
  const struct {
    const char* name;
    D3DFORMAT format;
    int tolerance;  // JPEG decoders round their transforms and colour conversion differently
  } cases[] = {
      {"objects.png", D3DFMT_A8R8G8B8, 0},  {"halo.png", D3DFMT_A8R8G8B8, 0},
      {"arial30b.png", D3DFMT_A8R8G8B8, 0}, {"title.jpg", D3DFMT_X8R8G8B8, 4},
      {"lost.jpg", D3DFMT_X8R8G8B8, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Asset(c.name);
    ASSERT_FALSE(file.empty());
    DecodedImage image;
    const bool png = platform::image::LooksLikePng(file.data(), file.size());
    ASSERT_TRUE(png ? platform::image::DecodePng(file.data(), file.size(), image)
                    : platform::image::DecodeJpeg(file.data(), file.size(), image));
    int width = 0;
    int height = 0;
    const std::vector<std::uint32_t> reference = ReferenceTexels(file, &width, &height);
    ASSERT_EQ(image.width, static_cast<UINT>(width));
    ASSERT_EQ(image.height, static_cast<UINT>(height));
    EXPECT_EQ(image.format, c.format);
    ASSERT_EQ(image.levels.size(), 1u);
    EXPECT_LE(LargestDifference(Texels(image), reference), c.tolerance);
  }
}

// Colour types and transparency: alpha exactly where the file has it (an alpha channel or a
// tRNS chunk), opaque texels (alpha 0xFF) everywhere else.
TEST(WicImageTest, ColourTypesAndTransparencyGiveTheFormatAndTexelsOfTheLinuxDecoder) {
  const struct {
    const char* name;
    Bytes file;
    D3DFORMAT format;
    std::vector<std::uint32_t> texels;
  } cases[] = {
      {"grey", MakePng(2, 1, 0, {0x00, 0x80}), D3DFMT_X8R8G8B8, {0xFF000000, 0xFF808080}},
      {"rgb", MakePng(2, 1, 2, {1, 2, 3, 4, 5, 6}), D3DFMT_X8R8G8B8, {0xFF010203, 0xFF040506}},
      {"grey and alpha",
       MakePng(2, 1, 4, {0x10, 0x00, 0x20, 0xFF}),
       D3DFMT_A8R8G8B8,
       {0x00101010, 0xFF202020}},
      {"rgba", MakePng(1, 1, 6, {1, 2, 3, 0x40}), D3DFMT_A8R8G8B8, {0x40010203}},
      {"palette",
       MakePng(2, 1, 3, {0, 1}, {9, 8, 7, 6, 5, 4}),
       D3DFMT_X8R8G8B8,
       {0xFF090807, 0xFF060504}},
      {"palette with tRNS",
       MakePng(2, 1, 3, {0, 1}, {9, 8, 7, 6, 5, 4}, {0x00}),
       D3DFMT_A8R8G8B8,
       {0x00090807, 0xFF060504}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage image;
    ASSERT_TRUE(platform::image::DecodePng(c.file.data(), c.file.size(), image));
    EXPECT_EQ(image.format, c.format);
    std::vector<std::uint32_t> texels = Texels(image);
    // Texels whose alpha is 0 may keep any colour; compare what can be seen.
    std::vector<std::uint32_t> expected = c.texels;
    for (std::size_t i = 0; i < texels.size() && i < expected.size(); ++i)
      if ((expected[i] >> 24) == 0) texels[i] &= 0xFF000000, expected[i] = 0;
    EXPECT_EQ(texels, expected);
  }
}

TEST(WicImageTest, HostileAndDamagedImagesAreRefused) {
  const Bytes png = Asset("objects.png");
  const Bytes jpeg = Asset("title.jpg");
  Bytes noisyPng = png;
  for (std::size_t i = 60; i < noisyPng.size(); i += 5) noisyPng[i] ^= 0xA5;
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"png wider than the largest texture", MakePng(16385, 1, 0, Bytes(16385))},
      // A header for 16384 x 1024 texels over a few bytes of image data.
      {"png larger than its data can hold", MakePng(16384, 1024, 0, Bytes(1024))},
      {"png cut short", {png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)}},
      {"png damaged", noisyPng},
      {"png signature only", {png.begin(), png.begin() + 8}},
      {"jpeg markers only", {jpeg.begin(), jpeg.begin() + 4}},
      {"jpeg cut short",
       {jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)}},
  };
  for (const auto& c : cases) {
    DecodedImage image;
    const bool decoded = platform::image::LooksLikePng(c.file.data(), c.file.size())
                             ? platform::image::DecodePng(c.file.data(), c.file.size(), image)
                             : platform::image::DecodeJpeg(c.file.data(), c.file.size(), image);
    EXPECT_FALSE(decoded) << c.name;
  }
}

}  // namespace
