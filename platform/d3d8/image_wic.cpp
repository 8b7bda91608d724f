// image_wic.cpp - PNG and JPEG files through the Windows Imaging Component, to 32-bit ARGB.
//
// WIC decodes; the limits on hostile images are checked here first, from the file's own header,
// as the Linux decoders check them: the size, and for PNG the most texels its compressed data
// can hold.
#include <wincodec.h>

#include <cstring>
#include <memory>

#include "image_decode.h"

namespace platform::image {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Deflate cannot expand data by more than about 1032:1.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// What a PNG's header chunk and its tRNS chunk say, read before WIC sees the data.
struct PngHeader {
  UINT width = 0;
  UINT height = 0;
  bool hasAlpha = false;
};

bool ReadPngHeader(const std::uint8_t* data, std::size_t size, PngHeader& header) {
  if (size < 33 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
  header.width = BigEndian32(data + 16);
  header.height = BigEndian32(data + 20);
  const int bitDepth = data[24];
  const int colourType = data[25];
  static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  if (colourType > 6 || kChannels[colourType] == 0 || bitDepth == 0) return false;
  if (!WithinLimits(header.width, header.height)) return false;
  const std::uint64_t packedRowBytes =
      (std::uint64_t{header.width} * bitDepth * kChannels[colourType] + 7) / 8;
  if ((packedRowBytes + 1) * header.height > size * kMaxDeflateRatio) return false;
  header.hasAlpha = (colourType & 4) != 0;
  // Chunks: length, type, data, CRC; a tRNS before the image data gives an alpha channel.
  for (std::size_t at = 8; at + 8 <= size;) {
    const std::uint32_t length = BigEndian32(data + at);
    const std::uint8_t* type = data + at + 4;
    if (std::memcmp(type, "IDAT", 4) == 0) break;
    if (std::memcmp(type, "tRNS", 4) == 0) header.hasAlpha = true;
    if (length > size - at - 8) break;
    at += std::size_t{length} + 12;
  }
  return true;
}

// One COM apartment for the call's thread, left again when the call ends.
class ComApartment {
 public:
  ComApartment() : result_(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  // A thread already in another kind of apartment can use COM as it is.
  bool Usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

// A PNG or JPEG that WIC has opened and set up to convert to B, G, R, A in memory (A8R8G8B8 on
// a little-endian machine); the texels are decoded by Read, straight into the caller's rows.
class WicReader final : public ImageReader {
 public:
  WicReader(D3DFORMAT format, D3DXIMAGE_FILEFORMAT fileFormat) {
    this->format = format;
    this->fileFormat = fileFormat;
  }

  bool Open(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFFu || !apartment_.Usable()) return false;
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(factory_.ReleaseAndGetAddressOf()))))
      return false;
    if (FAILED(factory_->CreateStream(stream_.ReleaseAndGetAddressOf())) ||
        FAILED(stream_->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size))))
      return false;
    if (FAILED(factory_->CreateDecoderFromStream(stream_.Get(), nullptr,
                                                 WICDecodeMetadataCacheOnDemand,
                                                 decoder_.ReleaseAndGetAddressOf())) ||
        FAILED(decoder_->GetFrame(0, frame_.ReleaseAndGetAddressOf())))
      return false;
    if (FAILED(frame_->GetSize(&width, &height)) || !WithinLimits(width, height)) return false;
    return SUCCEEDED(::WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame_.Get(),
                                              converted_.ReleaseAndGetAddressOf()));
  }

  bool Read(std::uint8_t* rows, std::size_t pitch) override {
    const std::size_t bytes = pitch * (height - 1) + std::size_t{width} * 4;
    if (pitch > 0xFFFFFFFFu || bytes > 0xFFFFFFFFu ||
        FAILED(converted_->CopyPixels(nullptr, static_cast<UINT>(pitch), static_cast<UINT>(bytes),
                                      rows)))
      return false;
    if (fileFormat == D3DXIFF_JPG) {
      // JPEG has no alpha: the texels are opaque whatever the converter wrote.
      for (UINT y = 0; y < height; ++y) {
        std::uint8_t* row = rows + y * pitch;
        for (UINT x = 0; x < width; ++x) row[4 * x + 3] = 0xFF;
      }
    }
    return true;
  }

 private:
  ComApartment apartment_;  // first, so that it is left after every object below is released
  ComPtr<IWICImagingFactory> factory_;
  ComPtr<IWICStream> stream_;
  ComPtr<IWICBitmapDecoder> decoder_;
  ComPtr<IWICBitmapFrameDecode> frame_;
  ComPtr<IWICBitmapSource> converted_;
};

}  // namespace

bool LooksLikePng(const std::uint8_t* data, std::size_t size) {
  return size >= 8 && std::memcmp(data, kPngSignature, 8) == 0;
}

bool LooksLikeJpeg(const std::uint8_t* data, std::size_t size) {
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

std::unique_ptr<ImageReader> OpenPng(const std::uint8_t* data, std::size_t size) {
  PngHeader header;
  if (!LooksLikePng(data, size) || !ReadPngHeader(data, size, header)) return nullptr;
  auto reader =
      std::make_unique<WicReader>(header.hasAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, D3DXIFF_PNG);
  if (!reader->Open(data, size) || reader->width != header.width || reader->height != header.height)
    return nullptr;
  return reader;
}

std::unique_ptr<ImageReader> OpenJpeg(const std::uint8_t* data, std::size_t size) {
  if (!LooksLikeJpeg(data, size)) return nullptr;
  auto reader = std::make_unique<WicReader>(D3DFMT_X8R8G8B8, D3DXIFF_JPG);
  if (!reader->Open(data, size)) return nullptr;
  return reader;
}

}  // namespace platform::image
