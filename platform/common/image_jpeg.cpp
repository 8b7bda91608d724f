// image_jpeg.cpp - JPEG files through libjpeg-turbo, from memory, to 32-bit ARGB.
#include <csetjmp>
#include <cstdio>
#include <memory>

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

// As in the PNG decoder, nothing with a destructor lives in the frames that setjmp marks.
bool ReadHeader(jpeg_decompress_struct& cinfo, ErrorManager& errors, jpeg_progress_mgr& progress,
                const std::uint8_t* data, std::size_t size) {
  if (setjmp(errors.jump)) return false;
  jpeg_create_decompress(&cinfo);  // keeps cinfo.err, clears the rest
  cinfo.progress = &progress;
  cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) return false;
  if (!WithinLimits(cinfo.image_width, cinfo.image_height)) return false;
  cinfo.out_color_space = JCS_EXT_BGRA;  // B, G, R, 0xFF: X8R8G8B8 in memory
  jpeg_calc_output_dimensions(&cinfo);
  return cinfo.output_components == 4;
}

bool ReadRows(jpeg_decompress_struct& cinfo, ErrorManager& errors, std::uint8_t* rows,
              std::size_t pitch) {
  if (setjmp(errors.jump)) return false;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rows + std::size_t{cinfo.output_scanline} * pitch;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

// Made by OpenJpeg once the header is read; the decompressor it owns points into it, so it stays
// where it was made.
class JpegReader final : public ImageReader {
 public:
  JpegReader() {
    format = D3DFMT_X8R8G8B8;
    fileFormat = D3DXIFF_JPG;
    cinfo_.err = jpeg_std_error(&errors_.pub);
    errors_.pub.error_exit = OnError;
    errors_.pub.emit_message = OnMessage;
    errors_.pub.output_message = OnOutputMessage;
    progress_.progress_monitor = OnProgress;
  }
  ~JpegReader() override { jpeg_destroy_decompress(&cinfo_); }

  bool Open(const std::uint8_t* data, std::size_t size) {
    if (!ReadHeader(cinfo_, errors_, progress_, data, size)) return false;
    width = cinfo_.output_width;
    height = cinfo_.output_height;
    return true;
  }
  bool Read(std::uint8_t* rows, std::size_t pitch) override {
    return ReadRows(cinfo_, errors_, rows, pitch);
  }

 private:
  jpeg_decompress_struct cinfo_{};
  ErrorManager errors_{};
  jpeg_progress_mgr progress_{};
};

}  // namespace

bool LooksLikeJpeg(const std::uint8_t* data, std::size_t size) {
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

std::unique_ptr<ImageReader> OpenJpeg(const std::uint8_t* data, std::size_t size) {
  if (!LooksLikeJpeg(data, size)) return nullptr;
  auto reader = std::make_unique<JpegReader>();
  if (!reader->Open(data, size)) return nullptr;
  return reader;
}

}  // namespace platform::image
