// d3dx_texture.cpp - textures from image files in memory, and empty textures.
//
// The image's header is read first, so that data that is no image, or an image beyond the
// limits, creates nothing. The texture is then created on the device in the file's own format
// (D3DFMT_UNKNOWN) or the one asked for, and its levels are filled through LockRect: a PNG or
// JPEG into a 32-bit texture is decoded straight into the locked top level, anything else is
// decoded whole first. Data found damaged while decoding releases the texture again. The image is
// never scaled: it fills the top-left corner of a larger texture (the rest is transparent black)
// and is cut at the edges of a smaller one. Levels the file does not store are made by a 2x2 box
// filter from the level above.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "image_decode.h"
#include "platform/device_facts.h"

namespace platform::image {

bool WithinLimits(UINT width, UINT height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         std::uint64_t{width} * height <= kMaxTexels;
}

namespace {

bool DecodeWhole(std::unique_ptr<ImageReader> reader, DecodedImage& out) {
  if (!reader) return false;
  std::vector<std::uint8_t> texels(std::size_t{reader->width} * reader->height * 4);
  if (!reader->Read(texels.data(), std::size_t{reader->width} * 4)) return false;
  out.width = reader->width;
  out.height = reader->height;
  out.format = reader->format;
  out.fileFormat = reader->fileFormat;
  out.levels.clear();
  out.levels.push_back(std::move(texels));
  return true;
}

}  // namespace

bool DecodePng(const std::uint8_t* data, std::size_t size, DecodedImage& out) {
  return DecodeWhole(OpenPng(data, size), out);
}

bool DecodeJpeg(const std::uint8_t* data, std::size_t size, DecodedImage& out) {
  return DecodeWhole(OpenJpeg(data, size), out);
}

}  // namespace platform::image

namespace {

using Bytes = std::vector<std::uint8_t>;
using Texels = std::vector<std::uint32_t>;

UINT NextPowerOfTwo(UINT v) {
  UINT p = 1;
  while (p < v) p <<= 1;
  return p;
}

// An image file: a PNG or JPEG with its header read, or a DDS file decoded whole.
struct OpenedImage {
  std::unique_ptr<platform::image::ImageReader> reader;
  platform::image::DecodedImage decoded;

