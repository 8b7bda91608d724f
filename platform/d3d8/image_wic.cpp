// image_wic.cpp - PNG and JPEG files through the Windows Imaging Component, to 32-bit ARGB.
//
// WIC decodes; the limits on hostile images are checked here first, from the file's own header,
// as the Linux decoders check them: the size, and for PNG the most texels its compressed data
// can hold.
#include <wincodec.h>

#include <cstring>
#include <vector>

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

bool DecodeWithWic(const std::uint8_t* data, std::size_t size, DecodedImage& out) {
  if (size > 0xFFFFFFFFu) return false;
  ComApartment apartment;
  if (!apartment.Usable()) return false;
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()))))
    return false;
  ComPtr<IWICStream> stream;
  if (FAILED(factory->CreateStream(stream.ReleaseAndGetAddressOf())) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size))))
    return false;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              decoder.ReleaseAndGetAddressOf())) ||
      FAILED(decoder->GetFrame(0, frame.ReleaseAndGetAddressOf())))
    return false;
  UINT width = 0;
  UINT height = 0;
  if (FAILED(frame->GetSize(&width, &height)) || width == 0 || height == 0 ||
      !WithinLimits(width, height))
    return false;
  ComPtr<IWICBitmapSource> converted;
  if (FAILED(::WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.Get(),
                                      converted.ReleaseAndGetAddressOf())))
    return false;
  // B, G, R, A in memory: A8R8G8B8 on a little-endian machine.
  std::vector<std::uint8_t> texels(std::size_t{width} * height * 4);
  if (FAILED(converted->CopyPixels(nullptr, width * 4, static_cast<UINT>(texels.size()),
                                   texels.data())))
    return false;
  out.width = width;
  out.height = height;
  out.levels.clear();
  out.levels.push_back(std::move(texels));
  return true;
}

}  // namespace

bool LooksLikePng(const std::uint8_t* data, std::size_t size) {
  return size >= 8 && std::memcmp(data, kPngSignature, 8) == 0;
}

bool LooksLikeJpeg(const std::uint8_t* data, std::size_t size) {
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool DecodePng(const std::uint8_t* data, std::size_t size, DecodedImage& out) {
  PngHeader header;
  if (!LooksLikePng(data, size) || !ReadPngHeader(data, size, header)) return false;
  if (!DecodeWithWic(data, size, out)) return false;
  if (out.width != header.width || out.height != header.height) return false;
  out.format = header.hasAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  out.fileFormat = D3DXIFF_PNG;
  return true;
}

bool DecodeJpeg(const std::uint8_t* data, std::size_t size, DecodedImage& out) {
  if (!LooksLikeJpeg(data, size) || !DecodeWithWic(data, size, out)) return false;
  // JPEG has no alpha: the texels are opaque whatever the converter wrote.
  for (std::size_t i = 3; i < out.levels[0].size(); i += 4) out.levels[0][i] = 0xFF;
  out.format = D3DFMT_X8R8G8B8;
  out.fileFormat = D3DXIFF_JPG;
  return true;
}

}  // namespace platform::image
