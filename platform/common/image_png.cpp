// image_png.cpp - PNG files through libpng: decoded from memory to 32-bit ARGB, and written.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "image_decode.h"

namespace platform::image {
namespace {

// Deflate cannot expand data by more than about 1032:1, so the compressed bytes of a PNG bound
// the size of the image it can hold; checked before the texels are allocated.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;
constexpr png_uint_32 kMaxCachedChunks = 1000;

struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (length > reader->size - reader->offset) png_error(png, "PNG data ends early");
  std::memcpy(out, reader->data + reader->offset, length);
  reader->offset += length;
}

void OnError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

// Everything that libpng may leave by longjmp lives in the callers' frames, so no C++ object
// with a destructor is skipped by the jump.
bool ReadHeader(png_structp png, png_infop info, MemoryReader& reader, png_uint_32& width,
                png_uint_32& height, bool& hasAlpha) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_chunk_cache_max(png, kMaxCachedChunks);
  png_read_info(png, info);

  int bitDepth = 0;
  int colourType = 0;
  int interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
  if (!WithinLimits(width, height)) return false;
  const std::uint64_t packedRowBytes =
      (static_cast<std::uint64_t>(width) * bitDepth * png_get_channels(png, info) + 7) / 8;
  if ((packedRowBytes + 1) * height > reader.size * kMaxDeflateRatio) return false;

  hasAlpha =
      (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to an alpha channel
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);  // B, G, R, A in memory: A8R8G8B8 on a little-endian machine
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return png_get_rowbytes(png, info) == static_cast<std::size_t>(width) * 4;
}

bool ReadRows(png_structp png, const std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, const_cast<png_bytepp>(rows.data()));
  return true;
}

class PngReader final : public ImageReader {
 public:
  PngReader(png_structp png, png_infop info, const MemoryReader& reader, UINT width, UINT height,
            bool hasAlpha)
      : png_(png), info_(info), reader_(reader) {
    this->width = width;
    this->height = height;
    format = hasAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    fileFormat = D3DXIFF_PNG;
    png_set_read_fn(png_, &reader_, ReadFromMemory);  // the reader now lives here
  }
  ~PngReader() override { png_destroy_read_struct(&png_, &info_, nullptr); }

  bool Read(std::uint8_t* rows, std::size_t pitch) override {
    std::vector<png_bytep> pointers(height);
    for (UINT y = 0; y < height; ++y) pointers[y] = rows + y * pitch;
    return ReadRows(png_, pointers);
  }

 private:
  png_structp png_;
  png_infop info_;
  MemoryReader reader_;
};

// No object with a destructor lives in this frame, which libpng may leave by longjmp.
bool Write(std::FILE* file, const std::vector<png_bytep>& rows, UINT width, UINT height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);  // rows hold A8R8G8B8 texels: B, G, R, A in memory
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const std::uint32_t* argb, UINT width, UINT height) {
  std::vector<png_bytep> rows(height);
  for (UINT y = 0; y < height; ++y)
    rows[y] =
        reinterpret_cast<png_bytep>(const_cast<std::uint32_t*>(argb) + std::size_t{y} * width);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = Write(file, rows, width, height);
  const bool closed = std::fclose(file) == 0;
  if (written && closed) return true;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);  // no half-written file left behind
  return false;
}

bool LooksLikePng(const std::uint8_t* data, std::size_t size) {
  return size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

std::unique_ptr<ImageReader> OpenPng(const std::uint8_t* data, std::size_t size) {
  if (!LooksLikePng(data, size)) return nullptr;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!png) return nullptr;
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{data, size, 0};
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  bool hasAlpha = false;
  if (!info || !ReadHeader(png, info, reader, width, height, hasAlpha)) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return nullptr;
  }
  return std::make_unique<PngReader>(png, info, reader, width, height, hasAlpha);
}

}  // namespace platform::image