  UINT Width() const { return reader ? reader->width : decoded.width; }
  UINT Height() const { return reader ? reader->height : decoded.height; }
  D3DFORMAT Format() const { return reader ? reader->format : decoded.format; }
  // Decodes a reader's image whole, for the levels that cannot take it straight.
  bool DecodeWhole() {
    return !reader || platform::image::DecodeWhole(std::exchange(reader, nullptr), decoded);
  }
};

bool Open(const std::uint8_t* data, std::size_t size, OpenedImage& out) {
  // Data with the DDS signature is a DDS file or nothing.
  if (platform::image::LooksLikeDds(data, size))
    return platform::image::DecodeDds(data, size, out.decoded);
  if (platform::image::LooksLikePng(data, size))
    out.reader = platform::image::OpenPng(data, size);
  else if (platform::image::LooksLikeJpeg(data, size))
    out.reader = platform::image::OpenJpeg(data, size);
  return out.reader != nullptr;
}

Bytes LevelBytes(D3DFORMAT format, UINT width, UINT height) {
  return Bytes(platform::facts::LevelBytes(format, width, height));
}

Texels ToArgb(D3DFORMAT format, const Bytes& level, UINT width, UINT height) {
  Texels argb(std::size_t{width} * height);
  platform::facts::ToArgb32(format, level.data(),
                            static_cast<int>(platform::facts::Pitch(format, width)), width, height,
                            argb.data());
  return argb;
}

// Copies the top-left corner of a level into a level of another size in the same format; texels
// outside the source become transparent black. DXT levels are copied block by block.
Bytes PlaceLevel(D3DFORMAT format, const Bytes& src, UINT srcWidth, UINT srcHeight, UINT width,
                 UINT height) {
  Bytes dst = LevelBytes(format, width, height);
  if (format == D3DFMT_DXT1) {
    // Equal end colours and every index 3: a block of transparent black.
    for (std::size_t i = 0; i < dst.size(); i += 8) std::memset(&dst[i + 4], 0xFF, 4);
  }
  const UINT srcPitch = platform::facts::Pitch(format, srcWidth);
  const UINT dstPitch = platform::facts::Pitch(format, width);
  const UINT rowBytes = std::min(srcPitch, dstPitch);
  const UINT rows =
      std::min(platform::facts::Rows(format, srcHeight), platform::facts::Rows(format, height));
  for (UINT y = 0; y < rows; ++y) {
    std::memcpy(&dst[std::size_t{y} * dstPitch], &src[std::size_t{y} * srcPitch], rowBytes);
  }
  return dst;
}

Texels PlaceArgb(const Texels& src, UINT srcWidth, UINT srcHeight, UINT width, UINT height) {
  Texels dst(std::size_t{width} * height, 0);
  const UINT columns = std::min(srcWidth, width);
  for (UINT y = 0; y < std::min(srcHeight, height); ++y) {
    std::copy_n(&src[std::size_t{y} * srcWidth], columns, &dst[std::size_t{y} * width]);
  }
  return dst;
}

// Each texel is the rounded mean of the 2x2 texels above it (repeating the last row or column
// where the level above has an odd or unit size), channel by channel.
Texels BoxFilter(const Texels& src, UINT srcWidth, UINT srcHeight, UINT width, UINT height) {
  Texels dst(std::size_t{width} * height);
  for (UINT y = 0; y < height; ++y) {
    const UINT y0 = std::min(2 * y, srcHeight - 1);
    const UINT y1 = std::min(2 * y + 1, srcHeight - 1);
    for (UINT x = 0; x < width; ++x) {
      const UINT x0 = std::min(2 * x, srcWidth - 1);
      const UINT x1 = std::min(2 * x + 1, srcWidth - 1);
      const std::uint32_t quad[4] = {
          src[std::size_t{y0} * srcWidth + x0], src[std::size_t{y0} * srcWidth + x1],
          src[std::size_t{y1} * srcWidth + x0], src[std::size_t{y1} * srcWidth + x1]};
      std::uint32_t mean = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        std::uint32_t sum = 2;
        for (std::uint32_t c : quad) sum += (c >> shift) & 0xFF;
        mean |= (sum / 4) << shift;
      }
      dst[std::size_t{y} * width + x] = mean;
    }
  }
  return dst;
}

// The texels of every texture level, in the texture's format.
std::vector<Bytes> BuildLevels(const platform::image::DecodedImage& image, D3DFORMAT format,
                               UINT width, UINT height, UINT levels) {
  std::vector<Bytes> result(levels);
  Texels argb;  // the level above, for levels the file does not have
  for (UINT i = 0; i < levels; ++i) {
    const UINT w = platform::facts::LevelSide(width, i);
    const UINT h = platform::facts::LevelSide(height, i);
    const bool nextIsFiltered = i + 1 < levels && i + 1 >= image.levels.size();
    if (i < image.levels.size()) {
      const UINT imageWidth = platform::facts::LevelSide(image.width, i);
      const UINT imageHeight = platform::facts::LevelSide(image.height, i);
      if (format == image.format) {
        result[i] = PlaceLevel(format, image.levels[i], imageWidth, imageHeight, w, h);
        if (nextIsFiltered) argb = ToArgb(format, result[i], w, h);
        continue;
      }
      argb = PlaceArgb(ToArgb(image.format, image.levels[i], imageWidth, imageHeight), imageWidth,
                       imageHeight, w, h);
    } else {
      argb = BoxFilter(argb, platform::facts::LevelSide(width, i - 1),
                       platform::facts::LevelSide(height, i - 1), w, h);
    }
    result[i] = LevelBytes(format, w, h);
    platform::facts::FromArgb32(format, argb.data(), w, h, result[i].data());
  }
  return result;
}

