// image_files.h - small PNG, JPEG and DDS files made in memory for the image-loader tests (PNG
// and JPEG through libpng and libjpeg; DDS from image_bytes.h, which needs no image library).
#pragma once

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

// First: jpeglib.h defines TRUE and FALSE as macros, which the platform header declares itself.
#include "image_bytes.h"
#include "platform/d3d8.h"

#include <jpeglib.h>

namespace imagefiles {

inline std::uint8_t Channel(std::uint32_t argb, int shift) {
  return static_cast<std::uint8_t>(argb >> shift);
}

struct PngSpec {
  int colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  int bitDepth = 8;
  bool interlaced = false;
  bool colourKey = false;  // RGB: a tRNS chunk naming the colour of texel (0, 0)
};

// Writes `pixels` as the PNG of `spec`. Grey types take the red channel (which must fit the bit
// depth); palette images get one entry per texel, and a tRNS chunk of their alphas when any
// alpha is below 0xFF.
inline Bytes EncodePng(UINT width, UINT height, const PngSpec& spec, const PixelFn& pixels) {
  Bytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("PNG encoding failed");
  }
  png_set_write_fn(
      png, &file,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* out = static_cast<Bytes*>(png_get_io_ptr(p));
        out->insert(out->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, spec.bitDepth, spec.colourType,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;
  bool anyAlpha = false;
  if (spec.colourType == PNG_COLOR_TYPE_PALETTE) {
    for (UINT y = 0; y < height; ++y) {
      for (UINT x = 0; x < width; ++x) {
        const std::uint32_t c = pixels(x, y);
        palette.push_back({Channel(c, 16), Channel(c, 8), Channel(c, 0)});
        alphas.push_back(Channel(c, 24));
        anyAlpha = anyAlpha || Channel(c, 24) != 0xFF;
      }
    }
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (anyAlpha) png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  }
  png_color_16 key{};
  if (spec.colourKey) {
    const std::uint32_t c = pixels(0, 0);
    key.red = Channel(c, 16);
    key.green = Channel(c, 8);
    key.blue = Channel(c, 0);
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);

  const int channels = spec.colourType == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                       : spec.colourType == PNG_COLOR_TYPE_RGB        ? 3
                       : spec.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                      : 1;
  const std::size_t rowBytes = (std::size_t{width} * channels * spec.bitDepth + 7) / 8;
  std::vector<Bytes> rows(height, Bytes(rowBytes));
  for (UINT y = 0; y < height; ++y) {
    std::vector<unsigned> samples;
    for (UINT x = 0; x < width; ++x) {
      const std::uint32_t c = pixels(x, y);
      switch (spec.colourType) {
        case PNG_COLOR_TYPE_PALETTE:
          samples.push_back(y * width + x);
          break;
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_GRAY_ALPHA:
          samples.push_back(Channel(c, 16));
          if (spec.colourType == PNG_COLOR_TYPE_GRAY_ALPHA) samples.push_back(Channel(c, 24));
          break;
        default:
          for (int shift : {16, 8, 0}) samples.push_back(Channel(c, shift));
          if (spec.colourType == PNG_COLOR_TYPE_RGB_ALPHA) samples.push_back(Channel(c, 24));
          break;
      }
    }
    Bytes& row = rows[y];
    for (std::size_t i = 0; i < samples.size(); ++i) {
      unsigned v = samples[i];
      if (spec.bitDepth == 16) {
        row[2 * i] = static_cast<png_byte>(v);  // v * 257: both bytes v
        row[2 * i + 1] = static_cast<png_byte>(v);
      } else if (spec.bitDepth == 8) {
        row[i] = static_cast<png_byte>(v);
      } else {
        if (spec.colourType != PNG_COLOR_TYPE_PALETTE) v /= 255 / ((1u << spec.bitDepth) - 1);
        const std::size_t bit = i * spec.bitDepth;
        row[bit / 8] |= static_cast<png_byte>(v << (8 - spec.bitDepth - bit % 8));
      }
    }
  }
  std::vector<png_bytep> rowPointers;
  for (Bytes& row : rows) rowPointers.push_back(row.data());
  png_write_image(png, rowPointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return file;
}

// Writes a JPEG of 1 (grey: the red channel), 3 (colour) or 4 (CMYK) components.
inline Bytes EncodeJpeg(UINT width, UINT height, int components, const PixelFn& pixels,
                        int quality = 95) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  Bytes row(std::size_t{width} * components);
  while (cinfo.next_scanline < height) {
    for (UINT x = 0; x < width; ++x) {
      const std::uint32_t c = pixels(x, cinfo.next_scanline);
      for (int k = 0; k < components; ++k) {
        row[x * components + k] = Channel(c, k < 3 ? 16 - 8 * k : 24);
      }
    }
    JSAMPROW rowPointer = row.data();
    jpeg_write_scanlines(&cinfo, &rowPointer, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes file(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return file;
}

}  // namespace imagefiles
