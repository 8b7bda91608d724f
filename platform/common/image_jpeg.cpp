// image_jpeg.cpp - JPEG files through libjpeg-turbo, from memory, to 32-bit ARGB.
#include <csetjmp>
#include <cstdio>
#include <vector>

// First: jpeglib.h defines TRUE and FALSE as macros, which the platform header declares itself.
#include "image_decode.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace platform::image {
namespace {

// Working memory libjpeg may take (progressive images keep all their coefficients), and the
// most scans a file may have: beyond those a hostile file could take time or memory the image
// size does not justify.
constexpr long kMaxDecoderMemory = 256L << 20;
constexpr int kMaxScans = 500;

// Errors and warnings both end decoding by a jump back to Decode: libjpeg's default would exit
// the process, and a warning means the data is damaged (truncated data is one).
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0) OnError(cinfo);
}
void OnOutputMessage(j_common_ptr) {}

void OnProgress(j_common_ptr cinfo) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (decompress->input_scan_number > kMaxScans) OnError(cinfo);
}

// As in the PNG decoder, nothing with a destructor lives in the frame that setjmp marks.
bool Decode(jpeg_decompress_struct& cinfo, ErrorManager& errors, jpeg_progress_mgr& progress,
            const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& texels,
            DecodedImage& out) {
  if (setjmp(errors.jump)) return false;
  jpeg_create_decompress(&cinfo);  // keeps cinfo.err, clears the rest
  cinfo.progress = &progress;
  cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) return false;
  if (!WithinLimits(cinfo.image_width, cinfo.image_height)) return false;
  cinfo.out_color_space = JCS_EXT_BGRA;  // B, G, R, 0xFF: X8R8G8B8 in memory
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 4) return false;

  // The whole image is reserved at once, so no row is ever copied to a larger block; rows are
  // added as they are decoded, so only memory for the data actually present is touched.
  const std::size_t pitch = std::size_t{cinfo.output_width} * 4;
  texels.reserve(pitch * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    texels.resize((std::size_t{cinfo.output_scanline} + 1) * pitch);
    JSAMPROW row = texels.data() + std::size_t{cinfo.output_scanline} * pitch;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);

  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.format = D3DFMT_X8R8G8B8;
  out.fileFormat = D3DXIFF_JPG;
  return true;
}

}  // namespace

bool LooksLikeJpeg(const std::uint8_t* data, std::size_t size) {
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool DecodeJpeg(const std::uint8_t* data, std::size_t size, DecodedImage& out) {
  if (!LooksLikeJpeg(data, size)) return false;
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = OnError;
  errors.pub.emit_message = OnMessage;
  errors.pub.output_message = OnOutputMessage;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = OnProgress;
  std::vector<std::uint8_t> texels;
  const bool decoded = Decode(cinfo, errors, progress, data, size, texels, out);
  jpeg_destroy_decompress(&cinfo);
  if (!decoded) return false;
  out.levels.clear();
  out.levels.push_back(std::move(texels));
  return true;
}

}  // namespace platform::image