HRESULT FillLevel(IDirect3DTexture8* texture, UINT level, D3DFORMAT format, UINT width, UINT height,
                  const Bytes& texels) {
  D3DLOCKED_RECT locked{};
  HRESULT hr = texture->LockRect(level, &locked, nullptr, 0);
  if (FAILED(hr)) return hr;
  const UINT pitch = platform::facts::Pitch(format, width);
  if (!locked.pBits || locked.Pitch < static_cast<int>(pitch)) {
    texture->UnlockRect(level);
    return D3DERR_INVALIDCALL;
  }
  auto* dst = static_cast<std::uint8_t*>(locked.pBits);
  for (UINT y = 0; y < platform::facts::Rows(format, height); ++y) {
    std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * locked.Pitch,
                texels.data() + std::size_t{y} * pitch, pitch);
  }
  return texture->UnlockRect(level);
}

bool IsArgb32(D3DFORMAT format) {
  return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8;
}

// A locked level seen as rows of 32-bit texels.
struct ArgbLevel {
  std::uint32_t* texels;
  std::size_t pitch;  // in texels
  UINT width;
  UINT height;
  std::uint32_t* Row(UINT y) const { return texels + y * pitch; }
};

// The rounded mean of four 32-bit texels, channel by channel, two channels at a time in 16-bit
// lanes (a sum of four bytes and the rounding term fits in ten bits).
std::uint32_t MeanOfFour(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  constexpr std::uint32_t kLanes = 0x00FF00FF;
  const std::uint32_t blueRed =
      0x00020002 + (a & kLanes) + (b & kLanes) + (c & kLanes) + (d & kLanes);
  const std::uint32_t greenAlpha = 0x00020002 + ((a >> 8) & kLanes) + ((b >> 8) & kLanes) +
                                   ((c >> 8) & kLanes) + ((d >> 8) & kLanes);
  return ((blueRed >> 2) & kLanes) | (((greenAlpha >> 2) & kLanes) << 8);
}

// The box filter above on 32-bit texels, with `set` ORed into every result.
void BoxFilterLevel(const ArgbLevel& src, const ArgbLevel& dst, std::uint32_t set) {
  // Texels whose 2 x 2 block lies inside the row need no clamping: a loop the compiler widens.
  const UINT inside = std::min(dst.width, src.width / 2);
  for (UINT y = 0; y < dst.height; ++y) {
    const std::uint32_t* row0 = src.Row(std::min(2 * y, src.height - 1));
    const std::uint32_t* row1 = src.Row(std::min(2 * y + 1, src.height - 1));
    std::uint32_t* out = dst.Row(y);
    for (UINT x = 0; x < inside; ++x) {
      out[x] = MeanOfFour(row0[2 * x], row0[2 * x + 1], row1[2 * x], row1[2 * x + 1]) | set;
    }
    for (UINT x = inside; x < dst.width; ++x) {
      const UINT x0 = std::min(2 * x, src.width - 1);
      const UINT x1 = std::min(2 * x + 1, src.width - 1);
      out[x] = MeanOfFour(row0[x0], row0[x1], row1[x0], row1[x1]) | set;
    }
  }
}

// Texels of the top level outside an image of `width` x `height` texels: transparent black, or
// opaque black when the formats differ and the texture is X8R8G8B8. Inside, the image's texels,
// with alpha forced to 0xFF when `forceAlpha` says so. The texels are those of BuildLevels.
void FinishTop(const ArgbLevel& level, UINT width, UINT height, bool sameFormat, bool forceAlpha,
               D3DFORMAT format) {
  const std::uint32_t outside = !sameFormat && format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0;
  const UINT columns = std::min(width, level.width);
  for (UINT y = 0; y < level.height; ++y) {
    std::uint32_t* out = level.Row(y);
    UINT x = 0;
    if (y < height) {
      if (forceAlpha) {
        for (; x < columns; ++x) out[x] |= 0xFF000000u;
      }
      x = columns;
    }
    std::fill(out + x, out + level.width, outside);
  }
}

