// capture.cpp - the presented frame as a PNG file, written by the shared image helpers.
#include <cstring>

#include "device.h"
#include "platform/d3dx8.h"

namespace platform::soft {

bool CapturePresentedFrame(const std::string& pngPath) {
  const Frame& frame = platform::soft::State().presented;
  if (frame.empty()) return false;
  // A free-standing A8R8G8B8 surface holding the frame, for SaveSurfaceToPng.
  ComPtr<IDirect3DSurface8> surface = ComPtr<IDirect3DSurface8>::Attach(
      new platform::soft::SoftSurface(nullptr, D3DFMT_A8R8G8B8, frame.width, frame.height, 0));
  D3DLOCKED_RECT locked;
  if (FAILED(surface->LockRect(&locked, nullptr, 0))) return false;
  for (UINT y = 0; y < frame.height; ++y) {
    std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + std::size_t{y} * locked.Pitch,
                frame.pixels.data() + std::size_t{y} * frame.width, std::size_t{frame.width} * 4);
  }
  surface->UnlockRect();
  return SaveSurfaceToPng(surface.Get(), pngPath);
}

}  // namespace platform::soft
