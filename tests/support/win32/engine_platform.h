// engine_platform.h - what the engine tests run on under Windows: the real window system and the
// real Direct3D 8 device (under Wine in CI, on an Xvfb screen). Neither can be scripted, so the
// tests that need the headless desktop's extras are left out here; tests/support/headless/ has the
// same header for Linux.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bexCore.h"
#include "image_bytes.h"
#include "image_decode.h"
#include "platform/desktop.h"
#include "platform/drivers.h"

#define BEX_TEST_HEADLESS_DESKTOP 0
#define BEX_TEST_HOST_TOOLS 0

namespace testplatform {

// A frame as the software device's tests know it (platform/soft is not built for Windows).
struct Frame {
  UINT width = 0;
  UINT height = 0;
  std::vector<std::uint32_t> pixels;

  bool empty() const { return pixels.empty(); }
  std::uint32_t At(UINT x, UINT y) const { return pixels[std::size_t{y} * width + x]; }
};

// Where the engine writes its log: next to the running executable, whatever `module` says.
inline std::filesystem::path LogPath(const std::filesystem::path&) {
  return std::filesystem::path(Win().GetModuleFileName()).replace_extension(".log");
}

// The system's own window system and Direct3D 8. The executable cannot be moved, so the log stays
// next to it; the one a previous test left is removed.
inline void Install(const std::filesystem::path& module) {
  platform::InstallDesktopDrivers();
  std::error_code ignored;
  std::filesystem::remove(LogPath(module), ignored);
}

inline void Uninstall() {}

// The engine device's back buffer as the last Present showed it (windowed, the device presents by
// copying, so the picture stays there), alpha 0xFF; empty when it cannot be read or is not a
// 32-bit format. The back buffer is copied to a surface in system memory, which can be locked.
inline Frame PresentedFrame() {
  Frame frame;
  if (!Engine || !Engine->device) return frame;
  IDirect3DDevice8* device = Engine->device.Get();
  ComPtr<IDirect3DSurface8> backBuffer;
  ComPtr<IDirect3DSurface8> copy;
  D3DSURFACE_DESC desc{};
  if (FAILED(
          device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, backBuffer.ReleaseAndGetAddressOf())) ||
      FAILED(backBuffer->GetDesc(&desc)) ||
      (desc.Format != D3DFMT_X8R8G8B8 && desc.Format != D3DFMT_A8R8G8B8) ||
      FAILED(device->CreateImageSurface(desc.Width, desc.Height, desc.Format,
                                        copy.ReleaseAndGetAddressOf())) ||
      FAILED(device->CopyRects(backBuffer.Get(), nullptr, 0, copy.Get(), nullptr)))
    return frame;
  D3DLOCKED_RECT locked{};
  if (FAILED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return frame;
  frame.width = desc.Width;
  frame.height = desc.Height;
  frame.pixels.resize(std::size_t{desc.Width} * desc.Height);
  for (UINT y = 0; y < desc.Height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        static_cast<const std::uint8_t*>(locked.pBits) + std::ptrdiff_t{locked.Pitch} * y);
    for (UINT x = 0; x < desc.Width; ++x)
      frame.pixels[std::size_t{y} * desc.Width + x] = row[x] | 0xFF000000u;
  }
  copy->UnlockRect();
  return frame;
}

// Writes PresentedFrame() to a PNG file; false when there is no frame or writing fails.
inline bool CapturePresentedFrame(const std::string& pngPath) {
  const Frame frame = PresentedFrame();
  return !frame.empty() &&
         platform::image::WritePng(pngPath, frame.pixels.data(), frame.width, frame.height);
}

// An RGBA PNG file whose texels come from `pixels`, made by WIC's encoder (through a file: it
// writes streams, and libpng is not at hand here); empty if it cannot.
inline imagefiles::Bytes EncodePng(UINT width, UINT height, const imagefiles::PixelFn& pixels) {
  std::vector<std::uint32_t> texels(std::size_t{width} * height);
  for (UINT y = 0; y < height; ++y)
    for (UINT x = 0; x < width; ++x) texels[std::size_t{y} * width + x] = pixels(x, y);
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("bextest-" + std::to_string(GetCurrentProcessId()) + ".png");
  imagefiles::Bytes bytes;
  if (platform::image::WritePng(file.string(), texels.data(), width, height)) {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return bytes;
}

}  // namespace testplatform