// A one-level 32-bit image copied into the top level, cut at its edges.
void CopyTop(const platform::image::DecodedImage& image, const ArgbLevel& level) {
  const UINT columns = std::min(image.width, level.width);
  const auto* source = reinterpret_cast<const std::uint32_t*>(image.levels[0].data());
  for (UINT y = 0; y < std::min(image.height, level.height); ++y) {
    std::memcpy(level.Row(y), source + std::size_t{y} * image.width, std::size_t{columns} * 4);
  }
}

// Fills every level of a 32-bit ARGB texture straight through the levels' locks: level 0 by
// `fillTop` (false when the image turns out damaged), each further level filtered from the one
// above.
template <typename FillTop>
HRESULT FillArgbLevels(IDirect3DTexture8* texture, D3DFORMAT format, UINT levels,
                       FillTop&& fillTop) {
  const std::uint32_t set = format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0;
  ArgbLevel above{};
  for (UINT i = 0; i < levels; ++i) {
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    HRESULT hr = texture->GetLevelDesc(i, &desc);
    if (SUCCEEDED(hr)) hr = texture->LockRect(i, &locked, nullptr, 0);
    if (FAILED(hr)) {
      if (i > 0) texture->UnlockRect(i - 1);
      return hr;
    }
    const ArgbLevel level{static_cast<std::uint32_t*>(locked.pBits),
                          static_cast<std::size_t>(locked.Pitch) / 4, desc.Width, desc.Height};
    if (!locked.pBits || locked.Pitch < static_cast<int>(desc.Width * 4) || locked.Pitch % 4) {
      texture->UnlockRect(i);
      if (i > 0) texture->UnlockRect(i - 1);
      return D3DERR_INVALIDCALL;
    }
    if (i == 0) {
      if (!fillTop(level)) {
        texture->UnlockRect(0);
        return D3DXERR_INVALIDDATA;
      }
    } else {
      BoxFilterLevel(above, level, set);
      hr = texture->UnlockRect(i - 1);
      if (FAILED(hr)) {
        texture->UnlockRect(i);
        return hr;
      }
    }
    above = level;
  }
  return levels > 0 ? texture->UnlockRect(levels - 1) : D3D_OK;
}

}  // namespace

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice8* device, const void* data,
                                            UINT dataSize, UINT width, UINT height, UINT mipLevels,
                                            DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD /*filter*/, DWORD /*mipFilter*/,
                                            D3DCOLOR /*colorKey*/, D3DXIMAGE_INFO* info,
                                            PALETTEENTRY* /*palette*/,
                                            IDirect3DTexture8** texture) {
  if (texture) *texture = nullptr;
  if (!device || !data || dataSize == 0 || !texture) return D3DERR_INVALIDCALL;
  if (format != D3DFMT_UNKNOWN && !platform::facts::IsTextureFormat(format))
    return D3DERR_INVALIDCALL;

  OpenedImage image;
  if (!Open(static_cast<const std::uint8_t*>(data), dataSize, image)) return D3DXERR_INVALIDDATA;
  const D3DFORMAT textureFormat = format == D3DFMT_UNKNOWN ? image.Format() : format;

  D3DCAPS8 caps{};
  if (FAILED(device->GetDeviceCaps(&caps))) caps = D3DCAPS8{};
  UINT textureWidth = width == 0 || width == D3DX_DEFAULT ? image.Width() : width;
  UINT textureHeight = height == 0 || height == D3DX_DEFAULT ? image.Height() : height;
  if (caps.TextureCaps & D3DPTEXTURECAPS_POW2) {
    textureWidth = NextPowerOfTwo(textureWidth);
    textureHeight = NextPowerOfTwo(textureHeight);
  }
  if (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) {
    textureWidth = textureHeight = std::max(textureWidth, textureHeight);
  }
  if (!platform::image::WithinLimits(textureWidth, textureHeight)) return D3DERR_INVALIDCALL;
  const UINT chain = platform::facts::MipChainLength(textureWidth, textureHeight);
  const UINT levels =
      mipLevels == 0 || mipLevels == D3DX_DEFAULT ? chain : std::min(mipLevels, chain);
  // The top level takes the decoder's rows when it is 32-bit and holds the whole image.
  const bool straight = image.reader && IsArgb32(textureFormat) && textureWidth >= image.Width() &&
                        textureHeight >= image.Height();
  if (!straight && !image.DecodeWhole()) return D3DXERR_INVALIDDATA;

  IDirect3DTexture8* created = nullptr;
  HRESULT hr = device->CreateTexture(textureWidth, textureHeight, levels, usage, textureFormat,
                                     pool, &created);
  if (FAILED(hr)) return hr;
  if (!created) return D3DERR_INVALIDCALL;
  const auto result = ComPtr<IDirect3DTexture8>::Attach(created);
  if (result->GetLevelCount() < levels) return D3DERR_INVALIDCALL;
  const platform::image::DecodedImage& decoded = image.decoded;
  if (straight) {
    platform::image::ImageReader& reader = *image.reader;
    hr = FillArgbLevels(result.Get(), textureFormat, levels, [&](const ArgbLevel& top) {
      if (!reader.Read(reinterpret_cast<std::uint8_t*>(top.texels), top.pitch * 4)) return false;
      // The decoders' X8R8G8B8 texels already have alpha 0xFF.
      const bool sameFormat = reader.format == textureFormat;
      FinishTop(top, reader.width, reader.height, sameFormat,
                !sameFormat && textureFormat == D3DFMT_X8R8G8B8, textureFormat);
      return true;
    });
    if (FAILED(hr)) return hr;
  } else if (IsArgb32(textureFormat) && IsArgb32(decoded.format) && decoded.levels.size() == 1) {
    hr = FillArgbLevels(result.Get(), textureFormat, levels, [&](const ArgbLevel& top) {
      CopyTop(decoded, top);
      // Any other difference of format makes the texels opaque, as BuildLevels does.
      const bool sameFormat = decoded.format == textureFormat;
      FinishTop(top, decoded.width, decoded.height, sameFormat, !sameFormat, textureFormat);
      return true;
    });
    if (FAILED(hr)) return hr;
  } else {
    const std::vector<Bytes> levelTexels =
        BuildLevels(decoded, textureFormat, textureWidth, textureHeight, levels);
    for (UINT i = 0; i < levels; ++i) {
      hr = FillLevel(result.Get(), i, textureFormat, platform::facts::LevelSide(textureWidth, i),
                     platform::facts::LevelSide(textureHeight, i), levelTexels[i]);
      if (FAILED(hr)) return hr;
    }
  }

  if (info) {
    // A PNG or JPEG holds one level; a DDS file the levels it stores.
    const UINT fileLevels = image.reader ? 1 : static_cast<UINT>(decoded.levels.size());
    const D3DXIMAGE_FILEFORMAT fileFormat =
        image.reader ? image.reader->fileFormat : decoded.fileFormat;
    *info = D3DXIMAGE_INFO{image.Width(),  image.Height(),   1,         fileLevels,
                           image.Format(), D3DRTYPE_TEXTURE, fileFormat};
  }
  result->AddRef();
  *texture = result.Get();
  return D3D_OK;
}

HRESULT D3DXCreateTexture(IDirect3DDevice8* device, UINT width, UINT height, UINT mipLevels,
                          DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture8** texture) {
  if (texture) *texture = nullptr;
  if (!device || !texture) return D3DERR_INVALIDCALL;
  return device->CreateTexture(width, height, mipLevels, usage, format, pool, texture);
}
